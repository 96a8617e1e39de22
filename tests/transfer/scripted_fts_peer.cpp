/*
 * Plays a scripted TLS server on the loopback interface so that a client's behaviour can be
 * checked against it. Start spawns a thread that binds a listener to a free port, hands the port
 * back through a promise, and then runs Run on that same thread. Run accepts one connection, moves
 * its descriptor into a QSslSocket, completes the handshake, reads one fixed-size frame and then
 * executes the steps in order. Results land in members that only that thread writes.
 * UnusedLoopbackPort supplies a port on which nothing listens, for connection-refused cases.
 */
#include "scripted_fts_peer.h"

#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QThread>

#include <future>

namespace {

constexpr int kFrameSize = 323;
// Bounds every blocking wait that the script does not give its own duration, so a stalled client
// ends the peer rather than hanging the test.
constexpr int kStepTimeoutMs = 10000;

} // namespace

// Hands over the descriptor of an accepted connection, so that the TLS socket can take it.
class PeerListener : public QTcpServer
{
public:
    // Stays -1 until a connection arrives; Run treats a negative value as no connection even when
    // waitForNewConnection reported success.
    qintptr descriptor = -1;

protected:
    // Overriding incomingConnection stops QTcpServer from wrapping the handle in its own
    // QTcpSocket, which leaves the raw descriptor free for setSocketDescriptor.
    void incomingConnection(qintptr handle) override { descriptor = handle; }
};

QByteArray ScriptedFtsPeer::SizeField(const QByteArray &text)
{
    // For example, "1234" becomes those four bytes followed by eight zero bytes, while a 15-byte
    // text keeps only its first 12 bytes.
    QByteArray field = text.left(12);
    field.resize(12, '\0');
    return field;
}

ScriptedFtsPeer::ScriptedFtsPeer(const QString &certificate, const QString &key,
                                 const QList<Step> &script)
    : m_certificate(certificate), m_key(key), m_script(script)
{
}

ScriptedFtsPeer::~ScriptedFtsPeer()
{
    // Joining here keeps the thread from outliving the members it writes; a std::thread that is
    // still joinable would terminate the program when destroyed.
    Join();
}

quint16 ScriptedFtsPeer::Start()
{
    std::promise<quint16> port;
    std::future<quint16> bound = port.get_future();
    // port lives on Start's stack, and the lambda uses it only up to set_value; Start cannot
    // return before that because bound.get() blocks.
    m_thread = std::thread([this, &port] {
        // The listener belongs to this thread: Qt objects are used where they were made.
        PeerListener listener;
        if (!listener.listen(QHostAddress::LocalHost, 0)) {
            m_problem = "cannot listen";
            // Setting 0 still unblocks Start, which then returns 0 as failure, and m_problem says
            // why.
            port.set_value(0);
            return;
        }
        port.set_value(listener.serverPort());
        Run(listener);
    });
    // Blocks until the thread has either bound the listener or failed, so the returned port is
    // already listening before any client connects.
    return bound.get();
}

void ScriptedFtsPeer::Join()
{
    if (m_thread.joinable())
        m_thread.join();
}

