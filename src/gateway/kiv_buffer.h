#pragma once

#include "kiv_error_cpp.h"

#include <memory>

// One request of the gateway link's queue: the outgoing frame and, once the link's thread has
// exchanged it, the incoming answer. Both areas hold kCapacity bytes; each length says how many
// are valid. The queue's lock guards every filed buffer (see KivCommunicator).
class KivBuffer
{
public:
    static constexpr int kCapacity = 16384;

    enum State : int {
        New = 0,      // not yet filed
        Queued = 1,   // waits to be sent; stays so while exchanges fail
        Answered = 2, // an answer of at least one byte is in the answer area
        Taken = 3,    // the requester has copied the answer
        Marked = 4,   // the link's thread is to delete the buffer
    };

    KivBuffer();
    virtual ~KivBuffer() = default;
    KivBuffer(const KivBuffer &) = delete;
    KivBuffer &operator=(const KivBuffer &) = delete;

    int AckLength() const { return m_ack_length; }
    void SetAckLength(int length) { m_ack_length = length; }
    int FrameLength() const { return m_frame_length; }
    void SetFrameLength(int length) { m_frame_length = length; }
    int GetState() const { return m_state; }
    void SetState(int state) { m_state = state; }
    bool UseClientCertificate() const { return m_use_client_certificate; }
    void SetUseClientCertificate(bool use) { m_use_client_certificate = use; }

    char *FrameData() { return m_frame.get(); }
    char *AckData() { return m_ack.get(); }

    // Each copy moves exactly the current length of its area (set the length first); a length
    // outside 0..kCapacity moves nothing.
    void SetFrame(const char *data);
    void GetFrame(char *out) const;
    void SetAck(const char *data);
    void GetAck(char *out) const;

private:
    std::unique_ptr<char[]> m_frame;
    std::unique_ptr<char[]> m_ack;
    int m_ack_length = 0;
    int m_frame_length = 0;
    int m_state = New;
    bool m_use_client_certificate = true;
    KivErrorCpp m_error;
};
