#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <sys/types.h>

// A child program started with posix_spawn, its standard output going to a file that the test
// can read while it runs. (Qt's QProcess starts children in the parent's address space in a way
// that leaves ThreadSanitizer with a wrong picture of the parent, so the tests do not use it.)
class ChildProcess
{
public:
    ChildProcess(const QString &program, const QStringList &arguments);
    // Ends the child with SIGTERM if it still runs.
    ~ChildProcess();
    ChildProcess(const ChildProcess &) = delete;
    ChildProcess &operator=(const ChildProcess &) = delete;

    bool IsStarted() const { return m_pid > 0; }
    // Everything the child has written to standard output so far.
    QByteArray Output() const;
    // Sends the signal and waits for the end; returns the exit status, or -1 if it did not exit.
    int Terminate(int signal = 15);
    // Waits for the end; returns the exit status, or -1.
    int Wait();

private:
    pid_t m_pid = -1;
    QString m_output_path;
};

// Runs a program to its end; its exit status, or -1.
int RunProgram(const QString &program, const QStringList &arguments);
