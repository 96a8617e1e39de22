#include "close_notify_peer.h"

#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>

namespace {

constexpr int kTimeoutMs = 10000;
constexpr int kFrameSize = 323;

bool readable(int fd, int timeoutMs)
{
    pollfd entry{fd, POLLIN, 0};
    return poll(&entry, 1, timeoutMs) == 1;
}

} // namespace

CloseNotifyPeer::CloseNotifyPeer(const QString &certificate, const QString &key, int readCount)
    : m_certificate(certificate), m_key(key), m_read_count(readCount)
{
}

CloseNotifyPeer::~CloseNotifyPeer()
{
    // Joins before closing the listener, so Run never waits on a closed descriptor.
    Join();
    if (m_listener >= 0)
        close(m_listener);
}

quint16 CloseNotifyPeer::Start()
{
    m_listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // sin_port is 0, so bind takes a free port and getsockname reports it; on failure no thread
    // starts and 0 is returned.
    if (m_listener < 0 || bind(m_listener, reinterpret_cast<sockaddr *>(&address), length) != 0
        || listen(m_listener, 1) != 0
        || getsockname(m_listener, reinterpret_cast<sockaddr *>(&address), &length) != 0)
        return 0;
    m_thread = std::thread([this] { Run(); });
    return ntohs(address.sin_port);
}

void CloseNotifyPeer::Join()
{
    if (m_thread.joinable())
        m_thread.join();
}

void CloseNotifyPeer::Run()
{
    if (!readable(m_listener, kTimeoutMs))
        return;
    const int connection = accept(m_listener, nullptr, nullptr);
    if (connection < 0)
        return;
    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context(SSL_CTX_new(TLS_server_method()),
                                                              SSL_CTX_free);
    std::unique_ptr<SSL, decltype(&SSL_free)> tls(nullptr, SSL_free);
    if (context
        && SSL_CTX_use_certificate_chain_file(context.get(), qPrintable(m_certificate)) == 1
        && SSL_CTX_use_PrivateKey_file(context.get(), qPrintable(m_key), SSL_FILETYPE_PEM) == 1)
        tls.reset(SSL_new(context.get()));
    if (tls && SSL_set_fd(tls.get(), connection) == 1 && SSL_accept(tls.get()) == 1) {
        QByteArray incoming;
        char buffer[4096];
        // Reads until the frame and readCount bytes are in, for example 423 bytes for readCount
        // 100, or until 10 s pass without data; one read may bring more, and everything past the
        // frame is kept.
        while (incoming.size() < kFrameSize + m_read_count && readable(connection, kTimeoutMs)) {
            const int count = SSL_read(tls.get(), buffer, sizeof buffer);
            if (count <= 0)
                break;
            incoming.append(buffer, count);
        }
        m_received = incoming.mid(kFrameSize);
        // Sends close_notify only, without waiting for the client's.
        SSL_shutdown(tls.get());
        // TCP stays open: only the client's close ends it.
        while (readable(connection, kTimeoutMs)) {
            // A recv of 0 (the client's FIN) or an error counts as the client closing; 10 s of
            // silence leaves m_client_closed false.
            if (recv(connection, buffer, sizeof buffer, 0) <= 0) {
                m_client_closed = true;
                break;
            }
        }
    }
    close(connection);
}
