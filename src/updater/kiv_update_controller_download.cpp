#include "kiv_update_controller.h"

#include "data_block.h"
#include "guiding_file.h"
#include "kiv_communicator.h"
#include "kiv_fts_client_ss.h"
#include "update_paths.h"

#include <QFile>
#include <QThread>

#include <cstdio>
#include <string>

int KivUpdateController::DownloadUpdates(KivCommunicator *link)
{
    QString guidingPath;
    QString tempFolder;
    m_config.GetTempGuidingPath(guidingPath);
    m_config.GetTempFolder(tempFolder);
    GuidingFile guiding(m_config);
    if (guiding.Load(guidingPath) != 0)
        return -14;
    DataBlock *root = guiding.Root();
    if (!root)
        return -15;

    bool ok = true;
    std::string name;
    for (DataBlock *entry = root->GetFirstChild(); entry && ok; entry = root->GetNextChild()) {
        entry->GetName(name);
        if (name != "file")
            continue;
        const DataBlock *remoteBlock = GuidingFile::FirstChildNamed(entry, "remote");
        if (!remoteBlock) {
            ok = false;
            continue;
        }
        const QString remote = GuidingFile::Contents(*remoteBlock);
        std::printf("Downloading %s and putting it into %s... ",
                    UpdatePaths::Ascii(remote).constData(), UpdatePaths::Ascii(tempFolder).constData());
        const int code = DownloadFile(link, tempFolder, remote);
        std::printf("[%ld] %s\n", static_cast<long>(code), code != 0 ? "FAILED" : "SUCCEEDED");
        ok = code == 0;
        QThread::msleep(static_cast<unsigned long>(m_file_pause_ms));
    }
    return ok ? 0 : -16;
}

int KivUpdateController::DownloadFile(KivCommunicator *link, const QString &folder,
                                      const QString &remote)
{
    if (folder.isEmpty() || remote.isEmpty())
        return -12;
    if (!link)
        return -91;
    if (!link->IsOnline())
        return -92;
    // The server's name decides where the file lands: only a plain last component may.
    const QString name = UpdatePaths::LastComponent(remote);
    if (!UpdatePaths::IsPlainFileName(name))
        return -12;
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
        return -93;
    if (port < 1)
        return -94;
    QFile file(local);
    return KivFtsClientSs().Download(&file, remote, m_config.GetUserId(), port, ticket) != 0 ? -95
                                                                                              : 0;
}
