/*
 * Builds the TLS pieces both listeners share: a configuration from the defaults with TLS 1.2 as
 * the floor, a PEM private key, and a peer's "address:port" for log lines.
 */
#include "server_tls.h"

#include <QAbstractSocket>
#include <QFile>
#include <QHostAddress>

QSslConfiguration ServerTlsConfiguration(const QList<QSslCertificate> &chain, const QSslKey &key)
{
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setProtocol(QSsl::TlsV1_2OrLater);
    configuration.setLocalCertificateChain(chain);
    configuration.setPrivateKey(key);
    return configuration;
}

QSslKey LoadPrivateKey(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray pem = file.readAll();
    // A key parsed under the wrong algorithm comes back null, so each algorithm is tried in turn
    // and the first that parses wins.
    for (QSsl::KeyAlgorithm algorithm : {QSsl::Ec, QSsl::Rsa, QSsl::Dsa}) {
        QSslKey key(pem, algorithm, QSsl::Pem, QSsl::PrivateKey);
        if (!key.isNull())
            return key;
    }
    return {};
}

QString PeerName(const QAbstractSocket *socket)
{
    return socket->peerAddress().toString() + QLatin1Char(':') + QString::number(socket->peerPort());
}
