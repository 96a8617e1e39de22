#pragma once

#include "installation.h"
#include "kiv_expected_file.h"
#include "kiv_update_config.h"
#include "run_status.h"
#include "refused_release.h"
#include "release_trial.h"
#include "patch_ways.h"
#include "verified_release.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QVariant>

#include <memory>
#include <optional>

class KivCommunicator;

// One update run: check the server's release, download the update set into the temporary
// folder, stop the product's service, put the files in place, start the service, give the
// release its trial (health_seconds) and tell the tray. A release that fails its trial is rolled
// back and, when the previous release passes the same trial, recorded as refused, so that it is
// not installed again. Every step returns 0 or a negative code and prints its console lines; the
// first failing step ends the run. The check hands the release it accepted (VerifiedRelease) to
// the later steps, which never read the guiding file again. Everything runs on the calling
// thread; the gateway link's own thread lives only while Run needs it.
class KivUpdateController
{
public:
    static constexpr int kDefaultPullTries = 20;
    static constexpr int kDefaultPullSeconds = 3;
    static constexpr int kDefaultFilePauseMs = 1000;
    static constexpr int kLinkStartMs = 2000;
    static constexpr int kCredentialsFrame = 160;
    static constexpr int kDownload = 0;

    // Builds the settings record. Each request's answer is looked for pullTries times,
    // pullSeconds apart; the download pauses filePauseMs after each file.
    explicit KivUpdateController(int pullTries = kDefaultPullTries,
                                 int pullSeconds = kDefaultPullSeconds,
                                 int filePauseMs = kDefaultFilePauseMs);
    virtual ~KivUpdateController() = default;

    // The whole run; see the steps' own codes. Settings that cannot be used end it before the
    // first step, with one line that says why. It first finishes what a killed run left (see
    // RecoverInstallation); a journal that may not be acted on ends it there with
    // RunCode::kJournalRefused (-44), once the service is started. Once it has stopped the
    // service, every way out starts it again: a failed installation is rolled back first.
    // Whichever way it ends, when the settings name a status file, the run's status is written
    // there for monitoring.
    // With the trial on, it ends with the trial's outcome (TryRelease).
    int Run();
    // Acts on the installation journal a killed or failed run left (Installation::Recover) and
    // starts the service when that run had stopped it; a trial that run did not finish is made
    // again in full, with what follows from it (TryRelease, TryPreviousRelease).
    void RecoverInstallation();

    // Fetches the server's guiding file into the temporary folder, reads it once, and accepts it
    // (ReleaseCheck: signature, parsing, placing every entry) into *release; then compares its
    // release with the installed one: *available is true when the server's is newer and not the
    // release a failed trial refused (IsRefused), and equal releases make the server's file the
    // installed one. Returns 0,
    // CheckCode::kNoInstalledGuidingFile (-30) (with *release set in both), or
    //   -1 available is null, -40 link is null, -41 the link is offline, -9 a folder could not be
    //   created, -10 no local folder, -11 no temporary folder, -39 releases are verified and
    //   too few release keys are there (with its line; nothing is fetched), the credentials
    //   check's codes, -12 no ticket, -13 no port code, -14 the transfer failed,
    //   ReleaseCheck::Accept's codes, -38 the guiding file is too large, ReadVersion's codes for
    //   the installed file, -36 a verified release with the installed number and other content.
    //   A refused file is removed, with one line that says why.
    int CheckForUpdates(bool *available, KivCommunicator *link,
                        std::optional<VerifiedRelease> *release);
    // The first "UPV" of the guiding file at path: 0, or -3 version is null, -4 the file cannot
    // be loaded, -5 no root, -6 no "UPV", -7 not a decimal number, -34 a "size", "sha256" or
    // "expires" that is malformed (with a line).
    int ReadVersion(const QString &path, int *version);
    // The release's guiding file becomes the installed one, written from its bytes through a
    // temporary copy renamed over it, so that there is never a moment without one; the
    // downloaded copy goes. 0, or -25 the copy or the clean-up failed.
    int ReplaceGuidingFile(const VerifiedRelease &release);

    // Fetches every entry of release into the temporary folder, one after the other, skipping
    // files already there that match the release: 0, or -16 an entry has no "remote" or a file
    // failed (its line shows the file's code, the way it took and the bytes fetched).
    int DownloadUpdates(KivCommunicator *link, const VerifiedRelease &release);
    // Fetches one entry under its download name. A file already there is kept only when it
    // matches the entry's size and digest (else it is fetched again). Then the entry's patches
    // are tried (PatchWays: against the installed file, then the compressed file), and the whole
    // file fetched when none gives the file. A server that announces another size, or a fetched
    // whole file whose digest (computed as it came) differs, gives -17 and no file; with its
    // size and digest, a transfer that ends early keeps its part for the next run, which asks
    // only for the rest (and fetches the file whole when the resumed file's digest differs).
    // Returns 0, or -12 an empty "remote", -91 link is null, -92 the link is offline, the
    // credentials check's codes, -93 no ticket, -94 no port code, -95 the transfer failed;
    // report says which way it took and how many bytes came. Every way writes the file under its
    // name only once it is complete, so a file present there is a whole one.
    int DownloadFile(KivCommunicator *link, const ReleaseEntry &entry, EntryDownload &report);

