/*
 * Exercises KivUpdateController's credential check and its DoRequest path over a KivCommunicator
 * link, against either a ReferenceGateway or a TlsTestPeer that replays one fixed answer. Each
 * test opens a link to a local port and writes the gateway settings before building the
 * controller. It then runs CheckCredentials through Check, which captures the console lines. When
 * DoRequest fails inside the check, the check prints that code and returns its own code, as the
 * output assertions show. The tests pin down the result codes and the port and ticket
 * out-parameters. They also check that the printed text hides the ticket and password, and how
 * many retry waits are reported.
 */
#include "kiv_ack.h"
#include "kiv_communicator.h"
#include "kiv_update_controller.h"
#include "link_test_fixture.h"
#include "reference_gateway.h"
#include "settings_sandbox.h"
#include "stdout_capture.h"
#include "tls_test_peer.h"

#include <QRegularExpression>

#include <chrono>

using namespace std::chrono_literals;

namespace {

// The bytes of ack 260 with the given fields.
QByteArray Ack260(qulonglong userId, int port, const QString &ticket, int errorCode)
{
    // The buffer starts at the codec's full size and is cut down to the length Encode returns, so
    // the bytes hold exactly one encoded ack with sequence text "1".
    QByteArray buffer(KivMessageCodec::kBufferSize, '\0');
    buffer.truncate(KivAck::Encode(buffer.data(), "1", 260, {userId, port, ticket, errorCode}));
    return buffer;
}

// A running link to 127.0.0.1:port (pausing 10 ms between turns while online), online when the
// gateway answers probes.
std::unique_ptr<KivCommunicator> AccountLink(int port, bool expectOnline = true)
{
    auto link = std::make_unique<KivCommunicator>("127.0.0.1", port, 1, 10);
    if (expectOnline) {
        // Waits up to 10 s for the link to come online; a refused port skips this so the link
        // stays offline.
        EXPECT_TRUE(WaitFor([&] { return link->IsOnline(); }, 10s));
    }
    return link;
}

// A controller whose deployment settings hold the update account, for a gateway at port.
std::unique_ptr<KivUpdateController> AccountController(int port, int pullTries = 20,
                                                       int pullSeconds = 3)
{
    // The settings are written before the controller is constructed; pullTries and pullSeconds
    // become the retry count and spacing that the "KEEP TRYING" line reports.
    const auto settings = WriteGatewaySettings("127.0.0.1", port, UpdateAccountKeys());
    return std::make_unique<KivUpdateController>(pullTries, pullSeconds);
}

// The defaults, -1 and "unset", differ from anything CheckCredentials writes, so a test can tell
// whether the check reset them: the -71 case expects 0 and an empty ticket.
struct CheckOutcome {
    int result = 0;
    int port = -1;
    QString ticket = QStringLiteral("unset");
    QByteArray output;
};

// CheckCredentials on "current.xml" for a download.
CheckOutcome Check(KivUpdateController &controller, KivCommunicator *link)
{
    CheckOutcome outcome;
    // Everything the check prints while capture is alive is returned by Finish, so the output
    // holds only this call's lines.
    StdoutCapture capture;
    outcome.result = controller.CheckCredentials(link, QStringLiteral("current.xml"), 0,
                                                 outcome.port, outcome.ticket);
    outcome.output = capture.Finish();
    return outcome;
}

} // namespace

TEST_F(LinkTest, CredentialsCheckAgainstTheReferenceGatewayGivesPortCodeAndTicket)
{
    ReferenceGateway gateway(m_set, {"current.xml"});
    ASSERT_NE(gateway.Port(), 0);
    const auto link = AccountLink(gateway.Port());
    const auto controller = AccountController(gateway.Port()); // 20 tries, 3 seconds apart

    const CheckOutcome outcome = Check(*controller, link.get());
    EXPECT_EQ(outcome.result, 0);
    EXPECT_EQ(outcome.port, gateway.PortCode());
    // A gateway ticket is exactly 32 ASCII letters or digits.
    EXPECT_TRUE(QRegularExpression("^[A-Za-z0-9]{32}$").match(outcome.ticket).hasMatch());
    const QByteArray &out = outcome.output;
    // The printed ticket is always the fixed mask of eight asterisks, while the port is printed in
    // full.
    EXPECT_TRUE(out.contains(QStringLiteral("\nPort: %1\nTicket: ********\n").arg(outcome.port).toLatin1()))
        << out.toStdString();
    // The gateway answers long before the first 3-second wait is over: at most that one wait,
    // none when the link's thread stored the answer before the first look.
    const int waits = CountLines(out, "KEEP TRYING");
    EXPECT_LE(waits, 1);
    // Every wait line must be the single announcement carrying the controller's 20 tries and 3
    // seconds, so no other kind of retry line appears.
    EXPECT_EQ(CountLines(out, "COMMUNICATOR: KEEP TRYING: Trying 20 times each 3 seconds"), waits);
    // Neither the ticket nor the password shows, on either side.
    for (const QByteArray &text : {out, gateway.Output()}) {
        EXPECT_FALSE(text.contains(outcome.ticket.toLatin1()));
        EXPECT_FALSE(text.contains(ReferenceGateway::kPassword));
    }
}

