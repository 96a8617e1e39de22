#include "kiv_update_controller.h"

#include "data_block.h"
#include "durable_file.h"
#include "guiding_file.h"
#include "kiv_communicator.h"
#include "kiv_fts_client_ss.h"
#include "update_codes.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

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
    // A failure to delete shows later: the transfer replaces the file or fails.
    QFile::remove(downloadedPath);

    int port = 0;
    QString ticket;
    if (const int code = CheckCredentials(link, serverPath, kDownload, port, ticket))
        return code;
    if (ticket.isEmpty())
        return CheckCode::kNoTicket;
    if (port < 1)
        return CheckCode::kNoPortCode;
    QFile downloaded(downloadedPath);
    if (KivFtsClientSs().Download(&downloaded, serverPath, m_config.GetUserId(), port, ticket) != 0)
        return CheckCode::kTransferFailed;

    if (!QFile::exists(installedPath))
        return CheckCode::kNoInstalledGuidingFile;
    int server = 0;
    int installed = 0;
    if (const int code = ReadVersion(downloadedPath, &server))
        return code;
    if (const int code = ReadVersion(installedPath, &installed))
        return code;
    if (server > installed)
        *available = true;
    else if (server == installed)
        ReplaceGuidingFile();
    return 0;
}

int KivUpdateController::ReadVersion(const QString &path, int *version)
{
    if (!version)
        return CheckCode::kNoVersionPlace;
    *version = 0;
    GuidingFile guiding(m_config);
    if (guiding.Load(path) != 0)
        return CheckCode::kUnloadable;
    if (!guiding.Root())
        return CheckCode::kNoRoot;
    const DataBlock *release = GuidingFile::FirstChildNamed(guiding.Root(), "UPV");
    if (!release)
        return CheckCode::kNoRelease;
    bool ok = false;
    *version = GuidingFile::Contents(*release).toInt(&ok, 10);
    return ok ? CheckCode::kOk : CheckCode::kReleaseNotANumber;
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
