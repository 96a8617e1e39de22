#pragma once

#include <QByteArray>
#include <QString>

#include <atomic>
#include <mutex>
#include <thread>

typedef struct ssl_ctx_st SSL_CTX;

// A TLS server on 127.0.0.1 (port chosen by the system) for the peers that the reference gateway
// does not play: it answers every connection with fixed bytes, and can end the connection
// without a TLS closing message. It reads one frame (as long as its size field says) or, from
// a probe, nothing. It can also stall a connection at a chosen point and hold it there until
// the peer is destroyed; connections that come meanwhile wait unaccepted in the listen queue.
class TlsTestPeer
{
public:
    enum class Stall {
        None,
        Accept,    // never accepts, and its listen queue is full: a TCP connect does not complete
        Handshake, // accepts the TCP connection, then neither reads nor writes
        Answer,    // completes the handshake and reads the frame, then neither answers nor closes
    };
    struct Behaviour {
        QByteArray answer;        // written after the frame; nothing when empty
        bool closeNotify = true;  // false: close the TCP connection without close_notify
        Stall stall = Stall::None;
    };

    // serverFolder: a make-certs server folder (gateway.crt, gateway.key).
    TlsTestPeer(const QString &serverFolder, Behaviour behaviour);
    ~TlsTestPeer();
    TlsTestPeer(const TlsTestPeer &) = delete;
    TlsTestPeer &operator=(const TlsTestPeer &) = delete;

    bool IsListening() const { return m_listener >= 0; }
    int Port() const { return m_port; }
    // The bytes of the last frame received (none from probes), and the number of connections
    // handshaken.
    QByteArray LastRequest() const;
    int Connections() const { return m_connections.load(); }

private:
    void Run();
    void Serve(int fd);
    void HoldUntilStopped() const;

    Behaviour m_behaviour;
    SSL_CTX *m_context = nullptr;
    int m_listener = -1;
    int m_queue_filler = -1; // the connection that keeps a stalling listen queue full
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_connections{0};
    mutable std::mutex m_lock;
    QByteArray m_last_request;
    std::thread m_thread;
};
