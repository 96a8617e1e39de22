#include "kiv_executable_manager.h"
#include "product_desktop.h"
#include "service_control_codes.h"
#include "stdout_capture.h"
#include "x11_windows.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// The bus name of a service control object that is not running until the bus starts it.
constexpr const char *kActivatableObject = "com.kiv.ActivatedServiceControl";

// A folder of activatable services with one: the stand-in as kActivatableObject.
QString activatableServices(const QTemporaryDir &folder)
{
    QFile service(folder.filePath(QStringLiteral("activated.service")));
    if (!service.open(QIODevice::WriteOnly))
        return {};
    // The private bus is a session bus to the started process: it is told to take it as its
    // system bus, as a service started by the real system bus would.
    service.write(QByteArray("[D-BUS Service]\nName=") + kActivatableObject +
                  "\nExec=/bin/sh -c 'DBUS_SYSTEM_BUS_ADDRESS=$DBUS_STARTER_ADDRESS exec " KIV_STANDIN_PATH
                  " --no-service-manager --service-control " +
                  kActivatableObject + "'\n");
    return folder.path();
}

// One bus and one display per test process: Qt keeps the first system bus connection it makes.
struct Desktop {
    QTemporaryDir services;
    PrivateSystemBus bus;
    VirtualDisplay display;
    // Members are built in declaration order, so the services folder exists before the bus is
    // given it. The && skips the display when the bus fails, and SetUp reports either failure.
    bool ready = bus.Start(activatableServices(services)) && display.Start();
};

Desktop &desktop()
{
    // Built on the first call and kept until the process ends, so every test reuses the same bus
    // and display.
    static Desktop shared;
    return shared;
}

class ServiceControl : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(desktop().ready) << "dbus-daemon or Xvfb did not start";
        // Set again before every test, because some tests unset DISPLAY and the environment
        // outlives them.
        setenv("DISPLAY", desktop().display.Name().toLatin1().constData(), 1);
        // Five polls 20 ms apart give the 100 ms that StartThatNeverRunsEndsAfterItsPolls expects
        // in its message.
        m_settings.start_polls = 5;
        m_settings.poll_interval_ms = 20;
        m_settings.window_close_timeout_ms = 3000;
    }

    bool WindowShown(const char *windowClass, const char *title)
    {
        return X11Windows().Find(windowClass, QLatin1String(title)) != XCB_WINDOW_NONE;
    }

    ServiceControlSettings m_settings;
    ProductStandin m_standin{QStringLiteral(KIV_STANDIN_PATH)};
};

TEST_F(ServiceControl, StopClosesTheThreeWindowsInOrderAfterTheObjectStopped)
{
    ASSERT_TRUE(m_standin.Start());
    ASSERT_TRUE(WindowShown("KIVTRAY", "Kivstor Client"));

    KivExecutableManager manager(m_settings);
    EXPECT_EQ(manager.StopService("KivService"), ServiceControlCode::kOk);

    const QByteArray log = m_standin.Log();
    // indexOf gives -1 for a missing line. Once stop is known to be found, each less-than check
    // below also fails when its later line is absent, so the chain proves all four lines are
    // present and in order.
    const qsizetype stop = log.indexOf("StopAService(0) -> true; unit inactive");
    const qsizetype client = log.indexOf("WM_DELETE_WINDOW to QWidget \"Kivstor\"");
    const qsizetype wizard = log.indexOf("WM_DELETE_WINDOW to QWidget \"Kiv Configuration Wizard\"");
    const qsizetype tray = log.indexOf("WM_DELETE_WINDOW to KIVTRAY \"Kivstor Client\"");
    ASSERT_GE(stop, 0) << log.toStdString();
    EXPECT_LT(stop, client);
    EXPECT_LT(client, wizard);
    EXPECT_LT(wizard, tray);
    EXPECT_FALSE(WindowShown("QWidget", "Kivstor"));
    EXPECT_FALSE(WindowShown("KIVTRAY", "Kivstor Client"));
}

