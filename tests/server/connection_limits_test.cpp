#include "connection_limits.h"
#include "refusal_log.h"

#include <gtest/gtest.h>

namespace {

using Verdict = ConnectionLimits::Verdict;

const QHostAddress kA(QStringLiteral("192.0.2.1"));
const QHostAddress kB(QStringLiteral("192.0.2.2"));
const QHostAddress kC(QStringLiteral("192.0.2.3"));

ServerSettings::Limits Caps(int total, int perSource, int handshakes)
{
    ServerSettings::Limits limits;
    limits.maxConnections = total;
    limits.maxConnectionsPerSource = perSource;
    limits.maxHandshakes = handshakes;
    return limits;
}

} // namespace

// Each cap refuses the connection past it, names itself, and admits again once a slot is back.
TEST(ConnectionLimits, EachCapRefusesPastItAndAdmitsOnceASlotIsBack)
{
    struct Case {
        const char *name;
        ServerSettings::Limits caps;
        bool handshakesDone;  // the first connections finish their handshakes
        QHostAddress second;  // the source of the second connection
        Verdict third;        // the third connection, from A
    };
    const Case cases[] = {
        {"in total", Caps(2, 10, 10), true, kB, Verdict::TooManyInTotal},
        {"from one source", Caps(10, 2, 10), true, kA, Verdict::TooManyFromSource},
        {"in their handshakes", Caps(10, 10, 2), false, kB, Verdict::TooManyHandshakes},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ConnectionLimits limits(c.caps);
        ASSERT_EQ(limits.Open(kA), Verdict::Admitted);
        ASSERT_EQ(limits.Open(c.second), Verdict::Admitted);
        if (c.handshakesDone) {
            limits.HandshakeDone();
            limits.HandshakeDone();
        }
        EXPECT_EQ(limits.Open(kA), c.third);
        EXPECT_EQ(limits.Open(kA), c.third);
        EXPECT_EQ(limits.Connections(), 2);

        limits.Close(c.second, !c.handshakesDone);
        EXPECT_EQ(limits.Open(kA), Verdict::Admitted);
        EXPECT_EQ(limits.Connections(), 2);
    }
}

TEST(ConnectionLimits, FinishedHandshakesLeaveRoomForNewOnes)
{
    ConnectionLimits limits(Caps(10, 10, 1));
    ASSERT_EQ(limits.Open(kA), Verdict::Admitted);
    EXPECT_EQ(limits.Open(kB), Verdict::TooManyHandshakes);
    limits.HandshakeDone();
    EXPECT_EQ(limits.Open(kB), Verdict::Admitted);
    EXPECT_EQ(limits.Handshakes(), 1);
    EXPECT_EQ(limits.Connections(), 2);
}

// A refusal for one cap leaves nothing behind that counts against a source later.
TEST(ConnectionLimits, RefusalsTakeNoSlot)
{
    ConnectionLimits limits(Caps(3, 1, 1));
    ASSERT_EQ(limits.Open(kA), Verdict::Admitted);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(limits.Open(kB), Verdict::TooManyHandshakes);
    limits.HandshakeDone();
    EXPECT_EQ(limits.Open(kB), Verdict::Admitted);
    limits.HandshakeDone();
    EXPECT_EQ(limits.Open(kC), Verdict::Admitted);
    EXPECT_EQ(limits.Open(kC), Verdict::TooManyInTotal);
    limits.Close(kA, false);
    limits.Close(kB, false);
    limits.Close(kC, true);
    EXPECT_EQ(limits.Connections(), 0);
    EXPECT_EQ(limits.Handshakes(), 0);
    EXPECT_EQ(limits.Open(kA), Verdict::Admitted);
}

namespace {

struct FakeClock {
    qint64 now = 5000;
    std::function<qint64()> Function() { return [this] { return now; }; }
};

} // namespace

TEST(RefusalLog, OneLineASourceAMinuteCountingTheRest)
{
    FakeClock clock;
    RefusalLog log(clock.Function());
    int unlogged = -1;
    EXPECT_TRUE(log.ShouldLog(kA, unlogged));
    EXPECT_EQ(unlogged, 0);
    // Another source has a minute of its own.
    EXPECT_TRUE(log.ShouldLog(kB, unlogged));
    for (int i = 0; i < 7; ++i) {
        clock.now += 1000;
        EXPECT_FALSE(log.ShouldLog(kA, unlogged));
    }
    clock.now = 5000 + RefusalLog::kIntervalMs - 1;
    EXPECT_FALSE(log.ShouldLog(kA, unlogged));
    clock.now = 5000 + RefusalLog::kIntervalMs;
    EXPECT_TRUE(log.ShouldLog(kA, unlogged));
    EXPECT_EQ(unlogged, 8);
    EXPECT_FALSE(log.ShouldLog(kA, unlogged));
    // B was quiet for its minute: it is forgotten, and logged afresh.
    EXPECT_TRUE(log.ShouldLog(kB, unlogged));
    EXPECT_EQ(unlogged, 0);
}

TEST(RefusalLog, UnloggedRefusalsAreCountedAfterAQuietMinute)
{
    FakeClock clock;
    RefusalLog log(clock.Function());
    int unlogged = -1;
    EXPECT_TRUE(log.ShouldLog(kA, unlogged));
    EXPECT_FALSE(log.ShouldLog(kA, unlogged));
    EXPECT_FALSE(log.ShouldLog(kA, unlogged));
    clock.now += 5 * RefusalLog::kIntervalMs;
    EXPECT_TRUE(log.ShouldLog(kB, unlogged)); // sweeps
    EXPECT_TRUE(log.ShouldLog(kA, unlogged));
    EXPECT_EQ(unlogged, 2);
}

// Past the bound on sources, new ones share one entry: one line a minute for all of them.
TEST(RefusalLog, ManySourcesShareOneLineAMinutePastTheBound)
{
    FakeClock clock;
    RefusalLog log(clock.Function());
    int unlogged = -1;
    int logged = 0;
    for (quint32 i = 0; i < quint32(RefusalLog::kMaxSources) + 100; ++i)
        logged += log.ShouldLog(QHostAddress(0x0A000000u + i), unlogged) ? 1 : 0;
    EXPECT_EQ(logged, RefusalLog::kMaxSources + 1);
    // A source seen before the bound keeps its own minute.
    EXPECT_FALSE(log.ShouldLog(QHostAddress(0x0A000000u), unlogged));
}
