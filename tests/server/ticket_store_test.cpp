/*
 * Tests TicketStore: each ticket is 32 letters or digits and 200 issues give 200 different
 * tickets, a ticket is redeemed once and only for the user, file and transfer type it was issued
 * for, and it expires kLifetimeMs after issue on an injected clock.
 */
#include "ticket_store.h"

#include <QRegularExpression>
#include <QSet>

#include <gtest/gtest.h>

namespace {

// The store reads now through Function, so a test moves time by changing now; the lambda holds
// this, so the clock must outlive the store.
struct FakeClock {
    qint64 now = 1000;
    std::function<qint64()> Function() { return [this] { return now; }; }
};

} // namespace

TEST(TicketStore, TicketsAreThirtyTwoUnrelatedCharacters)
{
    TicketStore store;
    QSet<QString> seen;
    for (int i = 0; i < 200; ++i) {
        const QString ticket = store.Issue(5, QStringLiteral("current.xml"), 0);
        EXPECT_TRUE(QRegularExpression("^[A-Za-z0-9]{32}$").match(ticket).hasMatch()) << ticket.toStdString();
        seen.insert(ticket);
    }
    EXPECT_EQ(seen.size(), 200);
}

TEST(TicketStore, TicketIsAcceptedOnceForExactlyItsGrant)
{
    TicketStore store;
    const QString ticket = store.Issue(5, QStringLiteral("current.xml"), 0);
    EXPECT_TRUE(store.Redeem(ticket, 5, QStringLiteral("current.xml"), 0));
    EXPECT_FALSE(store.Redeem(ticket, 5, QStringLiteral("current.xml"), 0));

    struct Mismatch {
        const char *what;
        quint64 userId;
        QString file;
        int transferType;
    };
    for (const Mismatch &m : {Mismatch{"user", 6, "current.xml", 0}, Mismatch{"file", 5, "other.xml", 0},
                              Mismatch{"transfer type", 5, "current.xml", 1}}) {
        SCOPED_TRACE(m.what);
        // A fresh ticket for each mismatch, since a ticket already redeemed would be refused for
        // that reason alone.
        const QString other = store.Issue(5, QStringLiteral("current.xml"), 0);
        EXPECT_FALSE(store.Redeem(other, m.userId, m.file, m.transferType));
        // A ticket presented with the wrong grant is used up all the same.
        EXPECT_FALSE(store.Redeem(other, 5, QStringLiteral("current.xml"), 0));
    }
    EXPECT_FALSE(store.Redeem(QString(32, 'A'), 5, QStringLiteral("current.xml"), 0));
}

TEST(TicketStore, TicketExpiresAfterSixtySeconds)
{
    FakeClock clock;
    TicketStore store(clock.Function());
    const QString early = store.Issue(5, QStringLiteral("a"), 0);
    const QString late = store.Issue(5, QStringLiteral("a"), 0);
    // early is redeemed one millisecond before its lifetime ends and is accepted; late, issued at
    // the same moment, is refused at exactly kLifetimeMs.
    clock.now += TicketStore::kLifetimeMs - 1;
    EXPECT_TRUE(store.Redeem(early, 5, QStringLiteral("a"), 0));
    clock.now += 1;
    EXPECT_FALSE(store.Redeem(late, 5, QStringLiteral("a"), 0));
}
