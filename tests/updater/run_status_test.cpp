/*
 * Tests RunStatusFile, which writes a RunStatus as gauge text and reads it back, works out the
 * next status from a run's outcome and the status before it, and records that status in a file.
 * Format is checked against exact expected text. Parse is checked on Format's own output and on a
 * list of near misses it must refuse. Next is checked against a table of outcomes. Record is
 * checked on real files in a temporary folder, including its file mode, what it carries over from
 * the file already there, and what it leaves behind when it fails.
 */
#include "durable_file.h"
#include "run_status.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

// A status with every optional field set and every value distinct, so a field written under the
// wrong gauge, or swapped on reading, shows up as a mismatch.
RunStatus EveryValue()
{
    RunStatus status;
    status.run_time = 1765792800;
    status.code = -20;
    status.installed_release = 2;
    status.refused_release = 3;
    status.last_success_time = 1765706400;
    status.last_install_time = 1765620000;
    return status;
}

// The exact text Format gives for EveryValue: each gauge as a HELP, TYPE and sample line. The
// gauges come in a fixed order (run time, code, last success, last install, installed release,
// refused release), not the order the fields are set in. Parse is also tested against altered
// copies of this text, so the HELP wording is part of what Parse accepts.
const char kEveryValue[] =
    "# HELP kiv_update_last_run_timestamp_seconds When the last update run ended, in seconds since the epoch.\n"
    "# TYPE kiv_update_last_run_timestamp_seconds gauge\n"
    "kiv_update_last_run_timestamp_seconds 1765792800\n"
    "# HELP kiv_update_last_run_code Code of the last update run: 0 for success, else the code of the step that failed.\n"
    "# TYPE kiv_update_last_run_code gauge\n"
    "kiv_update_last_run_code -20\n"
    "# HELP kiv_update_last_success_timestamp_seconds When the last update run that ended with code 0 ended, in seconds since the epoch.\n"
    "# TYPE kiv_update_last_success_timestamp_seconds gauge\n"
    "kiv_update_last_success_timestamp_seconds 1765706400\n"
    "# HELP kiv_update_last_install_timestamp_seconds When the last update run that installed a release ended, in seconds since the epoch.\n"
    "# TYPE kiv_update_last_install_timestamp_seconds gauge\n"
    "kiv_update_last_install_timestamp_seconds 1765620000\n"
    "# HELP kiv_update_installed_release Release number of the installed guiding file.\n"
    "# TYPE kiv_update_installed_release gauge\n"
    "kiv_update_installed_release 2\n"
    "# HELP kiv_update_refused_release Release that was rolled back after its trial and is not installed again.\n"
    "# TYPE kiv_update_refused_release gauge\n"
    "kiv_update_refused_release 3\n";

TEST(RunStatusFile, WritesEachValueThatIsSetAsAGauge)
{
    EXPECT_EQ(RunStatusFile::Format(EveryValue()).toStdString(), kEveryValue);

    // A first run that failed before it could read an installed release: no refused release,
    // no success or installation yet.
    RunStatus first;
    first.run_time = 1765792800;
    first.code = -41;
    // Only run_time and code are set here, and the expected text shows that unset optional fields
    // are left out entirely rather than written as zero.
    EXPECT_EQ(RunStatusFile::Format(first).toStdString(),
              "# HELP kiv_update_last_run_timestamp_seconds When the last update run ended, in seconds since the epoch.\n"
              "# TYPE kiv_update_last_run_timestamp_seconds gauge\n"
              "kiv_update_last_run_timestamp_seconds 1765792800\n"
              "# HELP kiv_update_last_run_code Code of the last update run: 0 for success, else the code of the step that failed.\n"
              "# TYPE kiv_update_last_run_code gauge\n"
              "kiv_update_last_run_code -41\n");
}

