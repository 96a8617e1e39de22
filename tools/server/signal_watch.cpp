/*
 * Blocks SIGINT and SIGTERM for the calling thread and reads them from a signalfd, whose
 * readability a QSocketNotifier reports on the event loop; each full read yields one signal number
 * for the callback.
 */
#include "signal_watch.h"

#include <QSocketNotifier>

#include <csignal>
#include <sys/signalfd.h>
#include <unistd.h>

SignalWatch::SignalWatch(std::function<void(int)> onSignal)
    : m_on_signal(std::move(onSignal))
{
    sigset_t watched;
    sigemptyset(&watched);
    sigaddset(&watched, SIGINT);
    sigaddset(&watched, SIGTERM);
    sigset_t previous;
    if (pthread_sigmask(SIG_BLOCK, &watched, &previous) != 0)
        return;
    m_descriptor = signalfd(-1, &watched, SFD_CLOEXEC | SFD_NONBLOCK);
    if (m_descriptor < 0) {
        // Without a descriptor nothing would ever read the signals, so the old mask comes back and
        // they act as before; IsActive then reports false.
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        return;
    }
    // A signal that comes before the event loop runs waits in the kernel until it does.
    m_notifier = new QSocketNotifier(m_descriptor, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] {
        signalfd_siginfo info = {};
        if (read(m_descriptor, &info, sizeof info) == static_cast<ssize_t>(sizeof info))
            m_on_signal(static_cast<int>(info.ssi_signo));
    });
}

SignalWatch::~SignalWatch()
{
    delete m_notifier;
    if (m_descriptor >= 0)
        close(m_descriptor);
}
