/*
 * Downloads a release's files into the temporary folder, one entry at a time, pausing between
 * files. For each entry, DownloadFile first keeps a file already there if it matches the entry.
 * Otherwise it tries the entry's patches through PatchWays, and failing that fetches the whole
 * file, checking the announced size and the computed digest. Every transfer goes through
 * FetchFile: a credentials check for a ticket and port code, then a KivFtsClientSs download from
 * the configured file server. The caller's FetchCodes decide which codes a missing ticket, a
 * missing port or a failed transfer return.
 */
#include "kiv_update_controller.h"

#include "file_digest.h"
#include "guiding_codes.h"
#include "kiv_communicator.h"
#include "kiv_fts_client_ss.h"
#include "patch_ways.h"
#include "update_codes.h"
#include "update_paths.h"

#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <cstdio>

int KivUpdateController::DownloadUpdates(KivCommunicator *link, const VerifiedRelease &release)
{
    QString tempFolder;
    m_config.GetTempFolder(tempFolder);
    for (const ReleaseEntry &entry : release.Entries()) {
        // An entry without a remote name ends the loop before its line is printed, so earlier
        // files stay downloaded.
        if (!entry.listed.remote)
            return DownloadCode::kFileFailed;
        std::printf("Downloading %s and putting it into %s... ",
                    UpdatePaths::Ascii(*entry.listed.remote).constData(),
                    UpdatePaths::Ascii(tempFolder).constData());
        EntryDownload report;
        const int code = DownloadFile(link, entry, report);
        std::printf("[%ld] %s (%s, %lld bytes fetched)\n", static_cast<long>(code),
                    code != 0 ? "FAILED" : "SUCCEEDED", DownloadWayText(report.way),
                    static_cast<long long>(report.fetched_bytes));
        // The pause happens after every file, the failed one included, before the loop returns.
        QThread::msleep(static_cast<unsigned long>(m_file_pause_ms));
        if (code != 0)
            return DownloadCode::kFileFailed;
    }
    return DownloadCode::kOk;
}

int KivUpdateController::DownloadFile(KivCommunicator *link, const ReleaseEntry &entry,
                                      EntryDownload &report)
{
    // Resetting the report keeps a caller's reused report from carrying an old way or byte count.
    report = EntryDownload();
    const QString remote = entry.listed.remote.value_or(QString());
    if (remote.isEmpty())
        return DownloadCode::kBadName;
    if (!link)
        return DownloadCode::kNoLink;
    if (!link->IsOnline())
        return DownloadCode::kOffline;
    const QString &local = entry.download_path;
    if (QFile::exists(local)) {
        if (CheckFileAgainstEntry(local, entry.listed) == 0) {
            std::printf("INFO: Requested file already downloaded, skipping\n");
            report.way = DownloadWay::AlreadyDownloaded;
            return DownloadCode::kOk;
        }
        std::printf("INFO: Requested file already downloaded but it does not match the release, "
                    "fetching it again\n");
        // A mismatching file is removed so the fetch below starts from nothing instead of building
        // on it.
        QFile::remove(local);
    }

    const FetchCodes codes{DownloadCode::kNoTicket, DownloadCode::kNoPortCode,
                           DownloadCode::kTransferFailed};
    // The callback captures link and codes by reference, so patch fetches fail with the same
    // DownloadCode values as whole fetches.
    const PatchWays patches([&](const QString &patchRemote, const QString &patchLocal,
                                const KivExpectedFile &expected, KivDownloadedFile &downloaded) {
        return FetchFile(link, patchRemote, patchLocal, codes, expected, &downloaded);
    });
    if (patches.Take(entry, report))
        return DownloadCode::kOk;

    report.way = DownloadWay::WholeFile;
    // Passing size and digest lets the transfer refuse a wrong announced size and compute the
    // digest as bytes arrive.
    const KivExpectedFile wanted{entry.listed.size, entry.listed.sha256};
    KivDownloadedFile downloaded;
    const auto fetchWhole = [&] {
        // Cleared before each attempt so the retry does not see the first attempt's resumed_from
        // or digest.
        downloaded = {};
        const int fetched = FetchFile(link, remote, local, codes, wanted, &downloaded);
        if (fetched == 0)
            report.fetched_bytes += QFileInfo(local).size() - downloaded.resumed_from;
        return fetched;
    };
    int code = fetchWhole();
    const auto digestDiffers = [&] {
        // An entry with no digest never counts as differing.
        return wanted.sha256 && downloaded.sha256 != *wanted.sha256;
    };
    // A part kept by an earlier run proves good only with the whole file's digest: one that
    // does not is dropped, and the file fetched whole.
    if (code == 0 && downloaded.resumed_from > 0 && digestDiffers()) {
        std::printf("INFO: The resumed download does not match the release, fetching it whole\n");
        // Removing the part makes the second fetch start at byte 0.
        QFile::remove(local);
        code = fetchWhole();
    }
    // A size mismatch wins even when the transfer failed, while the digest is judged only after a
    // successful transfer.
    const int mismatch = downloaded.size_differs   ? GuidingCode::kSizeMismatch
        : code == 0 && digestDiffers()             ? GuidingCode::kDigestMismatch
                                                   : 0;
    if (mismatch) {
        std::printf("ERROR: The downloaded %s is removed: %s\n",
                    UpdatePaths::Ascii(local).constData(), GuidingCodeText(mismatch));
        QFile::remove(local);
        // Both size and digest mismatches return the same code, -17.
        return DownloadCode::kDigestMismatch;
    }
    return code;
}

int KivUpdateController::FetchFile(KivCommunicator *link, const QString &remote,
                                   const QString &local, const FetchCodes &codes,
                                   const KivExpectedFile &expected, KivDownloadedFile *downloaded)
{
    int port = 0;
    QString ticket;
    // The credentials check's own codes are passed through unchanged.
    if (const int code = CheckCredentials(link, remote, kDownload, port, ticket))
        return code;
    if (ticket.isEmpty())
        return codes.no_ticket;
    // A port code below 1 counts as none.
    if (port < 1)
        return codes.no_port_code;
    QString host;
    m_config.GetFileServerHost(host);
    QFile file(local);
    // The user id comes from the settings, not from the ack. Any non-zero result from the client
    // becomes the caller's transfer_failed code.
    if (KivFtsClientSs(host).Download(&file, remote, m_config.GetUserId(), port, ticket,
                                      expected, downloaded) != 0)
        return codes.transfer_failed;
    return 0;
}
