#pragma once

#include "verified_release.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <memory>
#include <optional>

class KivUpdateConfig;
class ReleaseKeys;

// Whether the server's guiding file, as fetched, may be used, and what it says: its signatures
// are checked over the exact bytes fetched (when the deployment verifies releases), those same
// bytes are parsed, every entry is placed in the deployment's folders, and the release's own
// rules hold. What passes comes out as one VerifiedRelease.
//
// Verification fails closed: a deployment verifies releases when require_signed_releases is set
// or when its release-keys folder exists at all, and then a key file that went bad or a folder
// that lost its keys refuses every release; only a deployment with neither runs unverified.
class ReleaseCheck
{
public:
    // Loads the deployment's release keys, with a warning line for each key file not taken and
    // one when releases are not verified.
    explicit ReleaseCheck(const KivUpdateConfig &config);
    ~ReleaseCheck();
    ReleaseCheck(const ReleaseCheck &) = delete;
    ReleaseCheck &operator=(const ReleaseCheck &) = delete;

    // Whether releases are verified here: then the guiding file comes with its signatures.
    bool Verifies() const;
    // 0 when a release can be taken at all; CheckCode::kNoReleaseKey (-39) when releases are
    // verified and fewer different usable keys than the threshold are there, with why in
    // problem (e.g. "0 usable release key(s) in FOLDER, 1 needed").
    int CanAccept(QByteArray &problem) const;

    // Takes the guiding file held in bytes, fetched to path (which lines name), with its
    // signatures (none: there was none to fetch). Returns 0 with release set, or a CheckCode:
    //   -4, -5, -6, -7, -34 the bytes are not a usable guiding file (-34 prints its line);
    //   a refusal, with why in refusal for the caller's line: -39 as CanAccept, -31 no
    //   signature, -32 a bad one, -43 verified by fewer keys than the threshold, -33 expired at
    //   now, -35 an entry without size and digest in a verified release, -37 an entry that
    //   cannot be placed, -42 the release writes into the release-keys folder and the keys it
    //   leaves alone there are fewer than the threshold.
    int Accept(const QString &path, const QByteArray &bytes,
               const std::optional<QByteArray> &signature, const QDateTime &now,
               std::optional<VerifiedRelease> &release, QByteArray &refusal) const;

private:
    // -42 when the placed entries would leave the key folder short of keys, with why.
    int CheckKeysLeft(const QList<ReleaseEntry> &entries, QByteArray &refusal) const;

    const KivUpdateConfig &m_config;
    std::unique_ptr<ReleaseKeys> m_keys;
    QString m_key_folder;
    bool m_verifies = false;
    int m_threshold = 1;
};
