#pragma once

#include <QByteArray>
#include <QString>

#include <thread>

// A TLS peer on 127.0.0.1 that ends a transfer the way some servers do: it reads frame 161 and
// readCount more bytes, then sends close_notify but keeps the TCP connection open until the
// client closes it (or 10 s pass). Built on OpenSSL directly, since Qt always closes TCP too.
class CloseNotifyPeer
{
public:
    CloseNotifyPeer(const QString &certificate, const QString &key, int readCount);
    ~CloseNotifyPeer();
    CloseNotifyPeer(const CloseNotifyPeer &) = delete;
    CloseNotifyPeer &operator=(const CloseNotifyPeer &) = delete;

    // Listens on a free port of 127.0.0.1; 0 when it cannot.
    quint16 Start();
    void Join();

    // What came after the frame.
    const QByteArray &Received() const { return m_received; }
    // Whether the client closed TCP after the close_notify.
    bool ClientClosed() const { return m_client_closed; }

private:
    void Run();

    QString m_certificate;
    QString m_key;
    int m_read_count;
    int m_listener = -1;
    std::thread m_thread;
    QByteArray m_received;
    bool m_client_closed = false;
};
