#pragma once

#include <QList>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QString>

class QAbstractSocket;

// Pieces that both TLS listeners of the server use.

// A server's TLS configuration: TLS 1.2 or later, with its certificate chain and key.
QSslConfiguration ServerTlsConfiguration(const QList<QSslCertificate> &chain, const QSslKey &key);
// The private key of a PEM file, whatever its algorithm; null when there is none.
QSslKey LoadPrivateKey(const QString &path);
// "address:port" of the socket's peer, for log lines.
QString PeerName(const QAbstractSocket *socket);
