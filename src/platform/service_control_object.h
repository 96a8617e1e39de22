#pragma once

#include <QDBusConnection>
#include <QString>
#include <QVariant>

#include <memory>

// The product's service control object on the system bus: bus name from the settings, path
// /com/kiv/ServiceControl, interface com.kiv.ServiceControl. Its methods are called late-bound by
// name with one unsigned 64-bit argument. When the updater does not run as root, each call allows
// interactive authorization, so that polkit may ask the user's consent for the privileged step.
class ServiceControlObject
{
public:
    static constexpr const char *kPath = "/com/kiv/ServiceControl";
    static constexpr const char *kInterface = "com.kiv.ServiceControl";

    // Calls method(argument) and puts the first value of the answer into reply. Returns
    // ServiceControlCode::kOk, kNoObject, kNoMethod, kInterrupted, or kRefused for any other
    // error answer; logs a line saying why on failure.
    int Call(const char *method, quint64 argument, QVariant &reply);

private:
    friend int CreateServiceControlObject(const QString &, std::unique_ptr<ServiceControlObject> &);
    ServiceControlObject(const QDBusConnection &bus, const QString &busName);

    QDBusConnection m_bus;
    QString m_bus_name;
};

// The object named busName on the system bus. Returns ServiceControlCode::kOk with the object, or
// kNoBus, with a line saying why, when there is no system bus. Whether the object exists shows at
// its first call.
int CreateServiceControlObject(const QString &busName, std::unique_ptr<ServiceControlObject> &object);
