/*
 * Checks the field codec that frames and acks share. Each value is encoded by its variant type
 * into a field of a given width, and decoded by a type code equal to its Qt metatype id, as the
 * TypeName test confirms. Each call prints one line: the value, or a single mask for a secret
 * field. KivFrame's and KivAck's entry points must give the same bytes, values and lines.
 */
#include "kiv_ack.h"
#include "kiv_field_codec.h"
#include "kiv_frame.h"
#include "protocol_test_util.h"
#include "stdout_capture.h"

#include <QDateTime>
#include <QStringList>

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace {

using protocol_test::Le;

// Space-separated hex, so a mismatch shows every byte, zeros included.
std::string Hex(const QByteArray &bytes)
{
    return bytes.toHex(' ').toStdString();
}

// Its 14-digit form, year first, is 20090105070809.
const QDateTime kJanuary5 = QDateTime(QDate(2009, 1, 5), QTime(7, 8, 9));

struct EncodeCase {
    const char *what;
    QVariant value;
    int width;
    QByteArray bytes;
    QByteArray log; // the line the codec completes, line end included
};

TEST(KivFieldCodec, EncodesByTheValuesOwnType)
{
    const QString longText = QString(300, QLatin1Char('x'));
    // The width bounds only some types. 300 in one byte keeps its low byte 0x2c, -1 in two bytes
    // is ff ff, and 5 in eight bytes or a qulonglong in 24 is zero-filled, yet a 300-character
    // text is written whole into a 255-byte field. Characters above latin-1 become a zero byte and
    // log as ?, a byte array stops at its first zero, and doubles log six significant digits. An
    // invalid or unlisted value gives no bytes and an empty line.
    const std::vector<EncodeCase> cases = {
        {"bool true", true, 1, "\x01", "true\n"},
        {"bool false", false, 1, QByteArray(1, '\0'), "false\n"},
        {"int 3", 3, 4, Le(3, 4), "3\n"},
        {"int 256", 256, 4, Le(256, 4), "256\n"},
        {"int -1 narrow", -1, 2, "\xff\xff", "-1\n"},
        {"int 300 in one byte", 300, 1, "\x2c", "300\n"},
        {"int wider than itself", 5, 8, Le(5, 8), "5\n"},
        {"uint max", std::numeric_limits<uint>::max(), 4, "\xff\xff\xff\xff", "4294967295\n"},
        {"qlonglong -2", qlonglong(-2), 8, Le(~std::uint64_t(1), 8), "-2\n"},
        {"qulonglong 1", qulonglong(1), 8, Le(1, 8), "1\n"},
        {"qulonglong in 24 bytes", qulonglong(0x0102030405060708), 24,
         Le(0x0102030405060708, 8) + QByteArray(16, '\0'), "72623859790382856\n"},
        {"double 1.5", 1.5, 8, Le(0x3ff8000000000000, 8), "1.5\n"},
        {"double, six digits", 1234567.0, 8, Le(0x4132d68700000000, 8), "1.23457e+06\n"},
        {"char A", QChar(u'A'), 1, "A", "A\n"},
        {"char e acute", QChar(u'\u00e9'), 1, "\xe9", "\xe9\n"},
        {"char above latin-1", QChar(u'\u20ac'), 1, QByteArray(1, '\0'), "?\n"},
        {"text abc", QStringLiteral("abc"), 10, "abc", "abc\n"},
        {"text latin-1", QStringLiteral("\u00e9t\u00e9"), 10, "\xe9t\xe9", "\xe9t\xe9\n"},
        {"text above latin-1", QStringLiteral("a\u20acb"), 10, QByteArray("a\0b", 3), "a?b\n"},
        {"text longer than its field", longText, 255, longText.toLatin1(),
         longText.toLatin1() + "\n"},
        {"byte array up to its zero", QByteArray("\x05\x00\x07", 3), 10, "\x05", "\x05\n"},
        {"date-time", kJanuary5, 14, "20090105070809", "20090105070809\n"},
        {"date-time, 24 hours", QDateTime(QDate(2024, 2, 29), QTime(23, 59, 59)), 14,
         "20240229235959", "20240229235959\n"},
        {"invalid date-time", QDateTime(), 14, "", "\n"},
        {"invalid value", QVariant(), 8, "", "\n"},
        {"unlisted type", QStringList{QStringLiteral("a")}, 8, "", "\n"},
    };
    for (const EncodeCase &c : cases) {
        SCOPED_TRACE(c.what);
        // Both protocols' entry points must agree byte for byte and line for line.
        for (auto encode : {KivFrame::EncodeValue, KivAck::EncodeValue}) {
            StdoutCapture capture;
            // The final false means the field is not secret.
            const QByteArray bytes = encode(c.value, c.width, false);
            EXPECT_EQ(capture.Finish(), c.log);
            EXPECT_EQ(Hex(bytes), Hex(c.bytes));
        }
    }
}

struct DecodeCase {
    const char *what;
    QByteArray field; // the field's bytes; its length is the width
    int code;
    QVariant value;
    QByteArray log;
};

TEST(KivFieldCodec, DecodesByTheFieldsTypeCode)
{
    // Integers are read little-endian without sign extension, so ff ff is 65535 while four ff
    // bytes are -1, and bytes past the type's size are ignored. Code 7 gives an int from a signed
    // char: 0xe9 is 233 - 256 = -23. Four bytes read as a double fill only its low half, which
    // gives a tiny denormal. Text stops at its first zero while a byte array keeps all ten bytes.
    // An all-zero or unmatched date-time is invalid, and codes with no type give an invalid value.
    const std::vector<DecodeCase> cases = {
        {"bool 2", "\x02", 1, true, "true\n"},
        {"bool 0, later bytes ignored", QByteArray("\x00\x01", 2), 1, false, "false\n"},
        {"int 3", Le(3, 4), 2, 3, "3\n"},
        {"int 256", Le(256, 4), 2, 256, "256\n"},
        {"int narrow, not sign-extended", "\xff\xff", 2, 65535, "65535\n"},
        {"int one byte 255", "\xff", 2, 255, "255\n"},
        {"int four bytes of 255", "\xff\xff\xff\xff", 2, -1, "-1\n"},
        {"int, bytes past four ignored", Le(1, 4) + "\xff\xff\xff\xff", 2, 1, "1\n"},
        {"uint", "\xff\xff\xff\xff", 3, std::numeric_limits<uint>::max(), "4294967295\n"},
        {"qlonglong narrow", "\xff\xff", 4, qlonglong(65535), "65535\n"},
        {"qlonglong -1", Le(~std::uint64_t(0), 8), 4, qlonglong(-1), "-1\n"},
        {"qulonglong 1", Le(1, 8), 5, qulonglong(1), "1\n"},
        {"qulonglong, bytes past eight ignored", Le(7, 8) + QByteArray(16, '\x55'), 5,
         qulonglong(7), "7\n"},
        {"double 1.5", Le(0x3ff8000000000000, 8), 6, 1.5, "1.5\n"},
        {"double from four low-order bytes", Le(0x3f800000, 4), 6, 5.26354424712089e-315,
         "5.26354e-315\n"},
        {"char code gives int", "A", 7, 65, "A\n"},
        {"char code is signed", "\xe9", 7, -23, "\xe9\n"},
        {"text to its zero", protocol_test::Text("abc", 10), 10, QStringLiteral("abc"), "abc\n"},
        {"text filling its field", "abcdefghij", 10, QStringLiteral("abcdefghij"),
         "abcdefghij\n"},
        {"text latin-1", "\xe9t\xe9", 10, QStringLiteral("\u00e9t\u00e9"), "\xe9t\xe9\n"},
        {"text ends at a zero", QByteArray("a\0b", 3), 10, QStringLiteral("a"), "a\n"},
        {"byte array keeps every byte", protocol_test::Text("\x05", 10), 12,
         protocol_test::Text("\x05", 10), "\x05\n"},
        {"date-time", "20090105070809", 16, kJanuary5, "20090105070809\n"},
        {"date-time of zero bytes", QByteArray(14, '\0'), 16, QDateTime(), "\n"},
        {"date-time that does not match", "2009010507080x", 16, QDateTime(),
         "2009010507080x\n"},
        {"code 0", Le(1, 4), 0, QVariant(), "\n"},
        {"code 8", Le(1, 4), 8, QVariant(), "\n"},
        {"code 99", Le(1, 4), 99, QVariant(), "\n"},
        {"negative code", Le(1, 4), -1, QVariant(), "\n"},
    };
    for (const DecodeCase &c : cases) {
        SCOPED_TRACE(c.what);
        for (auto decode : {KivFrame::DecodeValue, KivAck::DecodeValue}) {
            // An exact-size copy, so that a read past the field is an AddressSanitizer report.
            const std::vector<char> field(c.field.begin(), c.field.end());
            StdoutCapture capture;
            const QVariant value =
                decode(field.data(), static_cast<int>(field.size()), c.code, false);
            EXPECT_EQ(capture.Finish(), c.log);
            // The type is checked on its own because QVariant equality can treat numbers of
            // different types as equal.
            EXPECT_EQ(value.typeId(), c.value.typeId());
            EXPECT_EQ(value, c.value);
        }
    }
}

// Every value of a listed type comes back from a field of its own code unchanged.
TEST(KivFieldCodec, EveryTypeCodeRoundTrips)
{
    struct Case {
        QVariant value;
        int width;
    };
    const std::vector<Case> cases = {
        {true, 1},
        {false, 1},
        {std::numeric_limits<int>::min(), 4},
        {255, 1},
        {std::numeric_limits<uint>::max(), 4},
        {std::numeric_limits<qlonglong>::min(), 8},
        {std::numeric_limits<qulonglong>::max(), 8},
        {qulonglong(9999999), 24},
        {-0.1, 8},
        {QStringLiteral("caf\u00e9 \u00ff"), 32},
        {QByteArray("\x01\x02\xff"), 3},
        {kJanuary5, 14},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value.toString().toStdString());
        StdoutCapture capture;
        // An encoded value may be shorter than its field, such as 6 latin-1 bytes of text in a
        // 32-byte field, so it is zero-padded to the width before decoding.
        QByteArray field = KivFieldCodec::EncodeValue(c.value, c.width, false);
        field.append(QByteArray(c.width - field.size(), '\0'));
        const QVariant back =
            KivFieldCodec::DecodeValue(field.constData(), c.width, c.value.typeId(), false);
        const QByteArray log = capture.Finish();
        EXPECT_EQ(back.typeId(), c.value.typeId());
        EXPECT_EQ(back, c.value);
        // The same text is logged both ways.
        const qsizetype firstLineEnd = log.indexOf('\n') + 1;
        // The log holds the encode line and then the decode line; the two halves must match.
        EXPECT_EQ(log.left(firstLineEnd), log.mid(firstLineEnd));
    }
}

