#include "guiding_content.h"
#include "guiding_codes.h"
#include "guiding_fields.h"

#include <QTimeZone>

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

using namespace GuidingFields;

TEST(GuidingFieldsTest, SizeIsPlainDecimalThatFitsIn64Bits)
{
    struct Case {
        const char *text;
        bool ok;
        qint64 value;
    };
    const std::vector<Case> cases = {
        {"0", true, 0},
        {"1048576", true, 1048576},
        {"007", true, 7},
        {"999999999999999999", true, 999999999999999999LL},
        {"1000000000000000000", false, 0}, // 19 digits
        {"", false, 0},
        {"-1", false, 0},
        {"+1", false, 0},
        {" 1", false, 0},
        {"1 ", false, 0},
        {"1.5", false, 0},
        {"12x", false, 0},
        {"0x10", false, 0},
        {"1e3", false, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        qint64 value = -42;
        EXPECT_EQ(ParseSize(QString::fromLatin1(c.text), value), c.ok);
        EXPECT_EQ(value, c.ok ? c.value : -42) << "a refused text leaves the value alone";
        if (c.ok) {
            EXPECT_EQ(FormatSize(value), QString::number(c.value));
        }
    }
    qint64 value = -42;
    EXPECT_FALSE(ParseSize(QStringLiteral("\u0661\u0662"), value)) << "digits of other scripts";
}

TEST(GuidingFieldsTest, Sha256IsExactly64HexDigitsWrittenLowercase)
{
    const QString lower = QStringLiteral(
        "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    const QByteArray bytes = QByteArray::fromHex(lower.toLatin1());
    struct Case {
        QString text;
        bool ok;
    };
    const std::vector<Case> cases = {
        {lower, true},
        {lower.toUpper(), true},
        {lower.left(63), false},
        {lower + QLatin1Char('0'), false},
        {lower.left(63) + QLatin1Char('g'), false},
        {QLatin1Char(' ') + lower.left(63), false},
        {QString(), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        QByteArray digest("untouched");
        EXPECT_EQ(ParseSha256(c.text, digest), c.ok);
        EXPECT_EQ(digest, c.ok ? bytes : QByteArray("untouched"));
    }
    EXPECT_EQ(FormatSha256(bytes), lower);
}

TEST(GuidingFieldsTest, ExpiresIsOneFixedUtcForm)
{
    struct Case {
        const char *text;
        bool ok;
    };
    const std::vector<Case> cases = {
        {"2027-01-31T12:30:59Z", true},
        {"2024-02-29T00:00:00Z", true}, // leap day
        {"2027-01-31T12:30:59", false}, // no zone: local to whom?
        {"2027-01-31T12:30:59+00:00", false},
        {"2027-01-31T12:30:59.5Z", false},
        {"2027-01-31 12:30:59Z", false},
        {"2027-01-31t12:30:59z", false},
        {"2027-01-31", false},
        {"2027-02-30T00:00:00Z", false},
        {"2023-02-29T00:00:00Z", false},
        {"2027-13-01T00:00:00Z", false},
        {"2027-01-31T24:00:00Z", false},
        {"2027-01-31T12:60:00Z", false},
        {" 2027-01-31T12:30:59Z", false},
        {"tomorrow", false},
        {"", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        QDateTime time;
        EXPECT_EQ(ParseExpires(QString::fromLatin1(c.text), time), c.ok);
        EXPECT_EQ(time.isValid(), c.ok);
        if (c.ok) {
            EXPECT_EQ(FormatExpires(time), QString::fromLatin1(c.text));
        }
    }
    QDateTime time;
    ASSERT_TRUE(ParseExpires(QStringLiteral("2027-01-31T12:30:59Z"), time));
    EXPECT_EQ(time, QDateTime(QDate(2027, 1, 31), QTime(12, 30, 59), QTimeZone::utc()));
    // Written in UTC whatever zone the time came in.
    EXPECT_EQ(FormatExpires(QDateTime(QDate(2027, 1, 31), QTime(13, 30, 59),
                                      QTimeZone(3600))),
              QStringLiteral("2027-01-31T12:30:59Z"));
}

TEST(GuidingFieldsTest, ExpiredFromTheExpiryOn)
{
    const QDateTime expiry(QDate(2027, 1, 31), QTime(12, 0), QTimeZone::utc());
    GuidingContent content;
    EXPECT_EQ(CheckNotExpired(content, expiry.addYears(100)), 0) << "no expiry, never expired";
    content.expires = expiry;
    EXPECT_EQ(CheckNotExpired(content, expiry.addSecs(-1)), 0);
    EXPECT_EQ(CheckNotExpired(content, expiry), GuidingCode::kExpired);
    EXPECT_EQ(CheckNotExpired(content, expiry.addSecs(1)), GuidingCode::kExpired);
    // The same instant told in another zone.
    EXPECT_EQ(CheckNotExpired(content, expiry.toOffsetFromUtc(-5 * 3600).addSecs(-1)), 0);
    EXPECT_EQ(CheckNotExpired(content, expiry.toOffsetFromUtc(-5 * 3600)), GuidingCode::kExpired);
}

TEST(GuidingFieldsTest, EveryCodeHasItsOwnText)
{
    const std::vector<int> codes = {
        GuidingCode::kNotLoaded,        GuidingCode::kNoRoot,          GuidingCode::kNoRelease,
        GuidingCode::kBadRelease,       GuidingCode::kBadSize,         GuidingCode::kBadSha256,
        GuidingCode::kBadExpires,       GuidingCode::kExpired,         GuidingCode::kFileUnreadable,
        GuidingCode::kSizeMismatch,     GuidingCode::kDigestMismatch,  GuidingCode::kDigestFailed,
        GuidingCode::kFileTooLarge,     GuidingCode::kNoSignature,     GuidingCode::kSignatureLength,
        GuidingCode::kSignatureMismatch, GuidingCode::kNoReleaseKey,   GuidingCode::kKeyUnreadable,
        GuidingCode::kKeyNotPublic,     GuidingCode::kKeyNotEd25519,   GuidingCode::kKeyGenerationFailed,
        GuidingCode::kKeyFileNotWritten, GuidingCode::kPrivateKeyUnusable,
        GuidingCode::kSigningFailed,    GuidingCode::kSignatureNotWritten};
    std::set<std::string> texts;
    for (int code : codes) {
        SCOPED_TRACE(code);
        EXPECT_LE(code, -300);
        EXPECT_GE(code, -339);
        EXPECT_TRUE(texts.insert(GuidingCodeText(code)).second) << "two codes, one text";
    }
    EXPECT_STREQ(GuidingCodeText(0), "unknown code");
}

} // namespace
