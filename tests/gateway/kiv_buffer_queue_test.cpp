#include "kiv_buffer.h"
#include "link_test_fixture.h"
#include "settings_sandbox.h"
#include "stdout_capture.h"
#include "tls_test_peer.h"

#include <chrono>
#include <limits>
#include <thread>

namespace {

constexpr int kFailure = 4095; // the link's gateway error record: base 4096, code unset (-1)

// A running link to a port on which nothing listens: its thread probes in vain, pausing a
// second between probes, and every exchange of a queued buffer fails.
std::unique_ptr<KivCommunicator> UnreachableLink()
{
    return std::make_unique<KivCommunicator>("127.0.0.1", RefusedPort(), 1, 10);
}

} // namespace

TEST(KivBuffer, StartsEmptyAndCopiesExactlyItsLengths)
{
    KivBuffer buffer;
    EXPECT_EQ(buffer.GetState(), KivBuffer::New);
    EXPECT_EQ(buffer.FrameLength(), 0);
    EXPECT_EQ(buffer.AckLength(), 0);
    EXPECT_TRUE(buffer.UseClientCertificate());
    EXPECT_EQ(QByteArray(buffer.FrameData(), KivBuffer::kCapacity), QByteArray(KivBuffer::kCapacity, '\0'));

    buffer.SetFrameLength(3);
    buffer.SetFrame("abcdef");
    char out[8] = "xxxxxxx";
    buffer.GetFrame(out);
    EXPECT_STREQ(out, "abcxxxx");
    buffer.SetAckLength(2);
    buffer.SetAck("zz");
    buffer.GetAck(out);
    EXPECT_STREQ(out, "zzcxxxx");
}

TEST_F(LinkTest, PushTakesAFullBufferAndRefusesOneByteMore)
{
    const auto link = UnreachableLink();
    const QByteArray largest(KivBuffer::kCapacity, 'x');
    const QByteArray tooLarge(KivBuffer::kCapacity + 1, 'x');
    StdoutCapture capture;
    EXPECT_EQ(link->PushFrame(largest.constData(), int(largest.size()), 1, true), 0);
    EXPECT_EQ(link->PushFrame(tooLarge.constData(), int(tooLarge.size()), 2, true), kFailure);
    const QByteArray out = capture.Finish();
    EXPECT_EQ(CountLines(out, "[DEBUG] COMMUNICATOR: PUSH FRAME:  Outgoing Buffer Inserted :1"), 1);
    EXPECT_EQ(CountLines(out, "Outgoing Buffer Inserted :2"), 0);
    EXPECT_EQ(CountLines(out, "[WARNG] COMMUNICATOR ERROR: A buffer size cannot be more than "
                              "specified in the open ssl client"),
              1);
    EXPECT_EQ(CountLines(out, "[DEBUG] COMMUNICATOR: Mutex enabled"), 2);
    EXPECT_EQ(CountLines(out, "[DEBUG] COMMUNICATOR: Mutex disabled"), 2);
    const int enabled = int(out.indexOf("Mutex enabled"));
    EXPECT_LT(enabled, out.indexOf("Outgoing Buffer Inserted :1"));
    EXPECT_LT(out.indexOf("Outgoing Buffer Inserted :1"), out.indexOf("Mutex disabled"));
    // The refusal is written once the lock is released.
    EXPECT_LT(out.lastIndexOf("Mutex disabled"), out.indexOf("A buffer size cannot be more"));
}

