/*
 * Tests the updater's configuration object: its built-in defaults, the paths it derives from them,
 * and how it reads, checks and reports on the deployment settings file. Most tests build settings
 * text with SettingsWith and install it with a chosen file mode through SettingsSandbox. They then
 * construct a KivUpdateConfig, which they expect to read that file, and check its getters and
 * IsUsable. IsUsable fills a reason that must start with the settings file's path and name the bad
 * key. Neither that reason nor anything captured from stdout may contain the configured secret
 * values.
 */
#include "kiv.h"
#include "kiv_update_config.h"
#include "settings_sandbox.h"
#include "stdout_capture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <unistd.h>

namespace {

// These are the values SettingsWith writes by default. The unusable-settings test searches every
// reason and all captured output for each of them, so no expected message may contain them. The
// password is 32 lowercase hex digits and the key and IV are 32 hex digits each, which is what the
// validation cases below require.
const char kPassword[] = "7fa653e7f0e852d40cf1e9f2b9f1b138";
const char kKey[] = "00112233445566778899AABBCCDDEEFF";
const char kIv[] = "0f1e2d3c4b5a69788796a5b4c3d2e1f0";
const char kServerPassword[] = "qolbrix";

// A complete settings file, with one key replaced (value given) or left out (value null).
QByteArray SettingsWith(const char *key = nullptr, const char *value = nullptr)
{
    // Each entry is an [Update] key with its default value, and the output keeps this order. Keys
    // not listed here, such as status_file or health_seconds, can only be added through the key
    // and value arguments.
    const std::vector<std::pair<const char *, QByteArray>> entries = {
        {"gateway_host", "127.0.0.1"},
        {"gateway_port", "22443"},
        {"file_server_host", "127.0.0.2"},
        {"server_host", "127.0.0.3"},
        {"account_name", "backup@example.com"},
        {"account_password", kPassword},
        {"server_password", kServerPassword},
        {"guiding_key", kKey},
        {"guiding_iv", kIv},
    };
    QByteArray text = "[Update]\n";
    bool replaced = false;
    // A matching key has its line replaced by value, or dropped when value is null. For example,
    // SettingsWith("guiding_iv") writes every line except guiding_iv.
    for (const auto &[name, defaultValue] : entries) {
        if (key && qstrcmp(key, name) == 0) {
            replaced = true;
            if (value)
                text += QByteArray(name) + '=' + value + '\n';
            continue;
        }
        text += QByteArray(name) + '=' + defaultValue + '\n';
    }
    // A key not in the list is appended, so SettingsWith("status_file", "x") ends with
    // "status_file=x". An unlisted key with a null value changes nothing.
    if (key && !replaced && value)
        text += QByteArray(key) + '=' + value + '\n';
    return text;
}

// Calls a const string getter that fills an out parameter. Seeding it with "stale" makes a getter
// that leaves the parameter untouched visible: the empty server_host check further down passes
// only because the getter clears it.
QString Text(void (KivUpdateConfig::*getter)(QString &) const, const KivUpdateConfig &config)
{
    QString out = QStringLiteral("stale");
    (config.*getter)(out);
    return out;
}

// No sandbox is made here, so these are the values a fresh object holds. Each guiding path is the
// folder, a '/', then the file: "./tmp" gives "./tmp/current.xml" and "./" gives ".//current.xml".
TEST(KivUpdateConfig, BuiltInDefaultsAndPaths)
{
    const KivUpdateConfig config;
    EXPECT_EQ(Text(&KivUpdateConfig::GetTempGuidingPath, config), QStringLiteral("./tmp/current.xml"));
    EXPECT_EQ(Text(&KivUpdateConfig::GetRemoteGuidingPath, config), QStringLiteral("updates/current.xml"));
    EXPECT_EQ(Text(&KivUpdateConfig::GetLocalGuidingPath, config), QStringLiteral(".//current.xml"));

    const QString data = Kiv::DataFolder();
    EXPECT_EQ(Text(&KivUpdateConfig::GetDatabaseFolder, config), data + QStringLiteral("/datasources"));
    EXPECT_EQ(Text(&KivUpdateConfig::GetCertificateFolder, config), data + QStringLiteral("/certificates"));
    // Building the database folder path must not create that folder on disk.
    EXPECT_FALSE(QFileInfo::exists(data + QStringLiteral("/datasources")));

    EXPECT_EQ(config.GetServerPort(), 21);
    EXPECT_EQ(config.GetUserId(), 5);
    EXPECT_EQ(config.GetGatewayPort(), 22000);
    EXPECT_EQ(Text(&KivUpdateConfig::GetServerUser, config), QStringLiteral("kivuser"));
    EXPECT_EQ(Text(&KivUpdateConfig::GetGuidingFile, config), QStringLiteral("current.xml"));
    EXPECT_EQ(Text(&KivUpdateConfig::GetRemoteFolder, config), QStringLiteral("updates"));
    EXPECT_EQ(Text(&KivUpdateConfig::GetTempFolder, config), QStringLiteral("./tmp"));
    EXPECT_EQ(Text(&KivUpdateConfig::GetLocalFolder, config), QStringLiteral("./"));
    EXPECT_EQ(Text(&KivUpdateConfig::GetProgramFolder, config), QStringLiteral("./"));
    EXPECT_EQ(Text(&KivUpdateConfig::GetRegistryKey, config),
              QStringLiteral("Software\\Kiv\\Kivstor\\Options"));
    EXPECT_EQ(Text(&KivUpdateConfig::GetRegistryValue, config), QStringLiteral("isupdateflag"));
    EXPECT_EQ(Text(&KivUpdateConfig::GetServiceName, config), QStringLiteral("KivService"));
    EXPECT_EQ(Text(&KivUpdateConfig::GetServiceControl, config), QStringLiteral("com.kiv.ServiceControl"));
    EXPECT_EQ(Text(&KivUpdateConfig::GetStatusFile, config), KivUpdateConfig::DefaultStatusFile());
}

// A '/' is always inserted and never deduplicated, so "/var/tmp/" plus "guide.xml" gives
// "/var/tmp//guide.xml". Folders and file names can be set from either narrow strings or QString.
TEST(KivUpdateConfig, PathsJoinWithASlashWhateverTheFolderEndsWith)
{
    KivUpdateConfig config;
    config.SetTempFolder("/var/tmp/");
    config.SetRemoteFolder(QStringLiteral("releases/7"));
    config.SetLocalFolder(QStringLiteral("/opt/kiv"));
    config.SetGuidingFile("guide.xml");
    EXPECT_EQ(Text(&KivUpdateConfig::GetTempGuidingPath, config), QStringLiteral("/var/tmp//guide.xml"));
    EXPECT_EQ(Text(&KivUpdateConfig::GetRemoteGuidingPath, config), QStringLiteral("releases/7/guide.xml"));
    EXPECT_EQ(Text(&KivUpdateConfig::GetLocalGuidingPath, config), QStringLiteral("/opt/kiv/guide.xml"));
}

TEST(KivUpdateConfig, ReadsTheDeploymentSettingsFromTheSystemFile)
{
    // Mode 0600 keeps the file to its owner. Modes 0640 and 0644 make the settings unusable, as
    // shown further down.
    const SettingsSandbox sandbox(SettingsWith(), 0600);
    const KivUpdateConfig config;
    // Seeded so that an empty reason afterwards proves a usable config clears it.
    QString reason = QStringLiteral("stale");
    EXPECT_TRUE(config.IsUsable(reason));
    EXPECT_TRUE(reason.isEmpty());
    EXPECT_EQ(Text(&KivUpdateConfig::GetGatewayHost, config), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(config.GetGatewayPort(), 22443);
    EXPECT_EQ(Text(&KivUpdateConfig::GetFileServerHost, config), QStringLiteral("127.0.0.2"));
    EXPECT_EQ(Text(&KivUpdateConfig::GetServerHost, config), QStringLiteral("127.0.0.3"));
    EXPECT_EQ(Text(&KivUpdateConfig::GetAccountName, config), QStringLiteral("backup@example.com"));
    EXPECT_EQ(Text(&KivUpdateConfig::GetAccountPassword, config), QLatin1String(kPassword));
    EXPECT_EQ(Text(&KivUpdateConfig::GetServerPassword, config), QLatin1String(kServerPassword));
    EXPECT_EQ(Text(&KivUpdateConfig::GetGuidingKey, config), QLatin1String(kKey));
    EXPECT_EQ(Text(&KivUpdateConfig::GetGuidingIv, config), QLatin1String(kIv));
}

// SettingsWith replaces only one key, so the two host lines are removed by text replacement.
// service_control is not among the defaults, so it is appended by hand.
TEST(KivUpdateConfig, OptionalKeysFallBackToTheirDefaults)
{
    QByteArray text = SettingsWith("gateway_port", nullptr);
    text.replace("file_server_host=127.0.0.2\n", "");
    text.replace("server_host=127.0.0.3\n", "");
    text += "service_control=org.example.Control\n";
    const SettingsSandbox sandbox(text, 0600);
    const KivUpdateConfig config;
    QString reason;
    ASSERT_TRUE(config.IsUsable(reason)) << reason.toStdString();
    EXPECT_EQ(config.GetGatewayPort(), 22000);
    EXPECT_EQ(Text(&KivUpdateConfig::GetFileServerHost, config), QStringLiteral("127.0.0.1"));
    EXPECT_TRUE(Text(&KivUpdateConfig::GetServerHost, config).isEmpty());
    // The file's service_control overrides the built-in "com.kiv.ServiceControl". The release and
    // health keys keep their defaults: unsigned releases allowed, threshold 1, 30-second trial,
    // and no check program.
    EXPECT_EQ(Text(&KivUpdateConfig::GetServiceControl, config), QStringLiteral("org.example.Control"));
    EXPECT_EQ(Text(&KivUpdateConfig::GetStatusFile, config), KivUpdateConfig::DefaultStatusFile());
    EXPECT_FALSE(config.GetRequireSignedReleases());
    EXPECT_EQ(config.GetReleaseKeysThreshold(), 1);
    EXPECT_EQ(config.GetHealthSeconds(), 30);
    EXPECT_TRUE(Text(&KivUpdateConfig::GetHealthCheck, config).isEmpty());
}

// 16 is the largest threshold accepted; 17 is rejected in the unusable-settings cases.
TEST(KivUpdateConfig, ReadsHowReleasesAreVerified)
{
    const SettingsSandbox sandbox(SettingsWith() + "require_signed_releases=true\n"
                                                   "release_keys_threshold=16\n",
                                  0600);
    const KivUpdateConfig config;
    QString reason;
    ASSERT_TRUE(config.IsUsable(reason)) << reason.toStdString();
    EXPECT_TRUE(config.GetRequireSignedReleases());
    EXPECT_EQ(config.GetReleaseKeysThreshold(), 16);
}

// A file holding only guiding_key and guiding_iv is enough for LoadGuidingKey, which returns 0 on
// success and 1 on failure. After it succeeds, IsUsable reports true even though gateway_host and
// the account keys are absent.
TEST(KivUpdateConfig, GuidingKeyAloneIsReadFromAFileThatHoldsJustThat)
{
    const QString file = Kiv::SystemSettingsFile();
    const QByteArray keyOnly = QByteArray("[Update]\nguiding_key=") + kKey + "\nguiding_iv=" + kIv + "\n";
    {
        const SettingsSandbox sandbox(keyOnly, 0600);
        KivUpdateConfig config;
        EXPECT_EQ(config.LoadGuidingKey(file), 0);
        QString reason;
        EXPECT_TRUE(config.IsUsable(reason)) << reason.toStdString();
        EXPECT_EQ(Text(&KivUpdateConfig::GetGuidingKey, config), QLatin1String(kKey));
        EXPECT_EQ(Text(&KivUpdateConfig::GetGuidingIv, config), QLatin1String(kIv));
    }
    struct Case {
        int mode;
        QByteArray contents;
        const char *expected;
    };
    // The key-only load keeps the same rules as a full load: an owner-only mode, and the same
    // wording for a missing IV.
    const Case unusable[] = {{0644, keyOnly, "is readable by group or others"},
                             {0600, SettingsWith("guiding_iv"), "key Update/guiding_iv is missing"}};
    for (const Case &c : unusable) {
        SCOPED_TRACE(c.expected);
        const SettingsSandbox sandbox(c.contents, c.mode);
        KivUpdateConfig config;
        EXPECT_EQ(config.LoadGuidingKey(file), 1);
        QString reason;
        EXPECT_FALSE(config.IsUsable(reason));
        EXPECT_TRUE(reason.contains(QLatin1String(c.expected))) << reason.toStdString();
    }
}

// status_file is read and kept even when another key, here gateway_port=0, makes the settings
// unusable. A relative value, with or without "./", is rejected: the getter then returns
// DefaultStatusFile and the reason ends with the status_file message.
TEST(KivUpdateConfig, StatusFileIsAnAbsolutePathKeptEvenWhenAnotherKeyIsBad)
{
    struct Case {
        QByteArray settings;
        bool usable;
        const char *status_file;
    };
    const QString fallback = KivUpdateConfig::DefaultStatusFile();
    const std::vector<Case> cases = {
        {SettingsWith("status_file", "/var/lib/kiv-update/kiv_update.prom"), true,
         "/var/lib/kiv-update/kiv_update.prom"},
        {SettingsWith("gateway_port", "0") + "status_file=/var/lib/kiv-update/kiv_update.prom\n",
         false, "/var/lib/kiv-update/kiv_update.prom"},
        {SettingsWith("status_file", "kiv_update.prom"), false, nullptr},
        {SettingsWith("status_file", "./status.prom"), false, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.settings.toStdString());
        const SettingsSandbox sandbox(c.settings, 0600);
        const KivUpdateConfig config;
        QString reason;
        EXPECT_EQ(config.IsUsable(reason), c.usable) << reason.toStdString();
        EXPECT_EQ(Text(&KivUpdateConfig::GetStatusFile, config),
                  c.status_file ? QLatin1String(c.status_file) : fallback);
        if (!c.status_file) {
            EXPECT_TRUE(reason.endsWith(QStringLiteral("key Update/status_file must be an absolute path")))
                << reason.toStdString();
        }
    }
}

// The check program is owner rwx, and group and others r-x. That is accepted because only the
// owner can write it. Both bounds of health_seconds, 0 and 3600, are accepted.
TEST(KivUpdateConfig, TrialSettingsAreTakenWhenUsable)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString check = folder.filePath(QStringLiteral("check"));
    QFile file(check);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    ASSERT_TRUE(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                    QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther |
                                    QFile::ExeOther));
    for (const char *seconds : {"0", "3600"}) {
        SCOPED_TRACE(seconds);
        const SettingsSandbox sandbox(SettingsWith("health_seconds", seconds) + "health_check=" +
                                          check.toLatin1() + "\n",
                                      0600);
        const KivUpdateConfig config;
        QString reason;
        ASSERT_TRUE(config.IsUsable(reason)) << reason.toStdString();
        EXPECT_EQ(config.GetHealthSeconds(), QByteArray(seconds).toInt());
        EXPECT_EQ(Text(&KivUpdateConfig::GetHealthCheck, config), check);
    }
}

