/*
 * Reports readiness, stopping and liveness to systemd through sd_notify.
 */
#include "systemd_notifier.h"

#include <systemd/sd-daemon.h>

SystemdNotifier::SystemdNotifier()
{
    connect(&m_watchdog, &QTimer::timeout, this, [] { sd_notify(0, "WATCHDOG=1"); });
}

void SystemdNotifier::NotifyReady()
{
    sd_notify(0, "READY=1");
    uint64_t intervalUs = 0;
    if (sd_watchdog_enabled(0, &intervalUs) > 0)
        m_watchdog.start(int(qMax<uint64_t>(intervalUs / 2000, 1)));
}

void SystemdNotifier::NotifyStopping()
{
    m_watchdog.stop();
    sd_notify(0, "STOPPING=1");
}