TEST(KivFieldCodec, SecretFieldsLogOneMaskButKeepTheirBytes)
{
    const QList<QVariant> secrets = {QStringLiteral("a"),
                                     QStringLiteral("5f4dcc3b5aa765d61d8327deb882cf99"),
                                     QByteArray("key"), 12345};
    QByteArray firstLog;
    for (const QVariant &secret : secrets) {
        SCOPED_TRACE(secret.toString().toStdString());
        StdoutCapture plainCapture;
        const QByteArray plainBytes = KivFieldCodec::EncodeValue(secret, 32, false);
        // The plain bytes are zero-padded to 32 to make the field that both decodes read.
        const QByteArray field = protocol_test::Text(plainBytes, 32);
        const QVariant plainValue =
            KivFieldCodec::DecodeValue(field.constData(), 32, secret.typeId(), false);
        plainCapture.Finish();

        StdoutCapture capture;
        const QByteArray bytes = KivFieldCodec::EncodeValue(secret, 32, true);
        const QVariant value =
            KivFieldCodec::DecodeValue(field.constData(), 32, secret.typeId(), true);
        const QByteArray log = capture.Finish();
        EXPECT_EQ(bytes, plainBytes);
        EXPECT_EQ(value, plainValue);
        // Masked, the log is the mask once for the encode and once for the decode, whatever the
        // value.
        EXPECT_EQ(log, KivFieldCodec::SecretMask().toLatin1() + "\n" +
                           KivFieldCodec::SecretMask().toLatin1() + "\n");
        EXPECT_FALSE(log.contains(secret.toString().toLatin1()));
        if (firstLog.isEmpty())
            firstLog = log;
        // Every secret, of any type or length, logs the same text as the first one.
        EXPECT_EQ(log, firstLog);
    }
}

TEST(KivFieldCodec, TypeNamesAreThoseOfTheVariantTypes)
{
    const std::vector<std::pair<int, const char *>> names = {
        {1, "bool"},      {2, "int"},     {3, "uint"},        {4, "qlonglong"},
        {5, "qulonglong"}, {6, "double"}, {7, "QChar"},       {10, "QString"},
        {12, "QByteArray"}, {16, "QDateTime"}, {0, ""},        {-3, ""},
        {1000000, ""},
    };
    // Unknown codes, here 0, -3 and 1000000, give an empty name.
    for (const auto &[code, name] : names)
        EXPECT_EQ(KivFieldCodec::TypeName(code), QString::fromLatin1(name)) << code;
}

} // namespace