TEST(RunStatusFile, ReadsBackWhatItWroteAndNothingElse)
{
    // The smallest status, with only run_time set, round-trips as well as the full one.
    RunStatus first;
    first.run_time = 7;
    for (const RunStatus &status : {EveryValue(), first}) {
        const std::optional<RunStatus> read = RunStatusFile::Parse(RunStatusFile::Format(status));
        ASSERT_TRUE(read.has_value());
        EXPECT_TRUE(*read == status);
    }

    const QByteArray good = kEveryValue;
    // Each text is kEveryValue with one change, so Parse must accept only the exact layout Format
    // writes. It refuses a missing final newline, extra blank or comment lines, foreign or
    // repeated samples, a leading plus, non-integers, and 4294967298 (that is 2^32 + 2, which a
    // 32-bit truncation would turn back into 2). It also refuses a sample time stamp, altered HELP
    // text, and text cut to start at the code gauge, which has no run-time gauge.
    const std::vector<std::pair<const char *, QByteArray>> others = {
        {"empty", ""},
        {"no line end at the end", good.chopped(1)},
        {"a blank line more", good + "\n"},
        {"a comment more", good + "# made by hand\n"},
        {"a gauge of someone else", good + "node_load1 0.5\n"},
        {"a value twice", good + "kiv_update_refused_release 3\n"},
        {"a value in another spelling", QByteArray(good).replace("release 2\n", "release +2\n")},
        {"a value that is not a number", QByteArray(good).replace("release 2\n", "release two\n")},
        {"a fraction", QByteArray(good).replace("release 2\n", "release 2.5\n")},
        {"a release beyond int", QByteArray(good).replace("release 2\n", "release 4294967298\n")},
        {"a sample with a time stamp", QByteArray(good).replace("release 2\n", "release 2 1700000000\n")},
        {"a HELP text changed", QByteArray(good).replace("installed guiding", "guiding")},
        {"no run time", good.mid(good.indexOf("# HELP kiv_update_last_run_code"))},
    };
    // what names the failing case in the message.
    for (const auto &[what, text] : others)
        EXPECT_FALSE(RunStatusFile::Parse(text).has_value()) << what;
}

TEST(RunStatusFile, NextKeepsTheLastSuccessAndInstallationUntilARunRenewsThem)
{
    // kNow is later than every time in before, so a renewed time can be told apart from a kept
    // one.
    constexpr qint64 kNow = 2000;
    // The previous run succeeded at 1000 and installed at 500; each case says which of these two
    // times Next keeps.
    RunStatus before;
    before.run_time = 1000;
    before.code = 0;
    before.installed_release = 1;
    before.refused_release = 4;
    before.last_success_time = 1000;
    before.last_install_time = 500;

    // What each case gives Next (its outcome and optional previous status) and the last_success
    // and last_install times Next must produce.
    struct Case {
        const char *what;
        RunOutcome outcome;
        std::optional<RunStatus> previous;
        std::optional<qint64> last_success;
        std::optional<qint64> last_install;
    };
    // Outcomes read as {code, whether a release was installed, installed release, refused
    // release}. Example: "installed, the tray not told" has code -1 with a release installed, so
    // the install time moves to kNow but the success time stays 1000. The install time is renewed
    // by the installed flag alone, and the success time only by code 0.
    const std::vector<Case> cases = {
        {"already updated", {0, false, 1, {}}, before, kNow, 500},
        {"failed check", {-41, false, 1, {}}, before, 1000, 500},
        {"failed installation", {-20, false, 1, {}}, before, 1000, 500},
        {"installed", {0, true, 2, {}}, before, kNow, kNow},
        {"installed, the tray not told", {-1, true, 2, {}}, before, 1000, kNow},
        {"first run, failed", {-41, false, {}, {}}, std::nullopt, std::nullopt, std::nullopt},
        {"first run, installed", {0, true, 2, {}}, std::nullopt, kNow, kNow},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const RunStatus next = RunStatusFile::Next(c.outcome, kNow, c.previous);
        EXPECT_EQ(next.run_time, kNow);
        EXPECT_EQ(next.code, c.outcome.code);
        EXPECT_EQ(next.installed_release, c.outcome.installed_release);
        // A refused release is the run's to tell each time, never carried over.
        EXPECT_EQ(next.refused_release, std::nullopt);
        EXPECT_EQ(next.last_success_time, c.last_success);
        EXPECT_EQ(next.last_install_time, c.last_install);
    }
    // The only outcome with a refused release: Next takes 3 from the outcome, not 4 from before.
    RunOutcome refused{0, false, 1, 3};
    EXPECT_EQ(RunStatusFile::Next(refused, kNow, before).refused_release, 3);
}

