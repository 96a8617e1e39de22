#include "link_test_fixture.h"
#include "settings_sandbox.h"
#include "stdout_capture.h"
#include "tls_test_peer.h"

#include <QCryptographicHash>
#include <QTemporaryDir>

#include <chrono>
#include <cstring>
#include <thread>

using namespace std::chrono_literals;

TEST_F(LinkTest, ReachableGatewayIsOnlineWithinTheFirstProbe)
{
    TlsTestPeer peer(m_set.ServerFolder(), {"answer", true});
    // The default intervals: the first probe comes at once.
    KivCommunicator link("127.0.0.1", peer.Port());
    EXPECT_TRUE(WaitFor([&] { return link.IsOnline(); }, 10s));
    EXPECT_TRUE(WaitFor([&] { return peer.Connections() == 1; }, 10s));
    EXPECT_EQ(Kiv::TakeStatusMessages(), QList<QByteArray>{"Kiv Client is online"});
    link.Stop();
}

TEST_F(LinkTest, UnreachableGatewayStaysOfflineWithoutStatusMessages)
{
    StdoutCapture capture;
    {
        KivCommunicator link("127.0.0.1", RefusedPort(), 1, 10);
        // Two probes need a little over a second; the rest is room for a busy machine.
        std::this_thread::sleep_for(4500ms);
        EXPECT_FALSE(link.IsOnline());
        EXPECT_FALSE(link.IsOnline());
    }
    const QByteArray out = capture.Finish();
    EXPECT_TRUE(Kiv::TakeStatusMessages().isEmpty());
    // One probe at once and one after the pause of a second.
    EXPECT_GE(CountLines(out, "[WARNG] COMMUNICATOR ERROR: Error connecting to remote machine at "
                              "Reconnection"),
              2);
}

TEST_F(LinkTest, GoingOfflineIsReportedOnce)
{
    auto peer = std::make_unique<TlsTestPeer>(m_set.ServerFolder(), TlsTestPeer::Behaviour{"answer", true});
    KivCommunicator link("127.0.0.1", peer->Port(), 1, 10);
    ASSERT_TRUE(WaitFor([&] { return link.IsOnline(); }, 10s));
    EXPECT_EQ(Kiv::TakeStatusMessages(), QList<QByteArray>{"Kiv Client is online"});

    // With the gateway gone, the next exchange fails and takes the link offline.
    peer.reset();
    const QByteArray frame = SizedBytes(64, 'f');
    ASSERT_EQ(link.PushFrame(frame.constData(), 64, 1, true), 0);
    EXPECT_TRUE(WaitFor([&] { return !link.IsOnline(); }, 10s));
    EXPECT_FALSE(link.IsOnline());
    EXPECT_EQ(Kiv::TakeStatusMessages(), QList<QByteArray>{"Kiv Client is offline"});
    EXPECT_FALSE(link.IsOnline());
    EXPECT_TRUE(Kiv::TakeStatusMessages().isEmpty());
}

TEST_F(LinkTest, SequenceRunsToItsLargestNumberAndRestartsAtOne)
{
    KivCommunicator link("127.0.0.1", RefusedPort(), 1, 10);
    char text[KivCommunicator::kSequenceTextSize];
    quint64 number = 0;
    ASSERT_EQ(link.NewSequence(text, number), 0);
    EXPECT_EQ(number, 1u);
    EXPECT_EQ(QByteArray(text, 20), QByteArray("1") + QByteArray(19, '\0'));
    for (quint64 i = 2; i < KivCommunicator::kMaxSequence; ++i)
        link.NewSequence(text, number);

    StdoutCapture capture;
    link.NewSequence(text, number);
    EXPECT_EQ(number, 9999999u);
    EXPECT_EQ(QByteArray(text, 20), QByteArray("9999999") + QByteArray(13, '\0'));
    link.NewSequence(text, number);
    EXPECT_EQ(number, 1u);
    EXPECT_EQ(QByteArray(text, 20), QByteArray("1") + QByteArray(19, '\0'));
    const QByteArray out = capture.Finish();
    EXPECT_EQ(CountLines(out, "[WARNG] COMMUNICATOR ERROR: Cannot Retrieve a new sequence, restarting"), 1);
}

TEST_F(LinkTest, StopEndsThePauseAtOnce)
{
    // Offline, the thread pauses a minute after its probe; online, a minute between turns.
    TlsTestPeer peer(m_set.ServerFolder(), {"answer", true});
    for (const bool reachable : {false, true}) {
        SCOPED_TRACE(reachable);
        StdoutCapture capture;
        KivCommunicator link("127.0.0.1", reachable ? peer.Port() : RefusedPort(), 60, 60000);
        ASSERT_EQ(WaitFor([&] { return link.IsOnline(); }, reachable ? 10s : 500ms), reachable);
        std::this_thread::sleep_for(200ms); // into the pause
        const auto start = std::chrono::steady_clock::now();
        link.Stop();
        const auto took = std::chrono::steady_clock::now() - start;
        const QByteArray out = capture.Finish();
        EXPECT_TRUE(link.isFinished());
        EXPECT_LT(took, 10s);
        // The turn ended with its pause: no second probe.
        EXPECT_EQ(CountLines(out, "[DEBUG] Path1 "), 1);
    }
}

