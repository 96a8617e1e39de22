#include "kiv_frame.h"
#include "protocol_test_util.h"
#include "stdout_capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using protocol_test::Le;
using protocol_test::Message;
using protocol_test::Text;
using protocol_test::WithoutTimes;

constexpr int kBufferSize = KivMessageCodec::kBufferSize;
const QByteArray kTicket = "0123456789abcdef0123456789abcdef";

struct Encoded {
    int size;
    QByteArray bytes; // the whole buffer
    std::string log;
};

// Encodes into a buffer of exactly kBufferSize bytes, first filled with garbage, so that a write
// past it is an AddressSanitizer report and stale bytes would show.
Encoded Encode(int type, const QList<QVariant> &values, const char *sequence = "42")
{
    std::vector<char> buffer(kBufferSize, '\x5a');
    StdoutCapture capture;
    const int size = KivFrame::Encode(buffer.data(), sequence, type, values);
    return {size, QByteArray(buffer.data(), kBufferSize), WithoutTimes(capture.Finish())};
}

struct Decoded {
    QList<QVariant> values;
    QList<QList<QVariant>> columns;
    QByteArray sequence;
    std::string log;
};

// Decodes from an exact-size copy of message, so that a read past it is a report.
Decoded Decode(const QByteArray &message, QList<QList<QVariant>> columns = {})
{
    const std::vector<char> data(message.begin(), message.end());
    char sequence[20];
    std::memset(sequence, '\x5a', sizeof sequence);
    StdoutCapture capture;
    QList<QVariant> values =
        KivFrame::Decode(data.data(), static_cast<int>(data.size()), sequence, &columns);
    return {values, columns, QByteArray(sequence, 20), WithoutTimes(capture.Finish())};
}

QList<QVariant> Frame101Values(int itemValues)
{
    QList<QVariant> values = {qulonglong(99), QDateTime(QDate(2009, 1, 5), QTime(7, 8, 9)), 2};
    const QList<QVariant> item = {1u, 2u, 3u, 4u, QByteArray("rawbytes"), 5u,
                                  QByteArray("reserved"), 6u};
    for (int k = 0; k < itemValues; ++k)
        values.append(item[k % item.size()]);
    return values;
}

QByteArray Frame101Fields(int itemValues)
{
    QByteArray fields = Le(99, 8) + "20090105070809" + Le(2, 4);
    const QList<QByteArray> item = {"\x01", "\x02", "\x03", "\x04", Text("rawbytes", 10),
                                    "\x05", Text("reserved", 10), "\x06"};
    for (int k = 0; k < itemValues; ++k)
        fields += item[k % item.size()];
    return fields;
}

TEST(KivFrameEncode, Frame161IsTheWireExample)
{
    const Encoded frame = Encode(
        161, {qulonglong(7), QString::fromLatin1(kTicket), QStringLiteral("a.dll"), 0}, "\x01");
    ASSERT_EQ(frame.size, 323);
    const QByteArray expected = QByteArray("\x43\x01\x00", 3) + Le(161, 4) + Text("\x01", 20)
                                + Le(7, 8) + kTicket + Text("a.dll", 255) + QByteArray(1, '\0');
    EXPECT_EQ(frame.bytes.left(323).toHex().toStdString(), expected.toHex().toStdString());
    EXPECT_EQ(frame.bytes.mid(323), QByteArray(kBufferSize - 323, '\0'));
    EXPECT_EQ(frame.log, "[DEBUG] ENCODING FRAME...\n"
                         "[DEBUG] FRAME TYPE: 161\n"
                         "[DEBUG] FRAME SEQUENCE: \x01\n"
                         "[DEBUG] FRAME CONTENT[user_id]: 7\n"
                         "[DEBUG] FRAME CONTENT[ticket]: ********\n"
                         "[DEBUG] FRAME CONTENT[file_name]: a.dll\n"
                         "[DEBUG] FRAME CONTENT[transfer_type]: 0\n"
                         "[DEBUG] FRAME SIZE: 323\n");
}