TEST_F(ServiceControl, RefusedStopIsMinusOneAndTheWindowsCloseAnyway)
{
    ASSERT_TRUE(m_standin.Start({QStringLiteral("--refuse-stop")}));
    StdoutCapture capture;
    // A refused stop still lets the windows close, which the wizard's absence shows.
    EXPECT_EQ(KivExecutableManager(m_settings).StopService("KivService"), ServiceControlCode::kRefused);
    EXPECT_TRUE(capture.Finish().contains("SERVICE CONTROL ERROR"));
    EXPECT_TRUE(m_standin.Log().contains("StopAService(0) -> false"));
    EXPECT_FALSE(WindowShown("QWidget", "Kiv Configuration Wizard"));
}

TEST_F(ServiceControl, StopWithoutServiceNameCallsNothing)
{
    ASSERT_TRUE(m_standin.Start());
    // A null name returns kRefused before any call reaches the object, and the windows stay open.
    EXPECT_EQ(KivExecutableManager(m_settings).StopService(nullptr), ServiceControlCode::kRefused);
    EXPECT_FALSE(m_standin.Log().contains("StopAService"));
    EXPECT_TRUE(WindowShown("QWidget", "Kivstor"));
}

TEST_F(ServiceControl, UnreachableObjectOrMethodHaveTheirOwnCodes)
{
    StdoutCapture capture;
    // Nothing owns this name on the bus, which gives kNoObject; the printed failure names it.
    m_settings.bus_name = QStringLiteral("com.kiv.Nobody");
    EXPECT_EQ(KivExecutableManager(m_settings).StopService("KivService"), ServiceControlCode::kNoObject);
    // The bus itself owns this name but has no such object or method.
    m_settings.bus_name = QStringLiteral("org.freedesktop.DBus");
    const int code = KivExecutableManager(m_settings).StopService("KivService");
    EXPECT_EQ(code, ServiceControlCode::kNoMethod);
    const QByteArray output = capture.Finish();
    EXPECT_TRUE(output.contains("StopAService of com.kiv.Nobody failed")) << output.toStdString();
}

TEST_F(ServiceControl, ObjectThatIsNotRunningYetIsStartedByTheBus)
{
    m_settings.bus_name = QLatin1String(kActivatableObject);
    unsetenv("DISPLAY");
    EXPECT_EQ(KivExecutableManager(m_settings).StopService("KivService"), ServiceControlCode::kOk);
}

TEST_F(ServiceControl, StartOfARunningServiceCallsNoObject)
{
    ASSERT_TRUE(m_standin.Start());
    EXPECT_EQ(KivExecutableManager(m_settings).StartService("KivService"), ServiceControlCode::kOk);
    // The unit's state is read through LoadUnit; because the unit is already running, the start
    // makes no StartAService call.
    EXPECT_TRUE(m_standin.Log().contains("LoadUnit(KivService.service)"));
    EXPECT_FALSE(m_standin.Log().contains("StartAService"));
}

TEST_F(ServiceControl, StartOfAStoppedServiceWaitsUntilItRuns)
{
    // The service manager has unloaded the stopped unit: only LoadUnit finds it.
    ASSERT_TRUE(m_standin.Start({QStringLiteral("--stopped")}));
    // The start calls StartAService and returns kOk only after a later read shows the unit active.
    EXPECT_EQ(KivExecutableManager(m_settings).StartService("KivService"), ServiceControlCode::kOk);
    EXPECT_TRUE(m_standin.Log().contains("StartAService(0); unit active"));
}

TEST_F(ServiceControl, StartThatNeverRunsEndsAfterItsPolls)
{
    ASSERT_TRUE(m_standin.Start({QStringLiteral("--stopped"), QStringLiteral("--never-start")}));
    StdoutCapture capture;
    // With --never-start the unit stays inactive through all five polls, so the result is
    // kNotRunning after 5 × 20 ms = 100 ms.
    EXPECT_EQ(KivExecutableManager(m_settings).StartService("KivService"), ServiceControlCode::kNotRunning);
    const QByteArray output = capture.Finish();
    EXPECT_TRUE(output.contains("KivService is not running (state inactive) after 100 ms"))
        << output.toStdString();
    // One read before the start and one after each of the five pauses.
    EXPECT_EQ(m_standin.Log().count("LoadUnit(KivService.service)"), 6);
}

