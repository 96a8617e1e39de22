/*
 * Writes and reads the resume offset that frame 161 carries behind the name in its file_name
 * field. Both methods find the field through fieldIn, which checks the encoded header and takes
 * the field's position from fileNameField, worked out once from the frame dictionary. SetOffset
 * writes "offset=" and decimal digits right after the name's zero byte. Offset parses those bytes
 * back: an all-zero tail gives 0, and anything else not of exactly that shape gives -1.
 */
#include "kiv_file_request.h"

#include "kiv_frame.h"
#include "kiv_message_codec.h"

#include <QByteArray>

#include <cstring>

namespace {

constexpr char kMark[] = "offset=";
// Leaves out the literal's terminating zero, so only the seven visible characters are copied and
// compared.
constexpr int kMarkLength = int(sizeof kMark) - 1;
// Digits of the largest offset of a 32-bit count.
constexpr int kMaxDigits = 10;

struct Field {
    int start = -1;
    int width = 0;
};

// Where the file_name field lies in frame 161, from the dictionary.
Field fileNameField()
{
    // Worked out on the first call and kept. The start counts the 27-byte header, so with user_id
    // (8) and ticket (32) before it, file_name starts at 27 + 8 + 32 = 67 and is 255 wide.
    static const Field field = [] {
        Field found;
        const KivMessageDefinition *definition =
            KivFrame::Dictionary().Find(KivFileRequest::kFrameType);
        if (!definition)
            return found;
        int start = KivMessageCodec::kHeaderSize;
        for (int i = 0; i < definition->HeaderFieldCount(); ++i) {
            if (definition->m_header_names.value(i) == QLatin1String("file_name"))
                return Field{start, definition->m_header_widths[i]};
            start += definition->m_header_widths[i];
        }
        return found;
    }();
    return field;
}

// The field's bytes in an encoded frame 161 of size bytes; start -1 when it is no such frame.
Field fieldIn(const char *frame, int size)
{
    int frameSize = 0;
    int type = 0;
    char sequence[KivMessageCodec::kSequenceSize];
    KivMessageCodec::ReadHeader(frame, size, frameSize, type, sequence);
    const Field field = fileNameField();
    // The field must end inside both the bytes at hand and the size the header declares. A short
    // buffer's missing header bytes read as zero and fail this check.
    if (type != KivFileRequest::kFrameType || field.start < 0
        || field.start + field.width > qMin(size, frameSize))
        return {};
    return field;
}

} // namespace

bool KivFileRequest::SetOffset(char *frame, int size, qint64 offset)
{
    const Field field = fieldIn(frame, size);
    // Non-positive offsets are refused, since Offset treats 0 and below as no offset or not an
    // offset.
    if (field.start < 0 || offset <= 0)
        return false;
    const QByteArray digits = QByteArray::number(offset);
    char *bytes = frame + field.start;
    const int nameLength = int(qstrnlen(bytes, uint(field.width)));
    // The name keeps its terminating zero byte.
    const int at = nameLength + 1;
    // Example: a 250-character name gives at = 251, and 251 + 7 + 4 digits = 262 > 255, so no
    // room. The digit cap is the one Offset applies, so anything written here reads back.
    if (digits.size() > kMaxDigits || at + kMarkLength + digits.size() > field.width)
        return false;
    // Bytes after the digits are not cleared. Offset accepts the value only when they are zero, as
    // in a frame just encoded, where only the name's bytes were written.
    std::memcpy(bytes + at, kMark, kMarkLength);
    std::memcpy(bytes + at + kMarkLength, digits.constData(), size_t(digits.size()));
    return true;
}

qint64 KivFileRequest::Offset(const char *frame, int size)
{
    const Field field = fieldIn(frame, size);
    if (field.start < 0)
        return -1;
    const QByteArray bytes(frame + field.start, field.width);
    const int at = int(qstrnlen(bytes.constData(), uint(field.width))) + 1;
    const QByteArray rest = bytes.mid(at);
    // A name filling the whole field puts at past the end, so mid gives an empty array, which
    // reads as no offset.
    if (rest.count('\0') == rest.size())
        return 0;
    if (!rest.startsWith(kMark))
        return -1;
    const QByteArray text = rest.mid(kMarkLength);
    const int digits = int(qstrnlen(text.constData(), uint(text.size())));
    // An empty digit run and any non-zero byte after the digits are both refused. For example,
    // "offset=12" followed by a zero byte and then "x" gives -1.
    if (digits == 0 || digits > kMaxDigits || text.mid(digits).count('\0') != text.size() - digits)
        return -1;
    // Digits only: no sign, no blanks.
    for (int i = 0; i < digits; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return -1;
    }
    // Ten digits cannot overflow qint64. "offset=0" parses to 0 and is refused like any
    // non-positive value.
    const qint64 offset = text.left(digits).toLongLong();
    return offset > 0 ? offset : -1;
}
