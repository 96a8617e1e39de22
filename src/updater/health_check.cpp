/*
 * Runs the health-check program as a child process through posix_spawn and polls it until it exits
 * or its time limit passes. SpawnSetup holds the spawn attributes and file actions for the length
 * of Run. The child gets /dev/null as input, the program folder as working directory, a process
 * group of its own, no blocked signals and default handling for every signal. The exit status, an
 * ending signal or the timeout becomes a TrialCode, with a short reason in why.
 */
#include "health_check.h"

#include "update_codes.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

// How often a running check is looked at.
constexpr int kWaitStepMs = 10;

// posix_spawn's attributes and file actions, released on every way out.
struct SpawnSetup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    SpawnSetup()
    {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
    }
    ~SpawnSetup()
    {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
    SpawnSetup(const SpawnSetup &) = delete;
    SpawnSetup &operator=(const SpawnSetup &) = delete;
};

// Milliseconds as seconds for messages: 60000 gives "60" and 1500 gives "1.5".
QString seconds(int ms)
{
    return QString::number(ms / 1000.0);
}

} // namespace

// The folder is made absolute here, against the working directory at the time of construction.
HealthCheck::HealthCheck(const QString &program, const QString &folder, int limitMs)
    : m_program(program), m_folder(QDir(folder).absolutePath()), m_limit_ms(limitMs)
{
}

int HealthCheck::Run(QString &why) const
{
    const QByteArray program = QFile::encodeName(m_program);
    const QByteArray folder = QFile::encodeName(m_folder);
    SpawnSetup setup;
    // Input at its end rather than closed: a closed descriptor 0 would be taken by the first
    // file the check opens.
    posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addchdir_np(&setup.actions, folder.constData());
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK |
                                                    POSIX_SPAWN_SETSIGDEF);
    // Group id 0 puts the child in a new group whose id is its own pid, which is what kill(-child)
    // reaches at the timeout.
    posix_spawnattr_setpgroup(&setup.attributes, 0);
    posix_spawnattr_setsigmask(&setup.attributes, &none);
    posix_spawnattr_setsigdefault(&setup.attributes, &all);

    // What the updater printed so far comes before what the check prints.
    std::fflush(stdout);
    std::fflush(stderr);
    char *const arguments[] = {const_cast<char *>(program.constData()), nullptr};
    pid_t child = 0;
    const int spawned = posix_spawn(&child, program.constData(), &setup.actions,
                                    &setup.attributes, arguments, environ);
    if (spawned != 0) {
        why = QStringLiteral("the health check %1 could not be started: %2")
                  .arg(m_program, QString::fromLocal8Bit(std::strerror(spawned)));
        return TrialCode::kCheckNotRun;
    }

    QElapsedTimer running;
    running.start();
    int status = 0;
    for (;;) {
        // With WNOHANG this returns 0 while the check still runs; an interrupted call (EINTR) is
        // simply tried again at the next step.
        const pid_t ended = ::waitpid(child, &status, WNOHANG);
        if (ended == child)
            break;
        if (ended < 0 && errno != EINTR) {
            why = QStringLiteral("the health check %1 could not be waited for").arg(m_program);
            return TrialCode::kCheckFailed;
        }
        if (running.elapsed() >= m_limit_ms) {
            // The whole group: a shell script's own children go with it.
            ::kill(-child, SIGKILL);
            // A blocking reap after the kill, retried on EINTR, so that the killed child does not
            // stay behind unreaped.
            while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
            }
            why = QStringLiteral("the health check %1 did not end within %2 s")
                      .arg(m_program, seconds(m_limit_ms));
            return TrialCode::kCheckTimedOut;
        }
        // With the default limit of 60000 ms this looks at the child about 6000 times, and a
        // timeout is noticed up to one step late.
        QThread::msleep(kWaitStepMs);
    }
    // why is left as it was on success.
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
        return TrialCode::kOk;
    why = WIFEXITED(status)
              ? QStringLiteral("the health check %1 exited with status %2")
                    .arg(m_program)
                    .arg(WEXITSTATUS(status))
              : QStringLiteral("the health check %1 was ended by signal %2")
                    .arg(m_program)
                    .arg(WTERMSIG(status));
    return TrialCode::kCheckFailed;
}
