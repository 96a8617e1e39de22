#pragma once

#include <QString>

// The gateway's grant of one transfer, as ack 260 carries it.
struct GatewayGrant {
    bool answered = false; // an ack 260 came back
    qulonglong userId = 0;
    int portCode = 0;
    QString ticket;
    int errorCode = -1;
};

// Asks the gateway on 127.0.0.1:port for a transfer of fileName (frame 160 with the account,
// over TLS with the client certificate and pass phrase of clientFolder, as make-certs writes
// them) and returns its answer. Blocks, at most a few seconds. source, when given, is the
// loopback address to connect from.
GatewayGrant RequestGrant(quint16 port, const QString &clientFolder, const QString &account,
                          const QString &password, const QString &fileName, int transferType,
                          const QString &source = {});
