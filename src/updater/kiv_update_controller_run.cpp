/*
 * Drives one update run from start to end: settings check, recovery of an installation cut short,
 * the update check over a gateway link, download, service stop, installation, then either a
 * restart or a trial of the new release, and a note to the tray. Run wraps RunSteps so that every
 * way the run ends leaves its code in the status file. m_installed_update is cleared at the start
 * of each run and set only when a release was put in place and kept. The installation journal
 * notes the service stop before the stop happens, and it is finished only once the service runs
 * again.
 */
#include "kiv_update_controller.h"

#include "guiding_reading.h"
#include "kiv_communicator.h"
#include "kiv_executable_manager.h"
#include "run_status.h"
#include "update_codes.h"
#include "update_paths.h"

#include <QDateTime>

#include <cstdio>

namespace {

// Only the bus name is taken from the settings; each service or flag call builds a fresh
// KivExecutableManager from these settings.
ServiceControlSettings serviceControlOf(const KivUpdateConfig &config)
{
    ServiceControlSettings settings;
    config.GetServiceControl(settings.bus_name);
    return settings;
}

} // namespace

int KivUpdateController::Run()
{
    // Cleared here so that the status file reports an installation made by this run only, not one
    // from an earlier run.
    m_installed_update = false;
    const int code = RunSteps();
    RecordStatus(code);
    return code;
}

RunOutcome KivUpdateController::Outcome(int code) const
{
    // Each part is filled only when it can be known. The installed release needs usable settings,
    // and the refused release needs a record that reads, else they keep their default values.
    RunOutcome outcome;
    outcome.code = code;
    outcome.installed_update = m_installed_update;
    QString installedPath;
    m_config.GetLocalGuidingPath(installedPath);
    QString unusable;
    // Read afresh, so that it is what is installed now, whichever way the run ended.
    if (m_config.IsUsable(unusable))
        outcome.installed_release = GuidingReading::InstalledRelease(m_config, installedPath);
    RefusedRelease refused;
    if (m_refused.Read(refused) == RefusedReleaseRecord::ReadResult::Read)
        outcome.refused_release = refused.number;
    return outcome;
}

void KivUpdateController::RecordStatus(int code)
{
    QString path;
    m_config.GetStatusFile(path);
    // An empty status path means no status file is kept, and nothing is printed for it.
    if (path.isEmpty())
        return;
    // A failed write is printed but does not change the run's code.
    if (!RunStatusFile::Record(path, Outcome(code), QDateTime::currentSecsSinceEpoch()))
        std::printf("ERROR: Could not write status file %s\n", UpdatePaths::Ascii(path).constData());
}

int KivUpdateController::RunSteps()
{
    QString problem;
    if (!m_config.IsUsable(problem)) {
        std::printf("ERROR: %s\n", problem.toLatin1().constData());
        return RunCode::kSettingsUnusable;
    }
    // Recovery comes before any check, so a journal left by a killed run is finished or rolled
    // back, and its service is started, before a new release is looked at.
    RecoverInstallation();
    if (m_installation.JournalRefused())
        return RunCode::kJournalRefused;

    QString gatewayHost;
    m_config.GetGatewayHost(gatewayHost);
    // Opened only after recovery. Every path below stops it before the service is touched or the
    // run returns.
    KivCommunicator link(gatewayHost, m_config.GetGatewayPort());
    // Gives the link's first probe up to kLinkStartMs to reach the gateway before the check asks,
    // and goes on as soon as it has.
    link.WaitOnline(kLinkStartMs);

    bool available = false;
    std::optional<VerifiedRelease> release;
    int code = CheckForUpdates(&available, &link, &release);
    // A missing installed guiding file still counts as a working check (see the help text's -30),
    // and it forces an installation.
    const bool checked = code == 0 || code == CheckCode::kNoInstalledGuidingFile;
    std::printf("Checking for updates... %s, return code: %ld\n",
                checked ? "AVAILABLE" : "NOT AVAILABLE", static_cast<long>(code));
    if (!checked) {
        link.Stop();
        return code;
    }
    if (code == CheckCode::kNoInstalledGuidingFile)
        available = true;
    if (!available) {
        std::printf("You are already updated!\n");
        link.Stop();
        return 0;
    }

    std::printf("Downloading updates...\n");
    code = DownloadUpdates(&link, *release);
    link.Stop();
    if (code != 0)
        return code;

    // The stop is noted in the journal before it is made. When that write fails, the run ends with
    // the service still running and no file touched.
    if (!m_installation.RecordServiceStop())
        return InstallCode::kJournalNotWritten;
    std::printf("Stopping service...\n");
    code = StopService();
    if (code != 0) {
        std::printf("ERROR: Could not stop service, error code %ld\n", static_cast<long>(code));
        // No file was changed, so the journal is closed here instead of being rolled back.
        m_installation.Finish();
        return code;
    }

    std::printf("Updating files...\n");
    const int installed = UpdateFiles(*release);
    if (installed != 0)
        std::printf("ERROR: Error while updating files, error code %ld\n",
                    static_cast<long>(installed));
    else if (TrialIsOn())
        return TryRelease(release->Number());
    // Files and guiding file agree again, new or rolled back: the service comes back either way.
    RestartService();
    if (installed != 0)
        return installed;
    m_installed_update = true;
    m_refused.Remove();
    return TellTray();
}

void KivUpdateController::RecoverInstallation()
{
    using Trial = Installation::Recovery::Trial;
    // start_service false means no stop was pending in the journal, so the service is left alone.
    const Installation::Recovery recovery = m_installation.Recover();
    if (!recovery.start_service)
        return;
    if (TrialIsOn() && recovery.trial == Trial::Release) {
        TryRelease(recovery.release);
        return;
    }
    if (TrialIsOn() && recovery.trial == Trial::Previous) {
        TryPreviousRelease(recovery.release, recovery.trial_failure);
        return;
    }
    // The trial has been turned off since: a release on trial stays, and a roll-back that was
    // under way is complete.
    if (recovery.trial == Trial::Release)
        m_installation.Commit();
    RestartService();
}

int KivUpdateController::UpdateFiles(const VerifiedRelease &release)
{
    return m_installation.Install(release, TrialIsOn());
}

int KivUpdateController::TellTray()
{
    // The value 1 is written under the configured registry key and value name for the tray to
    // read.
    const int code = SetUpdateFlag(1);
    if (code != 0)
        std::printf("ERROR: Error updating registry, error code %ld\n", static_cast<long>(code));
    return code;
}

int KivUpdateController::RestartService()
{
    std::printf("Restarting service...\n");
    const int code = StartService();
    if (code != 0) {
        // The journal stays, so that the next run tries the start again.
        std::printf("ERROR: Error starting service, error code %ld\n", static_cast<long>(code));
        return code;
    }
    // Finish runs only after a successful start.
    m_installation.Finish();
    return 0;
}

int KivUpdateController::StopService()
{
    QString service;
    m_config.GetServiceName(service);
    return KivExecutableManager(serviceControlOf(m_config)).StopService(service.toLatin1().constData());
}

int KivUpdateController::StartService()
{
    QString service;
    m_config.GetServiceName(service);
    return KivExecutableManager(serviceControlOf(m_config)).StartService(service.toLatin1().constData());
}

int KivUpdateController::SetUpdateFlag(int value)
{
    QString key;
    QString name;
    m_config.GetRegistryKey(key);
    m_config.GetRegistryValue(name);
    return KivExecutableManager(serviceControlOf(m_config))
        .SetUpdateFlag(key.toLatin1().constData(), name.toLatin1().constData(), value);
}
