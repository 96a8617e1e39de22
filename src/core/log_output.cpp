#include "log_output.h"

#include <QMutex>
#include <QMutexLocker>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

namespace {

// The signals whose default action ends the process (SIGKILL cannot be caught).
constexpr int kFatalSignals[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGABRT,
                                 SIGSEGV, SIGBUS, SIGFPE, SIGILL};

// The lines that wait. The bytes and their committed length are what a signal handler may read
// without a lock: an append copies first and publishes the new length after.
struct Pending {
    static constexpr size_t kCapacity = size_t(64) << 10;
    QMutex lock; // guards everything but what the handler reads
    int batches = 0;
    bool exit_hook = false;
    struct sigaction saved[NSIG] = {};
    std::atomic<size_t> length{0};
    char bytes[kCapacity];
};

Pending g_pending;

void writeOut(const char *data, size_t size)
{
    if (size > 0)
        std::fwrite(data, 1, size, stdout);
}

// Under the lock.
void writePending()
{
    const size_t length = g_pending.length.load(std::memory_order_relaxed);
    writeOut(g_pending.bytes, length);
    g_pending.length.store(0, std::memory_order_release);
}

void flushAtExit()
{
    QMutexLocker locker(&g_pending.lock);
    writePending();
    std::fflush(stdout);
}

// Async-signal-safe: writes the committed lines straight to the descriptor, puts the earlier
// action back and raises the signal again, which takes its course once this handler returns.
void writeOnFatalSignal(int signal)
{
    const size_t length = g_pending.length.load(std::memory_order_acquire);
    size_t written = 0;
    while (written < length) {
        const ssize_t count = ::write(STDOUT_FILENO, g_pending.bytes + written, length - written);
        if (count <= 0)
            break;
        written += size_t(count);
    }
    g_pending.length.store(0, std::memory_order_release);
    ::sigaction(signal, &g_pending.saved[signal], nullptr);
    ::raise(signal);
}

} // namespace

void LogOutput::Write(const QByteArray &line, bool mayWait)
{
    QMutexLocker locker(&g_pending.lock);
    const size_t size = size_t(line.size());
    if (mayWait && g_pending.batches > 0 && size <= Pending::kCapacity) {
        size_t length = g_pending.length.load(std::memory_order_relaxed);
        if (length + size > Pending::kCapacity) {
            writePending();
            length = 0;
        }
        std::memcpy(g_pending.bytes + length, line.constData(), size);
        g_pending.length.store(length + size, std::memory_order_release);
        return;
    }
    writePending();
    writeOut(line.constData(), size);
}

void LogOutput::OpenBatch()
{
    QMutexLocker locker(&g_pending.lock);
    if (g_pending.batches++ > 0)
        return;
    if (!g_pending.exit_hook) {
        g_pending.exit_hook = true;
        std::atexit(flushAtExit);
    }
    struct sigaction action {};
    action.sa_handler = writeOnFatalSignal;
    sigemptyset(&action.sa_mask);
    for (const int signal : kFatalSignals) {
        struct sigaction &saved = g_pending.saved[signal];
        ::sigaction(signal, nullptr, &saved);
        // A signal the process ignores stays ignored.
        if (saved.sa_handler != SIG_IGN)
            ::sigaction(signal, &action, nullptr);
    }
}

void LogOutput::CloseBatch()
{
    QMutexLocker locker(&g_pending.lock);
    if (--g_pending.batches > 0)
        return;
    writePending();
    for (const int signal : kFatalSignals)
        ::sigaction(signal, &g_pending.saved[signal], nullptr);
}
