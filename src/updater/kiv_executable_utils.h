#pragma once

#include <QString>

// Names and timings of the service control steps; the defaults are those of an update run.
struct ServiceControlSettings {
    QString bus_name = QStringLiteral("com.kiv.ServiceControl"); // the service control object
    int start_polls = 100;                // reads of the service state after a start
    int poll_interval_ms = 100;           // pause between two reads
    int window_close_timeout_ms = 5000;   // wait for each window to go after it was asked to close
};

// Stops and starts the product's service through its service control object, closes the
// product's windows, and tells the tray that an update took place. Every result is 0 or one of
// ServiceControlCode's codes.
class KivExecutableUtils
{
public:
    explicit KivExecutableUtils(const ServiceControlSettings &settings);
    virtual ~KivExecutableUtils() = default;

    // Asks the object to stop the service (StopAService(0) must answer true), then closes the
    // client window, the wizard and the tray, whatever the answer. -1 without a service name.
    int StopService(const char *serviceName);
    // Unless the unit is active already, asks the object to start it (StartAService(0)), then
    // reads the unit's state until it is active, for at most start_polls reads.
    int StartService(const char *serviceName);
    // Sends the tray window, when there is one, the update message; always 0. The registry names
    // and the value are not part of the message.
    int SetUpdateFlag(const char *registryKey, const char *valueName, int value);

private:
    void CloseProductWindows();

    ServiceControlSettings m_settings;
};
