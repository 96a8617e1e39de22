#include "dbus_call.h"

#include "kiv.h"
#include "service_control_codes.h"

#include <QDBusError>

#include <unistd.h>

int ConnectSystemBus(QDBusConnection &bus)
{
    bus = QDBusConnection::systemBus();
    if (bus.isConnected())
        return ServiceControlCode::kOk;
    Kiv::Log(5, QStringLiteral("SERVICE CONTROL ERROR: the system bus cannot be reached: %1")
                    .arg(bus.lastError().message()));
    return ServiceControlCode::kNoBus;
}

QDBusMessage CallWithAuthorization(const QDBusConnection &bus, QDBusMessage call)
{
    call.setInteractiveAuthorizationAllowed(geteuid() != 0);
    return bus.call(call);
}

int ServiceControlCodeOfError(const QDBusMessage &answer)
{
    switch (QDBusError(answer).type()) {
    case QDBusError::ServiceUnknown:
    case QDBusError::UnknownObject:
        return ServiceControlCode::kNoObject;
    case QDBusError::UnknownMethod:
    case QDBusError::UnknownInterface:
        return ServiceControlCode::kNoMethod;
    case QDBusError::NoReply:
    case QDBusError::Timeout:
    case QDBusError::TimedOut:
    case QDBusError::Disconnected:
    case QDBusError::NoServer:
        return ServiceControlCode::kInterrupted;
    default:
        return ServiceControlCode::kRefused;
    }
}
