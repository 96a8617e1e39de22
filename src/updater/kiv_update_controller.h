#pragma once

#include "kiv_update_config.h"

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
    // The check's "no installed guiding file": the run installs the whole update set.
    static constexpr int kNoInstalledGuidingFile = -30;
    // Run: the deployment settings cannot be used; nothing else was done.
    static constexpr int kSettingsUnusable = -96;

    // Builds the settings record. Each request's answer is looked for pullTries times,
    // pullSeconds apart; the download pauses filePauseMs after each file.
    explicit KivUpdateController(int pullTries = kDefaultPullTries,
                                 int pullSeconds = kDefaultPullSeconds,
                                 int filePauseMs = kDefaultFilePauseMs);
    virtual ~KivUpdateController() = default;

    // The whole run; see the steps' own codes. Settings that cannot be used end it before the
    // first step, with one line that says why.
    int Run();

    // Fetches the server's guiding file into the temporary folder and compares its release with
    // the installed one: *available is true when the server's is newer; equal releases make the
    // downloaded file the installed one. Returns 0, kNoInstalledGuidingFile, or
    //   -1 available is null, -40 link is null, -41 the link is offline, -9 a folder could not be
    //   created, -10 no local folder, -11 no temporary folder, the credentials check's codes,
    //   -12 no ticket, -13 no port code, -14 the transfer failed, ReadVersion's codes.
    int CheckForUpdates(bool *available, KivCommunicator *link);
    // The first "UPV" of the guiding file at path: 0, or -3 version is null, -4 the file cannot
    // be loaded, -5 no root, -6 no "UPV", -7 not a decimal number.
    int ReadVersion(const QString &path, int *version);
    // Whether the folder exists, created with its parents when create is set: 0, or -8 exists
    // is null, -9 it could not be created. An empty path names no folder.
    int CheckFolder(const QString &path, bool *exists, bool create);
    // The downloaded guiding file becomes the installed one: 0, or -24 the installed one could
    // not be deleted, -25 the copy or the clean-up failed.
    int ReplaceGuidingFile();

    // Fetches every "file" entry's "remote" into the temporary folder, one after the other,
    // skipping files already there: 0, or -14 the guiding file cannot be loaded, -15 no root,
    // -16 an entry has no "remote" or a file failed (its line shows the file's code).
    int DownloadUpdates(KivCommunicator *link);
    // Fetches remote into folder under its last component: 0, or -12 empty folder or name (or a
    // name that is not a plain file name), -91 link is null, -92 the link is offline, the
    // credentials check's codes, -93 no ticket, -94 no port code, -95 the transfer failed.
    int DownloadFile(KivCommunicator *link, const QString &folder, const QString &remote);

    // Installs every "file" entry's "local", then replaces the guiding file: 0, or -18 the
    // guiding file cannot be loaded, -19 no root, -20 an entry has no "local" or failed,
    // ReplaceGuidingFile's codes.
    int UpdateFiles();
    // Installs one entry; local is rewritten by the prefix substitution. The old file is set
    // aside under "~" while the new one is copied in. 0, or -26 the destination lies outside its
    // folder or its folder cannot be created, -21 the old file cannot be set aside, -22 the new
    // one cannot be copied (the old one is put back).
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
    KivUpdateConfig m_config;
    int m_pull_tries;
    int m_pull_seconds;
    int m_file_pause_ms;
};
