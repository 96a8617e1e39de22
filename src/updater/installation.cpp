#include "installation.h"

#include "confined_path.h"
#include "durable_file.h"
#include "file_digest.h"
#include "guiding_codes.h"
#include "temporary_names.h"
#include "update_codes.h"
#include "update_paths.h"

#include <cstdio>

namespace {

// Completes a "... " line with the outcome of one file operation.
bool Reported(bool succeeded)
{
    std::printf(succeeded ? "SUCCESSFULLY\n" : "ERROR\n");
    return succeeded;
}

} // namespace

Installation::Installation(const JournalRules &rules, const QString &guidingPath,
                           const QString &downloadedGuidingPath)
    : m_journal(rules.journal_path), m_rules(rules), m_guiding_path(guidingPath),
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
        if (!PutInPlace(record.entries.at(i), release.Entries().at(i))) {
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
    QByteArray problem;
    InstallJournal::ReadResult read = m_journal.Read(record, &problem);
    if (read == InstallJournal::ReadResult::Read) {
        problem = JournalRecordProblem(record, m_rules);
        if (!problem.isEmpty())
            read = InstallJournal::ReadResult::Refused;
    }
    switch (read) {
    case InstallJournal::ReadResult::Absent:
        return recovery;
    case InstallJournal::ReadResult::Unreadable:
        // Nothing in it can be trusted; the service at least must run.
        std::printf("ERROR: Installation journal %s cannot be read, starting the service\n",
                    UpdatePaths::Ascii(m_journal.Path()).constData());
        record.service_stopped = true;
        break;
    case InstallJournal::ReadResult::Refused:
        // Whoever could write it chose what recovery would restore or remove: nothing in it is
        // done, the service at least must run, and a person decides what the file means.
        std::printf("ERROR: Installation journal %s is not acted on: %s; it is kept for a person "
                    "to look at, error code %ld\n",
                    UpdatePaths::Ascii(m_journal.Path()).constData(), problem.constData(),
                    static_cast<long>(RunCode::kJournalRefused));
        m_journal_refused = true;
        record = InstallJournal::Record{};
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
    if (!m_journal_refused)
        m_journal.Remove();
}

bool Installation::Plan(const ReleaseEntry &placed, Entry &entry) const
{
    if (!ConfinedPath::LiesWithin(placed.destination, placed.folder)) {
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
    entry.had_old = DurableFile::Exists(entry.destination);
    entry.set_aside_existed = DurableFile::Exists(entry.set_aside);
    return true;
}

InstallJournal::Entry Installation::PlanGuidingFile() const
{
    Entry entry;
    entry.destination = m_guiding_path;
    entry.source = m_downloaded_guiding_path;
    entry.set_aside = TemporaryNames::InFolderOf(m_guiding_path, &TemporaryNames::SetAside);
    entry.had_old = DurableFile::Exists(entry.destination);
    // A guiding file set aside by a killed run would have been put back by the recovery, so
    // whatever lies there now is stale.
    DurableFile::Remove(entry.set_aside);
    return entry;
}

bool Installation::PutInPlace(const Entry &entry, const ReleaseEntry &placed) const
{
    const QByteArray destination = UpdatePaths::Ascii(entry.destination);
    const GuidingEntry &listed = placed.listed;
    // The download is checked again right before it is installed: ./tmp may have changed since.
    if (listed.size || listed.sha256) {
        if (const int code = CheckFileAgainstEntry(entry.source, listed)) {
            std::printf("ERROR: %s does not match the release (%s), error code %ld\n",
                        UpdatePaths::Ascii(entry.source).constData(), GuidingCodeText(code),
                        static_cast<long>(InstallCode::kSourceMismatch));
            return false;
        }
    }
    // Keys and certificates are for the owner's eyes only. Any other file takes the mode of
    // the one it replaces, so that a program stays executable, and a new one is readable by all.
    const mode_t mode = placed.folder_kind == GuidingFolder::Certificate
                            ? DurableFile::kOwnerOnly
                            : DurableFile::ModeToKeep(entry.destination,
                                                      DurableFile::kReadableByAll);
    if (DurableFile::Exists(entry.destination)) {
        std::printf("Renaming file %s ... ", destination.constData());
        if (!Reported(!entry.set_aside_existed &&
                      DurableFile::SetAside(entry.destination, entry.set_aside)))
            return false;
    }
    std::printf("Copying file %s ... ", destination.constData());
    return Reported(DurableFile::Copy(entry.source, entry.destination, mode));
}

bool Installation::PutGuidingFileInPlace(const Entry &entry, const QByteArray &bytes,
                                         int &code) const
{
    // Everyone may read a guiding file: it keeps the mode of the one it replaces.
    const mode_t mode = DurableFile::ModeToKeep(entry.destination, DurableFile::kReadableByAll);
    if (entry.had_old && !DurableFile::SetAside(entry.destination, entry.set_aside)) {
        code = CheckCode::kGuidingNotSetAside;
        return false;
    }
    if (!DurableFile::Write(entry.destination, bytes, mode)) {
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
    if (!entry.set_aside_existed && DurableFile::Exists(entry.set_aside)) {
        std::printf("Removing temporary renamed file ... ");
        Reported(DurableFile::Remove(entry.set_aside));
    }
}

void Installation::RemoveDownload(const Entry &entry) const
{
    if (DurableFile::Exists(entry.source)) {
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
        if (DurableFile::Exists(entry->set_aside)) {
            std::printf("Restoring file %s ... ", destination.constData());
            Reported(DurableFile::Restore(entry->set_aside, entry->destination));
        } else if (!entry->had_old && DurableFile::Exists(entry->destination)) {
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
