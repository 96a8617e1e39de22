#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

// A private message bus (dbus-daemon with the session configuration) that this process and its
// children take as the system bus, through DBUS_SYSTEM_BUS_ADDRESS.
class PrivateSystemBus
{
public:
    PrivateSystemBus() = default;
    ~PrivateSystemBus();
    // Starts the daemon and sets DBUS_SYSTEM_BUS_ADDRESS; false when it cannot start. With a
    // serviceFolder, the bus also starts the services that its .service files describe on their
    // first call.
    bool Start(const QString &serviceFolder = QString());
    const QString &Address() const { return m_address; }

private:
    QProcess m_daemon;
    QString m_address;
    QString m_config_file;
};

// A virtual X display (Xvfb) that this process and its children use through DISPLAY.
class VirtualDisplay
{
public:
    VirtualDisplay() = default;
    ~VirtualDisplay();
    // Starts Xvfb and sets DISPLAY; false when it cannot start.
    bool Start();
    const QString &Name() const { return m_name; }

private:
    QProcess m_server;
    QString m_name;
};

// kiv_product_standin as a child process, with its log.
class ProductStandin
{
public:
    explicit ProductStandin(const QString &program) : m_program(program) {}
    ~ProductStandin();
    // Starts it with the given options and waits until it says it is ready.
    bool Start(const QStringList &arguments = {});
    // Waits up to timeoutMs until the log holds text; true when it does.
    bool WaitFor(const QByteArray &text, int timeoutMs = 5000);
    // Everything it has logged so far, after a short pause for lines still on their way.
    QByteArray Log();

private:
    QString m_program;
    QProcess m_process;
    QByteArray m_log;
};
