#include "service_control_object.h"

#include "dbus_call.h"
#include "kiv.h"
#include "service_control_codes.h"

#include <QDBusError>
#include <QDBusMessage>

ServiceControlObject::ServiceControlObject(const QDBusConnection &bus, const QString &busName)
    : m_bus(bus), m_bus_name(busName)
{
}

int ServiceControlObject::Call(const char *method, quint64 argument, QVariant &reply)
{
    QDBusMessage call = QDBusMessage::createMethodCall(m_bus_name, QLatin1String(kPath),
                                                       QLatin1String(kInterface),
                                                       QLatin1String(method));
    // A strict peer rejects an "i": the argument goes out as "t".
    call << QVariant::fromValue(argument);
    const QDBusMessage answer = CallWithAuthorization(m_bus, call);
    if (answer.type() == QDBusMessage::ReplyMessage) {
        reply = answer.arguments().value(0);
        return ServiceControlCode::kOk;
    }
    Kiv::Log(5, QStringLiteral("SERVICE CONTROL ERROR: %1 of %2 failed: %3")
                    .arg(QLatin1String(method), m_bus_name, QDBusError(answer).message()));
    return ServiceControlCodeOfError(answer);
}

int CreateServiceControlObject(const QString &busName, std::unique_ptr<ServiceControlObject> &object)
{
    QDBusConnection bus(QString{});
    if (const int code = ConnectSystemBus(bus))
        return code;
    // No test whether the name has an owner: the bus starts an activatable object on the first
    // call, and a missing one shows as that call's error.
    object.reset(new ServiceControlObject(bus, busName));
    return ServiceControlCode::kOk;
}