// Reads a file whole for the checks; a file that cannot be opened gives the text "(unreadable)"
// instead of an empty array.
QByteArray Contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(unreadable)");
}

TEST(RunStatusFile, RecordReplacesTheFileWithModeReadableByAllAndGoesOnFromIt)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString path = folder.filePath(QStringLiteral("kiv_update.prom"));
    // The mode is the file's own, not what the process's umask would leave.
    const mode_t umaskBefore = umask(077);

    // The first record has no file to go on from and installs release 2 at 1000. The second fails
    // with code -14 at 2000, so the last success and install times can only stay at 1000 if Record
    // reads the first file back.
    ASSERT_TRUE(RunStatusFile::Record(path, {0, true, 2, {}}, 1000));
    ASSERT_TRUE(RunStatusFile::Record(path, {-14, false, 2, {}}, 2000));
    umask(umaskBefore);

    struct stat file {};
    ASSERT_EQ(stat(QFile::encodeName(path).constData(), &file), 0);
    // Compares all permission bits, setuid, setgid and sticky included, not just read and write.
    EXPECT_EQ(file.st_mode & 07777, 0644u);
    // The name DurableFile::TemporaryName gives for path must be gone afterwards, so the
    // replacement left nothing beside the file.
    EXPECT_FALSE(QFile::exists(DurableFile::TemporaryName(path)));
    const std::optional<RunStatus> status = RunStatusFile::Parse(Contents(path));
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(status->run_time, 2000);
    EXPECT_EQ(status->code, -14);
    EXPECT_EQ(status->installed_release, 2);
    EXPECT_EQ(status->last_success_time, 1000);
    EXPECT_EQ(status->last_install_time, 1000);
}

TEST(RunStatusFile, RecordStartsAfreshOverAFileThatIsNotAStatus)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("kiv_update.prom"));
    const RunStatus old = EveryValue();
    // A valid status followed by a comment line of over 4096 bytes; Record must start afresh from
    // it, just as from the lone sample line.
    const QByteArray oversized = RunStatusFile::Format(old) + "#" + QByteArray(4096, 'x') + "\n";
    // Neither text may lend Record its times: the first is a lone success gauge of 5, the second
    // is the padded status whose times are all set.
    for (const QByteArray &text : {QByteArray("kiv_update_last_success_timestamp_seconds 5\n"), oversized}) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text);
        file.close();
        // A failed run with no installed release. With no usable previous status, the success and
        // install times must both come out empty, not 5 and not EveryValue's times.
        ASSERT_TRUE(RunStatusFile::Record(path, {-41, false, {}, {}}, 3000));
        const std::optional<RunStatus> status = RunStatusFile::Parse(Contents(path));
        ASSERT_TRUE(status.has_value());
        EXPECT_EQ(status->last_success_time, std::nullopt);
        EXPECT_EQ(status->last_install_time, std::nullopt);
    }
}

TEST(RunStatusFile, RecordFailsWithoutItsFolderAndLeavesNothing)
{
    QTemporaryDir folder;
    // The folder "missing" does not exist, so Record cannot create the file. The check after it
    // shows that no temporary file or folder is left behind either.
    const QString path = folder.filePath(QStringLiteral("missing/kiv_update.prom"));
    EXPECT_FALSE(RunStatusFile::Record(path, {0, false, 1, {}}, 1000));
    EXPECT_TRUE(QDir(folder.path()).isEmpty());
}

} // namespace
