/*
 * Checks how KivFileRequest stores a download offset in the 255-byte file name field of frame 161.
 * After the name's terminating zero it writes offset= and decimal digits, so a plain decode still
 * reads the name alone. Offset reads 0 for a frame without a mark, the value when a mark is
 * present, and -1 for a malformed mark, a short buffer or another frame type. SetOffset returns
 * false and leaves the frame unchanged when there is no room or the buffer is not a frame 161.
 */
#include "kiv_file_request.h"

#include "kiv_frame.h"
#include "kiv_message_codec.h"

#include <QByteArray>
#include <QVariant>

#include <gtest/gtest.h>

#include <vector>

namespace {

// 27 header bytes, 8 of user id and 32 of ticket make 67.
constexpr int kFileNameStart = 67; // after the header, user_id and ticket
constexpr int kFileNameWidth = 255;

// Frame 161 for name, as the client encodes it.
std::vector<char> Frame(const QString &name)
{
    std::vector<char> buffer(KivMessageCodec::kBufferSize);
    const char sequence[KivMessageCodec::kSequenceSize] = {1};
    const int size = KivFrame::Encode(buffer.data(), sequence, KivFileRequest::kFrameType,
                                      {QVariant(qulonglong(5)), QVariant(QString(32, 'T')),
                                       QVariant(name), QVariant(0)});
    // 67 + 255 name bytes leaves one byte of the 323 for the last field.
    EXPECT_EQ(size, 323);
    // Trimmed to the encoded size, so the length passed to Offset and SetOffset is the frame's
    // own.
    buffer.resize(size_t(size));
    return buffer;
}

QString DecodedName(const std::vector<char> &frame)
{
    char sequence[KivMessageCodec::kSequenceSize];
    return KivFrame::Decode(frame.data(), int(frame.size()), sequence).value(2).toString();
}

// The offset rides behind the name: a reader of the text sees the name alone, one that knows
// offsets reads it back.
TEST(KivFileRequest, OffsetBehindTheName)
{
    for (const qint64 offset : {qint64(1), qint64(123456), qint64(2147483647)}) {
        SCOPED_TRACE(offset);
        std::vector<char> frame = Frame("release2/db/catalog.db");
        EXPECT_EQ(KivFileRequest::Offset(frame.data(), int(frame.size())), 0);
        ASSERT_TRUE(KivFileRequest::SetOffset(frame.data(), int(frame.size()), offset));
        EXPECT_EQ(KivFileRequest::Offset(frame.data(), int(frame.size())), offset);
        EXPECT_EQ(DecodedName(frame), "release2/db/catalog.db");
        // The 22-byte name, its zero and offset= take 30 bytes; up to ten digits follow,
        // zero-padded to 40, and 2147483647 fills the ten exactly.
        EXPECT_EQ(QByteArray(frame.data() + kFileNameStart, 40),
                  QByteArray("release2/db/catalog.db\0offset=", 30) + QByteArray::number(offset)
                      + QByteArray(10 - QByteArray::number(offset).size(), '\0'));
        EXPECT_EQ(frame.size(), size_t(323));
    }
}

// A name that leaves no room keeps the frame as it was: the whole file is asked for.
TEST(KivFileRequest, NoRoomBehindALongName)
{
    // 244 characters leave 255 - 244 = 11 bytes: one for the zero, seven for offset= and three for
    // the digits of 999.
    const QString fits(kFileNameWidth - 1 - 7 - 3, 'n');
    std::vector<char> frame = Frame(fits);
    EXPECT_TRUE(KivFileRequest::SetOffset(frame.data(), int(frame.size()), 999));
    EXPECT_EQ(KivFileRequest::Offset(frame.data(), int(frame.size())), 999);

    // One more character, or a name that fills the field, leaves too little room.
    for (const QString &name : {QString(fits.size() + 1, 'n'), QString(kFileNameWidth, 'n')}) {
        SCOPED_TRACE(name.size());
        std::vector<char> tooLong = Frame(name);
        const std::vector<char> before = tooLong;
        EXPECT_FALSE(KivFileRequest::SetOffset(tooLong.data(), int(tooLong.size()), 999));
        EXPECT_EQ(tooLong, before);
        EXPECT_EQ(KivFileRequest::Offset(tooLong.data(), int(tooLong.size())), 0);
    }
}

// What is not an offset behind the name, and what is not a frame 161.
TEST(KivFileRequest, WhatIsNoOffset)
{
    const struct {
        const char *name;
        QByteArray behind;
    } cases[] = {
        {"another mark", QByteArray("length=5")},
        {"no digits", QByteArray("offset=")},
        {"a sign", QByteArray("offset=+5")},
        {"a letter", QByteArray("offset=5x")},
        {"zero", QByteArray("offset=0")},
        {"bytes after the digits' end", QByteArray("offset=5\0x", 10)},
        {"eleven digits", QByteArray("offset=12345678901")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<char> frame = Frame("a.bin");
        // The mark is written after the five bytes of a.bin and its zero, at 67 + 6.
        std::copy(c.behind.begin(), c.behind.end(), frame.begin() + kFileNameStart + 6);
        EXPECT_EQ(KivFileRequest::Offset(frame.data(), int(frame.size())), -1);
        EXPECT_EQ(DecodedName(frame), "a.bin");
    }

    std::vector<char> frame = Frame("a.bin");
    // A length of 100 is too short to hold the name field, so Offset gives -1 and SetOffset fails.
    EXPECT_EQ(KivFileRequest::Offset(frame.data(), 100), -1);
    EXPECT_FALSE(KivFileRequest::SetOffset(frame.data(), 100, 5));
    // Byte 3 is the type's low byte, so 161 becomes 160, a frame that is not a file request.
    frame[3] = char(160);
    EXPECT_EQ(KivFileRequest::Offset(frame.data(), int(frame.size())), -1);
    EXPECT_FALSE(KivFileRequest::SetOffset(frame.data(), int(frame.size()), 5));
}

} // namespace
