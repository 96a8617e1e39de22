#include "connection_guard.h"

#include "kiv.h"
#include "server_tls.h"

#include <QSslSocket>

#include <linux/sockios.h>
#include <sys/ioctl.h>

namespace {

// Bytes that the system holds for the peer and the peer has not taken yet; -1 when unknown.
int unsentBytes(const QSslSocket *socket)
{
    int unsent = 0;
    return ioctl(int(socket->socketDescriptor()), SIOCOUTQ, &unsent) == 0 ? unsent : -1;
}

} // namespace

ConnectionGuard::ConnectionGuard(QSslSocket *socket, const QHostAddress &source,
                                 ConnectionLimits &limits, const QString &logName,
                                 Handler onEncrypted)
    : QObject(socket), m_socket(socket), m_source(source), m_peer(PeerName(socket)),
      m_limits(limits), m_log_name(logName), m_on_encrypted(std::move(onEncrypted))
{
    m_deadline.setSingleShot(true);
    connect(&m_deadline, &QTimer::timeout, this, &ConnectionGuard::OnDeadline);
}

ConnectionGuard::~ConnectionGuard()
{
    m_limits.Close(m_source, m_in_handshake);
}

void ConnectionGuard::StartHandshake()
{
    connect(m_socket, &QSslSocket::encrypted, this, &ConnectionGuard::OnEncrypted);
    connect(m_socket, &QSslSocket::errorOccurred, this, &ConnectionGuard::OnHandshakeError);
    connect(m_socket, &QSslSocket::disconnected, this, &ConnectionGuard::OnHandshakeError);
    m_deadline.start(m_limits.Limits().handshakeTimeoutMs);
    m_socket->startServerEncryption();
}

void ConnectionGuard::OnEncrypted()
{
    if (!m_in_handshake)
        return;
    m_in_handshake = false;
    m_limits.HandshakeDone();
    // From here on the session handles errors and the close; the guard watches progress only.
    disconnect(m_socket, &QSslSocket::errorOccurred, this, &ConnectionGuard::OnHandshakeError);
    disconnect(m_socket, &QSslSocket::disconnected, this, &ConnectionGuard::OnHandshakeError);
    connect(m_socket, &QSslSocket::readyRead, this, &ConnectionGuard::OnProgress);
    connect(m_socket, &QSslSocket::encryptedBytesWritten, this, &ConnectionGuard::OnProgress);
    m_since_progress.start();
    m_deadline.start(m_limits.Limits().idleTimeoutMs);
    m_on_encrypted(m_socket);
}

void ConnectionGuard::OnHandshakeError()
{
    if (!m_in_handshake)
        return;
    if (m_socket->error() == QAbstractSocket::RemoteHostClosedError
        || m_socket->error() == QAbstractSocket::UnknownSocketError)
        // A load balancer's health check, a port scan or a client that gave up.
        Kiv::Log(1, QStringLiteral("%1: %2 closed before its TLS handshake was done")
                        .arg(m_log_name, m_peer));
    else
        Kiv::Log(4, QStringLiteral("%1 ERROR: connection from %2 failed: %3")
                        .arg(m_log_name, m_peer, m_socket->errorString()));
    Drop();
}

void ConnectionGuard::OnProgress()
{
    m_since_progress.start();
    m_unsent = unsentBytes(m_socket);
}

void ConnectionGuard::OnDeadline()
{
    if (m_in_handshake) {
        Kiv::Log(4, QStringLiteral("%1 ERROR: no TLS handshake from %2 within %3 ms; "
                                   "connection dropped")
                        .arg(m_log_name, m_peer)
                        .arg(m_limits.Limits().handshakeTimeoutMs));
        Drop();
        return;
    }
    // A client that reads slowly drains the system's send queue long before the server may
    // write again when the queues are large: a queue shorter than at the last progress is
    // progress too. Only progress takes a new sample, so that two looks a moment apart never
    // stand for the whole idle time.
    const int unsent = unsentBytes(m_socket);
    if (unsent >= 0 && unsent < m_unsent)
        OnProgress();
    // Progress restarts no timer (a download makes some for every piece); the deadline
    // looks back instead, and waits for the rest of the time when there was some.
    const int idleMs = m_limits.Limits().idleTimeoutMs;
    const qint64 quietMs = m_since_progress.elapsed();
    if (quietMs < idleMs) {
        m_deadline.start(int(idleMs - quietMs));
        return;
    }
    Kiv::Log(4, QStringLiteral("%1 ERROR: %2 neither sent nor read a byte for %3 ms; "
                               "connection dropped")
                    .arg(m_log_name, m_peer)
                    .arg(idleMs));
    Drop();
}

void ConnectionGuard::Drop()
{
    m_deadline.stop();
    // The abort's own signals are no news to the guard.
    m_socket->disconnect(this);
    m_socket->abort();
    m_socket->deleteLater();
}
