/*
 * Tests Kiv's conversion helpers: fixed-width text fields to QString, bytes to and from hex, MD5
 * and SHA-1 hex digests of strings and devices, the settings file and data folder paths, and
 * QVariant lists to typed lists. Each test checks return codes and output together, including what
 * a helper leaves in its outputs when it refuses.
 */
#include "kiv.h"

#include <QBuffer>
#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

namespace {

TEST(KivTextFromField, StopsAtZeroByteOrMaximum)
{
    struct Case {
        QByteArray field;
        unsigned maximum;
        QString expected;
    };
    // Bytes are read as Latin-1, so 0xe9 becomes é. A zero first byte or a maximum of 0 gives an
    // empty string.
    const std::vector<Case> cases = {
        {QByteArray("abc\0\0\0\0\0", 8), 8, QStringLiteral("abc")},
        {QByteArray("abcdefgh"), 8, QStringLiteral("abcdefgh")},
        {QByteArray("abcdefgh"), 2, QStringLiteral("ab")},
        {QByteArray("\0bc", 3), 3, QString()},
        {QByteArray("xyz"), 0, QString()},
        {QByteArray("\xe9t\xe9", 3), 3, QStringLiteral("\u00e9t\u00e9")},
    };
    for (const Case &c : cases) {
        // Starts non-empty, so the check proves that TextFromField replaces the value rather than
        // appending to it.
        QString out = QStringLiteral("stale");
        EXPECT_EQ(Kiv::TextFromField(out, c.field.constData(), c.maximum), 0);
        EXPECT_EQ(out, c.expected) << c.field.toHex().toStdString() << " max " << c.maximum;
    }
    QString out = QStringLiteral("stale");
    EXPECT_EQ(Kiv::TextFromField(out, nullptr, 4), 0);
    EXPECT_TRUE(out.isEmpty());
}

TEST(KivHex, ToHexWritesLowercasePairsAndRefusesNoData)
{
    const unsigned char bytes[] = {0x00, 0xab, 0xff, 0x10};
    std::unique_ptr<char[]> out;
    int outLength = -1;
    ASSERT_EQ(Kiv::ToHex(bytes, 2, out, outLength), 0);
    EXPECT_EQ(outLength, 4);
    EXPECT_STREQ(out.get(), "00ab");
    ASSERT_EQ(Kiv::ToHex(bytes, 4, out, outLength), 0);
    EXPECT_STREQ(out.get(), "00abff10");

    // 0 and -1 give no bytes to convert, and INT_MAX doubled for two digits per byte would not fit
    // in an int. Each is refused with -3 and leaves out null.
    for (int length : {0, -1, INT_MAX}) {
        std::unique_ptr<char[]> none;
        EXPECT_EQ(Kiv::ToHex(bytes, length, none, outLength), -3) << length;
        EXPECT_EQ(none, nullptr);
    }
    EXPECT_EQ(Kiv::ToHex(nullptr, 2, out, outLength), -3);
}

TEST(KivHex, FromHexDecodesEitherCaseWithItsCodes)
{
    struct Case {
        const char *text;
        int length;
        int code;
        QByteArray bytes;
    };
    // Codes: -1 for null, empty or negative length, -2 for an odd length, -3 for a non-hex digit.
    // 0a0g fails on its second pair and returns no bytes at all.
    const std::vector<Case> cases = {
        {"0aBf", 4, 0, QByteArray("\x0a\xbf", 2)},
        {"0AbF", 4, 0, QByteArray("\x0a\xbf", 2)},
        {"00ff7F", 6, 0, QByteArray("\x00\xff\x7f", 3)},
        {"abc", 3, -2, {}},
        {"zz", 2, -3, {}},
        {"0a0g", 4, -3, {}},
        {"", 0, -1, {}},
        {"ab", -2, -1, {}},
        {nullptr, 2, -1, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text ? c.text : "(null)");
        std::unique_ptr<unsigned char[]> out;
        int outLength = -1;
        EXPECT_EQ(Kiv::FromHex(c.text, c.length, out, outLength), c.code);
        if (c.code == 0) {
            ASSERT_NE(out, nullptr);
            EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(out.get()), outLength), c.bytes);
        } else {
            EXPECT_EQ(out, nullptr);
        }
    }
}

