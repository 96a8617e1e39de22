/*
 * Connects to the system bus, sends calls that may wait for a person's consent, and turns an error
 * answer into a service control code. Callers connect first, then call, then pass any answer that
 * is not a reply to ServiceControlCodeOfError.
 */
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
    // Only a process that is not root may be asked for consent and gets the long wait; as root the
    // timeout is -1, which Qt takes as the bus's default.
    const bool interactive = geteuid() != 0;
    call.setInteractiveAuthorizationAllowed(interactive);
    // A person may be asked for consent while the call waits; the bus's 25 s default is too
    // short for that.
    return bus.call(call, QDBus::Block, interactive ? kConsentTimeoutMs : -1);
}

int ServiceControlCodeOfError(const QDBusMessage &answer)
{
    // Error types not listed here, such as an access refusal, fall through to kRefused.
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