void ScriptedFtsPeer::Run(PeerListener &listener)
{
    // The peer waits only once; a client that connects later than kStepTimeoutMs finds nothing
    // listening.
    if (!listener.waitForNewConnection(kStepTimeoutMs) || listener.descriptor < 0) {
        m_problem = "no connection";
        return;
    }
    QFile certificateFile(m_certificate);
    QFile keyFile(m_key);
    if (!certificateFile.open(QIODevice::ReadOnly) || !keyFile.open(QIODevice::ReadOnly)) {
        m_problem = "certificate files missing";
        return;
    }
    QSslSocket socket;
    QSslConfiguration configuration = socket.sslConfiguration();
    configuration.setProtocol(QSsl::TlsV1_2OrLater);
    configuration.setLocalCertificate(QSslCertificate(&certificateFile, QSsl::Pem));
    // The key is read as an EC key, matching the P-256 keys TestCertificates generates; a key of
    // another algorithm would not load.
    configuration.setPrivateKey(QSslKey(&keyFile, QSsl::Ec, QSsl::Pem));
    socket.setSslConfiguration(configuration);
    if (!socket.setSocketDescriptor(listener.descriptor)) {
        m_problem = "cannot take the connection";
        return;
    }
    socket.startServerEncryption();
    // No problem is recorded here, so a rejected certificate shows up as Handshaken() false with
    // an empty Problem().
    if (!socket.waitForEncrypted(kStepTimeoutMs))
        return; // the client refused the handshake: nothing more to play
    m_handshaken = true;

    // TLS can deliver the frame in several pieces; the loop stops once 323 bytes are buffered or a
    // wait times out, and the size check below catches the timeout.
    while (socket.bytesAvailable() < kFrameSize && socket.waitForReadyRead(kStepTimeoutMs)) {
    }
    m_frame = socket.read(kFrameSize);
    if (m_frame.size() != kFrameSize) {
        m_problem = "frame incomplete";
        return;
    }

    for (const Step &step : m_script) {
        switch (step.kind) {
        case Step::Send:
            socket.write(step.bytes);
            // Drains the write buffer so that a following Pause or Close acts only after the bytes
            // have left.
            while (socket.bytesToWrite() > 0 && socket.waitForBytesWritten(kStepTimeoutMs)) {
            }
            break;
        case Step::Pause:
            QThread::msleep(step.value);
            break;
        case Step::ExpectFile: {
            QFile file(step.path);
            // A missing file compares as empty contents, so an ExpectFile with empty bytes also
            // passes when the file does not exist.
            const QByteArray contents = file.open(QIODevice::ReadOnly) ? file.readAll() : "";
            if (contents != step.bytes)
                m_problem = "local file changed mid-transfer: " + QString::fromLatin1(contents);
            break;
        }
        case Step::ReadUpload:
            // Reads only the remaining count, so later bytes stay in the socket; m_upload
            // accumulates across steps, so a second ReadUpload's value is a running total.
            while (m_upload.size() < step.value
                   && (socket.bytesAvailable() > 0 || socket.waitForReadyRead(kStepTimeoutMs)))
                m_upload += socket.read(step.value - m_upload.size());
            break;
        case Step::Close:
            socket.disconnectFromHost();
            if (socket.state() != QAbstractSocket::UnconnectedState)
                socket.waitForDisconnected(kStepTimeoutMs);
            // Returns instead of reaching the final wait, so any steps after Close never run.
            return;
        case Step::Hold:
            // The result is ignored; Hold ends after value ms or when the client closes, whichever
            // comes first.
            socket.waitForDisconnected(step.value);
            break;
        case Step::Stream:
            // Each Stream step overwrites this flag, so only the last one counts.
            m_stream_cut_short = !Stream(socket, step.bytes, step.value);
            break;
        }
    }
    // Gives the client up to kStepTimeoutMs to close after the script ends, before the socket is
    // destroyed.
    if (socket.state() != QAbstractSocket::UnconnectedState)
        socket.waitForDisconnected(kStepTimeoutMs);
}

bool ScriptedFtsPeer::Stream(QSslSocket &socket, const QByteArray &bytes, int ms)
{
    QElapsedTimer timer;
    timer.start();
    // For example, ms 500 with a 1 KiB chunk keeps writing for half a second, pausing whenever
    // more than 4 KiB is queued.
    while (!timer.hasExpired(ms)) {
        if (socket.state() != QAbstractSocket::ConnectedState || socket.write(bytes) < 0)
            return false;
        // Keeps at most a few copies queued: what the client does not take stays unsent.
        while (socket.bytesToWrite() > 4 * bytes.size()) {
            // A write wait that times out while the connection is still up counts as a full
            // stream, since the connection did not end.
            if (!socket.waitForBytesWritten(kStepTimeoutMs))
                return socket.state() == QAbstractSocket::ConnectedState;
        }
    }
    return true;
}

quint16 UnusedLoopbackPort()
{
    // The probe closes when the function returns, so the port is released and nothing listens on
    // it afterwards.
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    return probe.serverPort();
}
