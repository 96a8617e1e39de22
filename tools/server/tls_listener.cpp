#include "tls_listener.h"

#include "kiv.h"

#include <QSslSocket>
#include <QTcpServer>

#include <sys/socket.h>
#include <unistd.h>

namespace {

// After a failed accept (descriptors or memory ran out), the listener waits this long before it
// tries again, rather than spin on a connection it cannot take.
constexpr int kAcceptRetryMs = 100;

QHostAddress peerAddress(qintptr descriptor)
{
    sockaddr_storage address = {};
    socklen_t length = sizeof address;
    if (getpeername(int(descriptor), reinterpret_cast<sockaddr *>(&address), &length) != 0)
        return {};
    return QHostAddress(reinterpret_cast<const sockaddr *>(&address));
}

QString refusalReason(ConnectionLimits::Verdict verdict, const ServerSettings::Limits &limits)
{
    switch (verdict) {
    case ConnectionLimits::Verdict::TooManyInTotal:
        return QStringLiteral("the server holds its %1 connections already").arg(limits.maxConnections);
    case ConnectionLimits::Verdict::TooManyFromSource:
        return QStringLiteral("%1 connections from this address already")
            .arg(limits.maxConnectionsPerSource);
    case ConnectionLimits::Verdict::TooManyHandshakes:
        return QStringLiteral("%1 TLS handshakes under way already").arg(limits.maxHandshakes);
    case ConnectionLimits::Verdict::Admitted:
        break;
    }
    return {};
}

} // namespace

// QTcpServer accepts only while fewer connections than maxPendingConnections wait in its queue
// (and QSslServer counts the ones in their handshake there too). Connections that fail never
// reach the queue, so nothing resumes the accepting once it stopped: a few dozen clients that
// connect and close wedge the port. This server takes every descriptor as it comes and never
// queues one, so that count stays at zero.
class TlsListener::Acceptor : public QTcpServer
{
public:
    explicit Acceptor(TlsListener &listener) : m_listener(listener) {}

protected:
    void incomingConnection(qintptr descriptor) override { m_listener.Admit(descriptor); }

private:
    TlsListener &m_listener;
};

TlsListener::TlsListener(const QString &logName, ConnectionLimits &limits, RefusalLog &refusals,
                         ConnectionGuard::Handler onEncrypted)
    : m_log_name(logName), m_limits(limits), m_refusals(refusals),
      m_on_encrypted(std::move(onEncrypted)), m_acceptor(std::make_unique<Acceptor>(*this))
{
    m_resume.setSingleShot(true);
    connect(&m_resume, &QTimer::timeout, m_acceptor.get(), &QTcpServer::resumeAccepting);
    connect(m_acceptor.get(), &QTcpServer::acceptError, this, &TlsListener::OnAcceptError);
}

TlsListener::~TlsListener() = default;

QString TlsListener::Listen(const QHostAddress &address, quint16 port,
                            const QSslConfiguration &configuration)
{
    m_configuration = configuration;
    // A burst of as many connections as the server holds waits in the system, not dropped.
    m_acceptor->setListenBacklogSize(m_limits.Limits().maxConnections);
    if (!m_acceptor->listen(address, port))
        return QStringLiteral("cannot listen on %1:%2: %3")
            .arg(address.toString())
            .arg(port)
            .arg(m_acceptor->errorString());
    Kiv::Log(2, QStringLiteral("%1: listening on %2:%3")
                    .arg(m_log_name, address.toString())
                    .arg(m_acceptor->serverPort()));
    return {};
}

quint16 TlsListener::Port() const
{
    return m_acceptor->serverPort();
}

void TlsListener::Admit(qintptr descriptor)
{
    m_accept_failing = false;
    const QHostAddress source = peerAddress(descriptor);
    if (source.isNull()) {
        // Gone already: reset before it was taken.
        close(int(descriptor));
        return;
    }
    const ConnectionLimits::Verdict verdict = m_limits.Open(source);
    if (verdict != ConnectionLimits::Verdict::Admitted) {
        Refuse(descriptor, source, verdict);
        return;
    }
    auto *socket = new QSslSocket(this);
    socket->setSslConfiguration(m_configuration);
    if (!socket->setSocketDescriptor(descriptor)) {
        Kiv::Log(4, QStringLiteral("%1 ERROR: connection from %2 cannot be taken: %3")
                        .arg(m_log_name, source.toString(), socket->errorString()));
        delete socket;
        close(int(descriptor));
        m_limits.Close(source, true);
        return;
    }
    // The guard holds the slot from here on: deleting the socket gives it back.
    (new ConnectionGuard(socket, source, m_limits, m_log_name, m_on_encrypted))->StartHandshake();
}

void TlsListener::Refuse(qintptr descriptor, const QHostAddress &source,
                         ConnectionLimits::Verdict verdict)
{
    close(int(descriptor));
    int unlogged = 0;
    if (!m_refusals.ShouldLog(source, unlogged))
        return;
    QString line = QStringLiteral("%1 ERROR: refused a connection from %2: %3")
                       .arg(m_log_name, source.toString(), refusalReason(verdict, m_limits.Limits()));
    if (unlogged > 0)
        line += QStringLiteral(" (%1 more refused since the last such line)").arg(unlogged);
    Kiv::Log(4, line);
}

void TlsListener::OnAcceptError()
{
    // QTcpServer stops accepting after an error other than a transient one; start it again.
    if (!m_accept_failing)
        Kiv::Log(4, QStringLiteral("%1 ERROR: accepting a connection failed: %2; trying again "
                                   "every %3 ms")
                        .arg(m_log_name, m_acceptor->errorString())
                        .arg(kAcceptRetryMs));
    m_accept_failing = true;
    m_resume.start(kAcceptRetryMs);
}
