#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

// The receiving end of one download: takes the server's bytes in pieces of any split, the
// 12-byte size field first, and writes the file's bytes to a partial file beside the
// destination as they come (gathered to 1 MiB a write), so that memory does not grow with the
// file. Only when every announced byte is in, written and flushed to disk is the partial file
// renamed over the destination; until then an old file under the destination's name stays as
// it was. Whatever way the download fails or ends early, the partial file is removed and the
// destination is left untouched.
//
// Size field: ASCII decimal digits (at least one), then zero bytes up to the twelfth byte; the
// count lies within 32 bits signed. Anything else fails the download.
//
// No logging and no error record: the outcome and its cause are for the caller to report.
class KivDownloadSink
{
public:
    static constexpr int kSizeFieldLength = 12;

    enum class State {
        InProgress, // more bytes are needed
        Succeeded,  // the destination holds every announced byte
        Failed,     // see GetFailure; the partial file is gone
    };
    enum class Failure {
        None,
        InvalidSizeField, // not digits followed by zero bytes, or beyond 32 bits signed
        TooManyBytes,     // a byte past the announced size
        CannotOpen,       // the partial file could not be created
        CannotWrite,      // a write, the flush to disk, the close or the rename failed
        EndedEarly,       // the stream ended before every announced byte (Abandon)
    };

    // The partial file of a download to finalPath: ".NAME.part" in the same folder, a name that
    // no destination of an update takes. Empty for an empty finalPath.
    static QString PartialPath(const QString &finalPath);

    explicit KivDownloadSink(const QString &finalPath);
    // Abandons a download that has not succeeded.
    ~KivDownloadSink();
    KivDownloadSink(const KivDownloadSink &) = delete;
    KivDownloadSink &operator=(const KivDownloadSink &) = delete;

    // Takes the next size bytes of the stream. Once the state is no longer InProgress, nothing
    // more is taken and the state stays.
    State Feed(const char *data, qint64 size);
    // The stream has ended: a download still in progress fails (EndedEarly). A partial file of
    // the destination's name is removed in any case but success, also one left by an earlier,
    // killed run.
    void Abandon();

    State GetState() const { return m_state; }
    Failure GetFailure() const { return m_failure; }
    // Whether any byte has come, size field included.
    bool Started() const { return m_started; }
    // The announced count once the size field is in, else -1.
    qint64 ExpectedSize() const { return m_expected_size; }
    // File bytes taken so far, the size field not counted.
    qint64 Received() const { return m_received; }

private:
    // Parses the complete size field and opens the partial file.
    void Begin();
    void Append(const char *data, qint64 size);
    // Writes to the partial file; false when that failed the download.
    bool Write(const char *data, qint64 size);
    // Flushes the partial file to disk, closes it and renames it over the destination.
    void Commit();
    void Fail(Failure failure);

    QString m_final_path;
    QString m_partial_path;
    QFile m_partial;
    QByteArray m_size_field;
    // Received bytes not yet written, up to a fixed bound.
    QByteArray m_chunk;
    State m_state = State::InProgress;
    Failure m_failure = Failure::None;
    bool m_started = false;
    qint64 m_expected_size = -1;
    qint64 m_received = 0;
    // File bytes written to the partial file, and those whose write to disk has been started.
    qint64 m_written = 0;
    qint64 m_written_back = 0;
};
