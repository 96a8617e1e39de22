#pragma once

#include <QDBusContext>
#include <QDBusObjectPath>
#include <QObject>
#include <QString>

// What the stand-in does when asked to stop or start the service.
struct StandinBehaviour {
    bool refuse_stop = false; // StopAService answers false and the unit stays active
    bool never_start = false; // StartAService leaves the unit inactive
};

// The unit of the product's service as the service manager shows it: one property, ActiveState.
class StandinUnit : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.systemd1.Unit")
    Q_PROPERTY(QString ActiveState READ ActiveState)

public:
    explicit StandinUnit(QObject *parent = nullptr) : QObject(parent) {}
    QString ActiveState() const { return m_active ? QStringLiteral("active") : QStringLiteral("inactive"); }
    bool IsActive() const { return m_active; }
    void SetActive(bool active) { m_active = active; }

private:
    bool m_active = true;
};

// The service manager's GetUnit and LoadUnit, enough to find the unit above by its name. Like the
// real one, it unloads the unit while it is stopped: GetUnit then knows no such unit, LoadUnit
// loads it again.
class StandinServiceManager : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.systemd1.Manager")

public:
    StandinServiceManager(const StandinUnit &unit, const QString &unitName, const QString &unitPath,
                          QObject *parent = nullptr);

public slots:
    QDBusObjectPath GetUnit(const QString &name);
    QDBusObjectPath LoadUnit(const QString &name);

private:
    QDBusObjectPath Find(const QString &method, const QString &name, bool loadedOnly);

    const StandinUnit &m_unit;
    QString m_unit_name;
    QString m_unit_path;
};

// The product's service control object.
class StandinServiceControl : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.kiv.ServiceControl")

public:
    StandinServiceControl(StandinUnit &unit, const StandinBehaviour &behaviour,
                          QObject *parent = nullptr);

public slots:
    bool StopAService(qulonglong argument);
    void StartAService(qulonglong argument);

signals:
    void ServiceStarted();

private:
    StandinUnit &m_unit;
    StandinBehaviour m_behaviour;
};
