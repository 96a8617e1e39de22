/*
 * Checks how KivAck decodes and encodes acks: the values and their variant types, how item columns
 * are filled, the debug log text with the ticket masked, and that frame types are not taken as
 * acks. Every message is 27 header bytes followed by its fields, which gives the sizes checked
 * below.
 */
#include "kiv_ack.h"
#include "protocol_test_util.h"
#include "stdout_capture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using protocol_test::Le;
using protocol_test::Message;
using protocol_test::Text;
using protocol_test::WithoutTimes;

// Thirty-two characters, the width of the ticket field in ack 260.
const QByteArray kTicket = "fedcba9876543210fedcba9876543210";

struct Decoded {
    QList<QVariant> values;
    QList<QList<QVariant>> columns;
    std::string log;
};

// Decodes from an exact-size copy of message, so that a read past it is a report.
Decoded Decode(const QByteArray &message, const QList<QList<QVariant>> &columns = {{7}})
{
    const std::vector<char> data(message.begin(), message.end());
    // Receives the sequence read from the header; these tests do not check it.
    char sequence[20];
    // A copy of the given columns, so a decode that never touches them returns the {{7}} it was
    // given.
    QList<QList<QVariant>> out = columns;
    StdoutCapture capture;
    QList<QVariant> values =
        KivAck::Decode(data.data(), static_cast<int>(data.size()), sequence, &out);
    return {values, out, WithoutTimes(capture.Finish())};
}

TEST(KivAckDecode, Ack260GivesPortAndTicketAndMasksTheTicket)
{
    // 27 header bytes + 8 of user id + 4 of port + 32 of ticket + 4 of error code make 75;
    // 0xfffffffe read as an int is -2.
    const QByteArray message =
        Message(260, "4711", Le(42, 8) + Le(18042, 4) + kTicket + Le(0xfffffffe, 4));
    ASSERT_EQ(message.size(), 75);
    const Decoded decoded = Decode(message);
    ASSERT_EQ(decoded.values.size(), 4);
    const QList<int> types = {QMetaType::ULongLong, QMetaType::Int, QMetaType::QString,
                              QMetaType::Int};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(decoded.values[i].typeId(), types[i]) << i;
    EXPECT_EQ(decoded.values, (QList<QVariant>{qulonglong(42), 18042, QString::fromLatin1(kTicket),
                                               -2}));
    EXPECT_EQ(decoded.log, "[DEBUG] DECODING ACK...\n"
                           "[DEBUG] ACK TYPE: 260\n"
                           "[DEBUG] ACK SEQUENCE: 4711\n"
                           "[DEBUG] ACK CONTENT[user_id]: 42\n"
                           "[DEBUG] ACK CONTENT[port]: 18042\n"
                           "[DEBUG] ACK CONTENT[ticket]: ********\n"
                           "[DEBUG] ACK CONTENT[error_code]: -2\n"
                           "[DEBUG] ACK SIZE: 75\n");
}