TEST_F(LinkTest, PushRefusesANegativeLengthLikeAnOversizedOne)
{
    const auto link = UnreachableLink();
    const QByteArray frame = SizedBytes(64, 'f');
    for (const int length : {-1, -KivBuffer::kCapacity, std::numeric_limits<int>::min()}) {
        SCOPED_TRACE(length);
        StdoutCapture capture;
        EXPECT_EQ(link->PushFrame(frame.constData(), length, 1, true), kFailure);
        const QByteArray out = capture.Finish();
        EXPECT_EQ(CountLines(out, "[WARNG] COMMUNICATOR ERROR: A buffer size cannot be more than "
                                  "specified in the open ssl client"),
                  1);
        EXPECT_EQ(CountLines(out, "Outgoing Buffer Inserted"), 0);
    }
    // Nothing was filed under the number.
    StdoutCapture capture;
    EXPECT_EQ(link->MarkForRemoval(1), kFailure);
}

TEST_F(LinkTest, DuplicateSequenceIsRefusedAndTheFirstFrameIsSent)
{
    TlsTestPeer peer(m_set.ServerFolder(), {"answer", true});
    KivCommunicator link("127.0.0.1", peer.Port(), 1, 10);
    ASSERT_TRUE(WaitFor([&] { return link.IsOnline(); }, std::chrono::seconds(10)));

    const QByteArray first = SizedBytes(64, '1');
    const QByteArray second = SizedBytes(64, '2');
    StdoutCapture capture;
    EXPECT_EQ(link.PushFrame(first.constData(), 64, 7, true), 0);
    EXPECT_EQ(link.PushFrame(second.constData(), 64, 7, true), kFailure);
    QByteArray answer(KivBuffer::kCapacity, '\0');
    int answerLength = -1;
    EXPECT_EQ(link.PullAck(answer.data(), answerLength, 7, 20, 1), 0);
    const QByteArray out = capture.Finish();

    EXPECT_EQ(CountLines(out, "COMMUNICATOR: PUSH FRAME:  Outgoing Buffer Inserted :7"), 2);
    EXPECT_EQ(CountLines(out, "[WARNG] COMMUNICATOR ERROR: Buffer could not be inserted in the queue"), 1);
    EXPECT_EQ(answerLength, 6);
    EXPECT_EQ(answer.left(6), QByteArray("answer"));
    EXPECT_EQ(peer.LastRequest(), first);
    EXPECT_EQ(CountLines(out, "[DEBUG] COMMUNICATOR: PULL ACK: Incoming Buffer Retrieved : 7"), 1);
    EXPECT_EQ(CountLines(out, "[DEBUG] COMMUNICATOR: Internal reference of Buffer mark for remove :7"), 1);
}

TEST_F(LinkTest, PullOfAnUnknownSequenceFailsAtOnce)
{
    const auto link = UnreachableLink();
    QByteArray answer(KivBuffer::kCapacity, '\0');
    int answerLength = -1;
    StdoutCapture capture;
    EXPECT_EQ(link->PullAck(answer.data(), answerLength, 99, 20, 3), kFailure);
    const QByteArray out = capture.Finish();
    EXPECT_EQ(answerLength, 0);
    EXPECT_EQ(CountLines(out, "[WARNG] COMMUNICATOR ERROR: Buffer queue is empty, no buffers available"), 1);
    EXPECT_EQ(CountLines(out, "KEEP TRYING"), 0);
}

TEST_F(LinkTest, PullThatRunsOutOfTriesCountsDownAndMarksTheBuffer)
{
    const auto link = UnreachableLink();
    const QByteArray frame = SizedBytes(64, 'f');
    ASSERT_EQ(link->PushFrame(frame.constData(), 64, 5, true), 0);
    QByteArray answer(KivBuffer::kCapacity, '\0');
    int answerLength = -1;
    StdoutCapture capture;
    EXPECT_EQ(link->PullAck(answer.data(), answerLength, 5, 3, 1), 0);
    // The link's thread deletes the marked buffer at its next turn, which comes within a pause
    // of one second and a refused probe (with room for a busy machine).
    std::this_thread::sleep_for(std::chrono::milliseconds(4500));
    EXPECT_EQ(link->MarkForRemoval(5), kFailure);
    const QByteArray out = capture.Finish();

    EXPECT_EQ(answerLength, 0);
    QList<QByteArray> counts;
    for (const QByteArray &line : out.split('\n')) {
        if (line.contains("[DEBUG] COMMUNICATOR: KEEP TRYING: Trying "))
            counts.append(line.mid(line.indexOf("Trying ")));
    }
    EXPECT_EQ(counts, (QList<QByteArray>{"Trying 3 times each 1 seconds", "Trying 2 times each 1 seconds",
                                         "Trying 1 times each 1 seconds"}));
    EXPECT_EQ(CountLines(out, "Internal reference of Buffer mark for remove :5"), 1);
    EXPECT_EQ(CountLines(out, "[DEBUG] COMMUNICATOR: Internal reference of Buffer deleted : 5"), 1);
    EXPECT_EQ(CountLines(out, "[WARNG] COMMUNICATOR ERROR: Buffer queue is empty, no buffers mark for removed"), 1);
}

