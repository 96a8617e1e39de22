#pragma once

#include <QString>

// The product's own test of itself, run at the end of a release's trial. The program is started
// directly (no shell) without arguments, in the program folder, with nothing to read on its
// input (/dev/null) and the updater's output as its own; it is healthy when it exits with status
// 0. It runs in a process group of its own, which is killed once it outlasts its limit, so that
// nothing it started outlives the check.
class HealthCheck
{
public:
    static constexpr int kDefaultLimitMs = 60 * 1000;

    HealthCheck(const QString &program, const QString &folder, int limitMs = kDefaultLimitMs);

    // 0 when healthy; otherwise TrialCode::kCheckFailed (another status, or ended by a signal),
    // kCheckTimedOut or kCheckNotRun, with why saying so in a few words.
    int Run(QString &why) const;

private:
    QString m_program;
    QString m_folder;
    int m_limit_ms;
};
