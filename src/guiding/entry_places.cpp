/*
 * Gives each release entry its download name, patch names and destination, and refuses the release
 * at the first entry whose names collide. PlaceEntries uses two NameTables, one of download names
 * and one of destination keys. It first claims the updater's own names in both under kUpdater,
 * then derives each entry's place and claims its names with the entry's index as owner. Finally it
 * checks whether an entry holds a temporary form of any claimed name. Every refusal goes through
 * Fail, so places ends either complete or empty.
 */
#include "entry_places.h"

#include "guiding_codes.h"
#include "guiding_names.h"
#include "temporary_names.h"

#include <QDir>
#include <QHash>

namespace {

struct FolderPrefix {
    const char *prefix;
    GuidingFolder folder;
};
// Prefixes are tried in this order, and the first one that starts "local" wins.
const FolderPrefix kFolderPrefixes[] = {
    {GuidingNames::kProgramFolderPrefix, GuidingFolder::Program},
    {GuidingNames::kDatabaseFolderPrefix, GuidingFolder::Database},
    {GuidingNames::kCertificateFolderPrefix, GuidingFolder::Certificate},
};

using NameForm = QString (*)(const QString &);
// The three temporary forms of each claimed name that EntryOnATemporaryName checks.
const NameForm kTemporaryForms[] = {&TemporaryNames::Partial, &TemporaryNames::Replacement,
                                    &TemporaryNames::SetAside};

// Entries own their index, 0 upward, so this owner never equals an entry.
constexpr int kUpdater = -1; // owner of the names the updater keeps for itself

bool IsPlainFileName(const QString &name)
{
    // Refuses names that would denote the temporary folder itself or its parent.
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..");
}

// The place of one "local" entry: false when it has none.
bool Derive(const QString &local, EntryPlace &place)
{
    // Takes the text after the last '/', or all of "local" when there is none: "bin/a.exe" gives
    // "a.exe", while "bin/" gives an empty name that is refused.
    place.download_name = local.mid(local.lastIndexOf(QLatin1Char('/')) + 1);
    place.path = local;
    for (const FolderPrefix &candidate : kFolderPrefixes) {
        const QString prefix = QLatin1String(candidate.prefix);
        if (local.startsWith(prefix)) {
            place.folder = candidate.folder;
            // QString::remove drops every occurrence of the prefix, not only the leading one.
            place.path.remove(prefix);
            place.prefixed = true;
            break;
        }
    }
    // A prefixed path may start with '/', since it is joined to its folder; an unprefixed one must
    // be relative.
    return IsPlainFileName(place.download_name) &&
           (place.prefixed || !place.path.startsWith(QLatin1Char('/')));
}

// One text for every way of writing the same destination ("a//b", "./a/b"): its folder, a "/"
// and its path below the folder, so that a temporary name of it is one too.
QString DestinationKey(const EntryPlace &place)
{
    // The folder's enum value keeps equal paths in different folders apart. cleanPath folds
    // "./a//b" into "a/b", so Program entries "a//b" and "a/b" both give "0/a/b".
    return QString::number(static_cast<int>(place.folder)) + QLatin1Char('/') +
           QDir::cleanPath(QStringLiteral("./") + place.path);
}

// Names that must stay apart, in the order they were claimed, each with the entry that owns it.
class NameTable
{
public:
    // False when another owns key already.
    bool Claim(const QString &key, int owner)
    {
        // The first claim keeps the name; any later claim fails, even by the same owner.
        if (m_owners.contains(key))
            return false;
        m_owners.insert(key, owner);
        m_keys.append(key);
        return true;
    }

    // The first entry that owns a temporary name of another claimed name, or kUpdater when none.
    int EntryOnATemporaryName(QString &taken) const
    {
        // Keys are scanned in claim order, and the result is the owner of the temporary name, not
        // of key. Temporary names held by kUpdater are skipped.
        for (const QString &key : m_keys) {
            for (NameForm form : kTemporaryForms) {
                const QString temporary = TemporaryNames::InFolderOf(key, form);
                const auto owner = m_owners.constFind(temporary);
                if (owner != m_owners.constEnd() && *owner != kUpdater) {
                    taken = temporary;
                    return *owner;
                }
            }
        }
        return kUpdater;
    }

private:
    QHash<QString, int> m_owners;
    QList<QString> m_keys;
};

int Fail(QList<EntryPlace> &places, PlacementProblem &problem, int code, int entry,
         const QString &name)
{
    // Clears places so that a failure never leaves a partial placement.
    places.clear();
    problem = {code, entry, name};
    return code;
}

} // namespace

QString PatchSuffix(const std::optional<QByteArray> &from)
{
    QString suffix = QStringLiteral(".zst");
    if (from)
        suffix.prepend(QLatin1Char('.') + QString::fromLatin1(from->left(8).toHex()));
    return suffix;
}

int PlaceEntries(const QList<GuidingEntry> &entries, QList<EntryPlace> &places,
                 PlacementProblem &problem)
{
    places.clear();
    problem = {};
    const QString guidingFile = QLatin1String(GuidingNames::kFileName);
    NameTable downloads;
    // The guiding file and its signature share the temporary folder, so no entry may take their
    // names.
    downloads.Claim(guidingFile, kUpdater);
    downloads.Claim(guidingFile + QLatin1String(GuidingNames::kSignatureSuffix), kUpdater);
    NameTable destinations;
    // The updater's own installed files, all in the program folder, are claimed as destinations
    // before any entry.
    for (const QString &name : {guidingFile, QString::fromLatin1(GuidingNames::kJournalFileName),
                                QString::fromLatin1(GuidingNames::kStateFileName)})
        destinations.Claim(
            DestinationKey(EntryPlace{name, GuidingFolder::Program, name, false, {}}), kUpdater);

    for (int i = 0; i < entries.size(); ++i) {
        const GuidingEntry &entry = entries.at(i);
        if (!entry.local)
            return Fail(places, problem, GuidingCode::kNoLocal, i, QString());
        EntryPlace place;
        if (!Derive(*entry.local, place))
            return Fail(places, problem, GuidingCode::kBadLocal, i, *entry.local);
        // Patch names are claimed like the download name, so two patches of one entry with the
        // same base collide too.
        if (!downloads.Claim(place.download_name, i))
            return Fail(places, problem, GuidingCode::kDownloadNameTaken, i, place.download_name);
        for (const GuidingPatch &patch : entry.patches) {
            const QString name = place.download_name + PatchSuffix(patch.from);
            if (!downloads.Claim(name, i))
                return Fail(places, problem, GuidingCode::kDownloadNameTaken, i, name);
            place.patch_names.append(name);
        }
        if (!destinations.Claim(DestinationKey(place), i))
            return Fail(places, problem, GuidingCode::kDestinationTaken, i, *entry.local);
        places.append(place);
    }

    QString taken;
    // Temporary forms are checked only after every name is claimed, so a clash is found whichever
    // name comes first in the release.
    if (const int entry = downloads.EntryOnATemporaryName(taken); entry != kUpdater)
        return Fail(places, problem, GuidingCode::kDownloadNameTaken, entry, taken);
    // For a destination clash the entry's own "local" is reported, not its key.
    if (const int entry = destinations.EntryOnATemporaryName(taken); entry != kUpdater)
        return Fail(places, problem, GuidingCode::kDestinationTaken, entry,
                    *entries.at(entry).local);
    return 0;
}