TEST(KivFrameEncode, Frame160CarriesThePasswordButLogsTheMask)
{
    const QString longName = QString(130, QLatin1Char('u'));
    const Encoded frame =
        Encode(160, {longName, QStringLiteral("s3cret-pass"), QStringLiteral("update.xml"), 0});
    ASSERT_EQ(frame.size, 415);
    const QByteArray expected = Message(160, "42",
                                        Text(longName.toLatin1(), 100) + Text("s3cret-pass", 32)
                                            + Text("update.xml", 255) + Le(0, 1));
    EXPECT_EQ(expected.left(3), QByteArray("\x9f\x01\x00", 3));
    EXPECT_EQ(frame.bytes.left(415), expected);
    EXPECT_NE(frame.log.find("[DEBUG] FRAME CONTENT[username]: " + longName.toStdString() + "\n"),
              std::string::npos);
    EXPECT_NE(frame.log.find("[DEBUG] FRAME CONTENT[password]: ********\n"), std::string::npos);
    EXPECT_EQ(frame.log.find("s3cret"), std::string::npos);
}

TEST(KivFrameEncode, MismatchedAndMissingValuesAreWarnedAndZeroFilled)
{
    const Encoded frame = Encode(107, {5});
    ASSERT_EQ(frame.size, 36);
    EXPECT_EQ(frame.bytes.left(36), Message(107, "42", Le(5, 8) + Le(0, 1)));
    EXPECT_EQ(frame.log,
              "[DEBUG] ENCODING FRAME...\n"
              "[DEBUG] FRAME TYPE: 107\n"
              "[DEBUG] FRAME SEQUENCE: 42\n"
              "[DEBUG] FRAME CONTENT[user_id]: 5\n"
              "[WARNG] FRAME WARNING: A int is being inserted in the field user_id<qulonglong>!\n"
              "[DEBUG] FRAME CONTENT[keep_alive]: \n"
              "[WARNG] FRAME WARNING: A  is being inserted in the field keep_alive<bool>!\n"
              "[DEBUG] FRAME SIZE: 36\n");
}

// Occurrences of text in log.
int Count(const std::string &log, const std::string &text)
{
    int count = 0;
    for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + 1))
        ++count;
    return count;
}

