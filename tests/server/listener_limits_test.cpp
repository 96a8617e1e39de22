// The file-transfer port in this process, against clients that hold on to what they got: the
// idle deadline ends a download that is not read, freeing all it held, and the caps refuse
// connections past them until one closes.
#include "connection_limits.h"
#include "file_transfer_listener.h"
#include "gateway_test_env.h"
#include "raw_fts_client.h"
#include "refusal_log.h"
#include "stdout_capture.h"
#include "ticket_store.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

namespace {

constexpr int kUserId = 5;

// Runs the event loop, which serves both ends, until condition holds or timeoutMs pass.
bool RunUntil(const std::function<bool()> &condition, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (!condition() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return condition();
}

class ListenerLimitsTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_set.IsValid() && m_release.isValid());
        m_settings.address = QHostAddress::LocalHost;
        m_settings.certificateFolder = m_set.ServerFolder();
        m_settings.releaseFolder = m_release.path();
    }

    // The file-transfer port on a free port, with the given limits.
    void Start(const ServerSettings::Limits &limits)
    {
        // The old listener's connections give their slots back to the old limits first.
        m_listener.reset();
        m_settings.limits = limits;
        m_limits = std::make_unique<ConnectionLimits>(limits);
        m_refusals = std::make_unique<RefusalLog>();
        m_listener = std::make_unique<FileTransferListener>(m_settings, m_tickets, *m_limits,
                                                            *m_refusals);
        ASSERT_EQ(m_listener->Start(), QString());
    }

    void WriteRelease(const QString &name, qint64 size)
    {
        QFile file(QDir(m_release.path()).filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_TRUE(file.resize(size));
    }

    // A TLS client of the port (it does not check the server: trust is not the point here).
    std::unique_ptr<QSslSocket> Connect()
    {
        auto socket = std::make_unique<QSslSocket>();
        socket->setPeerVerifyMode(QSslSocket::VerifyNone);
        socket->connectToHostEncrypted(QStringLiteral("127.0.0.1"), Port());
        return socket;
    }

    // A TLS client that asks for a download of name with a valid ticket and reads at most
    // bufferSize bytes before the test reads them.
    std::unique_ptr<QSslSocket> StartDownload(const QString &name, qint64 bufferSize)
    {
        auto socket = Connect();
        socket->setReadBufferSize(bufferSize);
        const QByteArray frame = FileFrame(kUserId, m_tickets.Issue(kUserId, name, 0), name, 0);
        QSslSocket *raw = socket.get();
        QObject::connect(raw, &QSslSocket::encrypted, raw, [raw, frame] { raw->write(frame); });
        return socket;
    }

    ConnectionLimits &Limits() { return *m_limits; }
    quint16 Port() const { return m_listener->Port(); }

private:
    CertificateSet m_set;
    QTemporaryDir m_release;
    ServerSettings m_settings;
    TicketStore m_tickets;
    std::unique_ptr<ConnectionLimits> m_limits;
    std::unique_ptr<RefusalLog> m_refusals;
    std::unique_ptr<FileTransferListener> m_listener;
};

ServerSettings::Limits Deadlines(int handshakeMs, int idleMs)
{
    ServerSettings::Limits limits;
    limits.handshakeTimeoutMs = handshakeMs;
    limits.idleTimeoutMs = idleMs;
    return limits;
}

} // namespace

// A client that stops reading stalls the server's writes; at the idle deadline the server
// drops the connection, and the socket, the session and the file go with it.
TEST_F(ListenerLimitsTest, DownloadThatIsNotReadIsDroppedAtTheIdleDeadline)
{
    Start(Deadlines(10000, 400));
    // Larger than what the socket buffers of both ends and the server's queue hold.
    WriteRelease(QStringLiteral("big.bin"), qint64(32) << 20);
    StdoutCapture capture;
    const auto client = StartDownload(QStringLiteral("big.bin"), 16 << 10);
    ASSERT_TRUE(RunUntil([&] { return client->isEncrypted(); }, 10000));
    QElapsedTimer held;
    held.start();

    EXPECT_TRUE(RunUntil([&] { return Limits().Connections() == 0; }, 10000));
    const qint64 heldMs = held.elapsed();
    const QByteArray log = capture.Finish();

    EXPECT_GE(heldMs, 400);
    EXPECT_TRUE(log.contains("FILE SERVER: sending big.bin (33554432 bytes)")) << log.toStdString();
    EXPECT_EQ(CountLines(log, "neither sent nor read a byte for 400 ms; connection dropped"), 1)
        << log.toStdString();
}

