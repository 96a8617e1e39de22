/*
 * Runs a TLS server for tests on the loopback address. The constructor loads the server
 * certificate chain and key and binds a listener to a system-chosen port. Unless accept is to
 * stall, it then starts a thread that polls the listener and serves one connection at a time.
 * Serve completes the handshake, reads until the length in the frame's first three bytes is in,
 * and records the request under the mutex. It then answers, stalls or shuts down according to the
 * Behaviour. The destructor sets the stop flag that Run and the stall loop check, joins the
 * thread, then closes the sockets and frees the context.
 */
#include "tls_test_peer.h"

#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

TlsTestPeer::TlsTestPeer(const QString &serverFolder, Behaviour behaviour)
    : m_behaviour(std::move(behaviour))
{
    // A client that hangs up early must not end the test process.
    std::signal(SIGPIPE, SIG_IGN);
    // If the context, certificate or key fails, the constructor returns with m_listener still -1,
    // so IsListening() is false and no thread runs.
    m_context = SSL_CTX_new(TLS_server_method());
    const QByteArray chain = (serverFolder + QStringLiteral("/gateway.crt")).toLocal8Bit();
    const QByteArray key = (serverFolder + QStringLiteral("/gateway.key")).toLocal8Bit();
    if (!m_context || SSL_CTX_use_certificate_chain_file(m_context, chain.constData()) != 1 ||
        SSL_CTX_use_PrivateKey_file(m_context, key.constData(), SSL_FILETYPE_PEM) != 1)
        return;

    m_listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // getsockname updates address with the port the system picked for the bind to port 0.
    socklen_t length = sizeof address;
    // With a queue of one entry that a connection of its own fills, the system drops every
    // later connection request unanswered, so a client's connect waits.
    const bool stallAccept = m_behaviour.stall == Stall::Accept;
    if (bind(m_listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        listen(m_listener, stallAccept ? 0 : 8) != 0 ||
        getsockname(m_listener, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
        close(m_listener);
        m_listener = -1;
        return;
    }
    m_port = ntohs(address.sin_port);
    // No serving thread starts in this mode. The filler connection occupies the backlog-0 queue,
    // so later connects hang.
    if (stallAccept) {
        m_queue_filler = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (connect(m_queue_filler, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
            close(m_listener);
            m_listener = -1;
        }
        return;
    }
    m_thread = std::thread([this] { Run(); });
}

TlsTestPeer::~TlsTestPeer()
{
    // The flag is set before joining, so a thread waiting in poll or in HoldUntilStopped returns
    // within 50 or 20 ms.
    m_stop.store(true);
    if (m_thread.joinable())
        m_thread.join();
    if (m_listener >= 0)
        close(m_listener);
    if (m_queue_filler >= 0)
        close(m_queue_filler);
    // SSL_CTX_free accepts a null pointer, which covers a failed SSL_CTX_new.
    SSL_CTX_free(m_context);
}

QByteArray TlsTestPeer::LastRequest() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_last_request;
}

void TlsTestPeer::Run()
{
    while (!m_stop.load()) {
        pollfd waiting{m_listener, POLLIN, 0};
        // The 50 ms timeout lets the loop check the stop flag even when no client ever connects.
        if (poll(&waiting, 1, 50) != 1)
            continue;
        // Serve runs on this same thread, so while one connection is being served or held, new
        // connections wait in the listen queue.
        const int fd = accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0)
            Serve(fd);
    }
}

void TlsTestPeer::HoldUntilStopped() const
{
    while (!m_stop.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

void TlsTestPeer::Serve(int fd)
{
    // The socket is accepted but no TLS handshake starts; it is closed only once the peer is
    // destroyed.
    if (m_behaviour.stall == Stall::Handshake) {
        HoldUntilStopped();
        close(fd);
        return;
    }
    SSL *tls = SSL_new(m_context);
    SSL_set_fd(tls, fd);
    if (SSL_accept(tls) == 1) {
        // Only connections that finished the handshake are counted.
        m_connections.fetch_add(1);
        QByteArray request;
        char chunk[4096];
        // Read until the frame's own size is in, or the client ends the connection.
        for (;;) {
            const int got = SSL_read(tls, chunk, sizeof chunk);
            if (got <= 0)
                break;
            request.append(chunk, got);
            if (request.size() >= 3) {
                const auto byte = [&request](int i) { return int(uchar(request[i])); };
                // The size is three bytes, lowest first. For 0x9f 0x01 0x00 the loop stops once
                // 415 bytes are in. A probe sends nothing, so SSL_read returns 0 or less and the
                // loop ends with an empty request.
                if (request.size() >= (byte(0) | byte(1) << 8 | byte(2) << 16))
                    break;
            }
        }
        // An empty request is neither recorded nor answered, so probes leave LastRequest
        // unchanged.
        if (!request.isEmpty()) {
            {
                std::lock_guard<std::mutex> guard(m_lock);
                m_last_request = request;
            }
            if (m_behaviour.stall == Stall::Answer)
                HoldUntilStopped();
            else if (!m_behaviour.answer.isEmpty())
                SSL_write(tls, m_behaviour.answer.constData(), int(m_behaviour.answer.size()));
        }
        // With closeNotify false, SSL_shutdown is skipped and the socket closes without a TLS
        // close message.
        if (m_behaviour.closeNotify)
            SSL_shutdown(tls);
    }
    SSL_free(tls);
    close(fd);
}
