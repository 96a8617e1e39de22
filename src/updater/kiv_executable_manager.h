#pragma once

#include "kiv_executable_utils.h"

// The facade through which the update run controls the product: every call works on a fresh
// KivExecutableUtils that lives for that call only.
class KivExecutableManager
{
public:
    explicit KivExecutableManager(const ServiceControlSettings &settings = {});
    virtual ~KivExecutableManager() = default;

    int StopService(const char *serviceName);
    int StartService(const char *serviceName);
    int SetUpdateFlag(const char *registryKey, const char *valueName, int value);

private:
    ServiceControlSettings m_settings;
};
