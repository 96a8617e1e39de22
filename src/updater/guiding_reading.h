#pragma once

#include "guiding_content.h"

#include <QByteArray>
#include <QString>

#include <optional>

class KivUpdateConfig;

// The updater's side of the guiding file: read with the deployment's AES-128 key, and what a
// failure to read one means for the check.
namespace GuidingReading {

// The most a guiding file may hold: the block file manager's own limit.
qint64 MaxBytes();

// ReadGuidingBytes with the key and IV of config, which are wiped again when it returns.
// Returns 0 or the check's code for a guiding file that cannot be read (CheckCodeOf).
int Read(const KivUpdateConfig &config, const QString &path, const QByteArray &bytes,
         GuidingContent &content);

// The release number of the installed guiding file at path, or none when it cannot be read;
// quietly, for what a run reports after it has said what it had to about the file.
std::optional<int> InstalledRelease(const KivUpdateConfig &config, const QString &path);

// The release number of the guiding file at path, read once: 0 or the codes of Read (-4 also
// for a file that cannot be read).
int ReadRelease(const KivUpdateConfig &config, const QString &path, int &release,
                QByteArray *bytes = nullptr);

} // namespace GuidingReading
