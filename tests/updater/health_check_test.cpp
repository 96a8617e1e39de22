// The product's health check as the trial runs it.
#include "health_check.h"
#include "update_codes.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

namespace {

class HealthCheckTest : public testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(m_folder.isValid()); }

    // An executable shell script in the folder.
    QString Script(const char *name, const QByteArray &body)
    {
        const QString path = m_folder.filePath(QLatin1String(name));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        // The body follows a shebang line and ends with a newline; the owner-only read, write and
        // execute permissions are set after close so the script can be run.
        file.write("#!/bin/sh\n" + body + "\n");
        file.close();
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return path;
    }

    QString Path(const char *name) const { return m_folder.filePath(QLatin1String(name)); }

    QTemporaryDir m_folder;
};

QByteArray ReadFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Whether process pid has ended (gone, or a zombie nobody has reaped yet), waiting up to 2 s.
bool Ended(const QByteArray &pid)
{
    // The state letter follows the last ')' and a space, because the command name in parentheses
    // may itself hold spaces or parentheses; "Z" marks a zombie, and a stat file that cannot be
    // read counts as a process that is gone.
    const QString stat = QStringLiteral("/proc/%1/stat").arg(QString::fromLatin1(pid.trimmed()));
    QDeadlineTimer deadline(2000);
    do {
        const QByteArray fields = ReadFile(stat);
        if (fields == "<missing>" || fields.mid(fields.lastIndexOf(')') + 2, 1) == "Z")
            return true;
        QThread::msleep(20);
    } while (!deadline.hasExpired());
    return false;
}

TEST_F(HealthCheckTest, RunsInTheFolderWithoutArgumentsOrInput)
{
    // The script records its working folder, its argument count and the byte count of its standard
    // input; "0 0" shows it got no arguments and empty input.
    const QString check = Script("check", "echo \"$(pwd) $# $(wc -c)\" > seen");
    QString why;
    EXPECT_EQ(HealthCheck(check, m_folder.path(), 5000).Run(why), TrialCode::kOk) << why.toStdString();
    EXPECT_EQ(ReadFile(Path("seen")), m_folder.path().toLatin1() + " 0 0\n");
    EXPECT_TRUE(why.isEmpty());
}

TEST_F(HealthCheckTest, AnythingButStatusZeroIsUnhealthy)
{
    struct Case {
        const char *body;
        int code;
        const char *why; // after the check's path
    };
    // kill -TERM $$ makes the shell end itself by signal 15, which Run reports in different words
    // from an exit status.
    const Case cases[] = {
        {"exit 3", TrialCode::kCheckFailed, " exited with status 3"},
        {"kill -TERM $$", TrialCode::kCheckFailed, " was ended by signal 15"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.body);
        const QString check = Script("check", c.body);
        QString why;
        EXPECT_EQ(HealthCheck(check, m_folder.path(), 5000).Run(why), c.code);
        EXPECT_EQ(why, QStringLiteral("the health check ") + check + QLatin1String(c.why));
    }
}

TEST_F(HealthCheckTest, CheckThatOutlastsItsLimitIsEndedWithWhatItStarted)
{
    // The script starts a background sleep, records its pid in child and waits; Ended then shows
    // that the timeout also ended the child, not only the shell.
    const QString check = Script("check", "sleep 30 & echo $! > child; wait");
    QString why;
    // A limit of 300 ms is reported as 0.3 s in why.
    EXPECT_EQ(HealthCheck(check, m_folder.path(), 300).Run(why), TrialCode::kCheckTimedOut);
    EXPECT_EQ(why, QStringLiteral("the health check ") + check +
                       QStringLiteral(" did not end within 0.3 s"));
    EXPECT_TRUE(Ended(ReadFile(Path("child"))));
}

TEST_F(HealthCheckTest, CheckThatCannotBeStartedSaysWhy)
{
    // An empty file without execute permission, so starting it fails with permission denied.
    QFile plain(Path("plain"));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    struct Case {
        QString program;
        QString folder;
        const char *why;
    };
    // The third case has a runnable script but a working folder that does not exist, which also
    // keeps it from starting.
    const Case cases[] = {
        {Path("missing"), m_folder.path(), "No such file or directory"},
        {Path("plain"), m_folder.path(), "Permission denied"},
        {Script("check", "exit 0"), Path("no-such-folder"), "No such file or directory"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.program.toStdString());
        QString why;
        EXPECT_EQ(HealthCheck(c.program, c.folder, 5000).Run(why), TrialCode::kCheckNotRun);
        EXPECT_EQ(why, QStringLiteral("the health check ") + c.program +
                           QStringLiteral(" could not be started: ") + QLatin1String(c.why));
    }
}

} // namespace
