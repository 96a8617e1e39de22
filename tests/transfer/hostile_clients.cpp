/*
 * Raw-socket clients that misbehave toward a TCP server on 127.0.0.1. Each connects from a chosen
 * loopback source address and then closes at once, sends plain HTTP text instead of TLS, or sends
 * only the start of a TLS record and keeps the socket open. HeldConnections owns the descriptors
 * it is given, closes them on destruction and counts how many the server has closed.
 */
#include "hostile_clients.h"

#include <cerrno>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

constexpr int kWaitMs = 5000;

sockaddr_in loopback(const char *address, quint16 port)
{
    sockaddr_in result = {};
    result.sin_family = AF_INET;
    result.sin_port = htons(port);
    inet_pton(AF_INET, address, &result.sin_addr);
    return result;
}

// Whether the peer has closed the connection (end of stream or an error), waiting up to waitMs.
bool peerClosed(int descriptor, int waitMs)
{
    pollfd entry = {descriptor, POLLIN, 0};
    char buffer[4096];
    // Data from the peer is read and thrown away; only end of stream or an error other than EAGAIN
    // counts as closed, and a poll timeout returns false.
    while (poll(&entry, 1, waitMs) == 1) {
        const ssize_t got = recv(descriptor, buffer, sizeof buffer, MSG_DONTWAIT);
        if (got <= 0)
            return got == 0 || errno != EAGAIN;
    }
    return false;
}

} // namespace

int ConnectFrom(const char *source, quint16 port)
{
    const int descriptor = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (descriptor < 0)
        return -1;
    // A port whose backlog is full leaves connect waiting for minutes otherwise.
    const timeval timeout = {kWaitMs / 1000, 0};
    setsockopt(descriptor, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    // Port 0 lets the kernel choose the local port on the given source address.
    const sockaddr_in from = loopback(source, 0);
    const sockaddr_in to = loopback("127.0.0.1", port);
    if (bind(descriptor, reinterpret_cast<const sockaddr *>(&from), sizeof from) != 0
        || connect(descriptor, reinterpret_cast<const sockaddr *>(&to), sizeof to) != 0) {
        close(descriptor);
        return -1;
    }
    return descriptor;
}

bool ConnectAndClose(const char *source, quint16 port)
{
    const int descriptor = ConnectFrom(source, port);
    return descriptor >= 0 && close(descriptor) == 0;
}

bool SendGarbage(const char *source, quint16 port)
{
    const int descriptor = ConnectFrom(source, port);
    if (descriptor < 0)
        return false;
    static const char kGarbage[] = "GET / HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
    // sizeof minus 1 leaves out the terminating NUL, and MSG_NOSIGNAL turns a write to a closed
    // peer into an error instead of SIGPIPE; the result is true only when the server closes within
    // kWaitMs.
    const bool closed = send(descriptor, kGarbage, sizeof kGarbage - 1, MSG_NOSIGNAL) > 0
        && peerClosed(descriptor, kWaitMs);
    close(descriptor);
    return closed;
}

int StallHandshake(const char *source, quint16 port)
{
    const int descriptor = ConnectFrom(source, port);
    if (descriptor < 0)
        return -1;
    // A handshake record of 512 bytes, and of it only the message type.
    static const unsigned char kRecordStart[] = {0x16, 0x03, 0x01, 0x02, 0x00, 0x01};
    if (send(descriptor, kRecordStart, sizeof kRecordStart, MSG_NOSIGNAL) != sizeof kRecordStart) {
        close(descriptor);
        return -1;
    }
    // The caller owns the open descriptor and must close it; HeldConnections::Add takes it over.
    return descriptor;
}

HeldConnections::~HeldConnections()
{
    for (const int descriptor : m_descriptors)
        close(descriptor);
}

void HeldConnections::Add(int descriptor)
{
    // Negative results from failed connects are ignored, so they can be passed straight in.
    if (descriptor >= 0)
        m_descriptors.push_back(descriptor);
}

int HeldConnections::ClosedByServer() const
{
    int closed = 0;
    for (const int descriptor : m_descriptors)
        closed += peerClosed(descriptor, 0) ? 1 : 0;
    return closed;
}
