#pragma once

#include <QHash>
#include <QString>

#include <functional>

// Tickets of the gateway's credentials check: 32 random characters from the system's CSPRNG,
// each bound to one user id, file name and transfer type, valid for kLifetimeMs, and accepted
// once. The gateway issues them; the file-transfer half of the server redeems them. Both run on
// the server's one thread.
class TicketStore
{
public:
    static constexpr int kTicketLength = 32;
    static constexpr qint64 kLifetimeMs = 60000;

    // nowMs: a monotonic clock in milliseconds (the steady clock unless a test gives its own).
    explicit TicketStore(std::function<qint64()> nowMs = {});

    // A new ticket, or an empty text when the random generator failed.
    QString Issue(quint64 userId, const QString &fileName, int transferType);
    // Whether the ticket was issued for exactly these values and has not expired. A ticket is
    // used up by its first presentation, whatever the outcome.
    bool Redeem(const QString &ticket, quint64 userId, const QString &fileName, int transferType);

private:
    struct Grant {
        quint64 userId;
        QString fileName;
        int transferType;
        qint64 expiresAtMs;
    };

    void DropExpired(qint64 nowMs);

    std::function<qint64()> m_now_ms;
    QHash<QString, Grant> m_grants;
};
