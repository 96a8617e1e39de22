#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// The installation's record on disk, so that a run killed at any instant leaves enough behind for
// the next run to put things right. It is written before the service is stopped and before the
// first file is set aside, marked once every file and the guiding file are in place (on trial,
// or committed), and removed when the service runs again (and the trial is over). Every write
// replaces the whole record durably.
class InstallJournal
{
public:
    enum class Stage {
        Installing, // files may be half installed: roll every entry back
        Trial,      // every file and the guiding file are in place, the old ones kept: the
                    // release's trial decides whether it stays (Installed) or goes (Installing)
        Installed,  // committed: every file and the guiding file are in place for good; only
                    // clean-up and the service start are missing
    };

    // One destination of the installation.
    struct Entry {
        QString destination;
        QString set_aside;       // where the old file is kept while the installation runs
        QString source;          // the downloaded file, removed once the installation is done
        bool had_old = false;    // the destination existed before the installation
        // The set-aside name was taken before the installation began (left over by an older
        // failure): the installation stops at this entry and never touches that file.
        bool set_aside_existed = false;
    };

    struct Record {
        Stage stage = Stage::Installing;
        bool service_stopped = false; // this updater stopped the product's service
        QList<Entry> entries;
        // The release being installed (0: not known). Once it has failed its trial: why, which
        // stays while it is rolled back and the previous release is tried again.
        int release = 0;
        QString trial_failure;
    };

    enum class ReadResult {
        Absent,
        Read,
        Unreadable, // not a record of the installation
        Refused,    // not a file the updater wrote: a link, not a regular file, another user's,
                    // or one that group or others may change
    };

    explicit InstallJournal(const QString &path) : m_path(path) {}

    const QString &Path() const { return m_path; }
    bool Write(const Record &record) const;
    // Reads the record; a link is never followed. For Refused, problem (when given) says why.
    ReadResult Read(Record &record, QByteArray *problem = nullptr) const;
    bool Remove() const;

private:
    QString m_path;
};
