#include "standin_bus.h"

#include "kiv.h"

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
    if (name != m_unit_name || (loadedOnly && !m_unit.IsActive())) {
        sendErrorReply(QStringLiteral("org.freedesktop.systemd1.NoSuchUnit"),
                       QStringLiteral("Unit %1 not loaded.").arg(name));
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
    if (!m_behaviour.never_start)
        m_unit.SetActive(true);
    Kiv::LogInfo(QStringLiteral("STANDIN: StartAService(%1); unit %2")
                     .arg(argument)
                     .arg(m_unit.ActiveState()));
    if (m_unit.IsActive())
        emit ServiceStarted();
}
