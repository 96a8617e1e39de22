#pragma once

#include <QtGlobal>

#include <algorithm>

// Wire integers are least significant byte first, whatever the host's order.
namespace KivByteOrder {

// The first min(count, 8) bytes at data into a zeroed integer; no sign extension.
inline quint64 ReadLittleEndian(const char *data, int count)
{
    quint64 value = 0;
    for (int i = std::min(count, 8) - 1; i >= 0; --i)
        value = (value << 8) | static_cast<unsigned char>(data[i]);
    return value;
}

// The count low-order bytes of value into out, zero bytes past the value's eight.
inline void WriteLittleEndian(char *out, quint64 value, int count)
{
    for (int i = 0; i < count; ++i)
        out[i] = i < 8 ? static_cast<char>((value >> (8 * i)) & 0xff) : '\0';
}

} // namespace KivByteOrder
