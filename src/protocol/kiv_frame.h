#pragma once

#include "kiv_message_family.h"

// Requests that the client sends (types 101 to 161): the frame dictionary and the frame codec;
// log lines begin with "FRAME".
class KivFrame : public KivMessageFamily<KivFrame>
{
public:
    ~KivFrame() override;

    // The frame dictionary and log word.
    static KivMessageKind Kind();
};