TEST(KivHex, DigitAndByteValues)
{
    const std::string digits = "0123456789abcdefABCDEF";
    for (size_t i = 0; i < digits.size(); ++i)
        EXPECT_EQ(Kiv::HexDigitValue(digits[i]), i < 16 ? int(i) : int(i) - 6) << digits[i];
    // The characters just outside each digit range, plus space, NUL and 0xff.
    for (char c : {'g', 'G', '/', ':', '@', '`', ' ', '\0', '\xff'})
        EXPECT_EQ(Kiv::HexDigitValue(c), -1) << int(c);
    EXPECT_EQ(Kiv::HexByteValue('f', 'F'), 255);
    // The first character is the high nibble: '1','0' gives 1*16 + 0 = 16.
    EXPECT_EQ(Kiv::HexByteValue('1', '0'), 16);
    EXPECT_EQ(Kiv::HexByteValue('x', '0'), -1);
    EXPECT_EQ(Kiv::HexByteValue('0', 'x'), -1);
}

TEST(KivDigest, KnownVectorsOverLatin1Bytes)
{
    EXPECT_EQ(Kiv::Md5Hex(QString()), QStringLiteral("d41d8cd98f00b204e9800998ecf8427e"));
    EXPECT_EQ(Kiv::Md5Hex(QStringLiteral("abc")), QStringLiteral("900150983cd24fb0d6963f7d28e17f72"));
    // é is hashed as the single Latin-1 byte 0xe9, not as its two UTF-8 bytes.
    EXPECT_EQ(Kiv::Md5Hex(QStringLiteral("\u00e9")), QStringLiteral("3406877694691ddd1dfb0aca54681407"));
    EXPECT_EQ(Kiv::Sha1Hex(QString()), QStringLiteral("da39a3ee5e6b4b0d3255bfef95601890afd80709"));
    EXPECT_EQ(Kiv::Sha1Hex(QStringLiteral("abc")),
              QStringLiteral("a9993e364706816aba3e25717850c26c9cd0d89d"));
    EXPECT_EQ(Kiv::Sha1Hex(QStringLiteral("\u00e9")),
              QStringLiteral("1599e9fa41ec68c80230491902786bee889f5bcb"));
}

TEST(KivDigest, DeviceDigestCoversOnlyWhatRemains)
{
    QByteArray data("abc");
    QBuffer buffer(&data);
    ASSERT_TRUE(buffer.open(QIODevice::ReadOnly));
    ASSERT_TRUE(buffer.seek(1));
    // Only bc, the bytes after position 1, are hashed. The second call finds nothing left and
    // gives the empty-input digest, so the first call read to the end.
    EXPECT_EQ(Kiv::Md5HexOfDevice(buffer), QStringLiteral("5360af35bde9ebd8f01f492dc059593c"));
    EXPECT_EQ(Kiv::Md5HexOfDevice(buffer), QStringLiteral("d41d8cd98f00b204e9800998ecf8427e"));
}

TEST(KivDataFolder, FollowsTheSystemSettingsLocationWithoutCreatingIt)
{
    // The test runner points XDG_CONFIG_DIRS at a fresh temporary folder.
    const QString configDir = QString::fromLocal8Bit(qgetenv("XDG_CONFIG_DIRS"));
    ASSERT_FALSE(configDir.isEmpty());
    EXPECT_EQ(Kiv::SystemSettingsFile(), configDir + QStringLiteral("/Kivmora/Kivco.ini"));
    EXPECT_EQ(Kiv::DataFolder(), configDir + QStringLiteral("/Kivmora/Kivco"));
    // DataFolder only names the folder; the test expects the folder not to exist after the call.
    EXPECT_FALSE(QFileInfo::exists(Kiv::DataFolder()));
    EXPECT_TRUE(QDir::isAbsolutePath(Kiv::DataFolder()));
}

TEST(KivVariantLists, ConvertEachElementInOrder)
{
    const QDateTime when(QDate(2026, 12, 15), QTime(4, 5, 6));
    EXPECT_EQ(Kiv::ToBoolList({true, 0, QStringLiteral("true")}), (QList<bool>{true, false, true}));
    // 2.9 rounds to 3 rather than being truncated, and a null QVariant becomes 0, an empty string
    // or an invalid QDateTime.
    EXPECT_EQ(Kiv::ToIntList({7, QStringLiteral("-3"), 2.9, QVariant()}), (QList<int>{7, -3, 3, 0}));
    EXPECT_EQ(Kiv::ToULongLongList({qulonglong(18446744073709551615ULL), QStringLiteral("42")}),
              (QList<qulonglong>{18446744073709551615ULL, 42}));
    EXPECT_EQ(Kiv::ToStringList({QStringLiteral("a"), 12, QVariant()}),
              (QList<QString>{QStringLiteral("a"), QStringLiteral("12"), QString()}));
    EXPECT_EQ(Kiv::ToDateTimeList({when, QVariant()}), (QList<QDateTime>{when, QDateTime()}));
    EXPECT_TRUE(Kiv::ToIntList({}).isEmpty());
}

} // namespace