// health_check names a program the updater runs with its own rights: one that nobody else may
// change. health_seconds is a trial's length.
TEST(KivUpdateConfig, TrialSettingsMustBeUsable)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // Creates an empty file with the given permissions and returns its path as Latin-1 for the
    // settings text. It uses EXPECT rather than ASSERT because gtest's ASSERT macros cannot be
    // used in a function that returns a value.
    const auto program = [&folder](const char *name, QFile::Permissions permissions) {
        const QString path = folder.filePath(QLatin1String(name));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.close();
        EXPECT_TRUE(file.setPermissions(permissions));
        return path.toLatin1();
    };
    const QFile::Permissions owner = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
    const char *const seconds = "must be a number of seconds from 0 to 3600";
    struct Case {
        const char *name;
        const char *key;
        QByteArray value;
        const char *expected; // after "key Update/" + key
    };
    // Each case replaces one key in an otherwise complete file. The rejections cover a relative
    // path, a path that does not exist, a folder, a file without execute permission, and a file
    // that group or others can write. "30s" shows the seconds value must be a bare number with no
    // suffix.
    std::vector<Case> cases = {
        {"relative", "health_check", "bin/check", "must be an absolute path"},
        {"missing", "health_check", folder.filePath(QStringLiteral("missing")).toLatin1(),
         "must name an existing regular file"},
        {"a folder", "health_check", folder.path().toLatin1(), "must name an existing regular file"},
        {"not executable", "health_check", program("plain", QFile::ReadOwner | QFile::WriteOwner),
         "must name an executable file"},
        {"group-writable", "health_check", program("group", owner | QFile::WriteGroup),
         "must name a file that group and others cannot write"},
        {"writable by others", "health_check", program("others", owner | QFile::WriteOther),
         "must name a file that group and others cannot write"},
        {"too long", "health_seconds", "3601", seconds},
        {"negative", "health_seconds", "-1", seconds},
        {"not a number", "health_seconds", "30s", seconds},
    };
    // Run as root, the check must be root's own too.
    if (geteuid() == 0) {
        // Changing a file's owner needs root, so the foreign-owner case exists only when the test
        // runs as root. The chown hands the file to a uid and gid other than 0.
        const QByteArray foreign = program("foreign", owner);
        EXPECT_EQ(chown(foreign.constData(), 65534, 65534), 0);
        cases.push_back({"not root's", "health_check", foreign, "must name a file owned by root"});
    }
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const SettingsSandbox sandbox(SettingsWith(c.key, c.value), 0600);
        const KivUpdateConfig config;
        QString reason;
        EXPECT_FALSE(config.IsUsable(reason));
        // The reason must end with ": key Update/", the key, a space, then the message. For
        // example, "3601" ends with ": key Update/health_seconds must be a number of seconds from
        // 0 to 3600".
        EXPECT_TRUE(reason.endsWith(QStringLiteral(": key Update/") + QLatin1String(c.key) +
                                    QLatin1Char(' ') + QLatin1String(c.expected)))
            << reason.toStdString();
    }
}

