#pragma once

#include "verified_release.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <memory>
#include <optional>

class KivUpdateConfig;
class ReleaseKeys;

// Whether the server's guiding file, as fetched, may be used, and what it says: its signature is
// checked over the exact bytes fetched (when the deployment verifies releases), those same bytes
// are parsed, every entry is placed in the deployment's folders, and the release's own rules
// hold. What passes comes out as one VerifiedRelease.
class ReleaseCheck
{
public:
    // Loads the deployment's release keys, with a warning line for each key file not taken and
    // one when releases are not verified.
    explicit ReleaseCheck(const KivUpdateConfig &config);
    ~ReleaseCheck();
    ReleaseCheck(const ReleaseCheck &) = delete;
    ReleaseCheck &operator=(const ReleaseCheck &) = delete;

    // Whether releases are verified here: then the guiding file comes with a signature.
    bool Verifies() const;

    // Takes the guiding file held in bytes, fetched to path (which lines name), with its
    // signature (none: there was none to fetch). Returns 0 with release set, or a CheckCode:
    //   -4, -5, -6, -7, -34 the bytes are not a usable guiding file (-34 prints its line);
    //   a refusal, with why in refusal for the caller's line: -31 no signature, -32 a bad one,
    //   -33 expired at now, -35 an entry without size and digest in a verified release, -37 an
    //   entry that cannot be placed.
    int Accept(const QString &path, const QByteArray &bytes,
               const std::optional<QByteArray> &signature, const QDateTime &now,
               std::optional<VerifiedRelease> &release, QByteArray &refusal) const;

private:
    const KivUpdateConfig &m_config;
    std::unique_ptr<ReleaseKeys> m_keys;
};
