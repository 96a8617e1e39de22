/*
 * Keeps a copy of the service control settings and forwards each call, with its result unchanged,
 * to a KivExecutableUtils built from them for that call alone.
 */
#include "kiv_executable_manager.h"

KivExecutableManager::KivExecutableManager(const ServiceControlSettings &settings)
    : m_settings(settings)
{
}

int KivExecutableManager::StopService(const char *serviceName)
{
    return KivExecutableUtils(m_settings).StopService(serviceName);
}

int KivExecutableManager::StartService(const char *serviceName)
{
    return KivExecutableUtils(m_settings).StartService(serviceName);
}

int KivExecutableManager::SetUpdateFlag(const char *registryKey, const char *valueName, int value)
{
    return KivExecutableUtils(m_settings).SetUpdateFlag(registryKey, valueName, value);
}
