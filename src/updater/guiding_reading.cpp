#include "guiding_reading.h"

#include "guiding_codes.h"
#include "guiding_key.h"
#include "guiding_names.h"
#include "guiding_reader.h"
#include "kiv_update_config.h"
#include "release_keys.h"
#include "update_paths.h"

#include <QDir>

#include <cstdio>

namespace GuidingReading {

int Read(const KivUpdateConfig &config, const QString &path, GuidingContent &content, int *loadCode)
{
    QString keyHex;
    QString ivHex;
    config.GetGuidingKey(keyHex);
    config.GetGuidingIv(ivHex);
    GuidingKey key;
    key.SetHex(keyHex, ivHex);
    keyHex.fill(QLatin1Char('0'));
    ivHex.fill(QLatin1Char('0'));
    return ReadGuidingFile(path, key, content, loadCode);
}

int LoadReleaseKeys(const KivUpdateConfig &config, ReleaseKeys &keys)
{
    QString certificates;
    config.GetCertificateFolder(certificates);
    const QString folder = QDir(certificates).filePath(QLatin1String(GuidingNames::kReleaseKeysFolder));
    const int count = keys.AddKeyFolder(folder);
    for (const ReleaseKeys::SkippedKey &skipped : keys.Skipped())
        std::printf("WARNING: Release key %s skipped: %s\n",
                    UpdatePaths::Ascii(skipped.path).constData(), GuidingCodeText(skipped.code));
    if (count == 0)
        std::printf("WARNING: Releases are not verified: no release key in %s\n",
                    UpdatePaths::Ascii(folder).constData());
    return count;
}

} // namespace GuidingReading
