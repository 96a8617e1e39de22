#include "release_check.h"

#include "entry_places.h"
#include "guiding_codes.h"
#include "guiding_fields.h"
#include "guiding_reading.h"
#include "kiv_update_config.h"
#include "release_keys.h"
#include "update_codes.h"
#include "update_paths.h"

namespace {

// How an entry is named in a line: by its name on the server, else by where it goes.
QByteArray EntryName(const GuidingEntry &entry)
{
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
    entry.destination = place.prefixed ? entry.folder + QLatin1Char('/') + place.path : place.path;
    return entry;
}

} // namespace

ReleaseCheck::ReleaseCheck(const KivUpdateConfig &config)
    : m_config(config), m_keys(std::make_unique<ReleaseKeys>())
{
    GuidingReading::LoadReleaseKeys(config, *m_keys);
}

ReleaseCheck::~ReleaseCheck() = default;

bool ReleaseCheck::Verifies() const
{
    return m_keys->Count() > 0;
}

int ReleaseCheck::Accept(const QString &path, const QByteArray &bytes,
                         const std::optional<QByteArray> &signature, const QDateTime &now,
                         std::optional<VerifiedRelease> &release, QByteArray &refusal) const
{
    release.reset();
    refusal.clear();
    const bool verifies = Verifies();
    if (verifies) {
        if (!signature) {
            refusal = GuidingCodeText(GuidingCode::kNoSignature);
            return CheckCode::kNoSignature;
        }
        if (const int code = m_keys->Verify(bytes, *signature)) {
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
    if (verifies) {
        for (const GuidingEntry &entry : content.entries) {
            if (!entry.size || !entry.sha256) {
                refusal = "entry " + EntryName(entry) + " has no size and digest";
                return CheckCode::kUnverifiedEntry;
            }
        }
    }
    QList<EntryPlace> places;
    PlacementProblem problem;
    if (PlaceEntries(content.entries, places, problem) != 0) {
        refusal = "entry " + EntryName(content.entries.at(problem.entry)) + ": " +
                  GuidingCodeText(problem.code);
        if (!problem.name.isEmpty())
            refusal += " (" + UpdatePaths::Ascii(problem.name) + ")";
        return CheckCode::kEntryNotPlaced;
    }

    QList<ReleaseEntry> entries;
    for (qsizetype i = 0; i < places.size(); ++i)
        entries.append(Placed(m_config, content.entries.at(i), places.at(i)));
    release.emplace(bytes, content.release, content.expires, verifies, entries);
    return CheckCode::kOk;
}
