/*
 * Points the system bus at a socket path that was never created and removes DISPLAY. Then it
 * checks that a stop and a start each return kNoBus, and that the captured output holds the bus
 * error line twice.
 */
#include "kiv_executable_manager.h"
#include "service_control_codes.h"
#include "stdout_capture.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

TEST(ServiceControlWithoutBus, StopAndStartFailWithTheBusCode)
{
    QTemporaryDir nowhere;
    ASSERT_TRUE(nowhere.isValid());
    const QByteArray address = "unix:path=" + nowhere.filePath(QStringLiteral("no-bus")).toLatin1();
    setenv("DBUS_SYSTEM_BUS_ADDRESS", address.constData(), 1);
    unsetenv("DISPLAY");

    KivExecutableManager manager;
    StdoutCapture capture;
    EXPECT_EQ(manager.StopService("KivService"), ServiceControlCode::kNoBus);
    EXPECT_EQ(manager.StartService("KivService"), ServiceControlCode::kNoBus);
    const QByteArray output = capture.Finish();
    EXPECT_EQ(output.count("SERVICE CONTROL ERROR: the system bus cannot be reached"), 2)
        << output.toStdString();
}

} // namespace
