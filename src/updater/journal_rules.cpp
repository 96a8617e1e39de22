/*
 * Checks a recovered journal record entry by entry before recovery may restore or remove anything,
 * and returns the reason for the first entry that breaks a rule, with its names made ASCII for the
 * line. A record that passes every check, or one with no entries, gives an empty text.
 */
#include "journal_rules.h"

#include "confined_path.h"
#include "temporary_names.h"
#include "update_paths.h"

#include <QDir>
#include <QFileInfo>

namespace {

// True as soon as one folder holds the destination. With an empty folder list nothing passes, so
// any entry is refused.
bool InsideAFolder(const QString &destination, const QStringList &folders)
{
    for (const QString &folder : folders)
        if (ConfinedPath::LiesWithin(destination, folder))
            return true;
    return false;
}

// Both paths are made absolute against the working folder and cleaned, so "a/../journal" and
// "journal" count as one place. Symbolic links are not resolved.
bool SamePlace(const QString &one, const QString &other)
{
    return QDir::cleanPath(QFileInfo(one).absoluteFilePath()) ==
           QDir::cleanPath(QFileInfo(other).absoluteFilePath());
}

// A purely textual test with no cleaning: "tmp/a.zip" passes for folder "tmp", while
// "tmp/sub/a.zip", "tmp/.." and "./tmp/a.zip" do not.
bool IsPlainFileInFolder(const QString &path, const QString &folder)
{
    const QString prefix = folder + QLatin1Char('/');
    if (!path.startsWith(prefix))
        return false;
    const QString name = path.mid(prefix.size());
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
           !name.contains(QLatin1Char('/'));
}

} // namespace

QByteArray JournalRecordProblem(const InstallJournal::Record &record, const JournalRules &rules)
{
    for (const InstallJournal::Entry &entry : record.entries) {
        const QByteArray destination = UpdatePaths::Ascii(entry.destination);
        if (!InsideAFolder(entry.destination, rules.folders))
            return "destination " + destination +
                   " is not a file inside the program, database or certificate folder";
        if (SamePlace(entry.destination, rules.journal_path))
            return "destination " + destination + " is the journal itself";
        if (entry.set_aside !=
            TemporaryNames::InFolderOf(entry.destination, &TemporaryNames::SetAside))
            return "set-aside file " + UpdatePaths::Ascii(entry.set_aside) + " is not " +
                   destination + "~";
        if (!IsPlainFileInFolder(entry.source, rules.temporary_folder))
            return "source " + UpdatePaths::Ascii(entry.source) + " is not a file name in " +
                   UpdatePaths::Ascii(rules.temporary_folder);
    }
    return {};
}
