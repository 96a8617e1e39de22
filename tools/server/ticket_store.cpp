/*
 * Issues single-use tickets as random 32-character strings kept in a hash with their grant and
 * expiry, and redeems them by lookup and removal. Every Issue and Redeem first sweeps out expired
 * grants against the injected clock, so the hash holds only live tickets.
 */
#include "ticket_store.h"

#include <openssl/rand.h>

#include <chrono>

namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
// 62 characters; the limit below is 256 / 62 * 62 = 248, so bytes 248 to 255 are skipped.
constexpr unsigned kAlphabetSize = sizeof kAlphabet - 1;
// Largest multiple of the alphabet size that a byte can hold: bytes at or above it are drawn
// again, so every character is equally likely.
constexpr unsigned kUnbiasedLimit = 256 / kAlphabetSize * kAlphabetSize;

qint64 steadyNowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

QString randomTicket()
{
    QString ticket;
    unsigned char bytes[64];
    // A batch of 64 bytes keeps on average 62 of them, so a second batch is rarely needed.
    while (ticket.size() < TicketStore::kTicketLength) {
        if (RAND_bytes(bytes, sizeof bytes) != 1)
            return {};
        for (unsigned char byte : bytes) {
            if (byte < kUnbiasedLimit && ticket.size() < TicketStore::kTicketLength)
                ticket += QLatin1Char(kAlphabet[byte % kAlphabetSize]);
        }
    }
    return ticket;
}

} // namespace

TicketStore::TicketStore(std::function<qint64()> nowMs)
    : m_now_ms(nowMs ? std::move(nowMs) : steadyNowMs)
{
}

QString TicketStore::Issue(quint64 userId, const QString &fileName, int transferType)
{
    const qint64 now = m_now_ms();
    DropExpired(now);
    QString ticket;
    // A collision with a live ticket is drawn again rather than overwriting that grant.
    do {
        ticket = randomTicket();
        if (ticket.isEmpty())
            return {};
    } while (m_grants.contains(ticket));
    m_grants.insert(ticket, Grant{userId, fileName, transferType, now + kLifetimeMs});
    return ticket;
}

bool TicketStore::Redeem(const QString &ticket, quint64 userId, const QString &fileName,
                         int transferType)
{
    const qint64 now = m_now_ms();
    DropExpired(now);
    const auto it = m_grants.constFind(ticket);
    if (it == m_grants.constEnd())
        return false;
    const Grant grant = it.value();
    // Erased before the comparison, so a presentation with wrong values still spends the ticket.
    m_grants.erase(it);
    return grant.userId == userId && grant.fileName == fileName &&
           grant.transferType == transferType;
}

void TicketStore::DropExpired(qint64 nowMs)
{
    for (auto it = m_grants.begin(); it != m_grants.end();)
        it = it.value().expiresAtMs <= nowMs ? m_grants.erase(it) : std::next(it);
}
