/*
 * Starts test programs with posix_spawn. A ChildProcess sends the child's standard output to a
 * temporary file that is kept after the QTemporaryFile object is destroyed, so Output can reread
 * it at any time. Terminate and Wait reap the child with waitpid and then set the pid to -1, so
 * later calls and the destructor return -1 without waiting again; the destructor also deletes the
 * file. RunProgram starts a program with no redirection and waits for it.
 */
#include "child_process.h"

#include <QFile>
#include <QTemporaryFile>

#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <vector>

extern char **environ;

namespace {

pid_t spawn(const QString &program, const QStringList &arguments, const QString &outputPath)
{
    // The local 8-bit copies in texts must outlive posix_spawn, since argv points into them; the
    // list is ended by a null pointer.
    std::vector<QByteArray> texts{program.toLocal8Bit()};
    for (const QString &argument : arguments)
        texts.push_back(argument.toLocal8Bit());
    std::vector<char *> argv;
    for (QByteArray &text : texts)
        argv.push_back(text.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const QByteArray path = outputPath.toLocal8Bit();
    if (!outputPath.isEmpty())
        posix_spawn_file_actions_addopen(&actions, 1, path.constData(), O_WRONLY | O_TRUNC, 0600);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

int waitFor(pid_t pid)
{
    int status = 0;
    // Returns -1 when waitpid fails or the child ended by a signal rather than by exit.
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

} // namespace

ChildProcess::ChildProcess(const QString &program, const QStringList &arguments)
{
    QTemporaryFile output;
    output.setAutoRemove(false);
    if (!output.open())
        return;
    m_output_path = output.fileName();
    m_pid = spawn(program, arguments, m_output_path);
}

ChildProcess::~ChildProcess()
{
    Terminate();
    if (!m_output_path.isEmpty())
        QFile::remove(m_output_path);
}

QByteArray ChildProcess::Output() const
{
    QFile file(m_output_path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

int ChildProcess::Terminate(int signal)
{
    if (m_pid <= 0)
        return -1;
    kill(m_pid, signal);
    return Wait();
}

int ChildProcess::Wait()
{
    if (m_pid <= 0)
        return -1;
    const int status = waitFor(m_pid);
    m_pid = -1;
    return status;
}

int RunProgram(const QString &program, const QStringList &arguments)
{
    const pid_t pid = spawn(program, arguments, {});
    return pid > 0 ? waitFor(pid) : -1;
}
