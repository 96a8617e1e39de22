/*
 * Stands in for the service manager's unit and the product's service control on D-Bus. StandinUnit
 * holds the unit's state, its restart count and a generation number. StandinServiceManager finds
 * that unit by name, and StandinServiceControl stops and starts it as StandinBehaviour says. On a
 * start, the control object can check an installed file for a marker text, then fail the unit at
 * once or arrange a later failure or restarts on a timer. Each SetActive raises the generation,
 * and a timer from an earlier start compares generations to see that it no longer applies.
 */
#include "standin_bus.h"

#include "kiv.h"

#include <QFile>
#include <QTimer>

void StandinUnit::SetActive(bool active)
{
    m_state = active ? QStringLiteral("active") : QStringLiteral("inactive");
    // A manual start or stop begins counting restarts from zero again.
    m_restarts = 0;
    // Timers planned by MisbehaveLater hold the old generation, so this increment makes them stop.
    ++m_generation;
}

void StandinUnit::Fail()
{
    // The generation is left alone; IsActive turns false, and that alone stops a Restarting timer.
    m_state = QStringLiteral("failed");
    Kiv::LogInfo(QStringLiteral("STANDIN: %1 failed; unit failed").arg(m_name));
}

void StandinUnit::Restart()
{
    // The state is left as it is, so the unit stays active across restarts.
    ++m_restarts;
    Kiv::LogInfo(QStringLiteral("STANDIN: %1 restarted by the service manager; NRestarts %2")
                     .arg(m_name)
                     .arg(m_restarts));
}

StandinServiceManager::StandinServiceManager(const StandinUnit &unit, const QString &unitName,
                                             const QString &unitPath, QObject *parent)
    : QObject(parent), m_unit(unit), m_unit_name(unitName), m_unit_path(unitPath)
{
}

QDBusObjectPath StandinServiceManager::GetUnit(const QString &name)
{
    return Find(QStringLiteral("GetUnit"), name, true);
}

QDBusObjectPath StandinServiceManager::LoadUnit(const QString &name)
{
    return Find(QStringLiteral("LoadUnit"), name, false);
}

QDBusObjectPath StandinServiceManager::Find(const QString &method, const QString &name,
                                            bool loadedOnly)
{
    Kiv::LogInfo(QStringLiteral("STANDIN: %1(%2)").arg(method, name));
    // A wrong name is refused by both methods. A right name is refused only by GetUnit, and only
    // while the unit is not active, so LoadUnit still returns the path of a stopped unit.
    if (name != m_unit_name || (loadedOnly && !m_unit.IsActive())) {
        sendErrorReply(QStringLiteral("org.freedesktop.systemd1.NoSuchUnit"),
                       QStringLiteral("Unit %1 not loaded.").arg(name));
        // Once sendErrorReply has been called, Qt sends the error and ignores this empty return
        // value.
        return {};
    }
    return QDBusObjectPath(m_unit_path);
}

StandinServiceControl::StandinServiceControl(StandinUnit &unit, const StandinBehaviour &behaviour,
                                             QObject *parent)
    : QObject(parent), m_unit(unit), m_behaviour(behaviour)
{
}

bool StandinServiceControl::StopAService(qulonglong argument)
{
    // With refuse_stop set, the unit keeps its state and the caller gets false.
    const bool stopped = !m_behaviour.refuse_stop;
    if (stopped)
        m_unit.SetActive(false);
    Kiv::LogInfo(QStringLiteral("STANDIN: StopAService(%1) -> %2; unit %3")
                     .arg(argument)
                     .arg(stopped ? QStringLiteral("true") : QStringLiteral("false"))
                     .arg(m_unit.ActiveState()));
    return stopped;
}

void StandinServiceControl::StartAService(qulonglong argument)
{
    // With never_start set, the unit keeps its earlier state. If a refused stop left it active,
    // ServiceStarted is still emitted below.
    if (!m_behaviour.never_start) {
        m_unit.SetActive(true);
        // The check comes after SetActive(true), so Fail can override it. An Unstartable release
        // is logged as failed, and no signal is sent.
        if (StartsBrokenRelease()) {
            if (m_behaviour.broken.kind == BrokenRelease::Kind::Unstartable)
                m_unit.Fail();
            else
                MisbehaveLater();
        }
    }
    Kiv::LogInfo(QStringLiteral("STANDIN: StartAService(%1); unit %2")
                     .arg(argument)
                     .arg(m_unit.ActiveState()));
    if (m_unit.IsActive())
        emit ServiceStarted();
}

bool StandinServiceControl::StartsBrokenRelease() const
{
    // An empty file name means no release is broken.
    if (m_behaviour.broken.file.isEmpty())
        return false;
    QFile file(m_behaviour.broken.file);
    // A file that is missing or cannot be read counts as a release that runs.
    return file.open(QIODevice::ReadOnly) && file.readAll().contains(m_behaviour.broken.text);
}

void StandinServiceControl::MisbehaveLater()
{
    // The timer's parent is this object, so it is deleted with this object if nothing deletes it
    // earlier.
    auto *timer = new QTimer(this);
    timer->setInterval(m_behaviour.broken.after_ms);
    // The generation of this start, taken before any later stop or start can change it.
    const quint64 generation = m_unit.Generation();
    connect(timer, &QTimer::timeout, this, [this, timer, generation] {
        // A stop or a start since has ended this run of the release.
        if (m_unit.Generation() != generation || !m_unit.IsActive()) {
            // deleteLater is used because the timer is still inside its own timeout.
            timer->deleteLater();
            return;
        }
        // A Restarting release keeps the timer running. With after_ms 500, NRestarts reads 1 after
        // 0.5 s and 2 after 1 s, until a stop or start.
        if (m_behaviour.broken.kind == BrokenRelease::Kind::Restarting) {
            m_unit.Restart();
        } else {
            m_unit.Fail();
            // A Failing release fires once; after that the unit is no longer active anyway.
            timer->deleteLater();
        }
    });
    timer->start();
}
