#pragma once

#include "entry_places.h"
#include "guiding_content.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

// One patch of an entry, placed: what the guiding file says of it and the file it is fetched
// to (the temporary folder + "/" + its download name).
struct ReleasePatch {
    GuidingPatch listed;
    QString download_path;
};

// One file of a release, placed in this deployment: where it comes from, where it waits once
// downloaded, where it goes, and what its bytes must be.
struct ReleaseEntry {
    // The "file" element as the guiding file lists it: "remote" (the name on the file-transfer
    // server; a missing one fails the download), "local", "size" and "sha256".
    GuidingEntry listed;
    // The listed patches, in order, each with its own file in the temporary folder.
    QList<ReleasePatch> patches;
    // The temporary folder + "/" + the entry's download name.
    QString download_path;
    // Where the file is installed: the prefix's folder + "/" + the rest of "local", or "local"
    // itself without a prefix; printed as it stands.
    QString destination;
    // The folder that the destination must stay inside, and which of the deployment's it is.
    QString folder;
    GuidingFolder folder_kind = GuidingFolder::Program;
};

// The server's release as the check accepted it: the exact bytes of its guiding file, which
// were verified (when the deployment verifies releases) and parsed, and what they say. Download
// and installation take this value and never read the guiding file again.
class VerifiedRelease
{
public:
    VerifiedRelease(QByteArray bytes, int number, std::optional<QDateTime> expires, bool verified,
                    QList<ReleaseEntry> entries)
        : m_bytes(std::move(bytes)), m_number(number), m_expires(std::move(expires)),
          m_verified(verified), m_entries(std::move(entries))
    {
    }

    const QByteArray &Bytes() const { return m_bytes; }
    int Number() const { return m_number; }
    const std::optional<QDateTime> &Expires() const { return m_expires; }
    // Release keys, as many as the threshold asks, verified the bytes' signatures.
    bool IsVerified() const { return m_verified; }
    const QList<ReleaseEntry> &Entries() const { return m_entries; }

private:
    QByteArray m_bytes;
    int m_number;
    std::optional<QDateTime> m_expires;
    bool m_verified;
    QList<ReleaseEntry> m_entries;
};
