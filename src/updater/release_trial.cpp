/*
 * Runs a release's trial. Watch polls the service's state until the trial length has passed, and
 * only then does Run start the health check, when one is set. Any failure returns its code with a
 * short reason in why.
 */
#include "release_trial.h"

#include "service_state.h"
#include "update_codes.h"
#include "update_paths.h"

#include <QElapsedTimer>
#include <QThread>

#include <algorithm>
#include <cstdio>

ReleaseTrial::ReleaseTrial(const QString &serviceName, const TrialSettings &settings)
    : m_service_name(serviceName), m_settings(settings)
{
}

int ReleaseTrial::Run(QString &why) const
{
    // With seconds 0, Watch still reads the service's state once before it returns.
    if (const int code = Watch(why))
        return code;
    if (m_settings.health_check.isEmpty())
        return TrialCode::kOk;
    std::printf("Running health check %s...\n",
                UpdatePaths::Ascii(m_settings.health_check).constData());
    return HealthCheck(m_settings.health_check, m_settings.program_folder,
                       m_settings.check_limit_ms)
        .Run(why);
}

int ReleaseTrial::Watch(QString &why) const
{
    const qint64 lengthMs = static_cast<qint64>(m_settings.seconds) * 1000;
    QElapsedTimer watched;
    watched.start();
    std::optional<quint32> firstRestarts;
    for (;;) {
        ServiceStatus status;
        if (const int code = ReadServiceStatus(m_service_name, status)) {
            why = QStringLiteral("the state of the service cannot be read (error code %1)")
                      .arg(code);
            return TrialCode::kNotActive;
        }
        if (status.active_state != QLatin1String("active")) {
            why = QStringLiteral("the service is %1").arg(status.active_state);
            return TrialCode::kNotActive;
        }
        // The baseline is the first reading that has a count; a unit that never reports NRestarts
        // never fails this test.
        if (!firstRestarts)
            firstRestarts = status.restarts;
        else if (status.restarts && *status.restarts > *firstRestarts) {
            why = QStringLiteral("the service manager restarted the service (NRestarts went from "
                                 "%1 to %2)")
                      .arg(*firstRestarts)
                      .arg(*status.restarts);
            return TrialCode::kRestarted;
        }
        const qint64 left = lengthMs - watched.elapsed();
        if (left <= 0)
            return TrialCode::kOk;
        // Sleeps at most the time left, so the loop ends within one poll of the length: 1000 ms
        // with 250 ms polls reads the state about five times.
        QThread::msleep(static_cast<unsigned long>(
            std::min<qint64>(left, m_settings.poll_interval_ms)));
    }
}
