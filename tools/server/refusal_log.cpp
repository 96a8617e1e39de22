#include "refusal_log.h"

#include <chrono>

RefusalLog::RefusalLog(std::function<qint64()> nowMs) : m_now_ms(std::move(nowMs))
{
    if (!m_now_ms)
        m_now_ms = [] {
            return qint64(std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::steady_clock::now().time_since_epoch())
                              .count());
        };
    m_last_sweep_ms = m_now_ms();
}

bool RefusalLog::ShouldLog(const QHostAddress &source, int &unlogged)
{
    const qint64 now = m_now_ms();
    ForgetQuietSources(now);
    // Past the bound, every new source counts as one: the null address.
    const QHostAddress key =
        m_sources.size() < kMaxSources || m_sources.contains(source) ? source : QHostAddress();
    auto it = m_sources.find(key);
    if (it == m_sources.end()) {
        m_sources.insert(key, Entry{now, 0});
        unlogged = 0;
        return true;
    }
    if (now - it->loggedAtMs < kIntervalMs) {
        ++it->unlogged;
        return false;
    }
    unlogged = it->unlogged;
    *it = Entry{now, 0};
    return true;
}

void RefusalLog::ForgetQuietSources(qint64 nowMs)
{
    // A sweep once an interval keeps the cost per refusal constant on average.
    if (nowMs - m_last_sweep_ms < kIntervalMs)
        return;
    m_last_sweep_ms = nowMs;
    for (auto it = m_sources.begin(); it != m_sources.end();) {
        const qint64 quietMs = nowMs - it->loggedAtMs;
        // A source with unlogged refusals is kept a while for its next line to count them.
        if (quietMs >= (it->unlogged == 0 ? kIntervalMs : kForgetMs))
            it = m_sources.erase(it);
        else
            ++it;
    }
}
