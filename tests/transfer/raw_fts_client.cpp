#include "raw_fts_client.h"

#include "kiv_frame.h"
#include "kiv_message_codec.h"

#include <QDeadlineTimer>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslSocket>

RawExchange RawFtsExchange(quint16 port, const QString &caFile, const QByteArray &request,
                           int waitMs)
{
    RawExchange exchange;
    QSslSocket socket;
    QSslConfiguration configuration = socket.sslConfiguration();
    configuration.setProtocol(QSsl::TlsV1_2OrLater);
    configuration.addCaCertificates(QSslCertificate::fromPath(caFile));
    socket.setSslConfiguration(configuration);
    // The server's close_notify alone leaves a Qt socket connected.
    QObject::connect(&socket, &QAbstractSocket::errorOccurred, [&socket](auto error) {
        if (error == QAbstractSocket::RemoteHostClosedError)
            socket.disconnectFromHost();
    });
    socket.connectToHostEncrypted("127.0.0.1", port);
    if (!socket.waitForEncrypted(10000))
        return exchange;
    exchange.connected = true;
    socket.write(request);
    const QDeadlineTimer deadline(waitMs);
    while (socket.state() == QAbstractSocket::ConnectedState && !deadline.hasExpired()) {
        socket.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())));
        exchange.received += socket.readAll();
    }
    exchange.received += socket.readAll();
    exchange.serverClosed = socket.state() != QAbstractSocket::ConnectedState;
    return exchange;
}

QByteArray FileFrame(qulonglong userId, const QString &ticket, const QString &fileName,
                     int transferType)
{
    QByteArray frame(KivMessageCodec::kBufferSize, '\0');
    const char sequence[KivMessageCodec::kSequenceSize] = {1};
    frame.truncate(KivFrame::Encode(frame.data(), sequence, 161,
                                    {userId, ticket, fileName, transferType}));
    return frame;
}
