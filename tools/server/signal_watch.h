#pragma once

#include <QObject>

#include <functional>

class QSocketNotifier;

// Turns SIGINT and SIGTERM into a call on the event loop's thread. The signals are blocked and
// read from a signal descriptor, so no handler ever interrupts the program; construct the watch
// before any other thread starts, so that every thread inherits the blocked signals.
class SignalWatch : public QObject
{
public:
    // onSignal runs on the event loop with the signal's number.
    explicit SignalWatch(std::function<void(int)> onSignal);
    // Leaves the signals blocked: the program is ending, and a second signal must not cut its
    // last steps short.
    ~SignalWatch() override;
    // Whether the signals are blocked and watched.
    bool IsActive() const { return m_notifier != nullptr; }

private:
    std::function<void(int)> m_on_signal;
    int m_descriptor = -1;
    QSocketNotifier *m_notifier = nullptr;
};
