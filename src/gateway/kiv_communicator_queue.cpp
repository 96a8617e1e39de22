#include "kiv_communicator.h"

namespace {

QString withSequence(const char *text, quint64 sequence)
{
    return QLatin1String(text) + QString::number(sequence);
}

} // namespace

void KivCommunicator::LockQueue(bool logged)
{
    // Test and set in one step.
    while (m_queue_locked.exchange(true, std::memory_order_acquire))
        msleep(kQueueLockWaitMs);
    if (logged)
        Log(1, "COMMUNICATOR: Mutex enabled");
}

void KivCommunicator::UnlockQueue(bool logged)
{
    m_queue_locked.store(false, std::memory_order_release);
    if (logged)
        Log(1, "COMMUNICATOR: Mutex disabled");
}

int KivCommunicator::PushFrame(const char *frame, int length, quint64 sequence,
                               bool useClientCertificate)
{
    LockQueue(true);
    if (length > KivBuffer::kCapacity) {
        UnlockQueue(true);
        Log(4, "COMMUNICATOR ERROR: A buffer size cannot be more than specified in the open ssl "
               "client");
        return FailureResult();
    }
    if (m_buffers.size() >= kMaxSequence) {
        UnlockQueue(true);
        Log(4, "COMMUNICATOR ERROR: The buffer queue cannot be more than the maximum sequence "
               "number");
        return FailureResult();
    }
    auto buffer = std::make_unique<KivBuffer>();
    buffer->SetFrameLength(length);
    buffer->SetFrame(frame);
    buffer->SetState(KivBuffer::Queued);
    buffer->SetUseClientCertificate(useClientCertificate);
    const bool inserted = m_buffers.emplace(sequence, std::move(buffer)).second;
    Log(1, withSequence("COMMUNICATOR: PUSH FRAME:  Outgoing Buffer Inserted :", sequence));
    if (!inserted) {
        UnlockQueue(true);
        Log(4, "COMMUNICATOR ERROR: Buffer could not be inserted in the queue");
        return FailureResult();
    }
    UnlockQueue(true);
    return 0;
}

int KivCommunicator::PullAck(char *answer, int &answerLength, quint64 sequence, int tries,
                             int seconds)
{
    answerLength = 0;
    do {
        LockQueue(true);
        const auto it = m_buffers.find(sequence);
        if (it == m_buffers.end()) {
            Log(4, "COMMUNICATOR ERROR: Buffer queue is empty, no buffers available");
            UnlockQueue(true);
            return FailureResult();
        }
        KivBuffer &buffer = *it->second;
        answerLength = buffer.AckLength();
        if (buffer.GetState() == KivBuffer::Answered) {
            buffer.GetAck(answer);
            buffer.SetState(KivBuffer::Taken);
            Log(1, withSequence("COMMUNICATOR: PULL ACK: Incoming Buffer Retrieved : ", sequence));
        }
        UnlockQueue(true);
        if (answerLength == 0)
            KeepTrying(tries, seconds);
    } while (answerLength == 0 && tries > 0 && !m_stop.load());
    return MarkForRemoval(sequence);
}

int KivCommunicator::MarkForRemoval(quint64 sequence)
{
    LockQueue(false);
    const auto it = m_buffers.find(sequence);
    if (it == m_buffers.end()) {
        UnlockQueue(false);
        Log(4, "COMMUNICATOR ERROR: Buffer queue is empty, no buffers mark for removed");
        return FailureResult();
    }
    it->second->SetState(KivBuffer::Marked);
    UnlockQueue(false);
    Log(1, withSequence("COMMUNICATOR: Internal reference of Buffer mark for remove :", sequence));
    return 0;
}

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

void KivCommunicator::KeepTrying(int &tries, int seconds)
{
    Log(1, QStringLiteral("COMMUNICATOR: KEEP TRYING: Trying %1 times each %2 seconds")
               .arg(tries)
               .arg(seconds));
    sleep(static_cast<unsigned long>(seconds));
    --tries;
}
