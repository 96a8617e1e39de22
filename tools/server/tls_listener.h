#pragma once

#include "connection_guard.h"
#include "connection_limits.h"
#include "refusal_log.h"

#include <QHostAddress>
#include <QObject>
#include <QSslConfiguration>
#include <QString>
#include <QTimer>

#include <memory>

// One TLS port of the server. It accepts every connection the moment the system has it, and
// decides there: a connection that does not fit the limits is closed at once (the refusal
// logged once a minute per source address); the others get a ConnectionGuard and their
// handshake, and are handed to the handler once encrypted. Nothing waits in a queue of
// accepted connections, so nothing a client does in its handshake can stop the accepting.
class TlsListener : public QObject
{
public:
    // logName starts the log lines ("GATEWAY", "FILE SERVER").
    TlsListener(const QString &logName, ConnectionLimits &limits, RefusalLog &refusals,
                ConnectionGuard::Handler onEncrypted);
    ~TlsListener() override;

    // Listens with the configuration and logs "NAME: listening on ADDRESS:PORT". Returns an
    // empty text or why it cannot.
    QString Listen(const QHostAddress &address, quint16 port,
                   const QSslConfiguration &configuration);
    quint16 Port() const;

private:
    class Acceptor;

    void Admit(qintptr descriptor);
    void Refuse(qintptr descriptor, const QHostAddress &source, ConnectionLimits::Verdict verdict);
    void OnAcceptError();

    QString m_log_name;
    ConnectionLimits &m_limits;
    RefusalLog &m_refusals;
    ConnectionGuard::Handler m_on_encrypted;
    QSslConfiguration m_configuration;
    std::unique_ptr<Acceptor> m_acceptor;
    QTimer m_resume;
    bool m_accept_failing = false;
};
