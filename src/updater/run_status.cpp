/*
 * Keeps the monitoring status file. Record reads the previous status, derives the next one with
 * Next, and writes it whole with Format. The kGauges table alone names each gauge and says how its
 * value is read from a RunStatus and set into one, so Format and Parse share one definition. Parse
 * accepts only text that Format would write again byte for byte. A missing, oversized or foreign
 * file is treated as having no previous status.
 */
#include "run_status.h"

#include "durable_file.h"

#include <QFile>

#include <limits>

bool RunStatus::operator==(const RunStatus &other) const
{
    return run_time == other.run_time && code == other.code &&
           installed_release == other.installed_release &&
           refused_release == other.refused_release &&
           last_success_time == other.last_success_time &&
           last_install_time == other.last_install_time;
}

namespace RunStatusFile {

namespace {

// A status file is a few hundred bytes; a larger file at its path is not one.
constexpr qint64 kLargestStatus = 4096;

bool fitsInt(qint64 value)
{
    // Lets Parse reject a value that does not fit in an int; the setter has already truncated it
    // by then, but the whole parse fails.
    return value >= std::numeric_limits<int>::min() && value <= std::numeric_limits<int>::max();
}

// One value of the status as a gauge: how it is read from the status and put back.
struct Gauge {
    const char *name;
    const char *help;
    std::optional<qint64> (*get)(const RunStatus &);
    bool (*set)(RunStatus &, qint64);
};

// The table's order is the line order Format writes and Parse demands. run_time and code are
// always written, while the optional values appear only when set.
const Gauge kGauges[] = {
    {"kiv_update_last_run_timestamp_seconds",
     "When the last update run ended, in seconds since the epoch.",
     [](const RunStatus &s) -> std::optional<qint64> { return s.run_time; },
     [](RunStatus &s, qint64 v) { s.run_time = v; return true; }},
    {"kiv_update_last_run_code",
     "Code of the last update run: 0 for success, else the code of the step that failed.",
     [](const RunStatus &s) -> std::optional<qint64> { return s.code; },
     [](RunStatus &s, qint64 v) { s.code = static_cast<int>(v); return fitsInt(v); }},
    {"kiv_update_last_success_timestamp_seconds",
     "When the last update run that ended with code 0 ended, in seconds since the epoch.",
     [](const RunStatus &s) { return s.last_success_time; },
     [](RunStatus &s, qint64 v) { s.last_success_time = v; return true; }},
    {"kiv_update_last_install_timestamp_seconds",
     "When the last update run that installed a release ended, in seconds since the epoch.",
     [](const RunStatus &s) { return s.last_install_time; },
     [](RunStatus &s, qint64 v) { s.last_install_time = v; return true; }},
    {"kiv_update_installed_release", "Release number of the installed guiding file.",
     [](const RunStatus &s) -> std::optional<qint64> { return s.installed_release; },
     [](RunStatus &s, qint64 v) { s.installed_release = static_cast<int>(v); return fitsInt(v); }},
    {"kiv_update_refused_release",
     "Release that was rolled back after its trial and is not installed again.",
     [](const RunStatus &s) -> std::optional<qint64> { return s.refused_release; },
     [](RunStatus &s, qint64 v) { s.refused_release = static_cast<int>(v); return fitsInt(v); }},
};

const Gauge *gaugeNamed(const QByteArray &name)
{
    for (const Gauge &gauge : kGauges) {
        if (name == gauge.name)
            return &gauge;
    }
    return nullptr;
}

std::optional<RunStatus> readStatus(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // Reads one byte past the limit, so a larger file is told apart from one exactly at the limit.
    const QByteArray text = file.read(kLargestStatus + 1);
    if (text.size() > kLargestStatus)
        return std::nullopt;
    return Parse(text);
}

} // namespace

RunStatus Next(const RunOutcome &outcome, qint64 now, const std::optional<RunStatus> &previous)
{
    RunStatus status;
    status.run_time = now;
    status.code = outcome.code;
    status.installed_release = outcome.installed_release;
    status.refused_release = outcome.refused_release;
    // A failed run after a success at time 100 keeps last_success_time 100; with no readable
    // previous status, it is left unset.
    status.last_success_time = outcome.code == 0 ? now
                               : previous        ? previous->last_success_time
                                                 : std::nullopt;
    status.last_install_time = outcome.installed_update ? now
                               : previous               ? previous->last_install_time
                                                        : std::nullopt;
    return status;
}

QByteArray Format(const RunStatus &status)
{
    QByteArray text;
    for (const Gauge &gauge : kGauges) {
        const std::optional<qint64> value = gauge.get(status);
        if (!value)
            continue;
        // Each set value gives three lines: HELP, TYPE and the value itself.
        text += QByteArray("# HELP ") + gauge.name + ' ' + gauge.help + '\n';
        text += QByteArray("# TYPE ") + gauge.name + " gauge\n";
        text += QByteArray(gauge.name) + ' ' + QByteArray::number(*value) + '\n';
    }
    return text;
}

std::optional<RunStatus> Parse(const QByteArray &text)
{
    RunStatus status;
    for (const QByteArray &line : text.split('\n')) {
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        // A line with no blank gives -1, so left(-1) is the whole line, and the blank < 0 test
        // below rejects it.
        const qsizetype blank = line.indexOf(' ');
        const Gauge *gauge = gaugeNamed(line.left(blank));
        bool number = false;
        const qint64 value = line.mid(blank + 1).toLongLong(&number);
        if (blank < 0 || !gauge || !number || !gauge->set(status, value))
            return std::nullopt;
    }
    // Everything else (comments, blank lines, order, repeats, how a number is spelt, a value
    // that must be there) is checked at once: the text must be exactly what Format makes of it.
    if (Format(status) != text)
        return std::nullopt;
    return status;
}

bool Record(const QString &path, const RunOutcome &outcome, qint64 now)
{
    const RunStatus status = Next(outcome, now, readStatus(path));
    // Written even when the previous status could not be read; the success and install times then
    // start from this run.
    return DurableFile::Write(path, Format(status), DurableFile::kReadableByAll);
}

} // namespace RunStatusFile
