#include "product_desktop.h"

#include <QDeadlineTimer>
#include <QFile>

#include <cstdlib>

namespace {

constexpr int kStartTimeoutMs = 10000;

// Reads the first line the process writes to standard output.
QByteArray firstLine(QProcess &process)
{
    // One deadline covers the whole wait; without a complete line by then, readLine returns
    // whatever partial output there is, and callers fail on an empty result.
    QDeadlineTimer deadline(kStartTimeoutMs);
    while (!process.canReadLine() && !deadline.hasExpired()) {
        if (!process.waitForReadyRead(static_cast<int>(deadline.remainingTime())))
            break;
    }
    return process.readLine().trimmed();
}

void stop(QProcess &process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    // Asks the process to end, and kills it if it has not finished within 5 s.
    process.terminate();
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished(5000);
    }
}

} // namespace

PrivateSystemBus::~PrivateSystemBus()
{
    stop(m_daemon);
}

bool PrivateSystemBus::Start(const QString &serviceFolder)
{
    QStringList arguments{QStringLiteral("--session"), QStringLiteral("--nofork"),
                          QStringLiteral("--nopidfile"), QStringLiteral("--print-address=1")};
    if (!serviceFolder.isEmpty()) {
        // The session configuration plus one folder of activatable services.
        m_config_file = serviceFolder + QStringLiteral("/bus.conf");
        QFile config(m_config_file);
        if (!config.open(QIODevice::WriteOnly))
            return false;
        config.write("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                     " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                     "<busconfig>\n"
                     "  <include>/usr/share/dbus-1/session.conf</include>\n"
                     "  <servicedir>" + serviceFolder.toUtf8() + "</servicedir>\n"
                     "</busconfig>\n");
        config.close();
        // The config file replaces --session, the first argument, since it already includes the
        // session configuration.
        arguments[0] = QStringLiteral("--config-file=") + m_config_file;
    }
    m_daemon.start(QStringLiteral("dbus-daemon"), arguments);
    if (!m_daemon.waitForStarted(kStartTimeoutMs))
        return false;
    // --print-address=1 makes the daemon write its address as the first line on standard output.
    m_address = QString::fromLatin1(firstLine(m_daemon));
    if (m_address.isEmpty())
        return false;
    setenv("DBUS_SYSTEM_BUS_ADDRESS", m_address.toLatin1().constData(), 1);
    return true;
}

VirtualDisplay::~VirtualDisplay()
{
    stop(m_server);
}

bool VirtualDisplay::Start()
{
    m_server.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"),
                                            QStringLiteral("-nolisten"), QStringLiteral("tcp"),
                                            QStringLiteral("-screen"), QStringLiteral("0"),
                                            QStringLiteral("640x480x24")});
    if (!m_server.waitForStarted(kStartTimeoutMs))
        return false;
    // -displayfd 1 makes Xvfb write the number of the display it took on standard output.
    const QByteArray number = firstLine(m_server);
    if (number.isEmpty())
        return false;
    m_name = QStringLiteral(":") + QString::fromLatin1(number);
    setenv("DISPLAY", m_name.toLatin1().constData(), 1);
    return true;
}

ProductStandin::~ProductStandin()
{
    stop(m_process);
}

bool ProductStandin::Start(const QStringList &arguments)
{
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    m_process.start(m_program, arguments);
    return m_process.waitForStarted(kStartTimeoutMs) && WaitFor("STANDIN: ready", kStartTimeoutMs);
}

bool ProductStandin::WaitFor(const QByteArray &text, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!m_log.contains(text)) {
        // On expiry or exit, Log drains what is still in the pipe before the final check.
        if (deadline.hasExpired() || m_process.state() != QProcess::Running)
            return Log().contains(text);
        // At least 1 ms, so the wait never gets a zero or negative timeout; -1 would mean no limit
        // at all.
        m_process.waitForReadyRead(static_cast<int>(qMax<qint64>(1, deadline.remainingTime())));
        m_log += m_process.readAll();
    }
    return true;
}

QByteArray ProductStandin::Log()
{
    // QProcess reads its pipe only while waiting: drain what the stand-in has written so far.
    m_log += m_process.readAll();
    while (m_process.state() == QProcess::Running && m_process.waitForReadyRead(50))
        m_log += m_process.readAll();
    return m_log;
}
