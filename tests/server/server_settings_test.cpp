/*
 * Tests the settings loader on files built from a fixed set of required keys plus lines added by
 * each case. Missing limit keys and a missing announced port fall back to defaults, given values
 * are read into ServerSettings, and each unusable value makes Load return an error that names its
 * key. Load returns the loader's error text, and an empty QString means success.
 */
#include "server_settings.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Loads a settings file that holds the required keys and then extra.
QString Load(const QByteArray &extra, ServerSettings &settings)
{
    // The temporary folder and everything in it are removed when Load returns, so only values
    // already read into settings outlive it; one subfolder serves as both the certificate and the
    // release folder.
    QTemporaryDir dir;
    QDir(dir.path()).mkpath(QStringLiteral("folder"));
    const QString folder = dir.filePath(QStringLiteral("folder"));
    const QString path = dir.filePath(QStringLiteral("server.ini"));
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    // extra comes after the required keys, so a case can reopen a section such as file_server and
    // add keys to it.
    file.write("[gateway]\naddress=127.0.0.1\nport=0\ncertificates=" + folder.toUtf8() +
               "\n[file_server]\nport=22001\n[release]\nfolder=" + folder.toUtf8() +
               "\n[accounts]\na/password=x\na/user_id=5\n" + extra);
    file.close();
    // The file is made readable and writable by its owner alone before it is loaded.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return ServerSettings::Load(path, settings);
}

} // namespace

TEST(ServerSettings, LimitsAndTheAnnouncedPortHaveDefaults)
{
    ServerSettings settings;
    ASSERT_EQ(Load({}, settings), QString());
    // With no announced_port, the announced port takes the value of file_server/port, 22001 here.
    EXPECT_EQ(settings.announcedFileServerPort, 22001);
    EXPECT_EQ(settings.limits.maxConnections, 256);
    EXPECT_EQ(settings.limits.maxConnectionsPerSource, 32);
    EXPECT_EQ(settings.limits.maxHandshakes, 64);
    EXPECT_EQ(settings.limits.handshakeTimeoutMs, 10000);
    EXPECT_EQ(settings.limits.idleTimeoutMs, 30000);
}

TEST(ServerSettings, LimitsAndTheAnnouncedPortAreRead)
{
    ServerSettings settings;
    ASSERT_EQ(Load("[file_server]\nannounced_port=443\n[limits]\nmax_connections=9\n"
                   "max_connections_per_source=3\nmax_handshakes=4\nhandshake_timeout_ms=5\n"
                   "idle_timeout_ms=6\n",
                   settings),
              QString());
    // Setting announced_port leaves file_server/port as it was.
    EXPECT_EQ(settings.fileServerPort, 22001);
    EXPECT_EQ(settings.announcedFileServerPort, 443);
    EXPECT_EQ(settings.limits.maxConnections, 9);
    EXPECT_EQ(settings.limits.maxConnectionsPerSource, 3);
    EXPECT_EQ(settings.limits.maxHandshakes, 4);
    EXPECT_EQ(settings.limits.handshakeTimeoutMs, 5);
    EXPECT_EQ(settings.limits.idleTimeoutMs, 6);
}

TEST(ServerSettings, UnusableLimitsAreNamed)
{
    // Each case spoils one key, by zero, a value past 65535, a non-number, a negative, an empty
    // value or a value too large, and gives text that the returned error must contain.
    const struct {
        QByteArray lines;
        const char *named;
    } cases[] = {
        {"[file_server]\nannounced_port=0\n", "file_server/announced_port must be a port from 1"},
        {"[file_server]\nannounced_port=65536\n", "file_server/announced_port"},
        {"[limits]\nmax_connections=0\n", "limits/max_connections must be a number from 1 to"},
        {"[limits]\nmax_connections_per_source=many\n", "limits/max_connections_per_source"},
        {"[limits]\nmax_handshakes=-1\n", "limits/max_handshakes"},
        {"[limits]\nhandshake_timeout_ms=\n", "limits/handshake_timeout_ms"},
        {"[limits]\nidle_timeout_ms=99999999999\n", "limits/idle_timeout_ms"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.lines.toStdString());
        ServerSettings settings;
        EXPECT_TRUE(Load(c.lines, settings).contains(QLatin1String(c.named)))
            << Load(c.lines, settings).toStdString();
    }
}
