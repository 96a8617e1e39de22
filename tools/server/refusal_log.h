#pragma once

#include <QHash>
#include <QHostAddress>

#include <functional>

// Decides which refusals of a connection reach the log: the first from a source address, then
// at most one a minute for it, so that a source that keeps knocking costs the log one line a
// minute. The line that is written says how many refusals of that source went unlogged before
// it. Sources are forgotten a minute after their last logged line (ten minutes when refusals
// since then wait to be counted in the next one); past kMaxSources at once,
// the others share one entry, so that many addresses cannot grow the memory without bound.
class RefusalLog
{
public:
    static constexpr qint64 kIntervalMs = 60000;
    static constexpr qint64 kForgetMs = 10 * kIntervalMs;
    static constexpr int kMaxSources = 4096;

    // nowMs: a monotonic clock in milliseconds (the steady clock unless a test gives its own).
    explicit RefusalLog(std::function<qint64()> nowMs = {});

    // Whether a refusal of source is to be logged now; when it is, unlogged is set to the
    // number of its refusals that were not logged since its last line.
    bool ShouldLog(const QHostAddress &source, int &unlogged);

private:
    struct Entry {
        qint64 loggedAtMs;
        int unlogged;
    };

    void ForgetQuietSources(qint64 nowMs);

    std::function<qint64()> m_now_ms;
    QHash<QHostAddress, Entry> m_sources;
    qint64 m_last_sweep_ms = 0;
};
