#include "kiv_update_controller.h"

#include "durable_file.h"
#include "file_digest.h"
#include "guiding_codes.h"
#include "guiding_reading.h"
#include "update_codes.h"
#include "update_paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdio>

namespace {

using Entry = InstallJournal::Entry;

// Prefixes of a "local" entry, tested in this order, and the folders they stand for.
struct FolderPrefix {
    const char *prefix;
    void (KivUpdateConfig::*folder)(QString &) const;
};
const FolderPrefix kFolderPrefixes[] = {
    {"_PROGRAM_FOLDER", &KivUpdateConfig::GetProgramFolder},
    {"_DATABASE_FOLDER", &KivUpdateConfig::GetDatabaseFolder},
    {"_CERTIFICATE_FOLDER", &KivUpdateConfig::GetCertificateFolder},
};

// path with every symbolic link of its existing part resolved: the nearest existing ancestor
// made canonical, and the part below it (which cannot hold a link, as it does not exist yet)
// cleaned onto it.
QString resolvedPath(const QString &path)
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
bool liesWithin(const QString &path, const QString &folder)
{
    const QString base = resolvedPath(folder);
    const QString target = resolvedPath(QFileInfo(path).absolutePath());
    return target == base ||
           target.startsWith(base.endsWith(QLatin1Char('/')) ? base : base + QLatin1Char('/'));
}

// Completes a "... " line with the outcome of one file operation.
bool reported(bool succeeded)
{
    std::printf(succeeded ? "SUCCESSFULLY\n" : "ERROR\n");
    return succeeded;
}

} // namespace

int KivUpdateController::UpdateFiles()
{
    QString guidingPath;
    m_config.GetTempGuidingPath(guidingPath);
    GuidingContent content;
    int loadCode = 0;
    const int read = GuidingReading::Read(m_config, guidingPath, content, &loadCode);
    if (read == GuidingCode::kNoRoot)
        return InstallCode::kNoRoot;
    if (read != 0) {
        std::printf("ERROR: Could not load guiding XML file, error code %ld\n",
                    static_cast<long>(read == GuidingCode::kNotLoaded ? loadCode : read));
        return InstallCode::kUnloadable;
    }

    // Every destination is known and checked before anything is touched.
    InstallJournal::Record record;
    record.service_stopped = m_service_stopped;
    for (const GuidingEntry &expected : content.entries) {
        Entry entry;
        if (!expected.local || PlanEntry(*expected.local, entry) != 0)
            return InstallCode::kEntryFailed;
        record.entries.append(entry);
    }
    // The installed guiding file is one more destination, so that files and guiding file are
    // always rolled back together.
    const Entry guidingEntry = PlanGuidingFile();
    record.entries.append(guidingEntry);
    if (!WriteJournal(record))
        return InstallCode::kJournalNotWritten;

    const qsizetype files = record.entries.size() - 1;
    for (qsizetype i = 0; i < files; ++i) {
        if (PutInPlace(record.entries.at(i), &content.entries.at(i)) != 0) {
            std::printf("Rolling back the installation...\n");
            RollBack(record.entries.mid(0, i + 1));
            return InstallCode::kEntryFailed;
        }
    }
    if (const int code = PutGuidingFileInPlace(guidingEntry)) {
        std::printf("ERROR: Could not install the guiding file %s, error code %ld\n",
                    UpdatePaths::Ascii(guidingEntry.destination).constData(),
                    static_cast<long>(code));
        std::printf("Rolling back the installation...\n");
        RollBack(record.entries);
        return code;
    }

    // From here on a killed run is finished, not rolled back. Without that record (the copies
    // may have filled the disk), the set-aside files must stay until the journal can say so:
    // the installation is undone instead, and the next run does it again.
    record.stage = InstallJournal::Stage::Installed;
    if (!WriteJournal(record)) {
        std::printf("Rolling back the installation...\n");
        RollBack(record.entries);
        return InstallCode::kJournalNotWritten;
    }
    for (qsizetype i = 0; i < files; ++i)
        RemoveLeftovers(record.entries.at(i));
    DurableFile::Remove(guidingEntry.set_aside);
    DurableFile::Remove(guidingEntry.source);
    return InstallCode::kOk;
}

int KivUpdateController::UpdateFile(QString &local)
{
    Entry entry;
    if (const int code = PlanEntry(local, entry))
        return code;
    local = entry.destination;
    if (const int code = PutInPlace(entry)) {
        RollBack({entry});
        return code;
    }
    RemoveLeftovers(entry);
    return InstallCode::kOk;
}

