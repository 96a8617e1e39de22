#pragma once

#include "kiv_message_family.h"

// Answers to frames (types 201 to 261, the frame's type plus 100): the ack dictionary and the
// ack codec; log lines begin with "ACK".
class KivAck : public KivMessageFamily<KivAck>
{
public:
    ~KivAck() override;

    // The ack dictionary and log word.
    static KivMessageKind Kind();
};
