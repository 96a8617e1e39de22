#pragma once

#include "health_check.h"

#include <QString>

// How a release is tried once the service runs it.
struct TrialSettings {
    int seconds = 0;          // how long the service must stay active; 0: no trial at all
    QString health_check;     // the product's test of itself, run after that; empty: none
    QString program_folder;   // where the health check runs
    int poll_interval_ms = 250;                        // between two looks at the service
    int check_limit_ms = HealthCheck::kDefaultLimitMs; // how long the health check may run
};

// The trial of the release the service has just started: for the trial's length the service's
// unit is read every poll interval and must be "active" each time, and the service manager must
// not have restarted it (its NRestarts, where the unit has one, must not grow); then the health
// check, when there is one, must find it healthy. Local and bounded: it asks nothing of the
// network, and it ends within its length, one poll, and the health check's limit.
class ReleaseTrial
{
public:
    ReleaseTrial(const QString &serviceName, const TrialSettings &settings);

    // 0 when the release passed; otherwise TrialCode::kNotActive, kRestarted, or the health
    // check's codes, with why saying what happened in a few words. Prints the health check's
    // line.
    int Run(QString &why) const;

private:
    int Watch(QString &why) const;

    QString m_service_name;
    TrialSettings m_settings;
};
