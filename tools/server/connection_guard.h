#pragma once

#include "connection_limits.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>

class QSslSocket;

// Keeps one accepted connection within its bounds, as the socket's child, whatever serves it:
// - it holds the connection's slot in the limits for as long as the socket lives;
// - it ends the TLS handshake at the handshake deadline, or when it fails;
// - once the handshake is done it hands the socket on, and from then on drops the connection
//   when it neither sends nor reads a byte for the idle timeout: a client that stops reading
//   stalls the server's writes and leaves the system's send queue as it was, just as one
//   that stops sending stalls the server's reads.
// A dropped or failed connection is closed and its socket deleted, with all that hung on it.
class ConnectionGuard : public QObject
{
public:
    using Handler = std::function<void(QSslSocket *socket)>;

    // Takes over a socket whose slot in limits was just opened for source; logName starts its
    // log lines ("GATEWAY", "FILE SERVER"). onEncrypted gets the socket once its handshake is
    // done.
    ConnectionGuard(QSslSocket *socket, const QHostAddress &source, ConnectionLimits &limits,
                    const QString &logName, Handler onEncrypted);
    ~ConnectionGuard() override;

    // Starts the server side of the handshake and its deadline.
    void StartHandshake();

private:
    void OnEncrypted();
    void OnHandshakeError();
    void OnProgress();
    void OnDeadline();
    void Drop();

    QSslSocket *m_socket;
    QHostAddress m_source;
    QString m_peer;
    ConnectionLimits &m_limits;
    QString m_log_name;
    Handler m_on_encrypted;
    bool m_in_handshake = true;
    QTimer m_deadline;
    QElapsedTimer m_since_progress;
    int m_unsent = -1; // the system's send queue at the last progress; -1 when unknown
};
