#include "kiv_update_controller.h"

#include "kiv_communicator.h"
#include "kiv_executable_manager.h"

#include <QThread>

#include <cstdio>

namespace {

ServiceControlSettings serviceControlOf(const KivUpdateConfig &config)
{
    ServiceControlSettings settings;
    config.GetServiceControl(settings.bus_name);
    return settings;
}

} // namespace

int KivUpdateController::Run()
{
    QString problem;
    if (!m_config.IsUsable(problem)) {
        std::printf("ERROR: %s\n", problem.toLatin1().constData());
        return kSettingsUnusable;
    }

    KivCommunicator link;
    // Gives the link's first probe time to reach the gateway before the check asks.
    QThread::msleep(kLinkStartMs);

    bool available = false;
    int code = CheckForUpdates(&available, &link);
    const bool checked = code == 0 || code == kNoInstalledGuidingFile;
    std::printf("Checking for updates... %s, return code: %ld\n",
                checked ? "AVAILABLE" : "NOT AVAILABLE", static_cast<long>(code));
    if (!checked) {
        link.Stop();
        return code;
    }
    if (code == kNoInstalledGuidingFile)
        available = true;
    if (!available) {
        std::printf("You are already updated!\n");
        link.Stop();
        return 0;
    }

    std::printf("Downloading updates...\n");
    code = DownloadUpdates(&link);
    link.Stop();
    if (code != 0)
        return code;

    std::printf("Stopping service...\n");
    code = StopService();
    if (code != 0) {
        std::printf("ERROR: Could not stop service, error code %ld\n", static_cast<long>(code));
        return code;
    }

    std::printf("Updating files...\n");
    code = UpdateFiles();
    if (code != 0) {
        std::printf("ERROR: Error while updating files, error code %ld\n",
                    static_cast<long>(code));
        return code;
    }

    std::printf("Restarting service...\n");
    code = StartService();
    if (code != 0)
        std::printf("ERROR: Error starting service, error code %ld\n", static_cast<long>(code));

    code = SetUpdateFlag(1);
    if (code != 0)
        std::printf("ERROR: Error updating registry, error code %ld\n", static_cast<long>(code));
    return code;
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