// Progress in either direction keeps a connection: a client that reads slowly, but reads, is
// held for many idle timeouts.
TEST_F(ListenerLimitsTest, ClientThatKeepsReadingOutlivesTheIdleTimeout)
{
    // Reads every 50 ms for three idle timeouts; the margin keeps a busy machine's pauses from
    // looking like a stalled client.
    Start(Deadlines(10000, 1500));
    WriteRelease(QStringLiteral("big.bin"), qint64(32) << 20);
    StdoutCapture capture;
    const auto client = StartDownload(QStringLiteral("big.bin"), 16 << 10);
    ASSERT_TRUE(RunUntil([&] { return client->isEncrypted(); }, 10000));

    qint64 received = 0;
    QElapsedTimer reading;
    reading.start();
    while (reading.elapsed() < 4500) {
        RunUntil([] { return false; }, 50);
        received += client->readAll().size();
    }
    EXPECT_EQ(Limits().Connections(), 1);
    EXPECT_GT(received, 0);
    client->abort();
    EXPECT_TRUE(RunUntil([&] { return Limits().Connections() == 0; }, 5000));
    const QByteArray log = capture.Finish();
    EXPECT_EQ(CountLines(log, "neither sent nor read"), 0) << log.toStdString();
}

// A client that connects and never starts its handshake is dropped at the handshake deadline.
TEST_F(ListenerLimitsTest, SilentClientIsDroppedAtTheHandshakeDeadline)
{
    Start(Deadlines(300, 10000));
    StdoutCapture capture;
    QTcpSocket silent;
    silent.connectToHost(QStringLiteral("127.0.0.1"), Port());
    ASSERT_TRUE(RunUntil([&] { return Limits().Handshakes() == 1; }, 5000));
    EXPECT_TRUE(RunUntil([&] { return Limits().Connections() == 0; }, 5000));
    const QByteArray log = capture.Finish();
    EXPECT_EQ(CountLines(log, "no TLS handshake from 127.0.0.1:"), 1) << log.toStdString();
    EXPECT_TRUE(log.contains("within 300 ms; connection dropped"));
}

// Past a cap, a connection is closed at once and the refusal logged once; when a held
// connection closes, the next one is taken.
TEST_F(ListenerLimitsTest, EachCapRefusesPastItAndTakesConnectionsAgainWhenOneCloses)
{
    const auto caps = [](int total, int perSource, int handshakes) {
        ServerSettings::Limits limits;
        limits.maxConnections = total;
        limits.maxConnectionsPerSource = perSource;
        limits.maxHandshakes = handshakes;
        return limits;
    };
    const struct {
        const char *name;
        ServerSettings::Limits limits;
        bool holdInHandshake; // the held connections never start their handshake
        const char *reason;
    } cases[] = {
        {"in total", caps(2, 10, 10), false, "the server holds its 2 connections already"},
        {"from one source", caps(10, 2, 10), false, "2 connections from this address already"},
        {"in handshakes", caps(10, 10, 2), true, "2 TLS handshakes under way already"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Start(c.limits);
        StdoutCapture capture;
        std::vector<std::unique_ptr<QAbstractSocket>> held;
        for (int i = 0; i < 2; ++i) {
            if (c.holdInHandshake) {
                auto tcp = std::make_unique<QTcpSocket>();
                tcp->connectToHost(QStringLiteral("127.0.0.1"), Port());
                held.push_back(std::move(tcp));
            } else {
                held.push_back(Connect());
            }
            ASSERT_TRUE(RunUntil([&] { return Limits().Connections() == i + 1; }, 10000));
        }
        if (!c.holdInHandshake)
            ASSERT_TRUE(RunUntil([&] { return Limits().Handshakes() == 0; }, 10000));

        for (int i = 0; i < 3; ++i) {
            const auto refused = Connect();
            EXPECT_TRUE(RunUntil(
                [&] { return refused->state() == QAbstractSocket::UnconnectedState; }, 5000));
            EXPECT_FALSE(refused->isEncrypted());
        }
        EXPECT_EQ(Limits().Connections(), 2);

        held.front()->abort();
        ASSERT_TRUE(RunUntil([&] { return Limits().Connections() == 1; }, 5000));
        const auto taken = Connect();
        EXPECT_TRUE(RunUntil([&] { return taken->isEncrypted(); }, 10000));
        const QByteArray log = capture.Finish();
        EXPECT_EQ(CountLines(log, "FILE SERVER ERROR: refused a connection from 127.0.0.1: "), 1)
            << log.toStdString();
        EXPECT_EQ(CountLines(log, c.reason), 1) << log.toStdString();
    }
}
