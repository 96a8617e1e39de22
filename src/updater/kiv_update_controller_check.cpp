#include "kiv_update_controller.h"

#include "durable_file.h"
#include "guiding_codes.h"
#include "guiding_fields.h"
#include "guiding_names.h"
#include "guiding_reading.h"
#include "kiv_communicator.h"
#include "release_keys.h"
#include "update_codes.h"
#include "update_paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdio>

namespace {

bool SameBytes(const QString &one, const QString &other)
{
    QFile a(one);
    QFile b(other);
    if (!a.open(QIODevice::ReadOnly) || !b.open(QIODevice::ReadOnly) || a.size() != b.size())
        return false;
    while (!a.atEnd()) {
        if (a.read(64 * 1024) != b.read(64 * 1024))
            return false;
    }
    return true;
}

} // namespace

int KivUpdateController::CheckForUpdates(bool *available, KivCommunicator *link)
{
    if (!available)
        return CheckCode::kNoResultPlace;
    if (!link)
        return CheckCode::kNoLink;
    if (!link->IsOnline())
        return CheckCode::kOffline;
    *available = false;

    QString localFolder;
    QString tempFolder;
    m_config.GetLocalFolder(localFolder);
    m_config.GetTempFolder(tempFolder);
    bool exists = false;
    if (const int code = CheckFolder(localFolder, &exists, false))
        return code;
    if (!exists)
        return CheckCode::kNoLocalFolder;
    if (const int code = CheckFolder(tempFolder, &exists, true))
        return code;
    if (!exists)
        return CheckCode::kNoTempFolder;

    QString downloadedPath;
    QString serverPath;
    QString installedPath;
    m_config.GetTempGuidingPath(downloadedPath);
    m_config.GetRemoteGuidingPath(serverPath);
    m_config.GetLocalGuidingPath(installedPath);
    if (const int code = FetchGuidingFile(link, serverPath, downloadedPath))
        return code;

    ReleaseKeys keys;
    const bool verified = GuidingReading::LoadReleaseKeys(m_config, keys) > 0;
    if (verified) {
        const QString signature = QLatin1String(GuidingNames::kSignatureSuffix);
        // A signature that cannot be fetched is a missing one, which the check below refuses.
        FetchGuidingFile(link, serverPath + signature, downloadedPath + signature);
        const int code = keys.VerifyFile(downloadedPath, downloadedPath + signature);
        if (code != 0)
            return RefuseGuidingFile(code == GuidingCode::kNoSignature ? CheckCode::kNoSignature
                                                                      : CheckCode::kBadSignature,
                                     GuidingCodeText(code));
    }

    GuidingContent server;
    if (const int code = ReadContent(downloadedPath, server))
        return code;
    if (CheckNotExpired(server, QDateTime::currentDateTimeUtc()) != 0)
        return RefuseGuidingFile(CheckCode::kExpired,
                                 "it expired at " + UpdatePaths::Ascii(
                                     GuidingFields::FormatExpires(*server.expires)));
    if (verified) {
        for (const GuidingEntry &entry : server.entries) {
            if (!entry.size || !entry.sha256)
                return RefuseGuidingFile(CheckCode::kUnverifiedEntry,
                                         "entry " + UpdatePaths::Ascii(entry.remote.value_or(
                                                        entry.local.value_or(QString()))) +
                                             " has no size and digest");
        }
    }

    if (!QFile::exists(installedPath))
        return CheckCode::kNoInstalledGuidingFile;
    int installed = 0;
    if (const int code = ReadVersion(installedPath, &installed))
        return code;
    if (server.release > installed) {
        *available = true;
    } else if (server.release == installed) {
        // A signed release is never changed under the same number: that is a replayed or
        // tampered file, not an update.
        if (verified && !SameBytes(downloadedPath, installedPath))
            return RefuseGuidingFile(CheckCode::kReleaseChanged,
                                     "it names the installed release " +
                                         QByteArray::number(installed) + " with other content");
        ReplaceGuidingFile();
    }
    return CheckCode::kOk;
}

int KivUpdateController::FetchGuidingFile(KivCommunicator *link, const QString &serverPath,
                                          const QString &localPath)
{
    // A failure to delete shows later: the transfer replaces the file or fails.
    QFile::remove(localPath);
    return FetchFile(link, serverPath, localPath,
                     {CheckCode::kNoTicket, CheckCode::kNoPortCode, CheckCode::kTransferFailed});
}

int KivUpdateController::RefuseGuidingFile(int code, const QByteArray &reason)
{
    QString downloadedPath;
    m_config.GetTempGuidingPath(downloadedPath);
    std::printf("ERROR: The server's guiding file is refused: %s, error code %ld\n",
                reason.constData(), static_cast<long>(code));
    // Nothing unverified stays where a later step could take it.
    QFile::remove(downloadedPath);
    QFile::remove(downloadedPath + QLatin1String(GuidingNames::kSignatureSuffix));
    return code;
}

int KivUpdateController::ReadContent(const QString &path, GuidingContent &content)
{
    switch (const int code = GuidingReading::Read(m_config, path, content)) {
    case GuidingCode::kNotLoaded:
        return CheckCode::kUnloadable;
    case GuidingCode::kNoRoot:
        return CheckCode::kNoRoot;
    case GuidingCode::kNoRelease:
        return CheckCode::kNoRelease;
    case GuidingCode::kBadRelease:
        return CheckCode::kReleaseNotANumber;
    case 0:
        return CheckCode::kOk;
    default:
        std::printf("ERROR: Guiding file %s cannot be used: %s, error code %ld\n",
                    UpdatePaths::Ascii(path).constData(), GuidingCodeText(code),
                    static_cast<long>(CheckCode::kBadContent));
        return CheckCode::kBadContent;
    }
}

int KivUpdateController::ReadVersion(const QString &path, int *version)
{
    if (!version)
        return CheckCode::kNoVersionPlace;
    *version = 0;
    GuidingContent content;
    if (const int code = ReadContent(path, content))
        return code;
    *version = content.release;
    return CheckCode::kOk;
}

int KivUpdateController::CheckFolder(const QString &path, bool *exists, bool create)
{
    if (!exists)
        return CheckCode::kNoExistsPlace;
    *exists = false;
    // QDir would take an empty path for the current folder.
    if (!path.isEmpty() && QFileInfo(path).isDir()) {
        *exists = true;
        return 0;
    }
    if (!create)
        return 0;
    if (path.isEmpty() || !QDir().mkpath(path))
        return CheckCode::kFolderNotCreated;
    *exists = true;
    return 0;
}

int KivUpdateController::ReplaceGuidingFile()
{
    QString downloadedPath;
    QString installedPath;
    m_config.GetTempGuidingPath(downloadedPath);
    m_config.GetLocalGuidingPath(installedPath);
    const QFileDevice::Permissions permissions =
        QFile::permissions(QFile::exists(installedPath) ? installedPath : downloadedPath);
    if (!DurableFile::Copy(downloadedPath, installedPath, permissions) ||
        !DurableFile::Remove(downloadedPath))
        return CheckCode::kGuidingNotCopied;
    return CheckCode::kOk;
}
