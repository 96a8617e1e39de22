#include "kiv_update_controller.h"

#include "data_block.h"
#include "guiding_file.h"
#include "kiv_communicator.h"
#include "kiv_fts_client_ss.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

int KivUpdateController::CheckForUpdates(bool *available, KivCommunicator *link)
{
    if (!available)
        return -1;
    if (!link)
        return -40;
    if (!link->IsOnline())
        return -41;
    *available = false;

    QString localFolder;
    QString tempFolder;
    m_config.GetLocalFolder(localFolder);
    m_config.GetTempFolder(tempFolder);
    bool exists = false;
    if (const int code = CheckFolder(localFolder, &exists, false))
        return code;
    if (!exists)
        return -10;
    if (const int code = CheckFolder(tempFolder, &exists, true))
        return code;
    if (!exists)
        return -11;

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
        return -12;
    if (port < 1)
        return -13;
    QFile downloaded(downloadedPath);
    if (KivFtsClientSs().Download(&downloaded, serverPath, m_config.GetUserId(), port, ticket) != 0)
        return -14;

    if (!QFile::exists(installedPath))
        return kNoInstalledGuidingFile;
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
        return -3;
    *version = 0;
    GuidingFile guiding(m_config);
    if (guiding.Load(path) != 0)
        return -4;
    if (!guiding.Root())
        return -5;
    const DataBlock *release = GuidingFile::FirstChildNamed(guiding.Root(), "UPV");
    if (!release)
        return -6;
    bool ok = false;
    *version = GuidingFile::Contents(*release).toInt(&ok, 10);
    return ok ? 0 : -7;
}

int KivUpdateController::CheckFolder(const QString &path, bool *exists, bool create)
{
    if (!exists)
        return -8;
    *exists = false;
    // QDir would take an empty path for the current folder.
    if (!path.isEmpty() && QFileInfo(path).isDir()) {
        *exists = true;
        return 0;
    }
    if (!create)
        return 0;
    if (path.isEmpty() || !QDir().mkpath(path))
        return -9;
    *exists = true;
    return 0;
}

int KivUpdateController::ReplaceGuidingFile()
{
    QString downloadedPath;
    QString installedPath;
    m_config.GetTempGuidingPath(downloadedPath);
    m_config.GetLocalGuidingPath(installedPath);
    if (QFile::exists(installedPath) && !QFile::remove(installedPath))
        return -24;
    if (!QFile::copy(downloadedPath, installedPath) || !QFile::remove(downloadedPath))
        return -25;
    return 0;
}