TEST_F(LinkTest, StopEndsAWaitingPullAtOnce)
{
    const auto link = UnreachableLink();
    const QByteArray frame = SizedBytes(64, 'f');
    ASSERT_EQ(link->PushFrame(frame.constData(), 64, 3, true), 0);
    int result = -1;
    int answerLength = -1;
    QByteArray answer(KivBuffer::kCapacity, '\0');
    StdoutCapture capture;
    const auto start = std::chrono::steady_clock::now();
    std::thread puller([&] { result = link->PullAck(answer.data(), answerLength, 3, 20, 30); });
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    link->Stop();
    puller.join();
    const auto took = std::chrono::steady_clock::now() - start;
    const QByteArray out = capture.Finish();

    EXPECT_EQ(result, 0);
    EXPECT_EQ(answerLength, 0);
    EXPECT_LT(took, std::chrono::seconds(20)); // the first wait alone is 30 s
    EXPECT_EQ(CountLines(out, "KEEP TRYING"), 1);
    EXPECT_EQ(CountLines(out, "Internal reference of Buffer mark for remove :3"), 1);
}

TEST_F(LinkTest, QueuedBufferIsSentAndTakenWithoutWaitingForTheNextTurnOrTry)
{
    TlsTestPeer peer(m_set.ServerFolder(), {"answer", true});
    // Online, the thread's next turn is a minute away; the pull's one wait is half a minute.
    KivCommunicator link("127.0.0.1", peer.Port(), 60, 60000);
    ASSERT_TRUE(link.WaitOnline(10000));
    std::this_thread::sleep_for(std::chrono::milliseconds(200)); // into the pause

    const QByteArray frame = SizedBytes(64, 'f');
    StdoutCapture capture;
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(link.PushFrame(frame.constData(), 64, 1, true), 0);
    QByteArray answer(KivBuffer::kCapacity, '\0');
    int answerLength = -1;
    EXPECT_EQ(link.PullAck(answer.data(), answerLength, 1, 1, 30), 0);
    const auto took = std::chrono::steady_clock::now() - start;
    const QByteArray out = capture.Finish();

    EXPECT_EQ(answerLength, 6);
    EXPECT_EQ(answer.left(6), QByteArray("answer"));
    EXPECT_EQ(peer.LastRequest(), frame);
    // The answer ended the one wait: one line, and far less than its 30 s.
    EXPECT_EQ(CountLines(out, "[DEBUG] COMMUNICATOR: KEEP TRYING: Trying 1 times each 30 seconds"), 1);
    EXPECT_LT(took, std::chrono::seconds(15));
    link.Stop();
}

TEST_F(LinkTest, MarkOfAnUnknownSequenceFails)
{
    const auto link = UnreachableLink();
    StdoutCapture capture;
    EXPECT_EQ(link->MarkForRemoval(12345), kFailure);
    EXPECT_EQ(CountLines(capture.Finish(), "[WARNG] COMMUNICATOR ERROR: Buffer queue is empty, no "
                                           "buffers mark for removed"),
              1);
}
