#include "kiv_update_controller.h"

#include "file_digest.h"
#include "guiding_codes.h"
#include "guiding_reading.h"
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
    GuidingContent content;
    const int read = GuidingReading::Read(m_config, guidingPath, content);
    if (read == GuidingCode::kNoRoot)
        return DownloadCode::kNoRoot;
    if (read != 0)
        return DownloadCode::kUnloadable;

    for (const GuidingEntry &entry : content.entries) {
        if (!entry.remote)
            return DownloadCode::kFileFailed;
        std::printf("Downloading %s and putting it into %s... ",
                    UpdatePaths::Ascii(*entry.remote).constData(),
                    UpdatePaths::Ascii(tempFolder).constData());
        const int code = DownloadFile(link, tempFolder, *entry.remote, &entry);
        std::printf("[%ld] %s\n", static_cast<long>(code), code != 0 ? "FAILED" : "SUCCEEDED");
        QThread::msleep(static_cast<unsigned long>(m_file_pause_ms));
        if (code != 0)
            return DownloadCode::kFileFailed;
    }
    return DownloadCode::kOk;
}

int KivUpdateController::DownloadFile(KivCommunicator *link, const QString &folder,
                                      const QString &remote, const GuidingEntry *expected)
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
        if (!expected || CheckFileAgainstEntry(local, *expected) == 0) {
            std::printf("INFO: Requested file already downloaded, skipping\n");
            return DownloadCode::kOk;
        }
        std::printf("INFO: Requested file already downloaded but it does not match the release, "
                    "fetching it again\n");
        QFile::remove(local);
    }

    if (const int code = FetchFile(link, remote, local,
                                   {DownloadCode::kNoTicket, DownloadCode::kNoPortCode,
                                    DownloadCode::kTransferFailed}))
        return code;
    if (expected && (expected->size || expected->sha256)) {
        if (const int code = CheckFileAgainstEntry(local, *expected)) {
            std::printf("ERROR: The downloaded %s is removed: %s\n",
                        UpdatePaths::Ascii(local).constData(), GuidingCodeText(code));
            QFile::remove(local);
            return DownloadCode::kDigestMismatch;
        }
    }
    return DownloadCode::kOk;
}

int KivUpdateController::FetchFile(KivCommunicator *link, const QString &remote,
                                   const QString &local, const FetchCodes &codes)
{
    int port = 0;
    QString ticket;
    if (const int code = CheckCredentials(link, remote, kDownload, port, ticket))
        return code;
    if (ticket.isEmpty())
        return codes.no_ticket;
    if (port < 1)
        return codes.no_port_code;
    QString host;
    m_config.GetFileServerHost(host);
    QFile file(local);
    if (KivFtsClientSs(host).Download(&file, remote, m_config.GetUserId(), port, ticket) != 0)
        return codes.transfer_failed;
    return 0;
}
