#pragma once

#include <QtGlobal>

#include <vector>

// Clients that misbehave towards a TLS port on 127.0.0.1, as a hostile network would. Each
// connects from the source address it is given on the loopback network (all of 127.0.0.0/8 is
// this machine), so that a server's limits per address can tell it from the well-behaved
// clients on 127.0.0.1.

// A TCP connection from source to 127.0.0.1:port; -1 when it cannot be made within a few
// seconds.
int ConnectFrom(const char *source, quint16 port);
// Connects and closes at once, as a port scan or a load balancer's health check does.
bool ConnectAndClose(const char *source, quint16 port);
// Sends bytes that are no TLS record and waits, a few seconds at most, until the server
// closes; whether it did.
bool SendGarbage(const char *source, quint16 port);
// Sends the first bytes of a TLS record and no more, so that the handshake stalls; the
// connection's descriptor, or -1.
int StallHandshake(const char *source, quint16 port);

// Descriptors held open until this goes.
class HeldConnections
{
public:
    HeldConnections() = default;
    ~HeldConnections();
    HeldConnections(const HeldConnections &) = delete;
    HeldConnections &operator=(const HeldConnections &) = delete;

    void Add(int descriptor);
    // How many of them the server has closed by now.
    int ClosedByServer() const;
    int Size() const { return int(m_descriptors.size()); }

private:
    std::vector<int> m_descriptors;
};
