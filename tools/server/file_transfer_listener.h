#pragma once

#include "connection_limits.h"
#include "refusal_log.h"
#include "server_settings.h"
#include "ticket_store.h"
#include "tls_listener.h"

#include <QObject>
#include <QString>

// The file-transfer half's TLS port, within the server's connection limits (TlsListener): TLS
// 1.2 or later with the file-transfer certificate (fts.crt, fts.key of the certificate folder)
// on the file-transfer port. Clients present no certificate: the gateway's ticket vouches for
// them. Each connection is served by a FileTransferSession.
class FileTransferListener : public QObject
{
public:
    FileTransferListener(const ServerSettings &settings, TicketStore &tickets,
                         ConnectionLimits &limits, RefusalLog &refusals);

    // Loads the certificate and listens. Returns an empty text or why it cannot.
    QString Start();
    quint16 Port() const { return m_listener.Port(); }

private:
    const ServerSettings &m_settings;
    TicketStore &m_tickets;
    TlsListener m_listener;
};
