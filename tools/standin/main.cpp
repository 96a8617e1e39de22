// kiv_product_standin: plays the product's side for tests and demonstrations. On the bus of
// DBUS_SYSTEM_BUS_ADDRESS it owns the service control object and a service manager that shows
// the service's unit; with an X display it shows the product's three windows. It can play a
// release that does not run (--broken-file). It logs every call and message it receives and
// stops on SIGTERM or SIGINT.
#include "standin_bus.h"
#include "standin_windows.h"

#include "kiv.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QSocketNotifier>

#include <cctype>
#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Both ends of a socket pair: the signal handler writes to [1] and the event loop's notifier
// watches [0].
int g_signal_pipe[2] = {-1, -1};

void onSignal(int)
{
    // write may be called from a signal handler, unlike QCoreApplication::quit; one byte makes [0]
    // readable and wakes the loop.
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = write(g_signal_pipe[1], &byte, 1);
}

// Quits the event loop on SIGTERM or SIGINT, outside the signal handler.
bool quitOnSignals(QCoreApplication &app)
{
    // The pair must exist before the handlers are installed, since the handler writes to it
    // without checking.
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, g_signal_pipe) != 0)
        return false;
    // Parented to the application, so the notifier lives as long as the loop.
    auto *notifier = new QSocketNotifier(g_signal_pipe[0], QSocketNotifier::Read, &app);
    // A signal that arrives before exec leaves its byte waiting, so the loop quits as soon as it
    // starts.
    QObject::connect(notifier, &QSocketNotifier::activated, &app, &QCoreApplication::quit);
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    return sigaction(SIGTERM, &action, nullptr) == 0 && sigaction(SIGINT, &action, nullptr) == 0;
}

int fail(const QString &text)
{
    // The message goes to stderr with the program's name, and the 1 becomes the exit status
    // through main's return.
    std::fprintf(stderr, "kiv_product_standin: %s\n", qPrintable(text));
    return 1;
}

// D-Bus object paths escape every byte outside [A-Za-z0-9] as _xx.
QString unitObjectPath(const QString &unitName)
{
    // Example: KivService.service becomes /org/freedesktop/systemd1/unit/KivService_2eservice, the
    // dot being byte 2e.
    QString path = QStringLiteral("/org/freedesktop/systemd1/unit/");
    for (const char c : unitName.toLatin1()) {
        // The cast to unsigned char keeps bytes above 127 from reaching isalnum as negative
        // values, which it does not accept.
        if (std::isalnum(static_cast<unsigned char>(c)))
            path += QLatin1Char(c);
        else
            path += QStringLiteral("_%1").arg(static_cast<unsigned char>(c), 2, 16, QLatin1Char('0'));
    }
    return path;
}

} // namespace

