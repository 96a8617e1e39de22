#include "kiv_buffer.h"

#include <cstring>

namespace {

// Copies length bytes when the length fits an area; a bad length moves nothing.
void copyArea(char *to, const char *from, int length)
{
    if (to && from && length >= 0 && length <= KivBuffer::kCapacity)
        std::memcpy(to, from, static_cast<size_t>(length));
}

} // namespace

KivBuffer::KivBuffer()
    : m_frame(std::make_unique<char[]>(kCapacity)), m_ack(std::make_unique<char[]>(kCapacity))
{
}

void KivBuffer::SetFrame(const char *data)
{
    copyArea(m_frame.get(), data, m_frame_length);
}

void KivBuffer::GetFrame(char *out) const
{
    copyArea(out, m_frame.get(), m_frame_length);
}

void KivBuffer::SetAck(const char *data)
{
    copyArea(m_ack.get(), data, m_ack_length);
}

void KivBuffer::GetAck(char *out) const
{
    copyArea(out, m_ack.get(), m_ack_length);
}
