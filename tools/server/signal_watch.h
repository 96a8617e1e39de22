#pragma once

#include <QObject>

#include <functional>

class QSocketNotifier;

// Turns SIGINT and SIGTERM into a call on the event loop's thread: the handler only writes the
// signal's number to a pipe, which the loop reads.
class SignalWatch : public QObject
{
public:
    // onSignal runs on the event loop with the signal's number. Only one watch may exist.
    explicit SignalWatch(std::function<void(int)> onSignal);
    ~SignalWatch() override;
    // Whether the pipe and the handlers were installed.
    bool IsActive() const { return m_notifier != nullptr; }

private:
    std::function<void(int)> m_on_signal;
    QSocketNotifier *m_notifier = nullptr;
};
