/*
 * Reads guiding files for the updater with the deployment's key and IV from the configuration, and
 * turns the guiding library's result codes into the check's codes. Read and ReadRelease go through
 * CheckCodeOf, which prints a line for malformed content. InstalledRelease calls the key-wrapped
 * reader directly, so it prints nothing.
 */
#include "guiding_reading.h"

#include "encrypted_file_manager.h"
#include "file_bytes.h"
#include "guiding_codes.h"
#include "guiding_key.h"
#include "guiding_reader.h"
#include "kiv_update_config.h"
#include "update_codes.h"
#include "update_paths.h"

#include <cstdio>

namespace GuidingReading {

namespace {

// The check's code for what the guiding library says of a guiding file; a malformed field gets
// its own line, naming the file.
int CheckCodeOf(int guidingCode, const QString &path)
{
    switch (guidingCode) {
    case 0:
        return CheckCode::kOk;
    case GuidingCode::kNotLoaded:
        return CheckCode::kUnloadable;
    case GuidingCode::kNoRoot:
        return CheckCode::kNoRoot;
    case GuidingCode::kNoRelease:
        return CheckCode::kNoRelease;
    case GuidingCode::kBadRelease:
        return CheckCode::kReleaseNotANumber;
    // Every code not named above counts as bad content, and this is the only case printed here;
    // the other failures are left to the caller to report.
    default:
        std::printf("ERROR: Guiding file %s cannot be used: %s, error code %ld\n",
                    UpdatePaths::Ascii(path).constData(), GuidingCodeText(guidingCode),
                    static_cast<long>(CheckCode::kBadContent));
        return CheckCode::kBadContent;
    }
}

// ReadGuidingBytes with the key and IV of config, which are wiped again when it returns.
int ReadWithDeploymentKey(const KivUpdateConfig &config, const QByteArray &bytes,
                          GuidingContent &content)
{
    QString keyHex;
    QString ivHex;
    config.GetGuidingKey(keyHex);
    config.GetGuidingIv(ivHex);
    GuidingKey key;
    key.SetHex(keyHex, ivHex);
    // The hex copies are overwritten in place, keeping their length, once the key holds them.
    keyHex.fill(QLatin1Char('0'));
    ivHex.fill(QLatin1Char('0'));
    return ReadGuidingBytes(bytes, key, content);
}

} // namespace

qint64 MaxBytes()
{
    return EncryptedFileManager::kMaxFileSize;
}

int Read(const KivUpdateConfig &config, const QString &path, const QByteArray &bytes,
         GuidingContent &content)
{
    return CheckCodeOf(ReadWithDeploymentKey(config, bytes, content), path);
}

std::optional<int> InstalledRelease(const KivUpdateConfig &config, const QString &path)
{
    QByteArray bytes;
    GuidingContent content;
    if (ReadFileBytes(path, MaxBytes(), bytes) != 0 ||
        ReadWithDeploymentKey(config, bytes, content) != 0)
        return std::nullopt;
    return content.release;
}

int ReadRelease(const KivUpdateConfig &config, const QString &path, int &release,
                QByteArray *bytes)
{
    // Set first, so every failure leaves release at 0; bytes is only written on success.
    release = 0;
    QByteArray read;
    if (ReadFileBytes(path, MaxBytes(), read) != 0)
        return CheckCode::kUnloadable;
    GuidingContent content;
    // Any nonzero code from Read is passed through unchanged.
    if (const int code = Read(config, path, read, content))
        return code;
    release = content.release;
    if (bytes)
        *bytes = read;
    return CheckCode::kOk;
}

} // namespace GuidingReading
