#include "kiv_communicator.h"

#include "clientsock.h"

#include <QCryptographicHash>
#include <QFile>

#include <cstdio>
#include <cstring>

namespace {

constexpr int kFileChunk = 8192;
// Fixed prefixes of the two values derived from the client identifier.
const QString kClientIdPrefix = QStringLiteral("KIVC");
const QString kClientKeyPrefix = QStringLiteral("KIVK");

} // namespace

KivCommunicator::KivCommunicator(const QString &host, int port, int retrySeconds,
                                 int onlinePauseMs, int deadlineMs)
    : m_host(host.toLatin1()), m_port(QByteArray::number(port)), m_retry_seconds(retrySeconds),
      m_online_pause_ms(onlinePauseMs), m_deadline_ms(deadlineMs)
{
    m_certificate_folder = DataFolder() + QStringLiteral("/certificates");
    // Every member is in place before the thread can touch one.
    start(QThread::InheritPriority);
}

KivCommunicator::~KivCommunicator()
{
    if (isRunning())
        Stop();
    const QueueLock lock(m_queue_lock);
    while (!m_buffers.empty())
        RemoveBuffer(m_buffers.begin()->first);
}

void KivCommunicator::run()
{
    while (!m_stop.load())
        Step();
    clientsock::ReleaseThreadState();
    m_thread_done.store(true, std::memory_order_release);
}

void KivCommunicator::Step()
{
    QueueLock lock(m_queue_lock);
    m_buffer_queued = false;
    for (auto it = m_buffers.begin(); it != m_buffers.end() && !m_stop.load();) {
        KivBuffer *buffer = it->second.get();
        if (buffer->GetState() == KivBuffer::Marked) {
            RemoveBuffer(it->first);
            it = m_buffers.begin();
            continue;
        }
        if (buffer->GetState() == KivBuffer::Queued) {
            Log(1, "COMMUNICATOR: Listener is processing an outgoing buffer");
            const int frameLength = buffer->FrameLength();
            const bool useClientCertificate = buffer->UseClientCertificate();
            // The requester does not touch a queued buffer's bytes, and only this thread erases
            // entries, so the buffer and the iterator outlive the unlocked exchange.
            lock.unlock();
            int received = 0;
            Exchange(buffer->FrameData(), frameLength, buffer->AckData(), received,
                     useClientCertificate);
            lock.lock();
            buffer->SetAckLength(received);
            if (received < 1) {
                Log(4, "COMMUNICATOR ERROR: Listener did not processed the buffer");
            } else if (buffer->GetState() == KivBuffer::Queued) {
                buffer->SetState(KivBuffer::Answered);
                Log(1, "COMMUNICATOR: Listener had processed an incoming buffer");
                m_requester_wake.notify_all();
            } else {
                Log(4, "COMMUNICATOR ERROR: Listener had processed but buffer is not valid");
            }
        }
        ++it;
    }
    lock.unlock();

    // A stop that came during an exchange ends the turn here: no probe and no pause after it.
    if (m_stop.load())
        return;
    std::chrono::milliseconds pause(m_online_pause_ms);
    if (!m_online.load()) {
        Probe();
        if (m_online.load())
            return;
        pause = std::chrono::seconds(m_retry_seconds);
    }
    lock.lock();
    m_link_wake.wait_for(lock, pause, [this] { return m_stop.load() || m_buffer_queued; });
}

bool KivCommunicator::IsOnline()
{
    if (m_online.load())
        return true;
    // Under the lock, so that a probe's announcement and its coming online are seen together.
    const QueueLock lock(m_queue_lock);
    if (m_online.load())
        return true;
    if (m_online_announced.exchange(false))
        AddStatusMessage(QStringLiteral("Kiv Client is offline"));
    return false;
}

bool KivCommunicator::WaitOnline(int milliseconds)
{
    QueueLock lock(m_queue_lock);
    m_requester_wake.wait_for(lock, std::chrono::milliseconds(milliseconds),
                              [this] { return m_online.load() || m_stop.load(); });
    return m_online.load() && !m_stop.load();
}

void KivCommunicator::SetOnline(bool online, bool announce)
{
    {
        // Changed under the lock, so that a waiter cannot test it just before and then miss
        // the wake-up. The announcement goes with it: whoever finds the link online finds the
        // message already there, and an online test never finds it announced but offline.
        const QueueLock lock(m_queue_lock);
        if (announce) {
            AddStatusMessage(QStringLiteral("Kiv Client is online"));
            m_online_announced.store(true);
        }
        m_online.store(online);
    }
    if (online)
        m_requester_wake.notify_all();
}

int KivCommunicator::NewSequence(char *text, quint64 &number)
{
    std::memset(text, 0, kSequenceTextSize);
    if (m_sequence == kMaxSequence) {
        Log(4, "COMMUNICATOR ERROR: Cannot Retrieve a new sequence, restarting");
        m_sequence = 0;
    }
    ++m_sequence;
    std::snprintf(text, kSequenceTextSize, "%llu", static_cast<unsigned long long>(m_sequence));
    number = m_sequence;
    return 0;
}

void KivCommunicator::Stop()
{
    {
        const QueueLock lock(m_queue_lock);
        m_stop.store(true);
    }
    m_link_wake.notify_all();
    m_requester_wake.notify_all();
    wait();
    // QThread::wait orders through a futex that ThreadSanitizer cannot see; this acquire pairs
    // with the thread's last store, so whatever it touched is visibly done before we go on.
    while (!m_thread_done.load(std::memory_order_acquire))
        QThread::yieldCurrentThread();
}

void KivCommunicator::SetClientId(const QString &clientId)
{
    m_client_id = clientId;
}

QByteArray KivCommunicator::FileMd5(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Md5);
    while (!file.atEnd()) {
        const QByteArray chunk = file.read(kFileChunk);
        if (chunk.isEmpty())
            return {};
        hash.addData(chunk);
    }
    return hash.result();
}

QString KivCommunicator::PrefixedClientId(int &code) const
{
    code = 0;
    if (m_client_id.size() != kClientIdLength) {
        Log(4, "COMMUNICATOR ERROR: Client PEM is not set");
        code = 1;
    }
    return kClientIdPrefix + m_client_id;
}

QString KivCommunicator::DerivedClientKey(int &code) const
{
    code = 0;
    if (m_client_id.size() != kClientIdLength) {
        Log(4, "COMMUNICATOR ERROR: Client PEM is not set");
        code = 2;
    }
    return Md5Hex(kClientKeyPrefix + kClientIdPrefix + m_client_id + m_client_id);
}
