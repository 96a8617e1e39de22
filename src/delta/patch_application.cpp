/*
 * Applies a zstd patch file to a base and keeps the result only if it has the expected length and
 * SHA-256. ApplyPatch maps the base with MappedFile, opens the frame with a Descriptor and creates
 * the partial output through PartialResult. It then reads the frame in pieces into a PatchDecoder,
 * whose sink appends each decoded piece to the partial file and its digest. After Finish, Commit
 * checks length and digest, syncs and renames. On every return before a successful commit,
 * PartialResult's destructor removes the partial file.
 */
#include "patch_application.h"

#include "delta_codes.h"
#include "descriptor_io.h"
#include "temporary_names.h"

#include <QFile>

#include <openssl/evp.h>
#include <zstd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A file descriptor closed when it goes.
class Descriptor
{
public:
    explicit Descriptor(int fd = -1) : m_fd(fd) {}
    ~Descriptor() { Close(); }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    int Get() const { return m_fd; }
    bool IsOpen() const { return m_fd >= 0; }
    void Reset(int fd)
    {
        Close();
        m_fd = fd;
    }
    bool Close()
    {
        const int fd = m_fd;
        m_fd = -1;
        // Returns true when nothing was open or when close succeeded. The descriptor is forgotten
        // first, so a failed close is never retried and the destructor cannot close it twice.
        return fd < 0 || ::close(fd) == 0;
    }

private:
    int m_fd;
};

int OpenForReading(const QString &path)
{
    // O_CLOEXEC keeps the descriptor from passing to programs started through exec.
    return ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
}

// A regular file mapped for reading, whole; an empty file maps to nothing.
class MappedFile
{
public:
    ~MappedFile()
    {
        if (m_data)
            ::munmap(m_data, m_size);
    }
    bool Map(const QString &path)
    {
        const Descriptor file(OpenForReading(path));
        struct stat status {};
        // Anything but a regular file, such as a folder or a device, is refused even when it
        // opens.
        if (!file.IsOpen() || ::fstat(file.Get(), &status) != 0 || !S_ISREG(status.st_mode))
            return false;
        m_size = static_cast<size_t>(status.st_size);
        // mmap refuses a zero length, so an empty base keeps null data and size 0, which the
        // decoder takes as no base.
        if (m_size == 0)
            return true;
        // The mapping stays valid after the descriptor closes at the end of Map.
        void *data = ::mmap(nullptr, m_size, PROT_READ, MAP_PRIVATE, file.Get(), 0);
        if (data == MAP_FAILED)
            return false;
        m_data = data;
        return true;
    }
    const void *Data() const { return m_data; }
    size_t Size() const { return m_size; }

private:
    void *m_data = nullptr;
    size_t m_size = 0;
};

struct DigestContextFree {
    void operator()(EVP_MD_CTX *context) const { EVP_MD_CTX_free(context); }
};

// The result under its partial name: written as it comes, with its SHA-256 on the way; removed
// unless committed.
class PartialResult
{
public:
    explicit PartialResult(const QString &resultPath)
        : m_result(QFile::encodeName(resultPath)),
          m_partial(QFile::encodeName(
              TemporaryNames::InFolderOf(resultPath, &TemporaryNames::Partial)))
    {
    }
    ~PartialResult()
    {
        // The descriptor is closed before the unlink. A committed file has already been renamed
        // away from the partial name, so it is left alone.
        if (m_created && !m_committed) {
            m_file.Close();
            ::unlink(m_partial.constData());
        }
    }

    int Create()
    {
        // A partial file left by a killed run goes; the new one is created afresh, so that
        // whatever stands under that name (a link, for one) is never written through.
        ::unlink(m_partial.constData());
        // The digest is set up before the file exists, so a digest failure leaves no file behind.
        m_digest.reset(EVP_MD_CTX_new());
        if (!m_digest || EVP_DigestInit_ex(m_digest.get(), EVP_sha256(), nullptr) != 1)
            return DeltaCode::kDigestFailed;
        const int fd = ::open(m_partial.constData(),
                              O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0)
            return DeltaCode::kResultNotWritten;
        m_file.Reset(fd);
        m_created = true;
        return 0;
    }

    bool Append(const char *data, size_t size)
    {
        // Bytes reach the digest only once they are on the file, so the digest covers exactly what
        // was written.
        return DescriptorIo::WriteAll(m_file.Get(), data, size) &&
               EVP_DigestUpdate(m_digest.get(), data, size) == 1;
    }

    int Commit(const PatchTarget &target, std::int64_t produced)
    {
        // A target of 1000 bytes with 990 produced gives kResultTooShort.
        if (produced != target.size)
            return produced < target.size ? DeltaCode::kResultTooShort
                                          : DeltaCode::kResultTooLong;
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        if (EVP_DigestFinal_ex(m_digest.get(), digest, &length) != 1)
            return DeltaCode::kDigestFailed;
        // A target digest of any other length, an empty one included, never matches.
        if (QByteArray(reinterpret_cast<const char *>(digest), static_cast<int>(length)) !=
            target.sha256)
            return DeltaCode::kResultDigest;
        // On disk before it takes its name, so that a name in the temporary folder always
        // stands for a whole file.
        if (::fsync(m_file.Get()) != 0 || !m_file.Close() ||
            std::rename(m_partial.constData(), m_result.constData()) != 0)
            return DeltaCode::kResultNotWritten;
        m_committed = true;
        return 0;
    }

private:
    QByteArray m_result;
    QByteArray m_partial;
    Descriptor m_file;
    std::unique_ptr<EVP_MD_CTX, DigestContextFree> m_digest;
    bool m_created = false;
    bool m_committed = false;
};

} // namespace

int ApplyPatch(const QString &framePath, const QString &basePath, const QString &resultPath,
               const PatchTarget &target, int maxWindowLog)
{
    MappedFile base;
    // An empty basePath means no base: base stays empty and the decoder gets null and 0.
    if (!basePath.isEmpty() && !base.Map(basePath))
        return DeltaCode::kBaseUnreadable;
    const Descriptor frame(OpenForReading(framePath));
    if (!frame.IsOpen())
        return DeltaCode::kFrameUnreadable;
    PartialResult result(resultPath);
    if (const int code = result.Create())
        return code;

    // target.size is the decoder's limit, so a piece that would pass it is refused before it
    // reaches the file. The decoder is declared after result, so it is destroyed first, while the
    // sink's reference to result still holds.
    PatchDecoder decoder(base.Data(), base.Size(), maxWindowLog, target.size,
                         [&result](const char *data, size_t size) {
                             return result.Append(data, size);
                         });
    // Pieces have zstd's suggested input size.
    std::vector<char> piece(ZSTD_DStreamInSize());
    for (;;) {
        const ssize_t count = ::read(frame.Get(), piece.data(), piece.size());
        // A read interrupted by a signal is simply repeated.
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            return DeltaCode::kFrameUnreadable;
        // End of file stops the loop; Finish then tells whether the frame was whole.
        if (count == 0)
            break;
        if (const int code = decoder.Feed(piece.data(), static_cast<size_t>(count)))
            return code;
    }
    if (const int code = decoder.Finish())
        return code;
    return result.Commit(target, decoder.Produced());
}
