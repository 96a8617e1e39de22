#include "file_transfer_listener.h"

#include "file_transfer_session.h"
#include "kiv.h"
#include "server_tls.h"

#include <QDir>
#include <QSslConfiguration>
#include <QSslSocket>

FileTransferListener::FileTransferListener(const ServerSettings &settings, TicketStore &tickets)
    : m_settings(settings), m_tickets(tickets)
{
}

QString FileTransferListener::Start()
{
    const QDir folder(m_settings.certificateFolder);
    const QList<QSslCertificate> chain =
        QSslCertificate::fromPath(folder.filePath(QStringLiteral("fts.crt")));
    const QSslKey key = LoadPrivateKey(folder.filePath(QStringLiteral("fts.key")));
    if (chain.isEmpty() || key.isNull())
        return QStringLiteral("%1 must hold fts.crt and fts.key").arg(m_settings.certificateFolder);

    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setProtocol(QSsl::TlsV1_2OrLater);
    configuration.setLocalCertificateChain(chain);
    configuration.setPrivateKey(key);
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
    m_server.setSslConfiguration(configuration);

    connect(&m_server, &QSslServer::pendingConnectionAvailable, this,
            &FileTransferListener::Accept);
    connect(&m_server, &QSslServer::errorOccurred, this,
            [](QSslSocket *socket, QAbstractSocket::SocketError) {
                Kiv::Log(4, QStringLiteral("FILE SERVER ERROR: connection from %1 failed: %2")
                                .arg(PeerName(socket), socket->errorString()));
            });
    if (!m_server.listen(m_settings.address, m_settings.fileServerPort))
        return QStringLiteral("cannot listen on %1:%2: %3")
            .arg(m_settings.address.toString())
            .arg(m_settings.fileServerPort)
            .arg(m_server.errorString());
    Kiv::Log(2, QStringLiteral("FILE SERVER: listening on %1:%2")
                    .arg(m_settings.address.toString())
                    .arg(m_server.serverPort()));
    return {};
}

void FileTransferListener::Accept()
{
    while (m_server.hasPendingConnections()) {
        if (auto *socket = qobject_cast<QSslSocket *>(m_server.nextPendingConnection()))
            new FileTransferSession(socket, m_settings, m_tickets); // the socket's child
    }
}
