#include "installation.h"

#include "durable_file.h"
#include "file_digest.h"
#include "guiding_codes.h"
#include "temporary_names.h"
#include "update_codes.h"
#include "update_paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdio>

namespace {

// path with every symbolic link of its existing part resolved: the nearest existing ancestor
// made canonical, and the part below it (which cannot hold a link, as it does not exist yet)
// cleaned onto it.
QString ResolvedPath(const QString &path)
{
    QString existing = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    QString rest;
    while (!QFileInfo::exists(existing) && existing != QLatin1String("/")) {
        rest.prepend(QLatin1Char('/') + QFileInfo(existing).fileName());
        existing = QFileInfo(existing).path();
    }
    return QDir::cleanPath(QFileInfo(existing).canonicalFilePath() + rest);
}

// Whether the folder that will hold path lies below folder, also through symbolic links.
bool LiesWithin(const QString &path, const QString &folder)
{
    const QString base = ResolvedPath(folder);
    const QString target = ResolvedPath(QFileInfo(path).absolutePath());
    return target == base ||
           target.startsWith(base.endsWith(QLatin1Char('/')) ? base : base + QLatin1Char('/'));
}

// Completes a "... " line with the outcome of one file operation.
bool Reported(bool succeeded)
{
    std::printf(succeeded ? "SUCCESSFULLY\n" : "ERROR\n");
    return succeeded;
}

} // namespace

Installation::Installation(const QString &journalPath, const QString &guidingPath,
                           const QString &downloadedGuidingPath)
    : m_journal(journalPath), m_guiding_path(guidingPath),
      m_downloaded_guiding_path(downloadedGuidingPath)
{
}

bool Installation::RecordServiceStop()
{
    InstallJournal::Record stopping;
    stopping.service_stopped = true;
    if (!Write(stopping))
        return false;
    m_service_stopped = true;
    return true;
}

int Installation::Install(const VerifiedRelease &release, bool trial)
{
    // Every destination is known and checked before anything is touched.
    InstallJournal::Record record;
    record.service_stopped = m_service_stopped;
    record.release = release.Number();
    for (const ReleaseEntry &placed : release.Entries()) {
        Entry entry;
        if (!Plan(placed, entry))
            return InstallCode::kEntryFailed;
        record.entries.append(entry);
    }
    // The installed guiding file is one more destination, so that files and guiding file are
    // always rolled back together.
    const Entry guidingEntry = PlanGuidingFile();
    record.entries.append(guidingEntry);
    if (!Write(record))
        return InstallCode::kJournalNotWritten;

    const qsizetype files = release.Entries().size();
    for (qsizetype i = 0; i < files; ++i) {
        if (!PutInPlace(record.entries.at(i), release.Entries().at(i).listed)) {
            std::printf("Rolling back the installation...\n");
            RollBack(record.entries.mid(0, i + 1));
            return InstallCode::kEntryFailed;
        }
    }
    int code = 0;
    if (!PutGuidingFileInPlace(guidingEntry, release.Bytes(), code)) {
        std::printf("ERROR: Could not install the guiding file %s, error code %ld\n",
                    UpdatePaths::Ascii(guidingEntry.destination).constData(),
                    static_cast<long>(code));
        std::printf("Rolling back the installation...\n");
        RollBack(record.entries);
        return code;
    }

    // From here on a killed run is finished (or its trial made again), not rolled back. Without
    // that record (the copies may have filled the disk), the set-aside files must stay until the
    // journal can say so: the installation is undone instead, and the next run does it again.
    record.stage = trial ? InstallJournal::Stage::Trial : InstallJournal::Stage::Installed;
    if (!Write(record)) {
        std::printf("Rolling back the installation...\n");
        RollBack(record.entries);
        return InstallCode::kJournalNotWritten;
    }
    m_record = record;
    // On trial, the old files are what a failed trial brings back: they stay until it is over.
    for (qsizetype i = 0; i < files; ++i) {
        if (!trial)
            RemoveSetAside(record.entries.at(i));
        RemoveDownload(record.entries.at(i));
    }
    if (!trial)
        DurableFile::Remove(guidingEntry.set_aside);
    DurableFile::Remove(guidingEntry.source);
    return InstallCode::kOk;
}

