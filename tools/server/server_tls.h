#pragma once

#include <QSslKey>
#include <QString>

class QAbstractSocket;

// Pieces that both TLS listeners of the server use.

// The private key of a PEM file, whatever its algorithm; null when there is none.
QSslKey LoadPrivateKey(const QString &path);
// "address:port" of the socket's peer, for log lines.
QString PeerName(const QAbstractSocket *socket);
