#pragma once

#include "kiv_buffer.h"
#include "kiv_gateway_service.h"

#include <QByteArray>
#include <QString>
#include <QThread>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>

// The gateway link. Its own thread, started by the constructor, keeps probing the gateway while
// it is unreachable and sends the requests that the main thread files in the queue, one TLS
// connection per request, storing each answer in the request's buffer.
//
// Threads: the main thread constructs, tests, requests, stops and destroys the link; the link's
// thread runs run(). They share the queue, guarded by the queue lock, and the atomic online,
// online-announced and stop flags. Sequence numbers and the client identifier belong to the main
// thread.
//
// Every probe and exchange ends within one connection deadline, however the gateway stalls, so
// Stop returns within that deadline. Waiting sides wake as soon as what they wait for happens:
// the link's thread when a buffer is queued or Stop is called, a pull when its answer is stored,
// WaitOnline when the link comes online; the intervals below are upper bounds. Every wait is on
// the queue lock, the one lock of the link.
//
// Queue operations return 0, or on failure the full code of the link's gateway error record.
class KivCommunicator : public KivGatewayService, public QThread
{
public:
    static constexpr int kDefaultRetrySeconds = 30;
    static constexpr int kDefaultOnlinePauseMs = 2000;
    // The file-transfer client's bound too: far above a gateway's answer time on any working
    // network, and short enough that a run against a stalled gateway ends in minutes.
    static constexpr int kDefaultDeadlineMs = 30000;
    static constexpr quint64 kMaxSequence = 9999999;
    static constexpr int kSequenceTextSize = 20;
    static constexpr int kClientIdLength = 32;
    // Host and port joined as "host:port" may not exceed this.
    static constexpr int kAddressCapacity = 39;

    // Talks to the gateway at host (an IPv4 address) and port, as the deployment settings give
    // them, with the certificates of the data folder, and starts the thread. The thread pauses
    // retrySeconds after a failed probe and onlinePauseMs between turns while online; each probe
    // and exchange, from the connect to the last byte read, has deadlineMs.
    KivCommunicator(const QString &host, int port, int retrySeconds = kDefaultRetrySeconds,
                    int onlinePauseMs = kDefaultOnlinePauseMs, int deadlineMs = kDefaultDeadlineMs);
    // Stops the thread if it still runs, then deletes every buffer left in the queue.
    ~KivCommunicator() override;

    // Queue (main thread).
    // Files a copy of the frame (0 to KivBuffer::kCapacity bytes) under the sequence number.
    int PushFrame(const char *frame, int length, quint64 sequence, bool useClientCertificate);
    // Looks for the answer of the sequence number at once and after each of up to tries waits
    // of at most seconds, a wait ending when the answer is stored, and copies it into answer
    // (KivBuffer::kCapacity bytes). The buffer is then marked for removal, answered or not: a
    // pull that runs out of tries, or is ended by Stop, returns 0 with an answer length of 0. An
    // unknown sequence number fails at once.
    int PullAck(char *answer, int &answerLength, quint64 sequence, int tries, int seconds);
    // Hands the buffer to the link's thread for deletion.
    int MarkForRemoval(quint64 sequence);
    // Logs the remaining tries, waits up to seconds for the answer of the sequence number (or
    // for Stop) and counts one try off.
    void KeepTrying(int &tries, int seconds, quint64 sequence);

    // Whether the last probe or exchange reached the gateway. Going offline after the link was
    // announced online adds the status message "Kiv Client is offline", once.
    bool IsOnline();
    // Waits up to milliseconds for the link to be online and returns as soon as it is: whether
    // it is online. Returns false at once after Stop. Adds no status message.
    bool WaitOnline(int milliseconds);
    // The next sequence number, 1 to kMaxSequence and round again, also as decimal text in
    // kSequenceTextSize zero-filled bytes. Returns 0.
    int NewSequence(char *text, quint64 &number);
    // Ends the thread after the probe or exchange in progress (at once when it pauses), ends a
    // waiting pull, and waits for the thread.
    void Stop();

    void SetClientId(const QString &clientId);
    // The 16 raw bytes of the MD5 of the file's content, or empty when it cannot be read.
    static QByteArray FileMd5(const QString &path);
    // Values derived from the client identifier. When it is not kClientIdLength characters, each
    // logs so and sets code (1 for the prefixed identifier, 2 for the key), and derives all the
    // same; otherwise code is 0.
    QString PrefixedClientId(int &code) const;
    // 32 lowercase hex digits.
    QString DerivedClientKey(int &code) const;

    // Connections (the link's thread). Both return 0 and set the online flag from the outcome.
    // One request and its answer, read until the gateway ends the connection; answerLength is 0
    // when any step failed. With useClientCertificate the connection offers the client
    // certificate, otherwise the probe certificate.
    int Exchange(const char *request, int requestLength, char *answer, int &answerLength,
                 bool useClientCertificate);
    // Connects, verifies the gateway and closes without sending.
    int Probe();

protected:
    void run() override;
    // One turn: removes marked buffers, exchanges queued ones, then pauses or probes.
    void Step();
    // Deletes the buffer of the sequence number; the queue lock must be held.
    int RemoveBuffer(quint64 sequence);

private:
    struct Connection;
    // The requester's hold of the queue lock, which logs its taking and its release.
    class LoggedQueueLock;
    using QueueLock = std::unique_lock<std::mutex>;

    // The steps that the exchange and the probe share, up to the host check; failures are logged
    // with suffix appended to their lines. Sets the deadline of the steps that follow.
    bool Connect(Connection &connection, const char *certificateName, const char *passPhraseName,
                 const char *suffix, std::chrono::steady_clock::time_point &deadline);
    // Stores the outcome of a probe or exchange; coming online wakes WaitOnline. A probe that
    // found the gateway announces it with the "online" status message.
    void SetOnline(bool online, bool announce = false);
    // Whether a pull of the sequence number has something new to look at: its answer, or no
    // buffer at all. The queue lock must be held.
    bool AnswerReady(quint64 sequence) const;
    // The certificate folder followed by name.
    QString CertificatePath(const char *name) const;
    int FailureResult() const { return ErrorFullCode(); }

    std::atomic<bool> m_online_announced{false};
    std::map<quint64, std::unique_ptr<KivBuffer>> m_buffers;
    quint64 m_sequence = 0;
    QByteArray m_host;
    QByteArray m_port;
    QString m_client_id;
    // The data folder's "certificates" folder, found once by the constructor: the link's thread
    // then never reads the settings location, which Qt guards with locks of its own.
    QString m_certificate_folder;
    std::atomic<bool> m_online{false};
    int m_retry_seconds;
    int m_online_pause_ms;
    int m_deadline_ms;
    std::mutex m_queue_lock;
    // Both wait on the queue lock: the link's thread in its pause, for a push or Stop; the
    // requester in a pull or WaitOnline, for an answer, the link coming online, or Stop.
    std::condition_variable m_link_wake;
    std::condition_variable m_requester_wake;
    // A buffer was queued since the thread's last walk over the queue (queue lock).
    bool m_buffer_queued = false;
    std::atomic<bool> m_stop{false};
    // Set by the thread as its very last step.
    std::atomic<bool> m_thread_done{false};
};
