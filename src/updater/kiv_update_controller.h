#pragma once

#include "guiding_content.h"
#include "install_journal.h"
#include "kiv_update_config.h"
#include "run_status.h"
#include "update_codes.h"

#include <QList>
#include <QString>
#include <QVariant>

#include <memory>

class KivCommunicator;

// One update run: check the server's release, download the update set into the temporary
// folder, stop the product's service, put the files in place, start the service and tell the
// tray. Every step returns 0 or a negative code and prints its console lines; the first failing
// step ends the run. Everything runs on the calling thread; the gateway link's own thread lives
// only while Run needs it.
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
    // RecoverInstallation). Once it has stopped the service, every way out starts it again: a
    // failed installation is rolled back first. Whichever way it ends, when the settings name a
    // status file, the run's status is written there for monitoring.
    int Run();
    // Reads the installation journal a killed or failed run left in the program folder: an
    // installation that was under way is rolled back, one that was complete is cleaned up, and the
    // service is started when that run had stopped it. The journal goes once the service runs.
    void RecoverInstallation();

    // Fetches the server's guiding file into the temporary folder and compares its release with
    // the installed one: *available is true when the server's is newer; equal releases make the
    // downloaded file the installed one. When the deployment has release keys, the guiding file's
    // signature is fetched too and must be one of theirs, every entry must carry its size and
    // digest, and an equal release must come with the installed content. Returns 0,
    // CheckCode::kNoInstalledGuidingFile (-30), or
    //   -1 available is null, -40 link is null, -41 the link is offline, -9 a folder could not be
    //   created, -10 no local folder, -11 no temporary folder, the credentials check's codes,
    //   -12 no ticket, -13 no port code, -14 the transfer failed, ReadVersion's codes (also for
    //   the downloaded file), -31 no signature, -32 a bad signature, -33 expired, -35 an entry
    //   without size and digest, -36 the installed release with other content. A refused file
    //   is removed, with one line that says why.
    int CheckForUpdates(bool *available, KivCommunicator *link);
    // The first "UPV" of the guiding file at path: 0, or -3 version is null, -4 the file cannot
    // be loaded, -5 no root, -6 no "UPV", -7 not a decimal number, -34 a "size", "sha256" or
    // "expires" that is malformed (with a line).
    int ReadVersion(const QString &path, int *version);
    // Whether the folder exists, created with its parents when create is set: 0, or -8 exists
    // is null, -9 it could not be created. An empty path names no folder.
    int CheckFolder(const QString &path, bool *exists, bool create);
    // The downloaded guiding file becomes the installed one, through a copy renamed over it, so
    // that there is never a moment without one: 0, or -25 the copy or the clean-up failed.
    int ReplaceGuidingFile();

    // Fetches every "file" entry's "remote" into the temporary folder, one after the other,
    // skipping files already there: 0, or -14 the guiding file cannot be loaded, -15 no root,
    // -16 an entry has no "remote" or a file failed (its line shows the file's code).
    int DownloadUpdates(KivCommunicator *link);
    // Fetches remote into folder under its last component. With expected, a file already there
    // is kept only when it matches expected's size and digest (else it is fetched again), and a
    // fetched file that does not match is removed: -17. Returns 0, or -12 empty folder or name (or a
    // name that is not a plain file name, or the downloaded guiding file's own), -91 link is
    // null, -92 the link is offline, the credentials check's codes, -93 no ticket, -94 no port
    // code, -95 the transfer failed. The transfer writes the file under its name only once it is
    // complete, so a file present in folder is a whole one and is not fetched again.
    int DownloadFile(KivCommunicator *link, const QString &folder, const QString &remote,
                     const GuidingEntry *expected = nullptr);

    // Installs every "file" entry's "local", then the guiding file, under the installation
    // journal: every destination is checked first, each old file is kept under "~" until all are
    // in place, and a failure rolls every entry back (old files back, new ones removed, the
    // guiding file too). 0, or -18 the guiding file cannot be loaded, -19 no root, -20 an entry
    // has no "local" or failed, -24/-25 the guiding file could not be set aside or copied,
    // -27 the journal cannot be written (nothing was touched).
    int UpdateFiles();
    // Installs one entry on its own; local is rewritten by the prefix substitution. 0, or -26 the
    // destination lies outside its folder (also through symbolic links) or its folder cannot be
    // created, -21 the old file cannot be set aside, -22 the new one cannot be put in place (the
    // old one stays).
    int UpdateFile(QString &local);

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
    // credentials check's codes.
    int FetchFile(KivCommunicator *link, const QString &remote, const QString &local,
                  const FetchCodes &codes);
    // FetchFile of one file of the release's own: -12, -13, -14 or the credentials check's
    // codes.
    int FetchGuidingFile(KivCommunicator *link, const QString &serverPath, const QString &localPath);
    // Prints why the server's guiding file is refused, removes it and its signature, and
    // returns code.
    int RefuseGuidingFile(int code, const QByteArray &reason);
    // Reads a guiding file: 0, or ReadVersion's codes.
    int ReadContent(const QString &path, GuidingContent &content);

    // The destination, set-aside name and source of one "local" entry, its folder created:
    // 0 or -26 with its line.
    int PlanEntry(const QString &local, InstallJournal::Entry &entry);
    InstallJournal::Entry PlanGuidingFile();
    // Sets the old file aside and puts the new one in place, with the console lines: 0, -21 or
    // -22. The set-aside file stays until the whole installation is done.
    // With expected, the download is checked against its size and digest first: -23.
    int PutInPlace(const InstallJournal::Entry &entry, const GuidingEntry *expected = nullptr);
    int PutGuidingFileInPlace(const InstallJournal::Entry &entry);
    // Removes an installed entry's set-aside file and its download, with their lines.
    void RemoveLeftovers(const InstallJournal::Entry &entry);
    // Undoes entries, last first: each set-aside file goes back, each file that had no old
    // version goes; a line for each. Running it twice changes nothing more.
    void RollBack(const QList<InstallJournal::Entry> &entries);
    // "Restarting service..." and the start, with its error line; the journal goes once the
    // service runs.
    int RestartService();
    InstallJournal Journal() const;
    bool WriteJournal(const InstallJournal::Record &record);

    KivUpdateConfig m_config;
    // This run (or the killed run before it) stopped the product's service.
    bool m_service_stopped = false;
    // This run put a release in place and kept it.
    bool m_installed_update = false;
    int m_pull_tries;
    int m_pull_seconds;
    int m_file_pause_ms;
};
