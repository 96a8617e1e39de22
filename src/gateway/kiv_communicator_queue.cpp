/*
 * Keeps outgoing frames, keyed by sequence number, between the thread that queues them and waits
 * for their acknowledgements and the link that answers them. PushFrame stores a frame as Queued
 * and wakes the link through m_link_wake. Once a buffer is Answered, PullAck copies the
 * acknowledgement and sets it Taken, then Marked for removal; RemoveBuffer finally erases it.
 * PullAck waits on m_requester_wake, and its predicate ends the wait early when the answer
 * arrives, the buffer is gone or m_stop is set.
 */
#include "kiv_communicator.h"

namespace {

QString withSequence(const char *text, quint64 sequence)
{
    return QLatin1String(text) + QString::number(sequence);
}

} // namespace

// Holds m_queue_lock for one scope. It logs once the lock member has been built from the mutex,
// and again after the destructor unlocks it, so the second line is written outside the lock.
class KivCommunicator::LoggedQueueLock
{
public:
    explicit LoggedQueueLock(std::mutex &lock) : m_lock(lock)
    {
        Log(1, "COMMUNICATOR: Mutex enabled");
    }
    ~LoggedQueueLock()
    {
        m_lock.unlock();
        Log(1, "COMMUNICATOR: Mutex disabled");
    }
    LoggedQueueLock(const LoggedQueueLock &) = delete;
    LoggedQueueLock &operator=(const LoggedQueueLock &) = delete;

private:
    QueueLock m_lock;
};

int KivCommunicator::PushFrame(const char *frame, int length, quint64 sequence,
                               bool useClientCertificate)
{
    // The refusal is decided under the lock but logged after the lock is released, so no refusal
    // is logged while the queue is held. Only the success path wakes the link.
    enum class Refusal { None, Size, Full, Duplicate };
    Refusal refusal = Refusal::None;
    {
        const LoggedQueueLock lock(m_queue_lock);
        // A negative length, or one above KivBuffer::kCapacity, is refused before any buffer is
        // allocated.
        if (length < 0 || length > KivBuffer::kCapacity) {
            refusal = Refusal::Size;
        } else if (m_buffers.size() >= kMaxSequence) {
            refusal = Refusal::Full;
        } else {
            auto buffer = std::make_unique<KivBuffer>();
            buffer->SetFrameLength(length);
            buffer->SetFrame(frame);
            buffer->SetState(KivBuffer::Queued);
            buffer->SetUseClientCertificate(useClientCertificate);
            // An existing buffer under the same sequence is kept and the new one is not stored;
            // that case becomes the Duplicate refusal.
            const bool inserted = m_buffers.emplace(sequence, std::move(buffer)).second;
            Log(1, withSequence("COMMUNICATOR: PUSH FRAME:  Outgoing Buffer Inserted :", sequence));
            if (inserted)
                m_buffer_queued = true;
            else
                refusal = Refusal::Duplicate;
        }
    }
    switch (refusal) {
    case Refusal::None:
        m_link_wake.notify_all();
        return 0;
    case Refusal::Size:
        Log(4, "COMMUNICATOR ERROR: A buffer size cannot be more than specified in the open ssl "
               "client");
        break;
    case Refusal::Full:
        Log(4, "COMMUNICATOR ERROR: The buffer queue cannot be more than the maximum sequence "
               "number");
        break;
    case Refusal::Duplicate:
        Log(4, "COMMUNICATOR ERROR: Buffer could not be inserted in the queue");
        break;
    }
    return FailureResult();
}

// answerLength ends nonzero once the acknowledgement has been copied, and 0 when tries ran out or
// m_stop was set. Either way the buffer is then marked for removal, and that step's result is
// returned. A sequence not in the queue fails at once.
int KivCommunicator::PullAck(char *answer, int &answerLength, quint64 sequence, int tries,
                             int seconds)
{
    answerLength = 0;
    for (;;) {
        {
            const LoggedQueueLock lock(m_queue_lock);
            const auto it = m_buffers.find(sequence);
            if (it == m_buffers.end()) {
                Log(4, "COMMUNICATOR ERROR: Buffer queue is empty, no buffers available");
                return FailureResult();
            }
            KivBuffer &buffer = *it->second;
            answerLength = buffer.AckLength();
            if (buffer.GetState() == KivBuffer::Answered) {
                buffer.GetAck(answer);
                buffer.SetState(KivBuffer::Taken);
                Log(1, withSequence("COMMUNICATOR: PULL ACK: Incoming Buffer Retrieved : ", sequence));
            }
        }
        // A wait that the answer cut short is followed by one more look, also after the last.
        if (answerLength != 0 || tries <= 0 || m_stop.load())
            break;
        // With tries 3 and seconds 2 the order is: look, wait, look, wait, look, wait, look. That
        // makes four looks and at most three 2-second waits.
        KeepTrying(tries, seconds, sequence);
    }
    return MarkForRemoval(sequence);
}

// Sets Marked under the lock and logs only after the lock is released.
int KivCommunicator::MarkForRemoval(quint64 sequence)
{
    bool found = false;
    {
        const QueueLock lock(m_queue_lock);
        const auto it = m_buffers.find(sequence);
        found = it != m_buffers.end();
        if (found)
            it->second->SetState(KivBuffer::Marked);
    }
    if (!found) {
        Log(4, "COMMUNICATOR ERROR: Buffer queue is empty, no buffers mark for removed");
        return FailureResult();
    }
    Log(1, withSequence("COMMUNICATOR: Internal reference of Buffer mark for remove :", sequence));
    return 0;
}

// Erasing destroys the buffer, which m_buffers owns through its unique_ptr. An unknown sequence is
// reported as a failure, not ignored.
int KivCommunicator::RemoveBuffer(quint64 sequence)
{
    const auto it = m_buffers.find(sequence);
    if (it == m_buffers.end()) {
        Log(4, "COMMUNICATOR ERROR: Buffer queue is empty, no buffers removed");
        return FailureResult();
    }
    m_buffers.erase(it);
    Log(1, withSequence("COMMUNICATOR: Internal reference of Buffer deleted : ", sequence));
    return 0;
}

// Serves as KeepTrying's wait predicate with m_queue_lock held. A buffer that is gone also counts
// as ready, so the wait ends and the next look reports it missing.
bool KivCommunicator::AnswerReady(quint64 sequence) const
{
    const auto it = m_buffers.find(sequence);
    return it == m_buffers.end() || it->second->GetState() == KivBuffer::Answered;
}

// tries is decremented after each wait, whether the wait timed out or was woken.
void KivCommunicator::KeepTrying(int &tries, int seconds, quint64 sequence)
{
    Log(1, QStringLiteral("COMMUNICATOR: KEEP TRYING: Trying %1 times each %2 seconds")
               .arg(tries)
               .arg(seconds));
    {
        QueueLock lock(m_queue_lock);
        m_requester_wake.wait_for(lock, std::chrono::seconds(seconds), [this, sequence] {
            return m_stop.load() || AnswerReady(sequence);
        });
    }
    --tries;
}