bool Installation::Commit()
{
    m_record.stage = InstallJournal::Stage::Installed;
    if (!Write(m_record))
        return false;
    for (const Entry &entry : m_record.entries)
        RemoveLeftovers(entry);
    return true;
}

bool Installation::RollBackTrial(const QString &why)
{
    m_record.stage = InstallJournal::Stage::Installing;
    m_record.trial_failure = why;
    const bool written = Write(m_record);
    std::printf("Rolling back the installation...\n");
    RollBack(m_record.entries);
    return written;
}

Installation::Recovery Installation::Recover()
{
    Recovery recovery;
    InstallJournal::Record record;
    switch (m_journal.Read(record)) {
    case InstallJournal::ReadResult::Absent:
        return recovery;
    case InstallJournal::ReadResult::Unreadable:
        // Nothing in it can be trusted; the service at least must run.
        std::printf("ERROR: Installation journal %s cannot be read, starting the service\n",
                    UpdatePaths::Ascii(m_journal.Path()).constData());
        record.service_stopped = true;
        break;
    case InstallJournal::ReadResult::Read:
        switch (record.stage) {
        case InstallJournal::Stage::Installed:
            std::printf("INFO: The last installation is complete but was not finished, "
                        "finishing it\n");
            for (const Entry &entry : record.entries)
                RemoveLeftovers(entry);
            break;
        case InstallJournal::Stage::Trial:
            std::printf("INFO: The last run ended before release %d finished its trial, "
                        "trying it again\n",
                        record.release);
            recovery.trial = Recovery::Trial::Release;
            break;
        case InstallJournal::Stage::Installing:
            if (record.trial_failure.isEmpty()) {
                std::printf("INFO: The last installation was interrupted, rolling it back\n");
            } else {
                std::printf("INFO: The last run was rolling back release %d after its failed "
                            "trial, finishing that\n",
                            record.release);
                recovery.trial = Recovery::Trial::Previous;
            }
            RollBack(record.entries);
            break;
        }
        break;
    }
    m_record = record;
    recovery.release = record.release;
    recovery.trial_failure = record.trial_failure;
    if (!record.service_stopped && recovery.trial == Recovery::Trial::None) {
        Finish();
        return recovery;
    }
    m_service_stopped = true;
    recovery.start_service = true;
    return recovery;
}

void Installation::Finish()
{
    m_service_stopped = false;
    m_journal.Remove();
}

bool Installation::Plan(const ReleaseEntry &placed, Entry &entry) const
{
    if (!LiesWithin(placed.destination, placed.folder)) {
        std::printf("ERROR: Destination %s is not a file inside %s, error code %ld\n",
                    UpdatePaths::Ascii(placed.destination).constData(),
                    UpdatePaths::Ascii(placed.folder).constData(),
                    static_cast<long>(InstallCode::kBadDestination));
        return false;
    }
    const QString folder =
        placed.destination.left(placed.destination.lastIndexOf(QLatin1Char('/')) + 1);
    bool exists = false;
    const int folderCode = UpdatePaths::CheckFolder(folder, &exists, true);
    if (!exists) {
        std::printf("ERROR: Could not create destination folder %s, error code %ld\n",
                    UpdatePaths::Ascii(folder).constData(), static_cast<long>(folderCode));
        return false;
    }

    entry.destination = placed.destination;
    entry.set_aside = TemporaryNames::InFolderOf(placed.destination, &TemporaryNames::SetAside);
    entry.source = placed.download_path;
    entry.had_old = QFileInfo::exists(entry.destination);
    entry.set_aside_existed = QFileInfo::exists(entry.set_aside);
    return true;
}

