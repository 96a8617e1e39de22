/*
 * Reads a service's state from the service manager on the system bus. Both public readers go
 * through readUnit. It connects, asks the manager to load "<name>.service" to learn the unit's
 * object path, and reads ActiveState and, only when asked, NRestarts through the standard
 * Properties interface. Every failure after the bus connection is logged by failed and returned as
 * kNoUnit.
 */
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

// One property of the unit object at unitPath.
QDBusMessage getProperty(const QDBusConnection &bus, const QString &unitPath,
                         const char *interface, const char *name)
{
    QDBusMessage get = QDBusMessage::createMethodCall(
        kManagerName, unitPath, QStringLiteral("org.freedesktop.DBus.Properties"),
        QStringLiteral("Get"));
    get << QLatin1String(interface) << QLatin1String(name);
    return bus.call(get);
}

QVariant valueOf(const QDBusMessage &answer)
{
    return answer.arguments().value(0).value<QDBusVariant>().variant();
}

// Visits the unit: its ActiveState, and its NRestarts when restarts is given.
int readUnit(const QString &serviceName, QString &activeState,
             std::optional<quint32> *restarts)
{
    // The outputs are cleared first, so an early failure never leaves a stale state or count
    // behind.
    activeState.clear();
    if (restarts)
        restarts->reset();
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
    // If the first argument is not an object path, the path is empty and the read fails.
    const QString unitPath = unit.arguments().value(0).value<QDBusObjectPath>().path();
    if (unitPath.isEmpty())
        return failed(serviceName, unit);

    const QDBusMessage state =
        getProperty(bus, unitPath, "org.freedesktop.systemd1.Unit", "ActiveState");
    if (state.type() != QDBusMessage::ReplyMessage)
        return failed(serviceName, state);
    // The Get answer wraps the value in a variant, which valueOf unwraps. An answer with no
    // argument gives an empty state, not a failure.
    activeState = valueOf(state).toString();

    if (restarts) {
        const QDBusMessage count =
            getProperty(bus, unitPath, "org.freedesktop.systemd1.Service", "NRestarts");
        if (count.type() == QDBusMessage::ReplyMessage) {
            // A count that does not convert to an unsigned number leaves restarts empty, and the
            // read still succeeds.
            bool ok = false;
            const quint32 value = valueOf(count).toUInt(&ok);
            if (ok)
                *restarts = value;
        } else {
            // A unit without the property answers that it knows no such property or interface;
            // any other error means the unit could not be read.
            switch (QDBusError(count).type()) {
            case QDBusError::InvalidArgs:
            case QDBusError::UnknownInterface:
            case QDBusError::UnknownProperty:
                break;
            default:
                // activeState is already filled in by this point, so callers must go by the
                // returned code and not by the state.
                return failed(serviceName, count);
            }
        }
    }
    return ServiceControlCode::kOk;
}

} // namespace

int ReadServiceState(const QString &serviceName, QString &activeState)
{
    // A null restarts pointer skips the NRestarts read entirely.
    return readUnit(serviceName, activeState, nullptr);
}

int ReadServiceStatus(const QString &serviceName, ServiceStatus &status)
{
    // restarts is passed by address, so readUnit's reset and fill land directly in the caller's
    // struct.
    return readUnit(serviceName, status.active_state, &status.restarts);
}
