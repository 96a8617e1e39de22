#pragma once

#include <QObject>
#include <QTimer>

// Tells systemd how the server is doing (a unit of Type=notify): ready once both ports accept,
// stopping on its way out, and alive for as long as its event loop turns. The watchdog's pings
// come from a timer on that loop, so a loop that hangs stops them and systemd restarts the
// service. Outside systemd (no NOTIFY_SOCKET, no WATCHDOG_USEC) every call does nothing.
class SystemdNotifier : public QObject
{
public:
    SystemdNotifier();

    // READY=1, then watchdog pings at half the unit's WatchdogSec= when it has one.
    void NotifyReady();
    // STOPPING=1.
    void NotifyStopping();

private:
    QTimer m_watchdog;
};
