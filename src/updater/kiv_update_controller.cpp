/*
 * Sets up the update controller from the deployment settings and talks to the gateway: it builds
 * the installation journal, the refused-release record and the trial settings from
 * KivUpdateConfig. DoRequest is the one request path: it encodes a frame, pushes it, pulls the
 * matching ack and decodes it. CheckCredentials builds frame 160 from the account settings and
 * reads the port code and ticket out of the decoded ack. Failures are reported as negative
 * RequestCode values, and success as 0.
 */
#include "kiv_update_controller.h"

#include "guiding_names.h"
#include "kiv_ack.h"
#include "kiv_buffer.h"
#include "kiv_communicator.h"
#include "kiv_frame.h"
#include "update_codes.h"

#include <QDir>

#include <cstdio>
#include <new>

namespace {

// Printed in place of the real ticket, so the console never shows the ticket itself.
constexpr const char *kTicketMask = "********";

// Reads position i of the answer; a position beyond its end reads as an empty value.
QVariant valueAt(const QList<QVariant> &values, int i)
{
    // A missing position gives an invalid QVariant, which reads as 0 through toInt and as an empty
    // string through toString. A short ack therefore yields error_code 0, and FetchFile later
    // rejects the empty ticket.
    return i < values.size() ? values.at(i) : QVariant();
}

// A file of the updater's own in the program folder.
QString ProgramFolderFile(const KivUpdateConfig &config, const char *name)
{
    QString programFolder;
    config.GetProgramFolder(programFolder);
    return QDir(programFolder).filePath(QLatin1String(name));
}

// The installation of this deployment: its journal in the program folder, naming only the
// deployment's folders and downloads.
Installation InstallationOf(const KivUpdateConfig &config)
{
    QString programFolder;
    QString databaseFolder;
    QString certificateFolder;
    QString guidingPath;
    QString downloadedGuidingPath;
    config.GetProgramFolder(programFolder);
    config.GetDatabaseFolder(databaseFolder);
    config.GetCertificateFolder(certificateFolder);
    config.GetLocalGuidingPath(guidingPath);
    config.GetTempGuidingPath(downloadedGuidingPath);
    JournalRules rules;
    rules.folders = {programFolder, databaseFolder, certificateFolder};
    config.GetTempFolder(rules.temporary_folder);
    // The journal sits beside the updater's own files in the program folder.
    rules.journal_path = ProgramFolderFile(config, GuidingNames::kJournalFileName);
    return Installation(rules, guidingPath, downloadedGuidingPath);
}

// A seconds value of 0 or less turns the trial off (TrialIsOn).
TrialSettings TrialSettingsOf(const KivUpdateConfig &config)
{
    TrialSettings trial;
    trial.seconds = config.GetHealthSeconds();
    config.GetHealthCheck(trial.health_check);
    config.GetProgramFolder(trial.program_folder);
    return trial;
}

} // namespace

// These initialisers read m_config. That works only because m_config is declared before the
// members that use it.
KivUpdateController::KivUpdateController(int pullTries, int pullSeconds, int filePauseMs)
    : m_installation(InstallationOf(m_config)),
      m_refused(ProgramFolderFile(m_config, GuidingNames::kStateFileName)),
      m_trial(TrialSettingsOf(m_config)), m_pull_tries(pullTries), m_pull_seconds(pullSeconds),
      m_file_pause_ms(filePauseMs)
{
}

int KivUpdateController::DoRequest(KivCommunicator *link, int frameType,
                                   const QList<QVariant> *values,
                                   std::unique_ptr<QList<QVariant>> *answer)
{
    if (!values)
        return RequestCode::kNoValuesGiven;
    if (!answer)
        return RequestCode::kNoAnswerPlace;
    if (!link)
        return RequestCode::kRequestNoLink;
    if (!link->IsOnline())
        return RequestCode::kRequestOffline;

    // An answer from an earlier call is cleared only from here on. The four earlier returns leave
    // *answer as it was.
    answer->reset();
    // The trailing () zero-fills the buffer, so the encoder starts from zeroed bytes.
    const std::unique_ptr<char[]> message(new (std::nothrow) char[KivBuffer::kCapacity]());
    if (!message)
        return RequestCode::kNoMessageBuffer;
    const std::unique_ptr<char[]> sequence(
        new (std::nothrow) char[KivCommunicator::kSequenceTextSize]());
    if (!sequence)
        return RequestCode::kNoSequenceBuffer;

    quint64 number = 0;
    // The text has at most 7 digits, so it ends within its 20 bytes as the encoder needs.
    link->NewSequence(sequence.get(), number);
    const int size = KivFrame::Encode(message.get(), sequence.get(), frameType, *values);
    if (size <= 0)
        return RequestCode::kNotEncoded;
    // The same sequence number ties the pushed frame to the ack that PullAck waits for. With the
    // defaults, PullAck looks 20 times, 3 seconds apart.
    if (link->PushFrame(message.get(), size, number, true) != 0)
        return RequestCode::kNotPushed;
    int answerLength = 0;
    if (link->PullAck(message.get(), answerLength, number, m_pull_tries, m_pull_seconds) != 0)
        return RequestCode::kNotPulled;
    if (answerLength <= 0)
        return RequestCode::kNoAnswer;

    *answer = std::make_unique<QList<QVariant>>(
        KivAck::Decode(message.get(), answerLength, sequence.get()));
    // An empty decode still hands over its list, so callers must check the code, not just the
    // pointer.
    return (*answer)->isEmpty() ? RequestCode::kAnswerEmpty : RequestCode::kOk;
}

int KivUpdateController::CheckCredentials(KivCommunicator *link, QString fileName,
                                          int transferType, int &port, QString &ticket)
{
    if (!link)
        return RequestCode::kNoLink;
    if (!link->IsOnline())
        return RequestCode::kOffline;

    QString accountName;
    QString accountPassword;
    m_config.GetAccountName(accountName);
    m_config.GetAccountPassword(accountPassword);

    // The outputs are reset only after the link checks. A null or offline link leaves the caller's
    // port and ticket untouched.
    port = 0;
    ticket.clear();
    const std::unique_ptr<QList<QVariant>> values(new (std::nothrow) QList<QVariant>());
    if (!values)
        return RequestCode::kNoValues;
    values->append(accountName);
    values->append(accountPassword);
    values->append(fileName);
    values->append(transferType);

    std::unique_ptr<QList<QVariant>> answer;
    int result = DoRequest(link, kCredentialsFrame, values.get(), &answer);
    if (result != 0) {
        // The specific DoRequest code is visible only in this line. The caller sees -53 alone.
        std::printf("Error calling DoRequest..., %ld\n", static_cast<long>(result));
        result = RequestCode::kRequestFailed;
    } else {
        // Ack 260: user_id, port (a port code), ticket, error_code.
        port = valueAt(*answer, 1).toInt();
        ticket = valueAt(*answer, 2).toString();
        // A non-zero error_code refuses the request but keeps the port and ticket already read.
        if (valueAt(*answer, 3).toInt() != 0)
            result = RequestCode::kRefused;
    }
    if (result == 0) {
        std::printf("Port: %d\n", port);
        std::printf("Ticket: %s\n", kTicketMask);
    }
    // The flush makes the lines show promptly even when stdout is piped and fully buffered.
    std::fflush(stdout);
    return result;
}
