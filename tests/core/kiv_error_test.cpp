/*
 * Tests the error records: KivError and the record a KivObject holds, the char-buffer KivErrorCpp,
 * and the KivGatewayError kept by KivGatewayService. Setting a code reports the text on standard
 * output, which StdoutCapture collects and WithoutTimes strips of time stamps. The report turns
 * upper-case ERROR: markers into ERROR {hex}:, where hex is the code plus the record's code base.
 * FullCode returns that same sum.
 */
#include "kiv_error.h"
#include "kiv_error_cpp.h"
#include "kiv_gateway_service.h"
#include "kiv_object.h"
#include "stdout_capture.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// The captured output without its time stamps, so that lines compare exactly.
std::string WithoutTimes(const QByteArray &output)
{
    QString text = QString::fromLatin1(output);
    // \\1 puts back the line start or line end the pattern consumed, so only the hh:mm:ss and its
    // space are removed.
    text.replace(QRegularExpression(QStringLiteral("(^|\\n)\\d\\d:\\d\\d:\\d\\d ")),
                 QStringLiteral("\\1"));
    return text.toStdString();
}

TEST(KivErrorRecord, SetErrorReportsWithUpperCaseFourDigitCode)
{
    KivObject object;
    StdoutCapture capture;
    object.SetError(QStringLiteral("FTS ERROR: Error processing file"), 5, 71, 5);
    // 71 is 0x47, written as four upper-case hex digits.
    EXPECT_EQ(WithoutTimes(capture.Finish()), "[ERROR] FTS ERROR {0047}: Error processing file\n");
    EXPECT_TRUE(object.Error()->HasCode());
    EXPECT_EQ(object.Error()->FullCode(), 71);
    EXPECT_EQ(object.Error()->Group(), 5);
}

TEST(KivErrorRecord, DecorationByCodeAndBase)
{
    struct Case {
        const char *text;
        int code;
        int base;
        const char *reported;
    };
    // Base -1 drops the decoration. Otherwise the digits are code + base, at least four and more
    // when needed: 5 + 0x1000 gives 1005, and -50 shows in its 32-bit form FFFFFFCE. A lower-case
    // error: is left alone, and plain text has no marker to decorate.
    const Case cases[] = {
        {"plain failure", 71, 0, "[ERROR] plain failure\n"},
        {"A ERROR: one, B ERROR: two", 10, 0, "[ERROR] A ERROR {000A}: one, B ERROR {000A}: two\n"},
        {"X ERROR: big", 0x12345, 0, "[ERROR] X ERROR {12345}: big\n"},
        {"X ERROR: based", 5, 0x1000, "[ERROR] X ERROR {1005}: based\n"},
        {"X ERROR: no base", 5, -1, "[ERROR] X ERROR: no base\n"},
        {"X ERROR: negative", -50, 0, "[ERROR] X ERROR {FFFFFFCE}: negative\n"},
        {"lower error: untouched", 1, 0, "[ERROR] lower error: untouched\n"},
    };
    for (const Case &c : cases) {
        KivError record;
        record.SetText(QString::fromLatin1(c.text));
        record.SetCodeBase(c.base);
        StdoutCapture capture;
        record.SetCode(c.code);
        EXPECT_EQ(WithoutTimes(capture.Finish()), c.reported) << c.text;
    }
}

TEST(KivErrorRecord, SecondReportRepeatsTheFirstDecoration)
{
    KivError record;
    record.SetText(QStringLiteral("FTS ERROR: again"));
    StdoutCapture capture;
    record.SetCode(71);
    record.SetCode(72);
    // The second report repeats the text decorated with 71, even though FullCode now gives 72.
    EXPECT_EQ(WithoutTimes(capture.Finish()),
              "[ERROR] FTS ERROR {0047}: again\n[ERROR] FTS ERROR {0047}: again\n");
    EXPECT_EQ(record.FullCode(), 72);
}

TEST(KivErrorRecord, LevelServesOneReportOnly)
{
    KivObject object;
    StdoutCapture capture;
    object.Error()->SetText(QStringLiteral("first"));
    object.Error()->SetLevel(6);
    object.Error()->SetCode(1);
    object.Error()->SetCode(2);
    // Level 6 gives [CRITI] for the first report only. The level then returns to 0, and the next
    // report is [ERROR].
    EXPECT_EQ(WithoutTimes(capture.Finish()), "[CRITI] first\n[ERROR] first\n");
    EXPECT_EQ(object.Error()->Level(), 0);
}

TEST(KivErrorRecord, SettersAloneDoNotReportAndResetClears)
{
    KivError record;
    EXPECT_FALSE(record.HasCode());
    EXPECT_EQ(record.FullCode(), -1);
    StdoutCapture capture;
    record.SetText(QStringLiteral("ERROR: quiet"));
    record.SetGroup(8);
    record.SetLevel(4);
    record.SetCodeBase(3);
    EXPECT_TRUE(capture.Finish().isEmpty());

    record.SetCode(9);
    record.Reset();
    EXPECT_FALSE(record.HasCode());
    EXPECT_TRUE(record.Text().isEmpty());
    EXPECT_EQ(record.Group(), 0);
    EXPECT_EQ(record.CodeBase(), 3);
    // Reset clears the text, group and code but keeps the base, so FullCode is 3 + -1 = 2, just as
    // a fresh record gives 0 + -1.
    EXPECT_EQ(record.FullCode(), 2);
}