TEST(KivAckDecode, FieldsThatFitAndColumnsByType)
{
    const QByteArray items = Le(1, 8) + Le(1, 1) + Text("local disk", 128);
    // 27 header bytes, then 8 and 2 bytes, then one item of 8 + 1 + 128 = 137 bytes, make the 174
    // checked below.
    const QByteArray ack242 = Message(242, "9", Le(5, 8) + Le(1, 2) + items);
    struct Case {
        const char *what;
        QByteArray message;
        QList<QVariant> values;
        QList<QList<QVariant>> columns;
    };
    const QList<QList<QVariant>> untouched = {{7}};
    // At 37 and 40 bytes there is room for the first two fields but not for a 137-byte item, so
    // the columns come back as three empty lists. At 174 bytes each column gets the item's value.
    // Types 300 and 0 and the frame type 160 give no values and leave the columns as they were.
    const std::vector<Case> cases = {
        {"261", Message(261, "1", Le(3, 4)), {3}, untouched},
        {"242 of 37 bytes", Message(242, "9", Le(5, 8) + Le(1, 2) + items, 37),
         {qulonglong(5), 1}, {{}, {}, {}}},
        {"242 of 40 bytes", Message(242, "9", Le(5, 8) + Le(1, 2) + items, 40),
         {qulonglong(5), 1}, {{}, {}, {}}},
        {"242 of 174 bytes", ack242,
         {qulonglong(5), 1, qulonglong(1), 1, QStringLiteral("local disk")},
         {{qulonglong(1)}, {1}, {QStringLiteral("local disk")}}},
        {"type 300", Message(300, "9", QByteArray(100, '\x01')), {}, untouched},
        {"type 0", Message(0, "9", QByteArray(100, '\x01')), {}, untouched},
        {"frame type 160", Message(160, "9", QByteArray(388, '\x01')), {}, untouched},
    };
    ASSERT_EQ(ack242.size(), 174);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const Decoded decoded = Decode(c.message, untouched);
        EXPECT_EQ(decoded.values, c.values);
        EXPECT_EQ(decoded.columns, c.columns);
    }
    // Ack 261 is 27 + 4 = 31 bytes, and its one field is logged as error_code.
    const Decoded ack261 = Decode(Message(261, "1", Le(3, 4)));
    EXPECT_NE(ack261.log.find("[DEBUG] ACK CONTENT[error_code]: 3\n[DEBUG] ACK SIZE: 31\n"),
              std::string::npos);
}

TEST(KivAckEncode, UsesTheAckDictionaryAndTexts)
{
    std::vector<char> buffer(KivMessageCodec::kBufferSize);
    StdoutCapture capture;
    // The text yes goes into the 1-byte bool field notified: a warning is logged and only its
    // first byte, y, is written, making 27 + 1 = 28 bytes.
    const int size = KivAck::Encode(buffer.data(), "5", 256, {QStringLiteral("yes")});
    const std::string log = WithoutTimes(capture.Finish());
    ASSERT_EQ(size, 28);
    EXPECT_EQ(QByteArray(buffer.data(), 28), Message(256, "5", "y"));
    // Bytes 3 to 6 hold the type little-endian: 256 is 00 01 00 00.
    EXPECT_EQ(QByteArray(buffer.data() + 3, 4), QByteArray("\x00\x01\x00\x00", 4));
    EXPECT_EQ(log, "[DEBUG] ENCODING ACK...\n"
                   "[DEBUG] ACK TYPE: 256\n"
                   "[DEBUG] ACK SEQUENCE: 5\n"
                   "[DEBUG] ACK CONTENT[notified]: yes\n"
                   "[WARNG] ACK WARNING: A QString is being inserted in the field "
                   "notified<bool>!\n"
                   "[DEBUG] ACK SIZE: 28\n");

    int readSize = 0;
    int type = 0;
    char sequence[20];
    KivAck::ReadHeader(buffer.data(), size, readSize, type, sequence);
    EXPECT_EQ(readSize, 28);
    EXPECT_EQ(type, 256);
    const Decoded decoded = Decode(QByteArray(buffer.data(), size));
    // The y byte is nonzero, so it decodes as true.
    EXPECT_EQ(decoded.values, (QList<QVariant>{true}));
    EXPECT_NE(decoded.log.find("[DEBUG] ACK TYPE: 256\n"), std::string::npos);

    // The frame types are not acks.
    StdoutCapture frameCapture;
    // A frame type gets a header alone, 27 bytes with no content; its log is captured and dropped.
    EXPECT_EQ(KivAck::Encode(buffer.data(), "5", 160, {QStringLiteral("x")}), 27);
    frameCapture.Finish();
}

// Ack 260 as the gateway request encodes and reads it, through both directions' codecs.
TEST(KivAckEncode, Ack260RoundTrips)
{
    const QList<QVariant> values = {qulonglong(42), 18042, QString::fromLatin1(kTicket), 0};
    std::vector<char> buffer(KivMessageCodec::kBufferSize);
    StdoutCapture capture;
    const int size = KivAck::Encode(buffer.data(), "4711", 260, values);
    const std::string log = WithoutTimes(capture.Finish());
    ASSERT_EQ(size, 75);
    EXPECT_EQ(log.find(kTicket.toStdString()), std::string::npos);
    EXPECT_EQ(Decode(QByteArray(buffer.data(), size)).values, values);
}

} // namespace
