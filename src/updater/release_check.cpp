/*
 * Decides whether a fetched guiding file may be used and, when it may, builds the VerifiedRelease
 * with each entry placed in this deployment's folders. The constructor loads the release keys once
 * and settles whether releases are verified. Accept then runs its steps in a fixed order: key
 * count, signatures over the raw bytes, parsing, expiry, entry size and digest, placement, and
 * last the check that the release leaves enough keys in the key folder. The first failing step
 * returns its code, and release stays empty unless every step passed.
 */
#include "release_check.h"

#include "confined_path.h"
#include "entry_places.h"
#include "guiding_codes.h"
#include "guiding_fields.h"
#include "guiding_names.h"
#include "guiding_reading.h"
#include "kiv_update_config.h"
#include "release_keys.h"
#include "update_codes.h"
#include "update_paths.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <sys/stat.h>

namespace {

// Ties the largest allowed threshold to what one signature file can hold, since a threshold above
// that could never be met.
static_assert(KivUpdateConfig::kMaxReleaseKeysThreshold == ReleaseKeys::kMaxSignatures,
              "a threshold needs as many signatures in one file");

// How an entry is named in a line: by its name on the server, else by where it goes.
QByteArray EntryName(const GuidingEntry &entry)
{
    // An entry with neither remote nor local is named by an empty string.
    return UpdatePaths::Ascii(entry.remote.value_or(entry.local.value_or(QString())));
}

// The entry placed in this deployment's folders.
ReleaseEntry Placed(const KivUpdateConfig &config, const GuidingEntry &listed,
                    const EntryPlace &place)
{
    ReleaseEntry entry;
    entry.listed = listed;
    QString temporary;
    config.GetTempFolder(temporary);
    entry.download_path = temporary + QLatin1Char('/') + place.download_name;
    entry.folder_kind = place.folder;
    // Patch names are taken by the same index as listed.patches, so place.patch_names needs at
    // least one name per patch.
    for (qsizetype i = 0; i < listed.patches.size(); ++i)
        entry.patches.append(
            {listed.patches.at(i), temporary + QLatin1Char('/') + place.patch_names.at(i)});
    switch (place.folder) {
    case GuidingFolder::Program:
        config.GetProgramFolder(entry.folder);
        break;
    case GuidingFolder::Database:
        config.GetDatabaseFolder(entry.folder);
        break;
    case GuidingFolder::Certificate:
        config.GetCertificateFolder(entry.folder);
        break;
    }
    // Unprefixed places are already full paths and are taken as they are.
    entry.destination = place.prefixed ? entry.folder + QLatin1Char('/') + place.path : place.path;
    return entry;
}

// Whether anything at all has path as its name: a folder, a file, a link (even one that leads
// nowhere), or a name that cannot be looked at.
bool AnythingAt(const QString &path)
{
    struct stat info {};
    // lstat rather than stat, so a link that leads nowhere still counts as something there.
    if (::lstat(QFile::encodeName(path).constData(), &info) == 0)
        return true;
    // Any error other than "no such name", such as permission denied, counts as something there,
    // so a key folder that cannot be inspected still turns verification on.
    return errno != ENOENT && errno != ENOTDIR;
}

QByteArray KeyCount(int keys, const QString &folder, int needed)
{
    return QByteArray::number(keys) + " usable release key(s) in " + UpdatePaths::Ascii(folder) +
           ", " + QByteArray::number(needed) + " needed";
}

} // namespace

ReleaseCheck::ReleaseCheck(const KivUpdateConfig &config)
    : m_config(config), m_keys(std::make_unique<ReleaseKeys>()),
      m_threshold(config.GetReleaseKeysThreshold())
{
    QString certificates;
    config.GetCertificateFolder(certificates);
    m_key_folder = QDir(certificates).filePath(QLatin1String(GuidingNames::kReleaseKeysFolder));
    // Decided before the keys are loaded: a key folder that exists but yields no usable key still
    // makes releases verified, and CanAccept then refuses them.
    m_verifies = config.GetRequireSignedReleases() || AnythingAt(m_key_folder);
    m_keys->AddKeyFolder(m_key_folder);
    for (const ReleaseKeys::SkippedKey &skipped : m_keys->Skipped())
        std::printf("WARNING: Release key %s skipped: %s\n",
                    UpdatePaths::Ascii(skipped.path).constData(), GuidingCodeText(skipped.code));
    if (!m_verifies)
        std::printf("WARNING: Releases are not verified: no release key in %s\n",
                    UpdatePaths::Ascii(m_key_folder).constData());
}

ReleaseCheck::~ReleaseCheck() = default;

bool ReleaseCheck::Verifies() const
{
    return m_verifies;
}

