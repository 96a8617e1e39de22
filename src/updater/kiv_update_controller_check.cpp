#include "kiv_update_controller.h"

#include "durable_file.h"
#include "file_bytes.h"
#include "guiding_codes.h"
#include "guiding_names.h"
#include "guiding_reading.h"
#include "kiv_communicator.h"
#include "release_check.h"
#include "release_keys.h"
#include "update_codes.h"
#include "update_paths.h"

#include <QFile>
#include <QFileInfo>

#include <cstdio>

namespace {

// The signature file as fetched, or none when there is none to read. Anything longer than the
// most signatures a file may hold is read only as far as shows that it is, and verifies nothing.
std::optional<QByteArray> ReadSignature(const QString &path)
{
    QByteArray signature;
    const int code = ReadFileBytes(path, ReleaseKeys::kMaxSignatureFileBytes, signature);
    if (code == GuidingCode::kFileUnreadable)
        return std::nullopt;
    return signature;
}

} // namespace

int KivUpdateController::CheckForUpdates(bool *available, KivCommunicator *link,
                                         std::optional<VerifiedRelease> *release)
{
    if (!available || !release)
        return CheckCode::kNoResultPlace;
    if (!link)
        return CheckCode::kNoLink;
    if (!link->IsOnline())
        return CheckCode::kOffline;
    *available = false;
    release->reset();

    QString localFolder;
    QString tempFolder;
    m_config.GetLocalFolder(localFolder);
    m_config.GetTempFolder(tempFolder);
    bool exists = false;
    if (const int code = UpdatePaths::CheckFolder(localFolder, &exists, false))
        return code;
    if (!exists)
        return CheckCode::kNoLocalFolder;
    if (const int code = UpdatePaths::CheckFolder(tempFolder, &exists, true))
        return code;
    if (!exists)
        return CheckCode::kNoTempFolder;

    QString downloadedPath;
    QString serverPath;
    QString installedPath;
    m_config.GetTempGuidingPath(downloadedPath);
    m_config.GetRemoteGuidingPath(serverPath);
    m_config.GetLocalGuidingPath(installedPath);
    const ReleaseCheck check(m_config);
    QByteArray problem;
    if (const int code = check.CanAccept(problem)) {
        // Nothing is fetched that could not be verified.
        std::printf("ERROR: No release can be verified: %s, error code %ld\n",
                    problem.constData(), static_cast<long>(code));
        return code;
    }
    const auto largerThan = [](qint64 bytes) {
        return "larger than " + QByteArray::number(bytes) + " bytes";
    };
    bool tooLarge = false;
    if (const int code = FetchGuidingFile(link, serverPath, downloadedPath,
                                          GuidingReading::MaxBytes(), &tooLarge))
        return tooLarge ? RefuseGuidingFile(CheckCode::kGuidingTooLarge,
                                            "it is " + largerThan(GuidingReading::MaxBytes()))
                        : code;

    std::optional<QByteArray> signature;
    if (check.Verifies()) {
        const QString suffix = QLatin1String(GuidingNames::kSignatureSuffix);
        // A signature that cannot be fetched is a missing one, which the check refuses.
        FetchGuidingFile(link, serverPath + suffix, downloadedPath + suffix,
                         ReleaseKeys::kMaxSignatureFileBytes, &tooLarge);
        if (tooLarge)
            return RefuseGuidingFile(CheckCode::kBadSignature,
                                     "its signature file is " +
                                         largerThan(ReleaseKeys::kMaxSignatureFileBytes));
        signature = ReadSignature(downloadedPath + suffix);
    }
    // The guiding file is read here once: these bytes are the ones verified, parsed and, when
    // the release is installed, written as the installed guiding file.
    QByteArray bytes;
    if (ReadFileBytes(downloadedPath, GuidingReading::MaxBytes(), bytes) ==
        GuidingCode::kFileTooLarge)
        return RefuseGuidingFile(CheckCode::kGuidingTooLarge,
                                 "it is " + largerThan(GuidingReading::MaxBytes()));
    QByteArray refusal;
    const int accepted = check.Accept(downloadedPath, bytes, signature,
                                      QDateTime::currentDateTimeUtc(), *release, refusal);
    if (accepted != 0)
        return refusal.isEmpty() ? accepted : RefuseGuidingFile(accepted, refusal);

    // A release that failed its trial is not offered again, installed release or not.
    if (!QFileInfo::exists(installedPath))
        return IsRefused((*release)->Number()) ? CheckCode::kOk
                                               : CheckCode::kNoInstalledGuidingFile;
    int installed = 0;
    QByteArray installedBytes;
    if (const int code =
            GuidingReading::ReadRelease(m_config, installedPath, installed, &installedBytes)) {
        release->reset();
        return code;
    }
    const int server = (*release)->Number();
    if (server > installed) {
        *available = !IsRefused(server);
    } else if (server == installed) {
        // A signed release is never changed under the same number: that is a replayed or
        // tampered file, not an update.
        if ((*release)->IsVerified() && (*release)->Bytes() != installedBytes) {
            release->reset();
            return RefuseGuidingFile(CheckCode::kReleaseChanged,
                                     "it names the installed release " +
                                         QByteArray::number(installed) + " with other content");
        }
        ReplaceGuidingFile(**release);
    }
    return CheckCode::kOk;
}

int KivUpdateController::FetchGuidingFile(KivCommunicator *link, const QString &serverPath,
                                          const QString &localPath, qint64 maxBytes,
                                          bool *tooLarge)
{
    // A failure to delete shows later: the transfer replaces the file or fails.
    QFile::remove(localPath);
    KivExpectedFile expected;
    expected.max_size = maxBytes;
    KivDownloadedFile downloaded;
    const int code =
        FetchFile(link, serverPath, localPath,
                  {CheckCode::kNoTicket, CheckCode::kNoPortCode, CheckCode::kTransferFailed},
                  expected, &downloaded);
    *tooLarge = downloaded.too_large;
    return code;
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

int KivUpdateController::ReadVersion(const QString &path, int *version)
{
    if (!version)
        return CheckCode::kNoVersionPlace;
    return GuidingReading::ReadRelease(m_config, path, *version);
}

int KivUpdateController::ReplaceGuidingFile(const VerifiedRelease &release)
{
    QString downloadedPath;
    QString installedPath;
    m_config.GetTempGuidingPath(downloadedPath);
    m_config.GetLocalGuidingPath(installedPath);
    const mode_t mode = DurableFile::ModeToKeep(installedPath, DurableFile::kReadableByAll);
    if (!DurableFile::Write(installedPath, release.Bytes(), mode) ||
        !DurableFile::Remove(downloadedPath))
        return CheckCode::kGuidingNotCopied;
    return CheckCode::kOk;
}
