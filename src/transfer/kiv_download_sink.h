#pragma once

#include "kiv_expected_file.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <memory>

struct evp_md_ctx_st;

// The receiving end of one download: takes the server's bytes in pieces of any split, the
// 12-byte size field first, and writes the file's bytes to a partial file beside the
// destination as they come (gathered to 128 KiB a write), computing their SHA-256 on the way, so
// that memory does not grow with the file and no second pass is needed. Only when every
// announced byte is in, written and flushed to disk is the partial file renamed over the
// destination; until then an old file under the destination's name stays as it was.
//
// When the expected file is resumable (its size and digest are known), a download that ends
// early keeps what it wrote under the partial name, and a later sink of the same destination
// goes on from there (PrepareResume): the server is asked for the rest, and the digest covers
// the kept bytes too. Whether the kept bytes were right shows only in the final digest, which
// the caller compares. Every other failure, and every early end of a download that is not
// resumable, removes the partial file; the destination is never touched.
//
// Size field: ASCII decimal digits (at least one), then zero bytes up to the twelfth byte; the
// count lies within 32 bits signed. Anything else fails the download. With an expected size,
// the count must be that size, or, when resuming, what is left of it; a server that sends the
// whole file although the rest was asked for is taken from the start. With a largest size, the
// count may not exceed it.
//
// No logging and no error record: the outcome and its cause are for the caller to report.
class KivDownloadSink
{
public:
    static constexpr int kSizeFieldLength = 12;

    enum class State {
        InProgress, // more bytes are needed
        Succeeded,  // the destination holds every announced byte
        Failed,     // see GetFailure
    };
    enum class Failure {
        None,
        InvalidSizeField, // not digits followed by zero bytes, or beyond 32 bits signed
        SizeDiffers,      // a count other than the expected size (or what is left of it)
        TooLarge,         // a count above the expected file's largest size
        TooManyBytes,     // a byte past the announced size
        CannotOpen,       // the partial file could not be created or opened
        CannotWrite,      // a write, the digest, the flush to disk, the close or the rename failed
        EndedEarly,       // the stream ended before every announced byte (Abandon)
    };

    // The partial file of a download to finalPath: ".NAME.part" in the same folder, a name that
    // no destination of an update takes. Empty for an empty finalPath.
    static QString PartialPath(const QString &finalPath);

    explicit KivDownloadSink(const QString &finalPath, const KivExpectedFile &expected = {});
    // Abandons a download that has not succeeded.
    ~KivDownloadSink();
    KivDownloadSink(const KivDownloadSink &) = delete;
    KivDownloadSink &operator=(const KivDownloadSink &) = delete;

    // Before the first Feed: when the expected file is resumable and a regular partial file no
    // longer than it is there, reads it once into the digest and returns its length, the offset
    // to ask the server for. 0 when the download starts from the beginning.
    qint64 PrepareResume();

    // Takes the next size bytes of the stream. Once the state is no longer InProgress, nothing
    // more is taken and the state stays.
    State Feed(const char *data, qint64 size);
    // The stream has ended: a download still in progress fails (EndedEarly). A resumable one
    // keeps the bytes it has under the partial name; in any other case but success the partial
    // file is removed, also one left by an earlier run.
    void Abandon();

    State GetState() const { return m_state; }
    Failure GetFailure() const { return m_failure; }
    // Whether any byte has come, size field included.
    bool Started() const { return m_started; }
    // The announced count once the size field is in, else -1.
    qint64 ExpectedSize() const { return m_announced; }
    // File bytes taken from this stream so far, the size field not counted.
    qint64 Received() const { return m_received; }
    // The bytes a kept part held and this stream goes on from (0 once the server sent the
    // whole file).
    qint64 ResumedFrom() const { return m_offset; }
    // Whether the partial file stays for a later download (after Abandon).
    bool KeptPart() const { return m_part_kept; }
    // The SHA-256 of the destination's bytes once Succeeded, else empty.
    const QByteArray &Sha256() const { return m_sha256; }

private:
    struct DigestDeleter {
        void operator()(evp_md_ctx_st *context) const;
    };

    // Parses the complete size field and opens the partial file.
    void Begin();
    // Opens the kept part to append to, or creates a new partial file; false when that failed
    // the download.
    bool OpenPart(bool resume);
    void Append(const char *data, qint64 size);
    // Writes to the partial file; false when that failed the download.
    bool Write(const char *data, qint64 size);
    // Flushes the partial file to disk, closes it and renames it over the destination.
    void Commit();
    void Fail(Failure failure);
    bool StartDigest();
    bool Digest(const char *data, qint64 size);

    QString m_final_path;
    QString m_partial_path;
    KivExpectedFile m_expected;
    QFile m_partial;
    std::unique_ptr<evp_md_ctx_st, DigestDeleter> m_digest;
    QByteArray m_size_field;
    // Received bytes not yet written, up to a fixed bound.
    QByteArray m_chunk;
    State m_state = State::InProgress;
    Failure m_failure = Failure::None;
    bool m_started = false;
    qint64 m_announced = -1;
    qint64 m_received = 0;
    qint64 m_offset = 0;
    // The partial file on disk is a prefix of the expected file that a later download may go
    // on from.
    bool m_part_resumable = false;
    bool m_part_kept = false;
    // File bytes written to the partial file by this sink, those whose write to disk has been
    // started, and those known to be on disk.
    qint64 m_written = 0;
    qint64 m_written_back = 0;
    qint64 m_written_down = 0;
    QByteArray m_sha256;
};