int ReleaseCheck::CanAccept(QByteArray &problem) const
{
    problem.clear();
    // With threshold 2 and one usable key, this returns kNoReleaseKey with "1 usable release
    // key(s) in FOLDER, 2 needed".
    if (!m_verifies || m_keys->Count() >= m_threshold)
        return CheckCode::kOk;
    problem = KeyCount(m_keys->Count(), m_key_folder, m_threshold);
    return CheckCode::kNoReleaseKey;
}

int ReleaseCheck::Accept(const QString &path, const QByteArray &bytes,
                         const std::optional<QByteArray> &signature, const QDateTime &now,
                         std::optional<VerifiedRelease> &release, QByteArray &refusal) const
{
    release.reset();
    refusal.clear();
    // Repeated here, so that Accept on its own refuses when the keys are short.
    if (const int code = CanAccept(refusal))
        return code;
    if (m_verifies) {
        if (!signature) {
            refusal = GuidingCodeText(GuidingCode::kNoSignature);
            return CheckCode::kNoSignature;
        }
        ReleaseKeys::Verification verification;
        // The signatures are checked over the exact fetched bytes before those bytes are parsed.
        const int code = m_keys->Verify(bytes, *signature, m_threshold, &verification);
        if (code == GuidingCode::kTooFewKeys) {
            refusal = "verified by " + QByteArray::number(verification.keys) +
                      " release key(s), " + QByteArray::number(m_threshold) + " needed";
            return CheckCode::kTooFewKeys;
        }
        if (code != 0) {
            refusal = GuidingCodeText(code);
            return CheckCode::kBadSignature;
        }
    }

    GuidingContent content;
    if (const int code = GuidingReading::Read(m_config, path, bytes, content))
        return code;
    if (CheckNotExpired(content, now) != 0) {
        refusal = "it expired at " +
                  UpdatePaths::Ascii(GuidingFields::FormatExpires(*content.expires));
        return CheckCode::kExpired;
    }
    if (m_verifies) {
        for (const GuidingEntry &entry : content.entries) {
            // A verified release needs both for every entry, so that each downloaded file can be
            // checked against the signed list.
            if (!entry.size || !entry.sha256) {
                refusal = "entry " + EntryName(entry) + " has no size and digest";
                return CheckCode::kUnverifiedEntry;
            }
        }
    }
    QList<EntryPlace> places;
    PlacementProblem problem;
    if (PlaceEntries(content.entries, places, problem) != 0) {
        // problem.entry indexes content.entries, so the line names the entry that could not be
        // placed.
        refusal = "entry " + EntryName(content.entries.at(problem.entry)) + ": " +
                  GuidingCodeText(problem.code);
        if (!problem.name.isEmpty())
            refusal += " (" + UpdatePaths::Ascii(problem.name) + ")";
        return CheckCode::kEntryNotPlaced;
    }

    QList<ReleaseEntry> entries;
    for (qsizetype i = 0; i < places.size(); ++i)
        entries.append(Placed(m_config, content.entries.at(i), places.at(i)));
    if (const int code = CheckKeysLeft(entries, refusal))
        return code;
    release.emplace(bytes, content.release, content.expires, m_verifies, entries);
    return CheckCode::kOk;
}

int ReleaseCheck::CheckKeysLeft(const QList<ReleaseEntry> &entries, QByteArray &refusal) const
{
    // What a release writes into the key folder cannot be judged before it is downloaded: only
    // the keys it leaves alone count, and they alone must verify the next release. A release
    // that would make the folder (where there is none) makes the next run verify, so it too
    // must leave enough keys there.
    // Where the files land, links of the folders that exist followed: a link in the
    // certificate folder may lead into the key folder.
    const QString keyFolder = ConfinedPath::Resolved(m_key_folder);
    bool writesThere = false;
    QStringList replaced;
    for (const ReleaseEntry &entry : entries) {
        const QString destination = ConfinedPath::Resolved(entry.destination);
        // The '/' keeps a sibling whose name only begins with the key folder's name from counting
        // as inside it.
        if (destination != keyFolder && !destination.startsWith(keyFolder + QLatin1Char('/')))
            continue;
        writesThere = true;
        // Only files directly in the folder replace a key by name; deeper files still count as
        // writing there but replace none.
        if (QFileInfo(destination).path() == keyFolder)
            replaced.append(QFileInfo(destination).fileName());
    }
    const int left = m_keys->CountExcept(replaced);
    // A release that leaves the folder alone passes whatever the key count is; otherwise, with
    // threshold 2, leaving 2 passes and leaving 1 is refused.
    if (!writesThere || left >= m_threshold)
        return CheckCode::kOk;
    refusal = "it writes into " + UpdatePaths::Ascii(m_key_folder) + " and would leave " +
              QByteArray::number(left) + " usable release key(s) there that it does not replace, " +
              QByteArray::number(m_threshold) + " needed";
    return CheckCode::kKeysLeftShort;
}
