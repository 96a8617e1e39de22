#include "kiv_update_controller.h"

#include "guiding_file.h"
#include "kiv_communicator.h"
#include "kiv_fts_client_ss.h"
#include "update_codes.h"
#include "update_paths.h"

#include <QFile>
#include <QThread>

#include <cstdio>

int KivUpdateController::DownloadUpdates(KivCommunicator *link)
{
    QString guidingPath;
    QString tempFolder;
    m_config.GetTempGuidingPath(guidingPath);
    m_config.GetTempFolder(tempFolder);
    GuidingFile guiding(m_config);
    if (guiding.Load(guidingPath) != 0)
        return DownloadCode::kUnloadable;
    if (!guiding.Root())
        return DownloadCode::kNoRoot;

    const bool ok = guiding.ForEachFileEntry("remote", [&](const QString &remote) {
        std::printf("Downloading %s and putting it into %s... ",
                    UpdatePaths::Ascii(remote).constData(), UpdatePaths::Ascii(tempFolder).constData());
        const int code = DownloadFile(link, tempFolder, remote);
        std::printf("[%ld] %s\n", static_cast<long>(code), code != 0 ? "FAILED" : "SUCCEEDED");
        QThread::msleep(static_cast<unsigned long>(m_file_pause_ms));
        return code == 0;
    });
    return ok ? DownloadCode::kOk : DownloadCode::kFileFailed;
}

int KivUpdateController::DownloadFile(KivCommunicator *link, const QString &folder,
                                      const QString &remote)
{
    if (folder.isEmpty() || remote.isEmpty())
        return DownloadCode::kBadName;
    if (!link)
        return DownloadCode::kNoLink;
    if (!link->IsOnline())
        return DownloadCode::kOffline;
    // The server's name decides where the file lands: only a plain last component may, and not
    // the downloaded guiding file's, which the installation reads the update set from.
    const QString name = UpdatePaths::LastComponent(remote);
    QString guidingPath;
    m_config.GetTempGuidingPath(guidingPath);
    if (!UpdatePaths::IsPlainFileName(name) || name == UpdatePaths::LastComponent(guidingPath))
        return DownloadCode::kBadName;
    const QString local = folder + QLatin1Char('/') + name;
    if (QFile::exists(local)) {
        std::printf("INFO: Requested file already downloaded, skipping\n");
        return 0;
    }

    int port = 0;
    QString ticket;
    if (const int code = CheckCredentials(link, remote, kDownload, port, ticket))
        return code;
    if (ticket.isEmpty())
        return DownloadCode::kNoTicket;
    if (port < 1)
        return DownloadCode::kNoPortCode;
    QFile file(local);
    return KivFtsClientSs().Download(&file, remote, m_config.GetUserId(), port, ticket) != 0
               ? DownloadCode::kTransferFailed
               : DownloadCode::kOk;
}
