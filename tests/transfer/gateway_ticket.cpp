/*
 * Acts as a gateway client. RequestGrant loads the client certificate chain and the
 * pass-phrase-protected EC key, connects over TLS from an optional source address, sends frame
 * 160, and reads until the length given in the answer's first three bytes has arrived. It then
 * decodes the answer with KivAck. Any failure along the way returns the default grant, with
 * answered false and errorCode -1.
 */
#include "gateway_ticket.h"

#include "kiv_ack.h"
#include "kiv_frame.h"
#include "kiv_message_codec.h"

#include <QFile>
#include <QHostAddress>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>

#include <vector>

namespace {

constexpr int kTimeoutMs = 10000;

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

GatewayGrant RequestGrant(quint16 port, const QString &clientFolder, const QString &account,
                          const QString &password, const QString &fileName, int transferType,
                          const QString &source)
{
    GatewayGrant grant;
    const QByteArray bundle = readFile(clientFolder + "/client.kpem");
    const QList<QSslCertificate> chain = QSslCertificate::fromData(bundle, QSsl::Pem);
    // The key is read from the same bundle as the chain and unlocked with the contents of keyfile.
    const QSslKey key(bundle, QSsl::Ec, QSsl::Pem, QSsl::PrivateKey,
                      readFile(clientFolder + "/keyfile"));
    if (chain.isEmpty() || key.isNull())
        return grant;

    QSslSocket socket;
    QSslConfiguration configuration = socket.sslConfiguration();
    configuration.setProtocol(QSsl::TlsV1_2OrLater);
    configuration.setLocalCertificateChain(chain);
    configuration.setPrivateKey(key);
    configuration.addCaCertificates(QSslCertificate::fromPath(clientFolder + "/rootcert.kpem"));
    socket.setSslConfiguration(configuration);
    // Binding to source before connecting chooses the loopback address the gateway sees.
    if (!source.isEmpty() && !socket.bind(QHostAddress(source)))
        return grant;
    socket.connectToHostEncrypted("127.0.0.1", port);
    if (!socket.waitForEncrypted(kTimeoutMs))
        return grant;

    std::vector<char> buffer(KivMessageCodec::kBufferSize);
    const int size = KivFrame::Encode(buffer.data(), "1", 160,
                                      {account, password, fileName, transferType});
    socket.write(buffer.data(), size);
    QByteArray answer;
    // The gateway answers and closes; its close_notify alone may not end the socket.
    while (socket.state() == QAbstractSocket::ConnectedState
           && (socket.bytesAvailable() > 0 || socket.waitForReadyRead(kTimeoutMs))) {
        answer += socket.readAll();
        // The first three bytes give the answer's full length, low byte first: 0x2C 0x01 0x00
        // means 300 bytes, so reading stops once 300 bytes are in.
        if (answer.size() >= 3) {
            const auto byte = [&answer](int i) { return int(uchar(answer[i])); };
            if (answer.size() >= (byte(0) | byte(1) << 8 | byte(2) << 16))
                break;
        }
    }
    char sequence[KivMessageCodec::kSequenceSize] = {};
    const QList<QVariant> values =
        KivAck::Decode(answer.constData(), int(answer.size()), sequence);
    // Fewer than four values means no usable ack; the values come in this order: user id, port
    // code, ticket, error code.
    if (values.size() < 4)
        return grant;
    grant.answered = true;
    grant.userId = values[0].toULongLong();
    grant.portCode = values[1].toInt();
    grant.ticket = values[2].toString();
    grant.errorCode = values[3].toInt();
    return grant;
}
