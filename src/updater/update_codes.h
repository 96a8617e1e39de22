#pragma once

// Results of the update run's steps. 0 is success everywhere; the negative codes are fixed, since
// a run's last console line shows them and the people who run the product read them. One
// namespace per step, so that a number read in a line names one cause.

// CheckForUpdates, ReadVersion, CheckFolder and ReplaceGuidingFile.
namespace CheckCode {
constexpr int kOk = 0;
constexpr int kNoResultPlace = -1;        // available is null
constexpr int kNoVersionPlace = -3;       // version is null
constexpr int kUnloadable = -4;           // the guiding file cannot be loaded
constexpr int kNoRoot = -5;               // it has no root
constexpr int kNoRelease = -6;            // it has no "UPV"
constexpr int kReleaseNotANumber = -7;    // its "UPV" is not a decimal number
constexpr int kNoExistsPlace = -8;        // exists is null
constexpr int kFolderNotCreated = -9;     // a folder could not be created
constexpr int kNoLocalFolder = -10;       // the program folder is missing
constexpr int kNoTempFolder = -11;        // the temporary folder is missing
constexpr int kNoTicket = -12;            // the credentials check gave no ticket
constexpr int kNoPortCode = -13;          // the credentials check gave no port code
constexpr int kTransferFailed = -14;      // the guiding file could not be fetched
constexpr int kGuidingNotSetAside = -24;  // the installed guiding file could not be replaced
constexpr int kGuidingNotCopied = -25;    // the copy of the downloaded one failed
constexpr int kNoInstalledGuidingFile = -30; // not a failure: the whole update set is installed
constexpr int kNoSignature = -31;         // release keys are set, the guiding file has no signature
constexpr int kBadSignature = -32;        // its signature is not one of a release key
constexpr int kExpired = -33;             // its "expires" has passed
constexpr int kBadContent = -34;          // a "size", "sha256" or "expires" is malformed
constexpr int kUnverifiedEntry = -35;     // release keys are set, an entry has no size and digest
constexpr int kReleaseChanged = -36;      // release keys are set, the installed release number
                                          // comes with other content
constexpr int kEntryNotPlaced = -37;      // an entry has no "local", or its name in the
                                          // temporary folder or its destination is unusable
                                          // or taken
constexpr int kGuidingTooLarge = -38;     // the guiding file is larger than a guiding file may be
constexpr int kNoReleaseKey = -39;        // releases are verified here (require_signed_releases,
                                          // or a release-keys folder) and fewer usable keys
                                          // than the threshold are there: nothing is fetched
constexpr int kKeysLeftShort = -42;       // the release writes into the release-keys folder
                                          // and leaves fewer keys there than the threshold
constexpr int kTooFewKeys = -43;          // its signatures are verified by fewer different
                                          // keys than the threshold
constexpr int kNoLink = -40;              // link is null
constexpr int kOffline = -41;             // the link is not online
} // namespace CheckCode

// DownloadUpdates and DownloadFile.
namespace DownloadCode {
constexpr int kOk = 0;
constexpr int kBadName = -12;             // the entry's "remote" is empty
constexpr int kFileFailed = -16;          // an entry has no "remote", or a file failed
constexpr int kDigestMismatch = -17;      // the fetched file's size or digest is not the release's
constexpr int kNoLink = -91;              // link is null
constexpr int kOffline = -92;             // the link is not online
constexpr int kNoTicket = -93;            // the credentials check gave no ticket
constexpr int kNoPortCode = -94;          // the credentials check gave no port code
constexpr int kTransferFailed = -95;      // the transfer failed
} // namespace DownloadCode

// The installation. The guiding file's own replacement adds CheckCode's -24 and -25.
namespace InstallCode {
constexpr int kOk = 0;
constexpr int kEntryFailed = -20;         // an entry failed
constexpr int kNotSetAside = -21;         // the old file cannot be set aside
constexpr int kNotCopied = -22;           // the new file cannot be put in place
constexpr int kSourceMismatch = -23;      // the download no longer matches its size or digest
constexpr int kBadDestination = -26;      // outside its folder, or the folder cannot be made
constexpr int kJournalNotWritten = -27;   // the installation journal cannot be written
} // namespace InstallCode

// The trial a release gets once the service runs again, and the run's outcome when it fails.
namespace TrialCode {
constexpr int kOk = 0;
constexpr int kReleaseRefused = -28;      // the release failed its trial, was rolled back, and is
                                          // recorded as refused
constexpr int kPreviousFailedToo = -29;   // ... and the previous release failed its trial as well
constexpr int kNotStarted = -72;          // the service did not start
constexpr int kNotActive = -73;           // the service left the active state, or its state
                                          // cannot be read
constexpr int kRestarted = -74;           // the service manager restarted the service
constexpr int kCheckFailed = -75;         // the health check ended with a status other than 0
constexpr int kCheckTimedOut = -76;       // the health check did not end within its limit
constexpr int kCheckNotRun = -77;         // the health check could not be started
constexpr int kRefusalNotRecorded = -78;  // the refused release cannot be recorded
constexpr int kNotStoppedForRollBack = -79; // the service could not be stopped to roll back
} // namespace TrialCode

// CheckCredentials and DoRequest, the gateway requests of the check and the download.
namespace RequestCode {
constexpr int kOk = 0;
constexpr int kNoLink = -50;              // CheckCredentials: link is null
constexpr int kOffline = -51;             // CheckCredentials: the link is offline, nothing sent
constexpr int kNoValues = -52;            // the values list cannot be created
constexpr int kRequestFailed = -53;       // DoRequest failed (its code is printed)
constexpr int kRefused = -55;             // the answer's error_code is not 0
constexpr int kNoValuesGiven = -61;       // DoRequest: values is null
constexpr int kNoAnswerPlace = -62;       // answer is null
constexpr int kRequestNoLink = -63;       // link is null
constexpr int kRequestOffline = -64;      // the link is offline
constexpr int kNoMessageBuffer = -65;     // a buffer cannot be allocated
constexpr int kNoSequenceBuffer = -66;
constexpr int kNotEncoded = -67;          // the frame cannot be encoded
constexpr int kNotPushed = -68;           // the push failed
constexpr int kNotPulled = -69;           // the pull failed
constexpr int kNoAnswer = -70;            // no answer came
constexpr int kAnswerEmpty = -71;         // the answer decodes to nothing
} // namespace RequestCode

// Run itself.
namespace RunCode {
constexpr int kJournalRefused = -44;      // the installation journal breaks the rules of an
                                          // installation: the service is started and the
                                          // journal kept for a person to look at
constexpr int kSettingsUnusable = -96;    // the deployment settings cannot be used
} // namespace RunCode