    // Installs release (Installation::Install), on trial when the trial is on: 0, -20, -24, -25
    // or -27.
    int UpdateFiles(const VerifiedRelease &release);

    // Starts the service and tries the release installed on trial. When it passes: commits it,
    // forgets a refused release, tells the tray, and returns the tray's code (or -27 when the
    // journal cannot record the commit). When it fails: stops the service, rolls the release
    // back and returns TryPreviousRelease's code, or TrialCode::kNotStoppedForRollBack (-79) when
    // the service cannot be stopped (the release stays on trial for the next run).
    int TryRelease(int release);
    // Starts the service and tries the previous release, put back after release failed its trial
    // for the reason failure. When it passes, release is recorded as refused:
    // TrialCode::kReleaseRefused (-28), or kRefusalNotRecorded (-78) when the record cannot be
    // written; when it fails as well, nothing is recorded: kPreviousFailedToo (-29).
    int TryPreviousRelease(int release, const QString &failure);
    // Whether release is the one the state file records as refused; prints the line that says
    // so (or that the file cannot be read).
    bool IsRefused(int release) const;

    // The service control steps, through KivExecutableManager.
    int StopService();
    int StartService();
    int SetUpdateFlag(int value);

    // Encodes a frame of frameType from values under a new sequence number, files it in the
    // link's queue (sent with the client certificate) and decodes the answer into a new list
    // handed to *answer. Returns 0, or in this order of tests:
    //   -61 values is null, -62 answer is null, -63 link is null, -64 the link is offline,
    //   -65/-66 a buffer cannot be allocated, -67 the frame cannot be encoded, -68 the push
    //   failed, -69 the pull failed, -70 no answer came, -71 the answer decodes to nothing
    //   (the empty list is handed over all the same).
    int DoRequest(KivCommunicator *link, int frameType, const QList<QVariant> *values,
                  std::unique_ptr<QList<QVariant>> *answer);

    // Sends frame 160 with the update account of the deployment settings, the file name and the
    // transfer type, and reads ack 260 into port (a port code) and ticket. Returns 0, or:
    //   -50 link is null, -51 the link is offline (nothing is sent), -52 the values list cannot
    //   be created, -53 DoRequest failed (its code is printed), -55 the answer's error_code is
    //   not 0 (port and ticket are set all the same).
    // On success it prints the port and a mask in place of the ticket.
    int CheckCredentials(KivCommunicator *link, QString fileName, int transferType, int &port,
                         QString &ticket);

private:
    // The steps of Run, up to its code.
    int RunSteps();
    // What the run that ended with code tells monitoring.
    RunOutcome Outcome(int code) const;
    // Writes that to the status file, if the settings name one; a line when it cannot.
    void RecordStatus(int code);

    // What FetchFile returns when the credentials check gives no ticket or no port code, or the
    // transfer fails: each step has its own codes.
    struct FetchCodes {
        int no_ticket;
        int no_port_code;
        int transfer_failed;
    };
    // The credentials check for remote and its transfer into local: 0, one of codes, or the
    // credentials check's codes. expected and downloaded: see KivFtsClientSs::Download.
    int FetchFile(KivCommunicator *link, const QString &remote, const QString &local,
                  const FetchCodes &codes, const KivExpectedFile &expected = {},
                  KivDownloadedFile *downloaded = nullptr);
    // FetchFile of one file of the release's own, into a fresh localPath: -12, -13, -14 or the
    // credentials check's codes. A server that announces more than maxBytes fails the transfer
    // before a byte is written, and sets tooLarge.
    int FetchGuidingFile(KivCommunicator *link, const QString &serverPath, const QString &localPath,
                         qint64 maxBytes, bool *tooLarge);
    // Prints why the server's guiding file is refused, removes it and its signature, and
    // returns code.
    int RefuseGuidingFile(int code, const QByteArray &reason);
    // "Restarting service..." and the start, with its error line; the journal goes once the
    // service runs.
    int RestartService();
    // "Restarting service..." and the start, then the trial of what (a few words naming the
    // release) with its lines: 0, or a TrialCode with why.
    int StartAndTry(const char *what, QString &why);
    // The update flag, with its error line.
    int TellTray();
    bool TrialIsOn() const { return m_trial.seconds > 0; }

    KivUpdateConfig m_config;
    Installation m_installation;
    // This run put a release in place and kept it.
    bool m_installed_update = false;
    RefusedReleaseRecord m_refused;
    TrialSettings m_trial;
    int m_pull_tries;
    int m_pull_seconds;
    int m_file_pause_ms;
};
