#pragma once

#include "connection_limits.h"
#include "refusal_log.h"
#include "server_settings.h"
#include "tls_listener.h"

#include <QByteArray>
#include <QObject>

#include <functional>

class QSslSocket;

// The gateway's TLS port, within the server's connection limits (TlsListener): TLS 1.2 or
// later, a client certificate that chains to the deployment CA required. One request per
// connection: it reads one frame (at most kFrameLimit bytes, within the read timeout), writes
// the answer and closes. A connection that closes without sending a byte is a probe and is
// simply closed; a frame whose header does not hold together, or that the answerer declines,
// is closed without an answer.
class GatewayListener : public QObject
{
public:
    static constexpr int kFrameLimit = 16384;
    static constexpr int kHeaderSize = 27;

    // The answer to one complete frame, or empty to close without one.
    using Answerer = std::function<QByteArray(const QByteArray &frame, const QString &peer)>;

    GatewayListener(const ServerSettings &settings, ConnectionLimits &limits, RefusalLog &refusals,
                    Answerer answerer);

    // Loads the certificates and listens. Returns an empty text or why it cannot.
    QString Start();

private:
    void Serve(QSslSocket *socket);

    const ServerSettings &m_settings;
    Answerer m_answerer;
    TlsListener m_listener;
};
