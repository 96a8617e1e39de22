#pragma once

#include <QDBusAbstractAdaptor>
#include <QDBusContext>
#include <QDBusObjectPath>
#include <QObject>
#include <QString>

// A release of the product that does not run: the service starts it from the installed file
// `file`, and when that file holds `text` the service misbehaves as `kind` says.
struct BrokenRelease {
    enum class Kind {
        Failing,     // starts, then fails after_ms later
        Restarting,  // starts, then the service manager restarts it every after_ms
        Unstartable, // fails at once, never reaches active
    };
    QString file; // empty: every release runs
    QByteArray text;
    Kind kind = Kind::Failing;
    int after_ms = 500;
};

// What the stand-in does when asked to stop or start the service.
struct StandinBehaviour {
    bool refuse_stop = false; // StopAService answers false and the unit stays active
    bool never_start = false; // StartAService leaves the unit inactive
    BrokenRelease broken;
};

// The unit of the product's service as the service manager shows it: ActiveState, and (through
// StandinServiceAdaptor) the service's NRestarts.
class StandinUnit : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.systemd1.Unit")
    Q_PROPERTY(QString ActiveState READ ActiveState)

public:
    // name: the unit's name, for the log.
    explicit StandinUnit(const QString &name, QObject *parent = nullptr)
        : QObject(parent), m_name(name)
    {
    }
    QString ActiveState() const { return m_state; }
    bool IsActive() const { return m_state == QLatin1String("active"); }
    quint32 Restarts() const { return m_restarts; }

    // A start or stop by hand: the state changes and the restart count starts again, as the
    // service manager does; whatever the last start had planned is off.
    void SetActive(bool active);
    // The running service fails.
    void Fail();
    // The service manager restarts the running service; it is active again at once.
    void Restart();
    // Which start the unit is in: a plan made in an earlier one no longer applies.
    quint64 Generation() const { return m_generation; }

private:
    QString m_name;
    QString m_state = QStringLiteral("active");
    quint32 m_restarts = 0;
    quint64 m_generation = 0;
};

// The unit's org.freedesktop.systemd1.Service interface, which has NRestarts.
class StandinServiceAdaptor : public QDBusAbstractAdaptor
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.systemd1.Service")
    Q_PROPERTY(uint NRestarts READ NRestarts)

public:
    explicit StandinServiceAdaptor(StandinUnit *unit) : QDBusAbstractAdaptor(unit), m_unit(*unit) {}
    uint NRestarts() const { return m_unit.Restarts(); }

private:
    const StandinUnit &m_unit;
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
    // Whether the installed release is the broken one.
    bool StartsBrokenRelease() const;
    // Plays the broken release from its start on.
    void MisbehaveLater();

    StandinUnit &m_unit;
    StandinBehaviour m_behaviour;
};
