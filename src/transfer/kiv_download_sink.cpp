#include "kiv_download_sink.h"

#include <QFileInfo>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <limits>

namespace {

// Pieces come as the TLS records are decrypted, a few KiB each: they are gathered up to this
// much and written together, one system call where there would be hundreds.
constexpr qsizetype kWriteChunk = qsizetype(1) << 20;
// How far the bytes written may run ahead of the disk before their write-back is started.
constexpr qint64 kWriteBackStep = qint64(4) << 20;

// Digits (at least one), then zero bytes to the field's end; the count within 32 bits signed.
bool parseSizeField(const QByteArray &field, qint64 &count)
{
    int digits = 0;
    count = 0;
    while (digits < field.size() && field[digits] >= '0' && field[digits] <= '9') {
        // Twelve digits stay far inside 64 bits: the range is checked once, at the end.
        count = count * 10 + (field[digits] - '0');
        ++digits;
    }
    if (digits == 0)
        return false;
    for (int i = digits; i < field.size(); ++i) {
        if (field[i] != '\0')
            return false;
    }
    return count <= std::numeric_limits<qint32>::max();
}

} // namespace

QString KivDownloadSink::PartialPath(const QString &finalPath)
{
    if (finalPath.isEmpty())
        return {};
    const QFileInfo info(finalPath);
    return info.path() + QStringLiteral("/.") + info.fileName() + QStringLiteral(".part");
}

KivDownloadSink::KivDownloadSink(const QString &finalPath)
    : m_final_path(finalPath), m_partial_path(PartialPath(finalPath))
{
}

KivDownloadSink::~KivDownloadSink()
{
    Abandon();
}

KivDownloadSink::State KivDownloadSink::Feed(const char *data, qint64 size)
{
    if (m_state != State::InProgress || size <= 0)
        return m_state;
    m_started = true;
    if (m_size_field.size() < kSizeFieldLength) {
        const qint64 take = qMin<qint64>(size, kSizeFieldLength - m_size_field.size());
        m_size_field.append(data, take);
        data += take;
        size -= take;
        if (m_size_field.size() < kSizeFieldLength)
            return m_state;
        Begin();
    }
    if (m_state == State::InProgress && size > 0)
        Append(data, size);
    if (m_state == State::InProgress && m_received == m_expected_size)
        Commit();
    return m_state;
}

void KivDownloadSink::Abandon()
{
    if (m_state == State::Succeeded)
        return;
    if (m_state == State::InProgress)
        Fail(Failure::EndedEarly);
    else if (!m_partial_path.isEmpty())
        QFile::remove(m_partial_path);
}

void KivDownloadSink::Begin()
{
    if (!parseSizeField(m_size_field, m_expected_size)) {
        m_expected_size = -1;
        Fail(Failure::InvalidSizeField);
        return;
    }
    // A partial file left by a killed run goes; the new one is created afresh rather than
    // opened, so that whatever stands under that name (a link, for one) is never written
    // through.
    if (!m_partial_path.isEmpty())
        QFile::remove(m_partial_path);
    m_partial.setFileName(m_partial_path);
    // Unbuffered: every write reaches the system at once, so a full disk fails the write that
    // met it instead of a later flush. The pieces are gathered here instead (m_chunk).
    if (m_partial_path.isEmpty()
        || !m_partial.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered)) {
        Fail(Failure::CannotOpen);
        return;
    }
    m_chunk.reserve(kWriteChunk);
}

void KivDownloadSink::Append(const char *data, qint64 size)
{
    if (size > m_expected_size - m_received) {
        Fail(Failure::TooManyBytes);
        return;
    }
    m_received += size;
    if (m_chunk.size() + size > kWriteChunk) {
        if (!Write(m_chunk.constData(), m_chunk.size()))
            return;
        m_chunk.resize(0);
    }
    // A piece as large as the chunk goes as it is: what is held never exceeds the chunk.
    if (size >= kWriteChunk)
        Write(data, size);
    else
        m_chunk.append(data, size);
}

bool KivDownloadSink::Write(const char *data, qint64 size)
{
    if (m_partial.write(data, size) != size) {
        Fail(Failure::CannotWrite);
        return false;
    }
    m_written += size;
    // Starts writing the file to disk while it is still coming, so that the flush at the end
    // finds little left to do. Only a start: the flush at the end reports every failure.
    if (m_written - m_written_back >= kWriteBackStep) {
        ::sync_file_range(m_partial.handle(), m_written_back, m_written - m_written_back,
                          SYNC_FILE_RANGE_WRITE);
        m_written_back = m_written;
    }
    return true;
}

void KivDownloadSink::Commit()
{
    if (!Write(m_chunk.constData(), m_chunk.size()))
        return;
    m_chunk = QByteArray();
    if (!m_partial.flush() || ::fsync(m_partial.handle()) != 0) {
        Fail(Failure::CannotWrite);
        return;
    }
    m_partial.close();
    if (m_partial.error() != QFileDevice::NoError) {
        Fail(Failure::CannotWrite);
        return;
    }
    // Replaces an old file in one step: the destination is old or new, never missing or half.
    // The folder is not synced after it: a crash can at worst undo the rename, and then the
    // download is simply done again.
    if (std::rename(QFile::encodeName(m_partial_path).constData(),
                    QFile::encodeName(m_final_path).constData())
        != 0) {
        Fail(Failure::CannotWrite);
        return;
    }
    m_state = State::Succeeded;
}

void KivDownloadSink::Fail(Failure failure)
{
    m_state = State::Failed;
    m_failure = failure;
    m_chunk = QByteArray();
    if (m_partial.isOpen())
        m_partial.close();
    if (!m_partial_path.isEmpty())
        QFile::remove(m_partial_path);
}
