#pragma once

#include <QString>

#include <optional>

// Reads the ActiveState of the unit "<serviceName>.service" from the service manager on the
// system bus ("active", "inactive", "activating", ...). Returns ServiceControlCode::kOk, kNoBus,
// or kNoUnit when the service manager, the unit or its state cannot be reached; logs a line
// saying why on failure.
int ReadServiceState(const QString &serviceName, QString &activeState);

// What a watch over a running service reads of its unit.
struct ServiceStatus {
    QString active_state;
    // NRestarts: how often the service manager has restarted the service by itself since it was
    // last started by hand; absent where the unit has no such property.
    std::optional<quint32> restarts;
};

// ReadServiceState and, in the same visit, the unit's NRestarts.
int ReadServiceStatus(const QString &serviceName, ServiceStatus &status);
