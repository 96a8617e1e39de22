/*
 * Gives a newly installed release a trial and settles its fate. StartAndTry starts the service and
 * runs ReleaseTrial for m_trial.seconds. A pass commits the journal, clears the refused record and
 * tells the tray. A failure stops the service, rolls the journal back and tries the previous
 * release. If that passes, the failed release is written to the refused record, which IsRefused
 * later checks by number. If the previous release fails too, nothing is recorded, so the release
 * may be installed again.
 */
#include "kiv_update_controller.h"

#include "update_codes.h"
#include "update_paths.h"

#include <QDateTime>

#include <cstdio>

namespace {

QByteArray Utc(const QDateTime &time)
{
    // The time goes into the refusal message as UTC text in ISO 8601.
    return time.toUTC().toString(Qt::ISODate).toLatin1();
}

} // namespace

// what only names the release in the console line. why is filled on failure, and the code is
// kNotStarted or ReleaseTrial's own.
int KivUpdateController::StartAndTry(const char *what, QString &why)
{
    std::printf("Restarting service...\n");
    const int started = StartService();
    if (started != 0) {
        std::printf("ERROR: Error starting service, error code %ld\n", static_cast<long>(started));
        why = QStringLiteral("the service did not start (error code %1)").arg(started);
        return TrialCode::kNotStarted;
    }
    std::printf("Trying %s: the service must stay active for %d seconds...\n", what,
                m_trial.seconds);
    QString service;
    m_config.GetServiceName(service);
    return ReleaseTrial(service, m_trial).Run(why);
}

int KivUpdateController::TryRelease(int release)
{
    const QByteArray name = "release " + QByteArray::number(release);
    QString why;
    const int code = StartAndTry(name.constData(), why);
    if (code == TrialCode::kOk) {
        std::printf("Release %d passed its trial\n", release);
        // If the commit cannot be written, the journal stays unfinished and m_installed_update
        // stays false.
        if (!m_installation.Commit())
            return InstallCode::kJournalNotWritten;
        m_installation.Finish();
        m_installed_update = true;
        m_refused.Remove();
        return TellTray();
    }

    std::printf("ERROR: Release %d failed its trial: %s, error code %ld\n", release,
                UpdatePaths::Ascii(why).constData(), static_cast<long>(code));
    std::printf("Rolling back release %d...\n", release);
    std::printf("Stopping service...\n");
    // A failed stop leaves the journal as it is, with the release still on trial.
    if (const int stopped = StopService()) {
        std::printf("ERROR: Could not stop service, error code %ld\n", static_cast<long>(stopped));
        // Files are never changed under a running service: the release stays on trial, and the
        // next run tries it again.
        std::printf("ERROR: Release %d cannot be rolled back while the service runs, error code "
                    "%ld\n",
                    release, static_cast<long>(TrialCode::kNotStoppedForRollBack));
        return TrialCode::kNotStoppedForRollBack;
    }
    // The roll-back comes before the previous release's trial. why is passed on as the reason that
    // goes into the refused record.
    m_installation.RollBackTrial(why);
    return TryPreviousRelease(release, why);
}

// release and failure describe the release that failed, not the previous one under trial now.
int KivUpdateController::TryPreviousRelease(int release, const QString &failure)
{
    QString why;
    const int code = StartAndTry("the previous release", why);
    if (code != TrialCode::kOk) {
        // A service that did not even start keeps the journal, so that the next run starts it
        // and tries it again.
        if (code != TrialCode::kNotStarted)
            m_installation.Finish();
        // The fault is not the release's alone: it may be installed again.
        std::printf("ERROR: The previous release failed its trial as well: %s; it stays installed "
                    "and release %d is not recorded as refused, error code %ld\n",
                    UpdatePaths::Ascii(why).constData(), release,
                    static_cast<long>(TrialCode::kPreviousFailedToo));
        return TrialCode::kPreviousFailedToo;
    }
    std::printf("The previous release passed its trial\n");
    // The journal is closed before the refused record is written, so a failed write still leaves
    // the previous release in place with the journal finished.
    m_installation.Finish();
    // The path is converted once and used by both messages below.
    const QByteArray record = UpdatePaths::Ascii(m_refused.Path());
    if (!m_refused.Write({release, QDateTime::currentDateTimeUtc(), failure})) {
        std::printf("ERROR: Could not record the refused release %d in %s, error code %ld\n",
                    release, record.constData(),
                    static_cast<long>(TrialCode::kRefusalNotRecorded));
        return TrialCode::kRefusalNotRecorded;
    }
    std::printf("ERROR: Release %d was rolled back; it is recorded as refused in %s and will not "
                "be installed again, error code %ld\n",
                release, record.constData(), static_cast<long>(TrialCode::kReleaseRefused));
    return TrialCode::kReleaseRefused;
}

bool KivUpdateController::IsRefused(int release) const
{
    RefusedRelease refused;
    switch (m_refused.Read(refused)) {
    case RefusedReleaseRecord::ReadResult::Absent:
        return false;
    // A damaged record is treated as absent, so it never blocks an installation. It only brings a
    // warning.
    case RefusedReleaseRecord::ReadResult::Unreadable:
        std::printf("WARNING: State file %s cannot be read, ignoring it\n",
                    UpdatePaths::Ascii(m_refused.Path()).constData());
        return false;
    case RefusedReleaseRecord::ReadResult::Read:
        break;
    }
    if (refused.number != release)
        return false;
    std::printf("INFO: Release %d is not installed: it was rolled back at %s because %s\n",
                release, Utc(refused.rolled_back_at).constData(),
                UpdatePaths::Ascii(refused.reason).constData());
    return true;
}
