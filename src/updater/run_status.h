#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <optional>

// What an update run tells monitoring about itself once it has ended.
struct RunOutcome {
    // What the run returned: 0 for success, else the code of the step that failed.
    int code = 0;
    // The run put a release in place and kept it.
    bool installed_update = false;
    // The release of the installed guiding file when the run ended, where it could be read.
    std::optional<int> installed_release;
    // A release that was rolled back after its trial and is not installed again.
    std::optional<int> refused_release;
};

// The status of the latest run as monitoring sees it: that run's outcome, and the times that it
// or an earlier run last succeeded and last installed a release. Times are seconds since the
// epoch.
struct RunStatus {
    qint64 run_time = 0;
    int code = 0;
    std::optional<int> installed_release;
    std::optional<int> refused_release;
    std::optional<qint64> last_success_time;
    std::optional<qint64> last_install_time;

    bool operator==(const RunStatus &other) const;
};

// The status file: a few gauges in the Prometheus text format that node_exporter's textfile
// collector reads, rewritten whole at the end of every run. It holds numbers only, nothing of
// the settings, so anyone may read it.
namespace RunStatusFile {

// The status after a run that ended at now with outcome: the success and installation times
// come from this run where it succeeded or installed, else from previous (the status before it,
// when there is one).
RunStatus Next(const RunOutcome &outcome, qint64 now, const std::optional<RunStatus> &previous);

// The text: each value that is set as one gauge with its HELP and TYPE lines.
QByteArray Format(const RunStatus &status);

// The status that Format wrote; nothing for any other text.
std::optional<RunStatus> Parse(const QByteArray &text);

// Writes the status after outcome to path, going on from the status already there: under a
// temporary name in the same folder, flushed to disk, renamed over path, readable by all and
// writable by its owner (644). False, with path unchanged, when it cannot be written.
bool Record(const QString &path, const RunOutcome &outcome, qint64 now);

} // namespace RunStatusFile
