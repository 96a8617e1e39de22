/*
 * Sets up the file-transfer TLS port. The constructor gives the shared TlsListener a handler that
 * puts a FileTransferSession on each socket whose handshake is done. Start loads fts.crt and
 * fts.key from the certificate folder and then listens; the port opens only through Start, whose
 * result is empty on success.
 */
#include "file_transfer_listener.h"

#include "file_transfer_session.h"
#include "server_tls.h"

#include <QDir>
#include <QSslConfiguration>
#include <QSslSocket>

FileTransferListener::FileTransferListener(const ServerSettings &settings, TicketStore &tickets,
                                           ConnectionLimits &limits, RefusalLog &refusals)
    : m_settings(settings), m_tickets(tickets),
      m_listener(QStringLiteral("FILE SERVER"), limits, refusals, [this](QSslSocket *socket) {
          new FileTransferSession(socket, m_settings, m_tickets); // the socket's child
      })
{
}

QString FileTransferListener::Start()
{
    const QDir folder(m_settings.certificateFolder);
    const QList<QSslCertificate> chain =
        QSslCertificate::fromPath(folder.filePath(QStringLiteral("fts.crt")));
    const QSslKey key = LoadPrivateKey(folder.filePath(QStringLiteral("fts.key")));
    // A missing or unreadable certificate leaves the chain empty, and a missing key gives a null
    // key, so either one ends here.
    if (chain.isEmpty() || key.isNull())
        return QStringLiteral("%1 must hold fts.crt and fts.key").arg(m_settings.certificateFolder);

    QSslConfiguration configuration = ServerTlsConfiguration(chain, key);
    // The server asks the client for no certificate.
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
    return m_listener.Listen(m_settings.address, m_settings.fileServerPort, configuration);
}