TEST_F(LinkTest, WaitOnlineReturnsAsSoonAsTheLinkIsOnline)
{
    TlsTestPeer peer(m_set.ServerFolder(), {"answer", true});
    {
        KivCommunicator link("127.0.0.1", peer.Port());
        const auto start = std::chrono::steady_clock::now();
        EXPECT_TRUE(link.WaitOnline(60000));
        EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
        EXPECT_TRUE(link.IsOnline());
        link.Stop();
        EXPECT_FALSE(link.WaitOnline(60000)); // at once: a stopped link does not come online
    }
    {
        KivCommunicator link("127.0.0.1", RefusedPort());
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(link.WaitOnline(300));
        EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
    }
}

TEST_F(LinkTest, StopReturnsWithinOneDeadlineAgainstAStalledPeer)
{
    using Stall = TlsTestPeer::Stall;
    const auto deadline = 1000ms;
    const auto pause = 60s; // cut short by Stop
    for (const Stall stall : {Stall::Accept, Stall::Handshake, Stall::Answer}) {
        SCOPED_TRACE(int(stall));
        TlsTestPeer peer(m_set.ServerFolder(), {"answer", true, stall});
        ASSERT_TRUE(peer.IsListening());
        StdoutCapture capture;
        KivCommunicator link("127.0.0.1", peer.Port(), int(pause.count()), 10, int(deadline.count()));
        if (stall == Stall::Answer) {
            // Online through the probe; the request then waits for an answer that never comes.
            ASSERT_TRUE(WaitFor([&] { return link.IsOnline(); }, 10s));
            const QByteArray frame = SizedBytes(64, 'f');
            ASSERT_EQ(link.PushFrame(frame.constData(), 64, 1, true), 0);
            ASSERT_TRUE(WaitFor([&] { return !peer.LastRequest().isEmpty(); }, 10s));
        } else {
            std::this_thread::sleep_for(200ms); // the first probe is on its way
        }
        const auto start = std::chrono::steady_clock::now();
        link.Stop();
        const auto took = std::chrono::steady_clock::now() - start;
        const QByteArray out = capture.Finish();
        EXPECT_TRUE(link.isFinished());
        // Slack for a slow sanitizer build; an unbounded wait would never get here.
        EXPECT_LT(took, deadline + 3s);
        // The stalled connection was the turn's last: no probe followed it.
        EXPECT_EQ(CountLines(out, "[DEBUG] Path1 "), 1);
    }
}

TEST_F(LinkTest, DestructorDeletesBuffersLeftInTheQueue)
{
    StdoutCapture capture;
    {
        KivCommunicator link("127.0.0.1", RefusedPort(), 1, 10);
        const QByteArray frame = SizedBytes(64, 'f');
        ASSERT_EQ(link.PushFrame(frame.constData(), 64, 42, true), 0);
        ASSERT_EQ(link.PushFrame(frame.constData(), 64, 43, false), 0);
    }
    const QByteArray out = capture.Finish();
    EXPECT_EQ(CountLines(out, "[DEBUG] COMMUNICATOR: Internal reference of Buffer deleted : 42"), 1);
    EXPECT_EQ(CountLines(out, "[DEBUG] COMMUNICATOR: Internal reference of Buffer deleted : 43"), 1);
    EXPECT_LT(out.indexOf("deleted : 42"), out.indexOf("deleted : 43"));
}

TEST_F(LinkTest, ClientIdentifierDerivations)
{
    const auto link = StoppedLink("127.0.0.1", RefusedPort());
    int code = -1;
    StdoutCapture capture;
    EXPECT_EQ(link->PrefixedClientId(code), QStringLiteral("KIVC"));
    EXPECT_EQ(code, 1);
    link->DerivedClientKey(code);
    EXPECT_EQ(code, 2);
    EXPECT_EQ(CountLines(capture.Finish(), "[WARNG] COMMUNICATOR ERROR: Client PEM is not set"), 2);

    const QString id = QStringLiteral("0123456789abcdef0123456789abcdef");
    link->SetClientId(id);
    EXPECT_EQ(link->PrefixedClientId(code), QStringLiteral("KIVC") + id);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(link->DerivedClientKey(code), Kiv::Md5Hex(QStringLiteral("KIVKKIVC") + id + id));
    EXPECT_EQ(code, 0);
}

TEST(KivCommunicatorFileMd5, DigestsTheWholeFileOrNothing)
{
    QTemporaryDir dir;
    QByteArray contents(20000, '\0');
    for (int i = 0; i < contents.size(); ++i)
        contents[i] = char(i * 7);
    QFile file(dir.filePath("data"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(contents);
    file.close();
    EXPECT_EQ(KivCommunicator::FileMd5(file.fileName()),
              QCryptographicHash::hash(contents, QCryptographicHash::Md5));
    EXPECT_EQ(KivCommunicator::FileMd5(file.fileName()).size(), 16);
    EXPECT_TRUE(KivCommunicator::FileMd5(dir.filePath("missing")).isEmpty());
}
