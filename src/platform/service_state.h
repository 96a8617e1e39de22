#pragma once

#include <QString>

// Reads the ActiveState of the unit "<serviceName>.service" from the service manager on the
// system bus ("active", "inactive", "activating", ...). Returns ServiceControlCode::kOk, kNoBus,
// or kNoUnit when the service manager, the unit or its state cannot be reached; logs a line
// saying why on failure.
int ReadServiceState(const QString &serviceName, QString &activeState);
