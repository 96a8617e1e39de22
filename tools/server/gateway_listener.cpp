/*
 * Serves the gateway's TLS port. Start builds a configuration that requires a client certificate
 * from the deployment CA and hands it to the TLS listener. Serve handles each accepted socket with
 * closures that share the received bytes and a closing flag: bytes collect until the 3-byte size
 * prefix says the frame is complete, the answerer's reply (if any) is written and the socket is
 * closed. A single-shot timer bounds the wait, and the disconnected handler deletes the socket
 * later, taking its timer with it.
 */
#include "gateway_listener.h"

#include "kiv.h"
#include "server_tls.h"

#include <QDir>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>
#include <QTimer>

namespace {

// Size of the frame that the first bytes announce: 3 bytes, least significant first.
int announcedSize(const QByteArray &bytes)
{
    const auto byte = [&bytes](int i) { return static_cast<int>(static_cast<uchar>(bytes[i])); };
    // Example: bytes 0x1B 0x00 0x00 give 27, and 0x00 0x40 0x00 give 16384.
    return byte(0) | byte(1) << 8 | byte(2) << 16;
}

} // namespace

GatewayListener::GatewayListener(const ServerSettings &settings, ConnectionLimits &limits,
                                 RefusalLog &refusals, Answerer answerer)
    : m_settings(settings), m_answerer(std::move(answerer)),
      m_listener(QStringLiteral("GATEWAY"), limits, refusals,
                 [this](QSslSocket *socket) { Serve(socket); })
{
}

QString GatewayListener::Start()
{
    const QDir folder(m_settings.certificateFolder);
    const QList<QSslCertificate> chain =
        QSslCertificate::fromPath(folder.filePath(QStringLiteral("gateway.crt")));
    const QList<QSslCertificate> authorities =
        QSslCertificate::fromPath(folder.filePath(QStringLiteral("ca.crt")));
    const QSslKey key = LoadPrivateKey(folder.filePath(QStringLiteral("gateway.key")));
    if (chain.isEmpty() || authorities.isEmpty() || key.isNull())
        return QStringLiteral("%1 must hold gateway.crt, gateway.key and ca.crt")
            .arg(m_settings.certificateFolder);

    QSslConfiguration configuration = ServerTlsConfiguration(chain, key);
    // Only the deployment's CA vouches for clients, not the system's authorities.
    configuration.setCaCertificates(authorities);
    configuration.setPeerVerifyMode(QSslSocket::VerifyPeer);
    return m_listener.Listen(m_settings.address, m_settings.gatewayPort, configuration);
}

void GatewayListener::Serve(QSslSocket *socket)
{
    const QString peer = PeerName(socket);
    Kiv::Log(1, QStringLiteral("GATEWAY: connection from %1").arg(peer));
    // The timer is the socket's child and the buffer and flag are shared by the closures, so this
    // state lasts exactly as long as the socket.
    auto *timer = new QTimer(socket);
    auto received = std::make_shared<QByteArray>();
    auto closing = std::make_shared<bool>(false);

    const auto close = [socket, timer, closing] {
        timer->stop();
        *closing = true;
        socket->disconnectFromHost();
    };
    const auto onData = [this, socket, peer, received, closing, close] {
        // Once closing is set, further bytes are ignored, so a connection never gets a second
        // answer.
        if (*closing)
            return;
        received->append(socket->readAll());
        if (received->size() < 3)
            return;
        const int size = announcedSize(*received);
        // The announced size counts the whole frame; more bytes than announced are refused because
        // each connection serves one request, e.g. 30 bytes under an announced 27 close the
        // socket.
        if (size < kHeaderSize || size > kFrameLimit || received->size() > size) {
            Kiv::Log(4, QStringLiteral("GATEWAY ERROR: malformed frame from %1, closed without "
                                       "an answer")
                            .arg(peer));
            close();
            return;
        }
        if (received->size() < size)
            return;
        const QByteArray answer = m_answerer(*received, peer);
        if (!answer.isEmpty())
            socket->write(answer);
        close();
    };
    const auto onClosed = [socket, peer, received, closing] {
        // A close before any byte is a probe, a close partway through a frame is an error, and a
        // close the server started is not logged again.
        if (!*closing && received->isEmpty())
            Kiv::Log(1, QStringLiteral("GATEWAY: probe from %1 closed").arg(peer));
        else if (!*closing)
            Kiv::Log(4, QStringLiteral("GATEWAY ERROR: %1 closed within a frame").arg(peer));
        *closing = true;
        socket->deleteLater();
    };

    connect(socket, &QSslSocket::readyRead, socket, onData);
    connect(socket, &QSslSocket::disconnected, socket, onClosed);
    // A peer's close_notify alone does not end a Qt TLS socket; end it here.
    connect(socket, &QSslSocket::errorOccurred, socket,
            [socket, peer, closing](QAbstractSocket::SocketError error) {
                if (error != QAbstractSocket::RemoteHostClosedError && !*closing)
                    Kiv::Log(4, QStringLiteral("GATEWAY ERROR: connection from %1: %2")
                                    .arg(peer, socket->errorString()));
                socket->disconnectFromHost();
            });
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, socket, [socket, peer, close, this] {
        Kiv::Log(4, QStringLiteral("GATEWAY ERROR: no frame from %1 within %2 ms, closed")
                        .arg(peer)
                        .arg(m_settings.readTimeoutMs));
        close();
        // After the orderly close is requested, abort drops the connection at once instead of
        // waiting on a peer that sent nothing in time.
        socket->abort();
    });
    timer->start(m_settings.readTimeoutMs);

    // The socket may have closed or received bytes before these signals were connected; without
    // this check those events would be missed.
    if (socket->state() != QAbstractSocket::ConnectedState)
        onClosed();
    else if (socket->bytesAvailable() > 0)
        onData();
}
