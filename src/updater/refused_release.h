#pragma once

#include <QDateTime>
#include <QString>

// A release that failed its trial and was rolled back while the release before it ran well: it
// is not installed again.
struct RefusedRelease {
    int number = 0;
    QDateTime rolled_back_at; // UTC
    QString reason;           // why its trial failed
};

// The updater's state file in the program folder, which holds the refused release, if any. It
// is replaced durably as a whole (a temporary name, flushed, renamed), so that it holds the old
// record or the new one, never a part.
class RefusedReleaseRecord
{
public:
    enum class ReadResult { Absent, Read, Unreadable };

    explicit RefusedReleaseRecord(const QString &path) : m_path(path) {}

    const QString &Path() const { return m_path; }
    ReadResult Read(RefusedRelease &release) const;
    bool Write(const RefusedRelease &release) const;
    // True also when there was none.
    bool Remove() const;

private:
    QString m_path;
};