TEST(KivUpdateConfig, UnusableSettingsNameFileAndKeyButNoSecret)
{
    struct Case {
        const char *name;
        QByteArray contents; // empty: no file at all
        int mode;
        const char *expected; // part of the reason after the file name
    };
    const std::vector<Case> cases = {
        {"missing file", {}, 0600, " is missing"},
        {"readable by others", SettingsWith(), 0644, " is readable by group or others"},
        {"readable by group", SettingsWith(), 0640, " is readable by group or others"},
        {"no group", "[Other]\ngateway_host=127.0.0.1\n", 0600, "key Update/gateway_host is missing"},
        {"no gateway_host", SettingsWith("gateway_host"), 0600, "key Update/gateway_host is missing"},
        {"no account_name", SettingsWith("account_name"), 0600, "key Update/account_name is missing"},
        {"no account_password", SettingsWith("account_password"), 0600,
         "key Update/account_password is missing"},
        {"no guiding_key", SettingsWith("guiding_key"), 0600, "key Update/guiding_key is missing"},
        {"no guiding_iv", SettingsWith("guiding_iv"), 0600, "key Update/guiding_iv is missing"},
        {"empty account_name", SettingsWith("account_name", ""), 0600,
         "key Update/account_name is missing"},
        {"host name", SettingsWith("gateway_host", "gateway.example.com"), 0600,
         "key Update/gateway_host must be a dotted IPv4 address"},
        {"short address", SettingsWith("gateway_host", "10.1.2"), 0600,
         "key Update/gateway_host must be a dotted IPv4 address"},
        {"octet too big", SettingsWith("file_server_host", "10.1.2.256"), 0600,
         "key Update/file_server_host must be a dotted IPv4 address"},
        {"port zero", SettingsWith("gateway_port", "0"), 0600,
         "key Update/gateway_port must be a port from 1 to 65535"},
        {"port too big", SettingsWith("gateway_port", "65536"), 0600,
         "key Update/gateway_port must be a port from 1 to 65535"},
        {"port text", SettingsWith("gateway_port", "https"), 0600,
         "key Update/gateway_port must be a port from 1 to 65535"},
        {"password upper case", SettingsWith("account_password", "7FA307B0FF6F18B3B79407953AF00092"),
         0600, "key Update/account_password must be 32 lowercase hex digits"},
        {"password short", SettingsWith("account_password", "7f89984f66d1329d632fc1fd4749edb"), 0600,
         "key Update/account_password must be 32 lowercase hex digits"},
        {"key not hex", SettingsWith("guiding_key", "00112233445566778899AABBCCDDEEFG"), 0600,
         "key Update/guiding_key must be 32 hex digits"},
        {"iv too long", SettingsWith("guiding_iv", "0f1e2d3c4b5a69788796a5b4c3d2e1f000"), 0600,
         "key Update/guiding_iv must be 32 hex digits"},
        {"require_signed_releases yes", SettingsWith("require_signed_releases", "yes"), 0600,
         "key Update/require_signed_releases must be true or false"},
        {"threshold zero", SettingsWith("release_keys_threshold", "0"), 0600,
         "key Update/release_keys_threshold must be a whole number from 1 to 16"},
        {"threshold above the signatures a file holds", SettingsWith("release_keys_threshold", "17"),
         0600, "key Update/release_keys_threshold must be a whole number from 1 to 16"},
        {"threshold text", SettingsWith("release_keys_threshold", "two"), 0600,
         "key Update/release_keys_threshold must be a whole number from 1 to 16"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // With no contents no sandbox is made, and the "missing file" case expects the file to be
        // reported as missing.
        std::unique_ptr<SettingsSandbox> sandbox;
        if (!c.contents.isEmpty())
            sandbox = std::make_unique<SettingsSandbox>(c.contents, c.mode);

        // The capture spans both construction and IsUsable, so anything either one prints is
        // checked.
        StdoutCapture capture;
        const KivUpdateConfig config;
        QString reason;
        EXPECT_FALSE(config.IsUsable(reason));
        const QByteArray output = capture.Finish();

        // Every reason begins with "settings file " and the full path, whatever the fault.
        EXPECT_TRUE(reason.startsWith(QStringLiteral("settings file ") + Kiv::SystemSettingsFile()))
            << reason.toStdString();
        EXPECT_TRUE(reason.contains(QLatin1String(c.expected))) << reason.toStdString();
        // Besides the default secrets, these fragments come from the invalid values in the table
        // above. A reason or printout that echoed a rejected value would therefore fail. The
        // reason is searched without regard to case; the output is searched as raw bytes.
        for (const char *secret : {kPassword, kKey, kIv, kServerPassword, "7F04D2E9", "EEFG", "e1f000"}) {
            EXPECT_FALSE(reason.contains(QLatin1String(secret), Qt::CaseInsensitive)) << secret;
            EXPECT_FALSE(output.contains(secret)) << secret;
        }
    }
}

// A folder at the settings path exists but cannot be read as a file. That gives exactly "settings
// file <path> cannot be read" rather than " is missing".
TEST(KivUpdateConfig, AFolderInPlaceOfTheFileCannotBeRead)
{
    const QString file = Kiv::SystemSettingsFile();
    ASSERT_TRUE(QDir().mkpath(file));
    const KivUpdateConfig config;
    QString reason;
    EXPECT_FALSE(config.IsUsable(reason));
    EXPECT_EQ(reason, QStringLiteral("settings file ") + file + QStringLiteral(" cannot be read"));
    // Removes the folder so that tests run after this one do not find it at the settings path.
    QDir(file).removeRecursively();
}

// The target's own load uses a path that does not exist, so its usability and account_password can
// only come from the source. The source read the sandboxed file and then had four fields changed
// by hand.
TEST(KivUpdateConfig, CopyFromTakesEveryField)
{
    const SettingsSandbox sandbox(SettingsWith(), 0600);
    KivUpdateConfig source;
    source.SetUserId(9);
    source.SetServerPort(2121);
    source.SetServiceName("Other\xe9");
    source.SetProgramFolder(QStringLiteral("/opt/kiv"));

    KivUpdateConfig target;
    target.LoadDeploymentSettings(QStringLiteral("/nonexistent/settings.ini"));
    target.CopyFrom(source);
    QString reason;
    EXPECT_TRUE(target.IsUsable(reason));
    EXPECT_EQ(target.GetUserId(), 9);
    EXPECT_EQ(target.GetServerPort(), 2121);
    // The narrow setter reads "Other\xe9" as Latin-1: byte 0xE9 becomes U+00E9 rather than an
    // invalid UTF-8 sequence.
    EXPECT_EQ(Text(&KivUpdateConfig::GetServiceName, target), QStringLiteral("Other\u00e9"));
    EXPECT_EQ(Text(&KivUpdateConfig::GetProgramFolder, target), QStringLiteral("/opt/kiv"));
    EXPECT_EQ(Text(&KivUpdateConfig::GetAccountPassword, target), QLatin1String(kPassword));
}

} // namespace