TEST(KivErrorRecord, ConstructorWithValuesReportsAndReplaceErrorTakesOwnership)
{
    StdoutCapture capture;
    auto *given = new KivError(QStringLiteral("GIVEN ERROR: made"), 8, 3);
    EXPECT_EQ(WithoutTimes(capture.Finish()), "[ERROR] GIVEN ERROR {0003}: made\n");

    KivObject object;
    // The test never deletes given and leaves it to object. ReplaceError(nullptr) installs a fresh
    // record without a code rather than a null one.
    object.ReplaceError(given);
    EXPECT_EQ(object.Error(), given);
    EXPECT_EQ(object.Error()->Group(), 8);
    object.ReplaceError(nullptr);
    ASSERT_NE(object.Error(), nullptr);
    EXPECT_FALSE(object.Error()->HasCode());
}

TEST(KivErrorCppRecord, LowerCaseDigitsFirstMarkerOnlyAndTextKept)
{
    StdoutCapture capture;
    KivErrorCpp record("A ERROR: one, B ERROR: two", 0, 171);
    // 171 is 0xab. KivErrorCpp writes lower-case digits with no padding and decorates only the
    // first marker, while Text keeps the undecorated input.
    EXPECT_EQ(WithoutTimes(capture.Finish()), "[ERROR] A ERROR {ab}: one, B ERROR: two\n");
    EXPECT_STREQ(record.Text(), "A ERROR: one, B ERROR: two");
    EXPECT_STREQ(record.FormattedText(), "A ERROR {ab}: one, B ERROR: two");

    KivErrorCpp plain;
    plain.SetText("COMMUNICATOR ERROR: down");
    StdoutCapture second;
    plain.SetCode(71);
    EXPECT_EQ(WithoutTimes(second.Finish()), "[ERROR] COMMUNICATOR ERROR {47}: down\n");
}

TEST(KivErrorCppRecord, CutsAt255CharactersWithoutOverrun)
{
    const std::string longText = "X ERROR:" + std::string(400, 'y');
    KivErrorCpp record;
    record.SetText(longText.c_str());
    EXPECT_EQ(std::strlen(record.Text()), 255u);
    EXPECT_EQ(std::string(record.Text()), longText.substr(0, 255));

    StdoutCapture capture;
    record.SetCode(0x12345);
    capture.Finish();
    EXPECT_EQ(std::strlen(record.FormattedText()), 255u);
    // X ERROR: is 8 characters and the decoration adds 8 more, so y follows the colon at index 16
    // and the formatted text still stops at 255.
    EXPECT_EQ(std::string(record.FormattedText()).substr(0, 17), "X ERROR {12345}:y");
}

TEST(KivErrorCppRecord, CopiesAreIndependentAndResetEmptiesBoth)
{
    StdoutCapture capture;
    KivErrorCpp original("ERROR: first", 2, 1);
    KivErrorCpp copy(original);
    original.SetText("changed");
    EXPECT_STREQ(copy.Text(), "ERROR: first");
    // The copy kept its own formatted text from the constructor's report, so changing the
    // original's text did not reach it.
    EXPECT_STREQ(copy.FormattedText(), "ERROR {1}: first");

    copy.Reset();
    EXPECT_STREQ(copy.Text(), "");
    EXPECT_STREQ(copy.FormattedText(), "");
    EXPECT_FALSE(copy.HasCode());
    EXPECT_EQ(copy.Group(), 0);
    capture.Finish();
}

TEST(KivGatewayErrorRecord, BaseOf4096AndQuietConstructor)
{
    KivGatewayError fresh;
    // Base 4096 and no code give 4096 + -1 = 4095.
    EXPECT_EQ(fresh.FullCode(), 4095);
    EXPECT_FALSE(fresh.HasCode());

    StdoutCapture capture;
    KivGatewayError given("GATEWAY ERROR: given", 7, 2);
    EXPECT_TRUE(capture.Finish().isEmpty());
    // Unlike KivError, this constructor does not report when given values, and FullCode is 4096 +
    // 2.
    EXPECT_EQ(given.FullCode(), 4098);
    EXPECT_EQ(given.Status(), 7);
    EXPECT_STREQ(given.Text(), "GATEWAY ERROR: given");
}

TEST(KivGatewayServiceRecord, SetErrorReportsAndErrorGivesACopy)
{
    KivGatewayService service;
    EXPECT_EQ(service.Error().FullCode(), 4095);

    StdoutCapture capture;
    service.SetError("COMMUNICATOR ERROR: queue busy", 3, 5);
    // Code 5 on base 4096 is 0x1005, written in upper case.
    EXPECT_EQ(WithoutTimes(capture.Finish()), "[ERROR] COMMUNICATOR ERROR {1005}: queue busy\n");
    KivGatewayError copy = service.Error();
    EXPECT_EQ(copy.FullCode(), 4101);
    EXPECT_EQ(copy.Status(), 3);

    copy.SetStatus(9);
    // Error returned a copy, so changing the copy's status leaves the service's record at 3.
    EXPECT_EQ(service.Error().Status(), 3);

    StdoutCapture quiet;
    service.SetError(KivGatewayError("other", 4, 6));
    EXPECT_TRUE(quiet.Finish().isEmpty());
    EXPECT_EQ(service.Error().FullCode(), 4102);
    EXPECT_STREQ(service.Error().Text(), "other");

    // The KivObject record stays reachable beside the gateway record.
    service.SetError(QStringLiteral("plain"), 1, 2, 4);
    // The qualified call reaches the KivObject record that the gateway's own Error hides; its code
    // 2 sits on base 0.
    EXPECT_EQ(service.KivObject::Error()->FullCode(), 2);
}

} // namespace
