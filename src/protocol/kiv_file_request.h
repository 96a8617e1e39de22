#pragma once

#include <QtGlobal>

// Frame 161 ("Download File") that asks for a file from an offset on, to go on with a download
// that ended early. The frame has no field for it, so the offset rides in the file_name field
// behind the name's terminating zero byte: the name, a zero byte, "offset=", the offset in
// decimal digits, zero bytes to the field's end. A reader that takes the field as text (up to
// its first zero byte, as the field codec does) sees the name alone: a server that does not know
// offsets sends the whole file, as it always did. One that does announces and sends only the
// bytes from the offset on; the client tells the two answers apart by the announced count.
// Static only; never instantiated.
class KivFileRequest
{
public:
    static constexpr int kFrameType = 161;

    KivFileRequest() = delete;

    // Writes offset (above 0) behind the name in the encoded frame 161 of size bytes at frame.
    // False, and the frame unchanged, when it is no such frame or the name leaves no room.
    static bool SetOffset(char *frame, int size, qint64 offset);
    // The offset that the encoded frame 161 asks for: 0 when none, -1 when what stands behind
    // the name is not an offset.
    static qint64 Offset(const char *frame, int size);
};
