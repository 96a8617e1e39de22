#pragma once

#include "server_settings.h"

#include <QHash>
#include <QHostAddress>

// How many connections the server holds at once: in total, from one source address, and in
// their TLS handshake. Both listeners share one ConnectionLimits, on the server's one thread.
// A connection takes its slot when it is accepted, in its handshake, and gives it back when it
// closes; a connection that does not fit is refused before anything is spent on it.
class ConnectionLimits
{
public:
    enum class Verdict { Admitted, TooManyInTotal, TooManyFromSource, TooManyHandshakes };

    explicit ConnectionLimits(const ServerSettings::Limits &limits);

    // Takes a slot, in its handshake, for a new connection from source; Admitted when it fits.
    Verdict Open(const QHostAddress &source);
    // A connection has finished its handshake.
    void HandshakeDone();
    // The connection from source has closed; inHandshake tells whether it was still there.
    void Close(const QHostAddress &source, bool inHandshake);

    // The caps, and the deadlines that the listeners put on every connection.
    const ServerSettings::Limits &Limits() const { return m_limits; }
    int Connections() const { return m_connections; }
    int Handshakes() const { return m_handshakes; }

private:
    ServerSettings::Limits m_limits;
    int m_connections = 0;
    int m_handshakes = 0;
    QHash<QHostAddress, int> m_per_source; // only sources that hold a connection
};
