/*
 * Counts open connections in total, per source address and in their handshake against the
 * configured caps. Open admits or refuses a connection, and HandshakeDone and Close give back what
 * Open took. Each admitted connection must be closed exactly once for the counts to stay right.
 */
#include "connection_limits.h"

ConnectionLimits::ConnectionLimits(const ServerSettings::Limits &limits) : m_limits(limits)
{
}

ConnectionLimits::Verdict ConnectionLimits::Open(const QHostAddress &source)
{
    if (m_connections >= m_limits.maxConnections)
        return Verdict::TooManyInTotal;
    int &fromSource = m_per_source[source];
    if (fromSource >= m_limits.maxConnectionsPerSource)
        return Verdict::TooManyFromSource;
    if (m_handshakes >= m_limits.maxHandshakes) {
        // operator[] inserted a zero entry for a new source; removing it on refusal keeps the map
        // to sources that hold connections.
        if (fromSource == 0)
            m_per_source.remove(source);
        return Verdict::TooManyHandshakes;
    }
    ++fromSource;
    ++m_connections;
    ++m_handshakes;
    return Verdict::Admitted;
}

void ConnectionLimits::HandshakeDone()
{
    --m_handshakes;
}

void ConnectionLimits::Close(const QHostAddress &source, bool inHandshake)
{
    if (inHandshake)
        --m_handshakes;
    --m_connections;
    const auto it = m_per_source.find(source);
    if (it != m_per_source.end() && --it.value() == 0)
        m_per_source.erase(it);
}
