/*
 * Turns one whole gateway frame into the bytes of its ack. The header gives the type and the
 * sequence text; a frame 160 decodes into four fields, which go to the credentials check, and the
 * verdict is encoded as ack 260 under that same sequence. Every other outcome yields an empty
 * array, which the listener closes without an answer.
 */
#include "gateway_frames.h"

#include "kiv.h"
#include "kiv_ack.h"
#include "kiv_frame.h"

#include <QList>
#include <QVariant>

namespace {

constexpr int kSequenceSize = 20;
constexpr const char *kTicketMask = "********";

} // namespace

GatewayFrames::GatewayFrames(CredentialsCheck &check) : m_check(check)
{
}

QByteArray GatewayFrames::Answer(const QByteArray &frame, const QString &peer)
{
    // One byte more than the field, so that the text always ends.
    char sequence[kSequenceSize + 1] = {};
    int size = 0;
    int type = 0;
    KivFrame::ReadHeader(frame.constData(), int(frame.size()), size, type, sequence);
    if (type != kCredentialsFrame) {
        Kiv::Log(4, QStringLiteral("GATEWAY ERROR: frame type %1 from %2 is not served, closed "
                                   "without an answer")
                        .arg(type)
                        .arg(peer));
        return {};
    }
    const QList<QVariant> values = KivFrame::Decode(frame.constData(), int(frame.size()), sequence);
    if (values.size() != 4) {
        Kiv::Log(4, QStringLiteral("GATEWAY ERROR: frame 160 from %1 does not hold its fields, "
                                   "closed without an answer")
                        .arg(peer));
        return {};
    }
    const QString account = values.at(0).toString();
    const QString fileName = values.at(2).toString();
    const CredentialsCheck::Verdict verdict =
        m_check.Check(account, values.at(1).toString(), fileName, values.at(3).toInt());
    // The log shows only whether a ticket was issued, never the ticket itself.
    Kiv::Log(2, QStringLiteral("GATEWAY: credentials check of account %1 for %2 from %3: "
                               "error_code %4, user id %5, port code %6, ticket %7")
                    .arg(account, fileName, peer)
                    .arg(verdict.errorCode)
                    .arg(verdict.userId)
                    .arg(verdict.portCode)
                    .arg(verdict.ticket.isEmpty() ? QStringLiteral("none")
                                                  : QLatin1String(kTicketMask)));

    // The order here is the ack's field order: user id widened to an unsigned 64-bit value, port
    // code, ticket, error code.
    const QList<QVariant> answer = {QVariant::fromValue<qulonglong>(verdict.userId),
                                    verdict.portCode, verdict.ticket, verdict.errorCode};
    QByteArray buffer(KivMessageCodec::kBufferSize, '\0');
    const int length = KivAck::Encode(buffer.data(), sequence, kCredentialsAck, answer);
    // A length of zero or less means the ack did not encode, and the caller then has nothing to
    // send.
    return length > 0 ? buffer.left(length) : QByteArray();
}