TEST_F(LinkTest, CredentialsErrorCodeFailsTheCheckButKeepsPortAndTicket)
{
    // The peer answers with an ack whose error code is 3, carrying user 7, port 70007 and a
    // ticket.
    TlsTestPeer peer(m_set.ServerFolder(), {Ack260(7, 70007, "ticket-of-a-refusal", 3), true});
    const auto link = AccountLink(peer.Port());
    const auto controller = AccountController(peer.Port(), 20, 1);

    const CheckOutcome outcome = Check(*controller, link.get());
    // A refused ack still fills port and ticket from the answer but returns -55 and prints
    // neither.
    EXPECT_EQ(outcome.result, -55);
    EXPECT_EQ(outcome.port, 70007);
    EXPECT_EQ(outcome.ticket, QStringLiteral("ticket-of-a-refusal"));
    EXPECT_FALSE(outcome.output.contains("Port:"));
    EXPECT_FALSE(outcome.output.contains("Ticket:"));
    EXPECT_FALSE(outcome.output.contains("Error calling DoRequest"));

    // It was the link's first request: sequence text "1" and 19 zero bytes, then the account.
    const QByteArray request = peer.LastRequest();
    // Layout of the 415 bytes: 4 bytes at 3, 20 of sequence text at 7, 100 of account at 27
    // (27+100=127), 32 of password at 127 (127+32=159) and 255 of file name at 159 (159+255=414),
    // leaving one last byte.
    ASSERT_EQ(request.size(), 415);
    EXPECT_EQ(request.mid(3, 4), QByteArray("\xa0\x00\x00\x00", 4));
    EXPECT_EQ(request.mid(7, 20), QByteArray("1") + QByteArray(19, '\0'));
    EXPECT_TRUE(request.mid(27, 100).startsWith(ReferenceGateway::kAccount));
    EXPECT_TRUE(request.mid(127, 32) == ReferenceGateway::kPassword);
    EXPECT_TRUE(request.mid(159, 255).startsWith("current.xml"));
}

TEST_F(LinkTest, CredentialsCheckOnAnOfflineLinkSendsNothing)
{
    const int port = RefusedPort();
    const auto link = AccountLink(port, false);
    const auto controller = AccountController(port, 20, 1);
    const CheckOutcome outcome = Check(*controller, link.get());
    // An offline link makes the check return -51 before any frame is pushed.
    EXPECT_EQ(outcome.result, -51);
    EXPECT_EQ(outcome.output.indexOf("PUSH FRAME"), -1);
    // No sequence number was drawn.
    char text[KivCommunicator::kSequenceTextSize];
    quint64 number = 0;
    // The first number this link hands out is 1, which proves the failed check drew none.
    link->NewSequence(text, number);
    EXPECT_EQ(number, 1u);
    // A null link is caught earlier than an offline one and gives -50.
    EXPECT_EQ(Check(*controller, nullptr).result, -50);
}

TEST_F(LinkTest, AnswerThatDecodesToNothingFailsTheRequestAndTheCheck)
{
    // A bare header of type 300: no such ack.
    QByteArray unknown(27, '\0');
    // Byte 0 holds the length 27, and the type is stored low byte first: 300 & 0xff is 44, 300 >>
    // 8 is 1.
    unknown[0] = 27;
    unknown[3] = char(300 & 0xff);
    unknown[4] = char(300 >> 8);
    TlsTestPeer peer(m_set.ServerFolder(), {unknown, true});
    const auto link = AccountLink(peer.Port());
    const auto controller = AccountController(peer.Port(), 20, 1);

    const QList<QVariant> values = {QStringLiteral("a")};
    std::unique_ptr<QList<QVariant>> answer;
    StdoutCapture capture;
    // DoRequest fails with -71 yet still allocates the answer list, leaving it empty.
    EXPECT_EQ(controller->DoRequest(link.get(), 160, &values, &answer), -71);
    capture.Finish();
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->isEmpty());

    const CheckOutcome outcome = Check(*controller, link.get());
    // Inside the check the same decode failure becomes -53; the -71 is printed, and port and
    // ticket are reset to 0 and empty.
    EXPECT_EQ(outcome.result, -53);
    EXPECT_TRUE(outcome.output.contains("\nError calling DoRequest..., -71\n"));
    EXPECT_EQ(outcome.port, 0);
    EXPECT_EQ(outcome.ticket, QString());
}

TEST_F(LinkTest, RequestWithoutAnAnswerRunsOutOfTries)
{
    TlsTestPeer peer(m_set.ServerFolder(), {QByteArray(), true}); // reads the frame, answers nothing
    const auto link = AccountLink(peer.Port());
    // Two tries one second apart with no answer give exactly two wait lines, then DoRequest's -70
    // and the check's -53.
    const auto controller = AccountController(peer.Port(), 2, 1);
    const CheckOutcome outcome = Check(*controller, link.get());
    EXPECT_EQ(outcome.result, -53);
    EXPECT_TRUE(outcome.output.contains("\nError calling DoRequest..., -70\n"));
    EXPECT_EQ(CountLines(outcome.output, "KEEP TRYING"), 2);
}

TEST_F(LinkTest, DoRequestChecksItsArgumentsInOrder)
{
    const int port = RefusedPort();
    const auto link = AccountLink(port, false);
    const auto controller = AccountController(port, 20, 1);
    const QList<QVariant> values;
    std::unique_ptr<QList<QVariant>> answer;
    // Each call fixes one more argument to show the order of checks: null values -61, null answer
    // -62, null link -63, offline link -64, and the answer is never allocated.
    EXPECT_EQ(controller->DoRequest(nullptr, 160, nullptr, nullptr), -61);
    EXPECT_EQ(controller->DoRequest(nullptr, 160, &values, nullptr), -62);
    EXPECT_EQ(controller->DoRequest(nullptr, 160, &values, &answer), -63);
    EXPECT_EQ(controller->DoRequest(link.get(), 160, &values, &answer), -64);
    EXPECT_FALSE(answer);
}
