#include "service_state.h"

#include "dbus_call.h"
#include "kiv.h"
#include "service_control_codes.h"

#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>

namespace {

const QString kManagerName = QStringLiteral("org.freedesktop.systemd1");

int failed(const QString &serviceName, const QDBusMessage &answer)
{
    Kiv::Log(5, QStringLiteral("SERVICE CONTROL ERROR: the state of %1 cannot be read: %2")
                    .arg(serviceName, QDBusError(answer).message()));
    return ServiceControlCode::kNoUnit;
}

} // namespace

int ReadServiceState(const QString &serviceName, QString &activeState)
{
    activeState.clear();
    QDBusConnection bus(QString{});
    if (const int code = ConnectSystemBus(bus))
        return code;

    QDBusMessage loadUnit = QDBusMessage::createMethodCall(
        kManagerName, QStringLiteral("/org/freedesktop/systemd1"),
        QStringLiteral("org.freedesktop.systemd1.Manager"), QStringLiteral("LoadUnit"));
    // LoadUnit, unlike GetUnit, also finds a stopped unit that the service manager has unloaded.
    loadUnit << serviceName + QStringLiteral(".service");
    const QDBusMessage unit = bus.call(loadUnit);
    if (unit.type() != QDBusMessage::ReplyMessage)
        return failed(serviceName, unit);
    const QString unitPath = unit.arguments().value(0).value<QDBusObjectPath>().path();
    if (unitPath.isEmpty())
        return failed(serviceName, unit);

    QDBusMessage getState = QDBusMessage::createMethodCall(
        kManagerName, unitPath, QStringLiteral("org.freedesktop.DBus.Properties"),
        QStringLiteral("Get"));
    getState << QStringLiteral("org.freedesktop.systemd1.Unit") << QStringLiteral("ActiveState");
    const QDBusMessage state = bus.call(getState);
    if (state.type() != QDBusMessage::ReplyMessage)
        return failed(serviceName, state);
    activeState = state.arguments().value(0).value<QDBusVariant>().variant().toString();
    return ServiceControlCode::kOk;
}
