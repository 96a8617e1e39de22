#include "kiv_download_sink.h"

#include <QFileInfo>

#include <openssl/evp.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <limits>
#include <vector>

namespace {

// Pieces come as the TLS records are decrypted, a few KiB each: they are gathered up to this
// much and written together, one system call where there would be dozens. Small enough to stay
// in the processor's cache until the system has copied it: a larger chunk makes that copy the
// slowest step of a download.
constexpr qsizetype kWriteChunk = qsizetype(128) << 10;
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

// A descriptor of the regular file at path, never through a link; -1 when there is none.
int openRegular(const QString &path, int flags, struct stat &status)
{
    const int fd = ::open(QFile::encodeName(path).constData(), flags | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return -1;
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

void KivDownloadSink::DigestDeleter::operator()(evp_md_ctx_st *context) const
{
    EVP_MD_CTX_free(context);
}

QString KivDownloadSink::PartialPath(const QString &finalPath)
{
    if (finalPath.isEmpty())
        return {};
    const QFileInfo info(finalPath);
    return info.path() + QStringLiteral("/.") + info.fileName() + QStringLiteral(".part");
}

KivDownloadSink::KivDownloadSink(const QString &finalPath, const KivExpectedFile &expected)
    : m_final_path(finalPath), m_partial_path(PartialPath(finalPath)), m_expected(expected)
{
}

KivDownloadSink::~KivDownloadSink()
{
    Abandon();
}

bool KivDownloadSink::StartDigest()
{
    m_digest.reset(EVP_MD_CTX_new());
    return m_digest && EVP_DigestInit_ex(m_digest.get(), EVP_sha256(), nullptr) == 1;
}

bool KivDownloadSink::Digest(const char *data, qint64 size)
{
    return EVP_DigestUpdate(m_digest.get(), data, static_cast<size_t>(size)) == 1;
}

qint64 KivDownloadSink::PrepareResume()
{
    if (!m_expected.Resumable() || m_partial_path.isEmpty() || m_started)
        return 0;
    struct stat status {};
    const int fd = openRegular(m_partial_path, O_RDONLY, status);
    if (fd < 0)
        return 0;
    bool read = status.st_size > 0 && status.st_size <= *m_expected.size && StartDigest();
    qint64 total = 0;
    std::vector<char> piece(static_cast<size_t>(kWriteChunk));
    while (read) {
        const ssize_t count = ::read(fd, piece.data(), piece.size());
        if (count <= 0) {
            read = count == 0;
            break;
        }
        read = Digest(piece.data(), count);
        total += count;
    }
    ::close(fd);
    // A part that cannot be read whole is of no use: the download starts afresh.
    if (!read || total != status.st_size)
        return 0;
    m_offset = total;
    m_part_resumable = true;
    return m_offset;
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
    if (m_state == State::InProgress && m_received == m_announced)
        Commit();
    return m_state;
}

void KivDownloadSink::Abandon()
{
    if (m_state == State::Succeeded)
        return;
    if (m_state == State::InProgress) {
        m_state = State::Failed;
        m_failure = Failure::EndedEarly;
        // What is held goes to the part first: the part stays only if it holds every byte
        // taken so far.
        if (m_part_resumable && m_partial.isOpen()) {
            m_part_resumable = Write(m_chunk.constData(), m_chunk.size()) && m_partial.flush();
            m_partial.close();
        }
        // An empty part is no part.
        m_part_kept = m_part_resumable && m_offset + m_received > 0;
    }
    m_chunk = QByteArray();
    if (m_partial.isOpen())
        m_partial.close();
    if (!m_part_kept && !m_partial_path.isEmpty())
        QFile::remove(m_partial_path);
}

void KivDownloadSink::Begin()
{
    if (!parseSizeField(m_size_field, m_announced)) {
        m_announced = -1;
        Fail(Failure::InvalidSizeField);
        return;
    }
    const bool resume = m_offset > 0 && m_announced == *m_expected.size - m_offset;
    if (!resume) {
        // A server that does not know offsets sends the whole file: the part is dropped.
        m_offset = 0;
        if (m_expected.size && m_announced != *m_expected.size) {
            Fail(Failure::SizeDiffers);
            return;
        }
        if (m_expected.max_size && m_announced > *m_expected.max_size) {
            Fail(Failure::TooLarge);
            return;
        }
        if (!StartDigest()) {
            Fail(Failure::CannotWrite);
            return;
        }
    }
    if (OpenPart(resume)) {
        m_part_resumable = m_expected.Resumable();
        m_chunk.reserve(kWriteChunk);
    }
}

bool KivDownloadSink::OpenPart(bool resume)
{
    if (m_partial_path.isEmpty()) {
        Fail(Failure::CannotOpen);
        return false;
    }
    // Unbuffered: every write reaches the system at once, so a full disk fails the write that
    // met it instead of a later flush. The pieces are gathered here instead (m_chunk).
    const QIODevice::OpenMode mode = QIODevice::WriteOnly | QIODevice::Unbuffered;
    if (resume) {
        // The part read into the digest, unchanged since, and never through a link.
        struct stat status {};
        const int fd = openRegular(m_partial_path, O_WRONLY | O_APPEND, status);
        if (fd >= 0 && status.st_size == m_offset
            && m_partial.open(fd, mode | QIODevice::Append, QFileDevice::AutoCloseHandle))
            return true;
        if (fd >= 0 && !m_partial.isOpen())
            ::close(fd);
        Fail(Failure::CannotOpen);
        return false;
    }
    // A partial file left by an earlier run goes; the new one is created afresh rather than
    // opened, so that whatever stands under that name (a link, for one) is never written
    // through.
    QFile::remove(m_partial_path);
    m_partial.setFileName(m_partial_path);
    if (!m_partial.open(mode | QIODevice::NewOnly)) {
        Fail(Failure::CannotOpen);
        return false;
    }
    return true;
}

void KivDownloadSink::Append(const char *data, qint64 size)
{
    if (size > m_announced - m_received) {
        Fail(Failure::TooManyBytes);
        return;
    }
    // Digested here, while the piece is still in the processor's cache.
    if (!Digest(data, size)) {
        Fail(Failure::CannotWrite);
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
    // Writes the file to disk while it is still coming, a step behind: each step's write-out is
    // started, and the one before it awaited, so that no more than a step or two is ever left
    // for the flush at the end, and a disk slower than the link holds the link back instead of
    // piling up behind it. The flush at the end reports every failure.
    if (m_written - m_written_back >= kWriteBackStep) {
        const int fd = m_partial.handle();
        ::sync_file_range(fd, m_offset + m_written_back, m_written - m_written_back,
                          SYNC_FILE_RANGE_WRITE);
        // (A length of 0 would mean "to the end of the file".)
        if (m_written_back > m_written_down)
            ::sync_file_range(fd, m_offset + m_written_down, m_written_back - m_written_down,
                              SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE
                                  | SYNC_FILE_RANGE_WAIT_AFTER);
        m_written_down = m_written_back;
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
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (m_partial.error() != QFileDevice::NoError
        || EVP_DigestFinal_ex(m_digest.get(), digest, &length) != 1) {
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
    m_sha256 = QByteArray(reinterpret_cast<const char *>(digest), static_cast<qsizetype>(length));
    m_state = State::Succeeded;
}

void KivDownloadSink::Fail(Failure failure)
{
    m_state = State::Failed;
    m_failure = failure;
    m_part_resumable = false;
    m_chunk = QByteArray();
    if (m_partial.isOpen())
        m_partial.close();
    if (!m_partial_path.isEmpty())
        QFile::remove(m_partial_path);
}
