#pragma once

#include <QByteArray>
#include <QString>

// What a hand-driven client saw of the file-transfer server.
struct RawExchange {
    bool connected = false;
    QByteArray received;        // everything the server sent
    bool serverClosed = false;  // the server ended the connection within the wait
};

// Connects to the file-transfer server on 127.0.0.1:port, trusting caFile, writes request, and
// reads until the server closes or waitMs pass; the client itself never closes first. For
// checking the server's own bounds and refusals byte by byte.
RawExchange RawFtsExchange(quint16 port, const QString &caFile, const QByteArray &request,
                           int waitMs);

// Frame 161 as the client encodes it.
QByteArray FileFrame(qulonglong userId, const QString &ticket, const QString &fileName,
                     int transferType);
