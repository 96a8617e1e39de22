// The trial of a release, against the product stand-in's service on a private bus.
#include "kiv_executable_manager.h"
#include "product_desktop.h"
#include "release_trial.h"
#include "stdout_capture.h"
#include "update_codes.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// One bus per test process: Qt keeps the first system bus connection it makes.
PrivateSystemBus &bus()
{
    // The bus is started once per process; later calls only repeat the check of that first result.
    static PrivateSystemBus shared;
    static const bool started = shared.Start();
    EXPECT_TRUE(started) << "dbus-daemon did not start";
    return shared;
}

TEST(ReleaseTrial, TheServiceMustStayActiveWithoutRestartsAndTheCheckMustPass)
{
    bus();
    unsetenv("DISPLAY");
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // The release the stand-in starts is broken: it misbehaves as each case says.
    const QString marker = folder.filePath(QStringLiteral("marker"));
    QFile markerFile(marker);
    ASSERT_TRUE(markerFile.open(QIODevice::WriteOnly));
    markerFile.write("broken");
    markerFile.close();
    // ProductStandin arguments for a release that misbehaves after 300 ms, as long as the marker
    // file exists.
    const QStringList broken{QStringLiteral("--stopped"), QStringLiteral("--broken-file"), marker,
                             QStringLiteral("--broken-after-ms"), QStringLiteral("300")};
    const QString unhealthy = folder.filePath(QStringLiteral("unhealthy"));
    QFile check(unhealthy);
    ASSERT_TRUE(check.open(QIODevice::WriteOnly));
    check.write("#!/bin/sh\nexit 1\n");
    check.close();
    // Owner read and execute only; the script always exits 1, which the last case expects as
    // "exited with status 1".
    check.setPermissions(QFile::ReadOwner | QFile::ExeOwner);

    struct Case {
        const char *what;
        QStringList standin;
        QString health_check;
        int code;
        const char *why;
    };
    const Case cases[] = {
        {"a release that runs", {QStringLiteral("--stopped")}, {}, TrialCode::kOk, ""},
        {"one that fails within the trial", broken, {}, TrialCode::kNotActive,
         "the service is failed"},
        {"one that the service manager restarts",
         broken + QStringList{QStringLiteral("--broken-as"), QStringLiteral("restarting")}, {},
         TrialCode::kRestarted,
         "the service manager restarted the service (NRestarts went from 0 to 1)"},
        // Without NRestarts, only the unit's state can tell: the restarts go unseen.
        {"restarts of a unit without NRestarts",
         broken + QStringList{QStringLiteral("--broken-as"), QStringLiteral("restarting"),
                              QStringLiteral("--no-restart-count")},
         {}, TrialCode::kOk, ""},
        {"a health check that finds it unhealthy", {QStringLiteral("--stopped")}, unhealthy,
         TrialCode::kCheckFailed, "exited with status 1"},
    };
    // Each case starts a fresh ProductStandin and starts KivService through it before running a
    // two-second trial.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ProductStandin standin{QStringLiteral(KIV_STANDIN_PATH)};
        ASSERT_TRUE(standin.Start(c.standin));
        ServiceControlSettings control;
        control.poll_interval_ms = 20;
        ASSERT_EQ(KivExecutableManager(control).StartService("KivService"), 0);

        TrialSettings settings;
        // Well beyond the broken release's 300 ms, also on a busy machine.
        settings.seconds = 2;
        settings.health_check = c.health_check;
        settings.program_folder = folder.path();
        settings.poll_interval_ms = 50;
        QString why;
        StdoutCapture capture;
        EXPECT_EQ(ReleaseTrial(QStringLiteral("KivService"), settings).Run(why), c.code);
        const QByteArray output = capture.Finish();
        // A passing trial leaves why empty; a failing one must end with the case's reason.
        if (c.code == TrialCode::kOk)
            EXPECT_TRUE(why.isEmpty()) << why.toStdString();
        else
            EXPECT_TRUE(why.endsWith(QLatin1String(c.why))) << why.toStdString();
        // The health check is reported only when one is set and the service stayed active.
        EXPECT_EQ(output.contains("Running health check"),
                  !c.health_check.isEmpty() && c.code != TrialCode::kNotActive);
    }
}

// When ProductStandin runs without a service manager, the state read fails with -6 and the trial
// returns kNotActive.
TEST(ReleaseTrial, AServiceWhoseStateCannotBeReadFailsIt)
{
    bus();
    ProductStandin standin{QStringLiteral(KIV_STANDIN_PATH)};
    ASSERT_TRUE(standin.Start({QStringLiteral("--no-service-manager")}));
    TrialSettings settings;
    settings.seconds = 1;
    QString why;
    StdoutCapture capture;
    EXPECT_EQ(ReleaseTrial(QStringLiteral("KivService"), settings).Run(why), TrialCode::kNotActive);
    capture.Finish();
    EXPECT_EQ(why, QStringLiteral("the state of the service cannot be read (error code -6)"));
}

} // namespace