TEST(KivFrameEncode, ValuesFillTheHeaderThenCycleThroughTheItemFields)
{
    struct Case {
        const char *what;
        int type;
        QList<QVariant> values;
        QByteArray fields;
        int fieldLines;
    };
    const std::vector<Case> cases = {
        {"101 ends within its second item", 101, Frame101Values(12), Frame101Fields(12), 15},
        {"101 with no item", 101, Frame101Values(0), Frame101Fields(0), 3},
        {"107 ignores values past its header", 107, {qulonglong(5), true, 9, 9},
         Le(5, 8) + "\x01", 2},
        {"100 is not a type", 100, {1, 2, 3}, "", 0},
        {"0 is not a type", 0, {1}, "", 0},
        {"-161 is not a type", -161, {1}, "", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const Encoded frame = Encode(c.type, c.values);
        const QByteArray expected = Message(c.type, "42", c.fields);
        ASSERT_EQ(frame.size, expected.size());
        EXPECT_EQ(frame.bytes.left(frame.size).toHex().toStdString(),
                  expected.toHex().toStdString());
        EXPECT_EQ(Count(frame.log, "] FRAME CONTENT["), c.fieldLines);
        EXPECT_EQ(Count(frame.log, "WARNING"), 0);
    }
    EXPECT_EQ(Encode(101, Frame101Values(12)).size, 83);
    EXPECT_EQ(Encode(100, {1, 2, 3}).bytes.left(3), QByteArray("\x1b\x00\x00", 3));
}

TEST(KivFrameEncode, SequenceIsCutToTwentyBytes)
{
    const Encoded frame = Encode(126, {qulonglong(1)}, "123456789012345678901234");
    ASSERT_EQ(frame.size, 35);
    EXPECT_EQ(frame.bytes.mid(7, 20), QByteArray("12345678901234567890"));
    EXPECT_EQ(frame.bytes.mid(27, 8), Le(1, 8));
    EXPECT_NE(frame.log.find("[DEBUG] FRAME SEQUENCE: 12345678901234567890\n"),
              std::string::npos);
}

// A sequence of exactly 20 bytes needs no zero byte after it: neither the frame nor its log
// line reads past the field (a heap block of 20 bytes, so that AddressSanitizer sees a read
// beyond it).
TEST(KivFrameEncode, SequenceOfTwentyBytesWithoutZeroIsReadNoFurther)
{
    const auto sequence = std::make_unique<char[]>(20);
    std::memcpy(sequence.get(), "abcdefghijklmnopqrst", 20);
    const Encoded frame = Encode(126, {qulonglong(1)}, sequence.get());
    ASSERT_EQ(frame.size, 35);
    EXPECT_EQ(frame.bytes.mid(7, 20), QByteArray("abcdefghijklmnopqrst"));
    EXPECT_NE(frame.log.find("[DEBUG] FRAME SEQUENCE: abcdefghijklmnopqrst\n"), std::string::npos);
}

// Frame 101 reaches 16,384 bytes with 628 whole items and three one-byte fields.
TEST(KivFrameEncode, NeverWritesPastTheBuffer)
{
    const Encoded full = Encode(101, Frame101Values(628 * 8 + 3));
    ASSERT_EQ(full.size, kBufferSize);
    EXPECT_EQ(full.bytes, Message(101, "42", Frame101Fields(628 * 8 + 3)));
    EXPECT_EQ(full.bytes.left(3), QByteArray("\x00\x40\x00", 3));

    const Encoded over = Encode(101, Frame101Values(628 * 8 + 4));
    EXPECT_EQ(over.size, 0);
    EXPECT_EQ(over.bytes, QByteArray(kBufferSize, '\0'));
    EXPECT_NE(over.log.find("[WARNG] FRAME WARNING: The field worst does not fit in the "
                            "16384-byte buffer!\n"),
              std::string::npos);
    EXPECT_EQ(over.log.find("FRAME SIZE"), std::string::npos);
}

struct DecodeCase {
    const char *what;
    QByteArray message;
    int values;
    std::vector<int> columnSizes; // empty: the columns list is left as it was
    bool warnsOfLength;
};

TEST(KivFrameDecode, ReadsTheFieldsThatFitTheSizeAndTheBytesReceived)
{
    const QByteArray frame101 = Message(101, "7", Frame101Fields(16)); // 105 bytes
    const QByteArray frame107 = Message(107, "7", Le(5, 8) + "\x01");
    const std::vector<DecodeCase> cases = {
        {"101 of 105 bytes", frame101, 19, {2, 2, 2, 2, 2, 2, 2, 2}, false},
        {"101 whose size says 84", Message(101, "7", Frame101Fields(16), 84), 15,
         {2, 2, 2, 2, 1, 1, 1, 1}, false},
        {"101 whose size says 105 but 90 bytes came", frame101.left(90), 15,
         {2, 2, 2, 2, 1, 1, 1, 1}, true},
        {"101 whose header does not fit", Message(101, "7", Frame101Fields(16), 45), 1,
         {0, 0, 0, 0, 0, 0, 0, 0}, false},
        {"107 of 36 bytes", frame107, 2, {}, false},
        {"107 whose size says 30", Message(107, "7", Le(5, 8) + "\x01", 30), 0, {}, false},
        {"107 whose size is below the header", Message(107, "7", Le(5, 8) + "\x01", 10), 0, {},
         false},
        {"107 cut within its header", frame107.left(20), 0, {}, true},
        {"nothing received", QByteArray(), 0, {}, false},
        {"type 100", Message(100, "7", QByteArray(40, '\x01')), 0, {}, false},
        {"type 0", Message(0, "7", QByteArray(40, '\x01')), 0, {}, false},
        {"type -1", Message(-1, "7", QByteArray(40, '\x01')), 0, {}, false},
        {"ack type 260", Message(260, "7", QByteArray(48, '\x01')), 0, {}, false},
    };
    const QList<QList<QVariant>> stale = {{1}, {2}};
    for (const DecodeCase &c : cases) {
        SCOPED_TRACE(c.what);
        const Decoded decoded = Decode(c.message, stale);
        EXPECT_EQ(decoded.values.size(), c.values);
        if (c.columnSizes.empty()) {
            EXPECT_EQ(decoded.columns, stale);
        } else {
            std::vector<int> sizes;
            for (const QList<QVariant> &column : decoded.columns)
                sizes.push_back(static_cast<int>(column.size()));
            EXPECT_EQ(sizes, c.columnSizes);
        }
        EXPECT_EQ(Count(decoded.log, "] FRAME CONTENT["), c.values);
        EXPECT_EQ(Count(decoded.log, "[WARNG] FRAME WARNING: The size field says "),
                  c.warnsOfLength);
    }
}

TEST(KivFrameDecode, GivesTheValuesByPositionAndByColumn)
{
    const Decoded decoded = Decode(Message(101, "seq", Frame101Fields(16)));
    const QList<QVariant> item = {1u, 2u, 3u, 4u, Text("rawbytes", 10), 5u,
                                  Text("reserved", 10), 6u};
    ASSERT_EQ(decoded.values.size(), 19);
    EXPECT_EQ(decoded.values.mid(0, 3),
              (QList<QVariant>{qulonglong(99), QDateTime(QDate(2009, 1, 5), QTime(7, 8, 9)), 2}));
    EXPECT_EQ(decoded.values.mid(3, 8), item);
    EXPECT_EQ(decoded.values.mid(11, 8), item);
    ASSERT_EQ(decoded.columns.size(), 8);
    for (int j = 0; j < 8; ++j)
        EXPECT_EQ(decoded.columns[j], (QList<QVariant>{item[j], item[j]})) << j;
    EXPECT_EQ(decoded.sequence, Text("seq", 20));
    EXPECT_NE(decoded.log.find("[DEBUG] FRAME CONTENT[raw]: rawbytes\n"), std::string::npos);
}

TEST(KivFrameDecode, LogsEveryStepAndMasksSecrets)
{
    const QByteArray message =
        Message(161, "\x01", Le(7, 8) + kTicket + Text("a.dll", 255) + Le(0, 1));
    const Decoded decoded = Decode(message);
    EXPECT_EQ(decoded.values, (QList<QVariant>{qulonglong(7), QString::fromLatin1(kTicket),
                                               QStringLiteral("a.dll"), 0}));
    EXPECT_EQ(decoded.log, "[DEBUG] DECODING FRAME...\n"
                           "[DEBUG] FRAME TYPE: 161\n"
                           "[DEBUG] FRAME SEQUENCE: \x01\n"
                           "[DEBUG] FRAME CONTENT[user_id]: 7\n"
                           "[DEBUG] FRAME CONTENT[ticket]: ********\n"
                           "[DEBUG] FRAME CONTENT[file_name]: a.dll\n"
                           "[DEBUG] FRAME CONTENT[transfer_type]: 0\n"
                           "[DEBUG] FRAME SIZE: 323\n");
}

TEST(KivFrameDecode, SizeFieldOf512AndALongerOne)
{
    // 512 bytes that no whole field fills: frame 107's fields and 476 bytes that follow them.
    QByteArray message = Message(107, "7", Le(5, 8) + "\x01" + QByteArray(476, '\x7f'));
    ASSERT_EQ(message.size(), 512);
    EXPECT_EQ(message.left(3), QByteArray("\x00\x02\x00", 3));
    const Decoded decoded = Decode(message);
    EXPECT_EQ(decoded.values, (QList<QVariant>{qulonglong(5), true}));
    EXPECT_NE(decoded.log.find("[DEBUG] FRAME SIZE: 512\n"), std::string::npos);

    message[0] = '\x00';
    message[1] = '\x00';
    message[2] = '\x01'; // 65,536 claimed, 512 received
    const Decoded longer = Decode(message);
    EXPECT_EQ(longer.values.size(), 2);
    EXPECT_NE(longer.log.find("[WARNG] FRAME WARNING: The size field says 65536 bytes but only "
                              "512 were received!\n"),
              std::string::npos);
}

TEST(KivFrameReadHeader, ReadsSizeTypeAndSequenceAsTheyStand)
{
    struct Case {
        const char *what;
        QByteArray data;
        int size;
        int type;
        QByteArray sequence;
    };
    const std::vector<Case> cases = {
        {"whole header", Message(161, "12345678901234567890", "", 323), 323, 161,
         "12345678901234567890"},
        {"negative type", Le(0xffffff, 3) + Le(0xfffffffe, 4) + Text("x", 20), 0xffffff, -2,
         Text("x", 20)},
        {"cut within the type", QByteArray("\x24\x00\x00\x6b\x00", 5), 36, 107,
         QByteArray(20, '\0')},
        {"nothing", QByteArray(), 0, 0, QByteArray(20, '\0')},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<char> data(c.data.begin(), c.data.end());
        int size = -7;
        int type = -7;
        char sequence[20];
        StdoutCapture capture;
        KivFrame::ReadHeader(data.data(), static_cast<int>(data.size()), size, type, sequence);
        EXPECT_TRUE(capture.Finish().isEmpty());
        EXPECT_EQ(size, c.size);
        EXPECT_EQ(type, c.type);
        EXPECT_EQ(QByteArray(sequence, 20), c.sequence);
    }
}

} // namespace