InstallJournal::Entry Installation::PlanGuidingFile() const
{
    Entry entry;
    entry.destination = m_guiding_path;
    entry.source = m_downloaded_guiding_path;
    entry.set_aside = TemporaryNames::InFolderOf(m_guiding_path, &TemporaryNames::SetAside);
    entry.had_old = QFileInfo::exists(entry.destination);
    // A guiding file set aside by a killed run would have been put back by the recovery, so
    // whatever lies there now is stale.
    DurableFile::Remove(entry.set_aside);
    return entry;
}

bool Installation::PutInPlace(const Entry &entry, const GuidingEntry &listed) const
{
    const QByteArray destination = UpdatePaths::Ascii(entry.destination);
    // The download is checked again right before it is installed: ./tmp may have changed since.
    if (listed.size || listed.sha256) {
        if (const int code = CheckFileAgainstEntry(entry.source, listed)) {
            std::printf("ERROR: %s does not match the release (%s), error code %ld\n",
                        UpdatePaths::Ascii(entry.source).constData(), GuidingCodeText(code),
                        static_cast<long>(InstallCode::kSourceMismatch));
            return false;
        }
    }
    // The new file takes the old one's permissions, so a program stays executable; a new file
    // takes those of its download.
    QFileDevice::Permissions permissions = QFile::permissions(entry.source);
    if (QFileInfo::exists(entry.destination)) {
        permissions = QFile::permissions(entry.destination);
        std::printf("Renaming file %s ... ", destination.constData());
        if (!Reported(!entry.set_aside_existed &&
                      DurableFile::SetAside(entry.destination, entry.set_aside)))
            return false;
    }
    std::printf("Copying file %s ... ", destination.constData());
    return Reported(QFileInfo::exists(entry.source) &&
                    DurableFile::Copy(entry.source, entry.destination, permissions));
}

bool Installation::PutGuidingFileInPlace(const Entry &entry, const QByteArray &bytes,
                                         int &code) const
{
    // Everyone may read a guiding file: it keeps the mode of the one it replaces.
    const QFileDevice::Permissions permissions =
        entry.had_old ? QFile::permissions(entry.destination) : DurableFile::kReadableByAll;
    if (entry.had_old && !DurableFile::SetAside(entry.destination, entry.set_aside)) {
        code = CheckCode::kGuidingNotSetAside;
        return false;
    }
    if (!DurableFile::Write(entry.destination, bytes, permissions)) {
        code = CheckCode::kGuidingNotCopied;
        return false;
    }
    return true;
}

void Installation::RemoveLeftovers(const Entry &entry) const
{
    RemoveSetAside(entry);
    RemoveDownload(entry);
}

void Installation::RemoveSetAside(const Entry &entry) const
{
    if (!entry.set_aside_existed && QFileInfo::exists(entry.set_aside)) {
        std::printf("Removing temporary renamed file ... ");
        Reported(DurableFile::Remove(entry.set_aside));
    }
}

void Installation::RemoveDownload(const Entry &entry) const
{
    if (QFileInfo::exists(entry.source)) {
        std::printf("Removing temporary file ... ");
        Reported(DurableFile::Remove(entry.source));
    }
}

void Installation::RollBack(const QList<Entry> &entries) const
{
    for (auto entry = entries.crbegin(); entry != entries.crend(); ++entry) {
        // A copy cut short by a killed run.
        DurableFile::Remove(DurableFile::TemporaryName(entry->destination));
        if (entry->set_aside_existed)
            continue;
        const QByteArray destination = UpdatePaths::Ascii(entry->destination);
        if (QFileInfo::exists(entry->set_aside)) {
            std::printf("Restoring file %s ... ", destination.constData());
            Reported(DurableFile::Restore(entry->set_aside, entry->destination));
        } else if (!entry->had_old && QFileInfo::exists(entry->destination)) {
            std::printf("Removing new file %s ... ", destination.constData());
            Reported(DurableFile::Remove(entry->destination));
        }
    }
}

bool Installation::Write(const InstallJournal::Record &record) const
{
    if (m_journal.Write(record))
        return true;
    std::printf("ERROR: Could not write installation journal %s, error code %ld\n",
                UpdatePaths::Ascii(m_journal.Path()).constData(),
                static_cast<long>(InstallCode::kJournalNotWritten));
    return false;
}