TEST_F(ServiceControl, StartWithoutUnitOrServiceManagerIsNoUnit)
{
    // The first variant has a unit with another name and the second has no service manager; both
    // leave KivService's state unreadable.
    const QStringList variants[] = {
        {QStringLiteral("--stopped"), QStringLiteral("--service"), QStringLiteral("Other")},
        {QStringLiteral("--stopped"), QStringLiteral("--no-service-manager")},
    };
    for (const QStringList &arguments : variants) {
        SCOPED_TRACE(arguments.join(QLatin1Char(' ')).toStdString());
        ProductStandin standin{QStringLiteral(KIV_STANDIN_PATH)};
        ASSERT_TRUE(standin.Start(arguments));
        StdoutCapture capture;
        EXPECT_EQ(KivExecutableManager(m_settings).StartService("KivService"),
                  ServiceControlCode::kNoUnit);
        EXPECT_TRUE(capture.Finish().contains("the state of KivService cannot be read"));
        EXPECT_FALSE(standin.Log().contains("StartAService"));
    }
}

TEST_F(ServiceControl, UpdateFlagReachesTheTrayOnlyWhenItIsThere)
{
    ASSERT_TRUE(m_standin.Start({QStringLiteral("--stopped")}));
    KivExecutableManager manager(m_settings);
    // The tray is shown even with the unit stopped, so the first flag change reaches it as a
    // _KIV_MESSAGE.
    EXPECT_EQ(manager.SetUpdateFlag("Software\\Kiv\\Kivstor\\Options", "isupdateflag", 1), 0);
    EXPECT_TRUE(m_standin.WaitFor("_KIV_MESSAGE 0x04d4 0 0 to KIVTRAY \"Kivstor Client\""));

    // The stop closes the tray; only a tray that comes back with the service gets the message.
    ASSERT_EQ(manager.StopService("KivService"), ServiceControlCode::kOk);
    // The tray is closed now: the call still returns 0 but sends nothing, which the final count of
    // two proves.
    EXPECT_EQ(manager.SetUpdateFlag("k", "v", 1), 0);
    ASSERT_EQ(manager.StartService("KivService"), ServiceControlCode::kOk);
    ASSERT_TRUE(m_standin.WaitFor("shown again"));
    EXPECT_EQ(manager.SetUpdateFlag("k", "v", 1), 0);
    EXPECT_TRUE(m_standin.WaitFor("_KIV_MESSAGE", 2000));
    EXPECT_EQ(m_standin.Log().count("_KIV_MESSAGE"), 2);
}

TEST_F(ServiceControl, WithoutADisplayNothingIsClosedOrSent)
{
    ASSERT_TRUE(m_standin.Start());
    unsetenv("DISPLAY");
    KivExecutableManager manager(m_settings);
    // With DISPLAY unset the stop still calls StopAService and returns kOk, but closes no window.
    EXPECT_EQ(manager.StopService("KivService"), ServiceControlCode::kOk);
    EXPECT_EQ(manager.SetUpdateFlag("k", "v", 1), 0);
    EXPECT_TRUE(m_standin.Log().contains("StopAService(0) -> true"));
    EXPECT_FALSE(m_standin.Log().contains("WM_DELETE_WINDOW"));

    // DISPLAY is restored only so the lookup can reach the X server and see that the client window
    // stayed open.
    setenv("DISPLAY", desktop().display.Name().toLatin1().constData(), 1);
    EXPECT_TRUE(WindowShown("QWidget", "Kivstor"));
    EXPECT_FALSE(m_standin.Log().contains("_KIV_MESSAGE"));
}

} // namespace
