#pragma once

#include "guiding_content.h"

#include <QString>

class KivUpdateConfig;
class ReleaseKeys;

// The updater's side of the guiding file: read with the deployment's AES-128 key, and checked
// against the deployment's release keys.
namespace GuidingReading {

// ReadGuidingFile with the key and IV of config, which are wiped again when it returns.
int Read(const KivUpdateConfig &config, const QString &path, GuidingContent &content,
         int *loadCode = nullptr);

// The release keys of the deployment: every "*.pem" of the certificate folder's release-keys/.
// Prints a warning for each file that is not taken and, when none is, that releases are not
// verified. Returns the number of keys.
int LoadReleaseKeys(const KivUpdateConfig &config, ReleaseKeys &keys);

} // namespace GuidingReading