int KivUpdateController::PlanEntry(const QString &local, Entry &entry)
{
    const QString fileName = UpdatePaths::LastComponent(local);
    QString tempFolder;
    m_config.GetTempFolder(tempFolder);

    // The folder the destination must stay in: its prefix's, else the program folder.
    QString destination = local;
    QString boundary;
    m_config.GetProgramFolder(boundary);
    bool prefixed = false;
    for (const FolderPrefix &candidate : kFolderPrefixes) {
        const QString prefix = QLatin1String(candidate.prefix);
        if (!destination.startsWith(prefix))
            continue;
        (m_config.*candidate.folder)(boundary);
        destination.remove(prefix);
        destination.prepend(boundary + QLatin1Char('/'));
        prefixed = true;
        break;
    }
    if (!UpdatePaths::IsPlainFileName(fileName) || (!prefixed && QDir::isAbsolutePath(destination)) ||
        !liesWithin(destination, boundary)) {
        std::printf("ERROR: Destination %s is not a file inside %s, error code %ld\n",
                    UpdatePaths::Ascii(destination).constData(),
                    UpdatePaths::Ascii(boundary).constData(),
                    static_cast<long>(InstallCode::kBadDestination));
        return InstallCode::kBadDestination;
    }

    const QString folder = destination.left(destination.lastIndexOf(QLatin1Char('/')) + 1);
    bool exists = false;
    const int folderCode = CheckFolder(folder, &exists, true);
    if (!exists) {
        std::printf("ERROR: Could not create destination folder %s, error code %ld\n",
                    UpdatePaths::Ascii(folder).constData(), static_cast<long>(folderCode));
        return InstallCode::kBadDestination;
    }

    entry.destination = destination;
    entry.set_aside = destination + QLatin1Char('~');
    entry.source = tempFolder + QLatin1Char('/') + fileName;
    entry.had_old = QFileInfo::exists(destination);
    entry.set_aside_existed = QFileInfo::exists(entry.set_aside);
    return InstallCode::kOk;
}

InstallJournal::Entry KivUpdateController::PlanGuidingFile()
{
    Entry entry;
    m_config.GetLocalGuidingPath(entry.destination);
    m_config.GetTempGuidingPath(entry.source);
    entry.set_aside = entry.destination + QLatin1Char('~');
    entry.had_old = QFileInfo::exists(entry.destination);
    // A guiding file set aside by a killed run would have been put back by the recovery, so
    // whatever lies there now is stale.
    DurableFile::Remove(entry.set_aside);
    return entry;
}

int KivUpdateController::PutInPlace(const Entry &entry, const GuidingEntry *expected)
{
    const QByteArray destination = UpdatePaths::Ascii(entry.destination);
    // The download is checked again right before it is installed: ./tmp may have changed since.
    if (expected && (expected->size || expected->sha256)) {
        if (const int code = CheckFileAgainstEntry(entry.source, *expected)) {
            std::printf("ERROR: %s does not match the release (%s), error code %ld\n",
                        UpdatePaths::Ascii(entry.source).constData(), GuidingCodeText(code),
                        static_cast<long>(InstallCode::kSourceMismatch));
            return InstallCode::kSourceMismatch;
        }
    }
    // The new file takes the old one's permissions, so a program stays executable; a new file
    // takes those of its download.
    QFileDevice::Permissions permissions = QFile::permissions(entry.source);
    if (QFileInfo::exists(entry.destination)) {
        permissions = QFile::permissions(entry.destination);
        std::printf("Renaming file %s ... ", destination.constData());
        if (!reported(!entry.set_aside_existed &&
                      DurableFile::SetAside(entry.destination, entry.set_aside)))
            return InstallCode::kNotSetAside;
    }
    std::printf("Copying file %s ... ", destination.constData());
    if (!reported(QFileInfo::exists(entry.source) &&
                  DurableFile::Copy(entry.source, entry.destination, permissions)))
        return InstallCode::kNotCopied;
    return InstallCode::kOk;
}

int KivUpdateController::PutGuidingFileInPlace(const Entry &entry)
{
    if (entry.had_old && !DurableFile::SetAside(entry.destination, entry.set_aside))
        return CheckCode::kGuidingNotSetAside;
    if (!DurableFile::Copy(entry.source, entry.destination,
                           QFile::permissions(entry.had_old ? entry.destination : entry.source)))
        return CheckCode::kGuidingNotCopied;
    return CheckCode::kOk;
}

void KivUpdateController::RemoveLeftovers(const Entry &entry)
{
    if (!entry.set_aside_existed && QFileInfo::exists(entry.set_aside)) {
        std::printf("Removing temporary renamed file ... ");
        reported(DurableFile::Remove(entry.set_aside));
    }
    if (QFileInfo::exists(entry.source)) {
        std::printf("Removing temporary file ... ");
        reported(DurableFile::Remove(entry.source));
    }
}

void KivUpdateController::RollBack(const QList<Entry> &entries)
{
    for (auto entry = entries.crbegin(); entry != entries.crend(); ++entry) {
        // A copy cut short by a killed run.
        DurableFile::Remove(DurableFile::TemporaryName(entry->destination));
        if (entry->set_aside_existed)
            continue;
        const QByteArray destination = UpdatePaths::Ascii(entry->destination);
        if (QFileInfo::exists(entry->set_aside)) {
            std::printf("Restoring file %s ... ", destination.constData());
            reported(DurableFile::Restore(entry->set_aside, entry->destination));
        } else if (!entry->had_old && QFileInfo::exists(entry->destination)) {
            std::printf("Removing new file %s ... ", destination.constData());
            reported(DurableFile::Remove(entry->destination));
        }
    }
}
