#pragma once

#include "credentials_check.h"

#include <QByteArray>
#include <QString>

// The frames the gateway serves: frame 160 (credentials check), answered with ack 260 under the
// frame's own sequence text. Any other frame, or a frame 160 that does not decode into its four
// fields, is left without an answer.
class GatewayFrames
{
public:
    static constexpr int kCredentialsFrame = 160;
    static constexpr int kCredentialsAck = 260;

    explicit GatewayFrames(CredentialsCheck &check);

    // The answer to one whole frame, or empty.
    QByteArray Answer(const QByteArray &frame, const QString &peer);

private:
    CredentialsCheck &m_check;
};