int main(int argc, char **argv)
{
    // Line buffering makes each log line reach a pipe or file at once, so a test that reads the
    // output sees it as it happens.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kiv_product_standin"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Plays the product's side: the service control object and the service's state on the "
        "system bus (DBUS_SYSTEM_BUS_ADDRESS), and with a display the product's three windows."));
    parser.addHelpOption();
    // Each option with a value name takes an argument and has the given default; the others are
    // plain flags read with isSet.
    const QCommandLineOption busName(QStringLiteral("service-control"),
                                     QStringLiteral("Bus name of the service control object."),
                                     QStringLiteral("name"), QStringLiteral("com.kiv.ServiceControl"));
    const QCommandLineOption service(QStringLiteral("service"), QStringLiteral("Name of the service."),
                                     QStringLiteral("name"), QStringLiteral("KivService"));
    const QCommandLineOption refuseStop(QStringLiteral("refuse-stop"),
                                        QStringLiteral("StopAService answers false."));
    const QCommandLineOption neverStart(QStringLiteral("never-start"),
                                        QStringLiteral("StartAService leaves the service stopped."));
    const QCommandLineOption stopped(QStringLiteral("stopped"),
                                     QStringLiteral("The service is not running at first."));
    const QCommandLineOption noServiceManager(
        QStringLiteral("no-service-manager"), QStringLiteral("Do not show the service's state."));
    const QCommandLineOption noRestartCount(
        QStringLiteral("no-restart-count"),
        QStringLiteral("The unit has no NRestarts (no org.freedesktop.systemd1.Service)."));
    const QCommandLineOption brokenFile(
        QStringLiteral("broken-file"),
        QStringLiteral("The installed file that tells a release that does not run: a start "
                       "misbehaves (see --broken-as) while it holds --broken-text."),
        QStringLiteral("path"));
    const QCommandLineOption brokenText(QStringLiteral("broken-text"),
                                        QStringLiteral("Text that marks the broken release."),
                                        QStringLiteral("text"), QStringLiteral("broken"));
    const QCommandLineOption brokenAs(
        QStringLiteral("broken-as"),
        QStringLiteral("failing: active, then failed after --broken-after-ms; restarting: "
                       "active, restarted by the service manager every --broken-after-ms "
                       "(NRestarts grows); unstartable: failed at once."),
        QStringLiteral("kind"), QStringLiteral("failing"));
    const QCommandLineOption brokenAfter(QStringLiteral("broken-after-ms"),
                                         QStringLiteral("How long the broken release runs."),
                                         QStringLiteral("ms"), QStringLiteral("500"));
    parser.addOptions({busName, service, refuseStop, neverStart, stopped, noServiceManager,
                       noRestartCount, brokenFile, brokenText, brokenAs, brokenAfter});
    // process prints help or the error and exits on --help or an unknown option, before any bus
    // work.
    parser.process(app);

    // Handlers go in before the bus connection, so that a signal during the rest of setup ends the
    // program through the event loop rather than by its default action.
    if (!quitOnSignals(app))
        return fail(QStringLiteral("cannot catch SIGTERM"));

    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected())
        return fail(QStringLiteral("no system bus: ") + bus.lastError().message());

    StandinBehaviour behaviour;
    behaviour.refuse_stop = parser.isSet(refuseStop);
    behaviour.never_start = parser.isSet(neverStart);
    behaviour.broken.file = parser.value(brokenFile);
    behaviour.broken.text = parser.value(brokenText).toUtf8();
    // The default failing applies when --broken-as is absent; any other word stops the program
    // with status 1.
    const QString kind = parser.value(brokenAs);
    if (kind == QLatin1String("failing"))
        behaviour.broken.kind = BrokenRelease::Kind::Failing;
    else if (kind == QLatin1String("restarting"))
        behaviour.broken.kind = BrokenRelease::Kind::Restarting;
    else if (kind == QLatin1String("unstartable"))
        behaviour.broken.kind = BrokenRelease::Kind::Unstartable;
    else
        return fail(QStringLiteral("--broken-as must be failing, restarting or unstartable"));
    bool afterOk = false;
    // toInt rejects text that is not a whole number, and zero or negative times are refused too,
    // so the broken release always runs a positive while.
    behaviour.broken.after_ms = parser.value(brokenAfter).toInt(&afterOk);
    if (!afterOk || behaviour.broken.after_ms <= 0)
        return fail(QStringLiteral("--broken-after-ms must be a positive number"));

    const QString unitName = parser.value(service) + QStringLiteral(".service");
    const QString unitPath = unitObjectPath(unitName);
    StandinUnit unit(unitName);
    // Without the adaptor the unit exports no Service interface, so clients see no NRestarts, as
    // --no-restart-count promises.
    if (!parser.isSet(noRestartCount))
        new StandinServiceAdaptor(&unit);
    unit.SetActive(!parser.isSet(stopped));
    // The unit, manager and control are built even with --no-service-manager, since the control
    // drives the unit's state whether or not it is exported.
    StandinServiceManager manager(unit, unitName, unitPath);
    StandinServiceControl control(unit, behaviour);
    StandinWindows windows;
    // A start the control reports brings up the tray window.
    QObject::connect(&control, &StandinServiceControl::ServiceStarted, &windows,
                     &StandinWindows::ShowTray);

    if (!parser.isSet(noServiceManager)) {
        // The objects are registered before the well-known name is claimed, so a client that sees
        // the name appear finds them already in place.
        if (!bus.registerObject(unitPath, &unit,
                                QDBusConnection::ExportAllProperties |
                                    QDBusConnection::ExportAdaptors) ||
            !bus.registerObject(QStringLiteral("/org/freedesktop/systemd1"), &manager,
                                QDBusConnection::ExportAllSlots) ||
            !bus.registerService(QStringLiteral("org.freedesktop.systemd1")))
            return fail(QStringLiteral("cannot show the service manager: ") +
                        bus.lastError().message());
    }
    // The control object is always exported; failing to own the name, for instance because another
    // owner holds it, ends the program.
    if (!bus.registerObject(QStringLiteral("/com/kiv/ServiceControl"), &control,
                            QDBusConnection::ExportAllSlots) ||
        !bus.registerService(parser.value(busName)))
        return fail(QStringLiteral("cannot own %1: %2").arg(parser.value(busName), bus.lastError().message()));

    const bool shown = windows.Show();
    Kiv::LogInfo(QStringLiteral("STANDIN: ready; %1 %2; %3")
                     .arg(unitName, unit.ActiveState(),
                          shown ? QStringLiteral("windows shown") : QStringLiteral("no display")));
    // exec returns when a signal's byte triggers quit; its status becomes the exit status.
    const int status = app.exec();
    Kiv::LogInfo(QStringLiteral("STANDIN: stopped"));
    return status;
}
