/*
 * Builds the update run's settings record. The constructor sets built-in defaults and the data
 * folders, then loads group "Update" of the system-wide settings file. A load opens the file only
 * after checks of its kind, readability and permissions, then reads every key through one
 * SettingsReader that keeps the first bad key's reason. Values are stored only once all keys pass,
 * so a failed load leaves the earlier values in place, apart from the status file. The last load's
 * reason is what IsUsable reports.
 */
#include "kiv_update_config.h"

#include "kiv.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSettings>

#include <arpa/inet.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>

namespace {

const QString kGroup = QStringLiteral("Update");

bool isDottedIpv4(const QString &text)
{
    in_addr address{};
    return inet_pton(AF_INET, text.toLatin1().constData(), &address) == 1;
}

// Both patterns are built once and shared by every call. They anchor the whole text, so exactly 32
// digits pass and nothing may surround them.
bool isHex32(const QString &text, bool lowercaseOnly)
{
    static const QRegularExpression anyCase(QStringLiteral("^[0-9a-fA-F]{32}$"));
    static const QRegularExpression lowerCase(QStringLiteral("^[0-9a-f]{32}$"));
    return (lowercaseOnly ? lowerCase : anyCase).match(text).hasMatch();
}

// 0 and 65536 are refused, as is any text that is not a whole number, such as "80a".
bool isPort(const QString &text)
{
    bool ok = false;
    const int port = text.toInt(&ok);
    return ok && port >= 1 && port <= 65535;
}

// Only these two lowercase spellings count; "True", "1" or "yes" fail the check.
bool isBoolean(const QString &text)
{
    return text == QLatin1String("true") || text == QLatin1String("false");
}

bool isReleaseKeysThreshold(const QString &text)
{
    // Ties the limit to the "from 1 to 16" text given at the call in LoadDeploymentSettings:
    // changing the constant breaks the build until that text is changed too.
    static_assert(KivUpdateConfig::kMaxReleaseKeysThreshold == 16, "named in the reason below");
    bool ok = false;
    const int threshold = text.toInt(&ok);
    return ok && threshold >= 1 && threshold <= KivUpdateConfig::kMaxReleaseKeysThreshold;
}

// Reads the keys of group "Update" one by one and stops at the first that is missing or
// malformed. Values are never put into the reason: several of them are secrets.
class SettingsReader
{
public:
    // Holds references, so the settings and the file name must outlive the reader. Here both are
    // locals of the loading function that creates it.
    SettingsReader(QSettings &settings, const QString &file) : m_settings(settings), m_file(file)
    {
    }

    bool failed() const { return !m_reason.isEmpty(); }
    const QString &reason() const { return m_reason; }

    // A key that must be present and non-empty; valid (when given) checks its form.
    QString required(const char *key, bool (*valid)(const QString &) = nullptr,
                     const char *form = nullptr)
    {
        // Once a key has failed, later reads return nothing and cannot overwrite the reason, so
        // the reason names the first bad key.
        if (failed())
            return {};
        const QString value = text(key);
        if (value.isEmpty())
            fail(key, QStringLiteral("is missing or empty"));
        else if (valid && !valid(value))
            fail(key, QStringLiteral("must be ") + QLatin1String(form));
        // The value is returned even when it failed. Callers check failed() before storing any of
        // them.
        return value;
    }

    // A key that may be absent or empty, then fallback stands.
    QString optional(const char *key, const QString &fallback,
                     bool (*valid)(const QString &) = nullptr, const char *form = nullptr)
    {
        if (failed())
            return fallback;
        const QString value = text(key);
        // A value that is empty after trimming counts as absent: "  " gives the fallback, not a
        // failure.
        if (value.isEmpty())
            return fallback;
        if (valid && !valid(value))
            fail(key, QStringLiteral("must be ") + QLatin1String(form));
        return value;
    }

    // A key that may be absent or empty; problemOf tells what is wrong with a value given.
    QString optional(const char *key, QString (*problemOf)(const QString &))
    {
        // Here the fallback is the empty text. problemOf's answer becomes the reason as it stands,
        // e.g. "must name an executable file".
        if (failed())
            return {};
        const QString value = text(key);
        if (!value.isEmpty()) {
            const QString problem = problemOf(value);
            if (!problem.isEmpty())
                fail(key, problem);
        }
        return value;
    }

private:
    QString text(const char *key) const
    {
        // Keys are read as "Update/<key>" and trimmed, so surrounding spaces never reach a check
        // or a stored value.
        return m_settings.value(kGroup + QLatin1Char('/') + QLatin1String(key)).toString().trimmed();
    }

    void fail(const char *key, const QString &what)
    {
        // Only the file, group, key and what is wrong go in, e.g. "settings file F: key
        // Update/gateway_port must be a port from 1 to 65535".
        m_reason = QStringLiteral("settings file %1: key %2/%3 %4")
                       .arg(m_file, kGroup, QLatin1String(key), what);
    }

    QSettings &m_settings;
    const QString &m_file;
    QString m_reason;
};

// Opens file into settings, once it is known to be a regular file that only its owner reads:
// why the file cannot be used at all, or an empty string.
QString openSettings(const QString &file, std::optional<QSettings> &settings)
{
    // Each check has its own reason and stops before QSettings sees the file: first missing, then
    // not a regular file or not openable, then readable by group or others.
    const QFileInfo info(file);
    if (!info.exists())
        return QStringLiteral("settings file %1 is missing").arg(file);
    QFile probe(file);
    if (!info.isFile() || !probe.open(QIODevice::ReadOnly))
        return QStringLiteral("settings file %1 cannot be read").arg(file);
    // Only the read bits of group and others are tested: modes 0600 and 0400 pass, while 0640 and
    // 0604 do not.
    if (info.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther))
        return QStringLiteral("settings file %1 is readable by group or others; it holds "
                              "secrets, so it must be readable by its owner only (chmod 600)")
            .arg(file);
    // The optional is filled only here, so callers dereference it only after an empty reason.
    settings.emplace(file, QSettings::IniFormat);
    if (settings->status() != QSettings::NoError)
        return QStringLiteral("settings file %1 is not a readable INI file").arg(file);
    return {};
}

bool isLowerHex32(const QString &text) { return isHex32(text, true); }
bool isAnyHex32(const QString &text) { return isHex32(text, false); }
// A leading "/" is the whole test; the path is neither cleaned nor checked for existence.
bool isAbsolutePath(const QString &text) { return text.startsWith(QLatin1Char('/')); }

// 0 is allowed and turns the trial off. Any number above kMaxHealthSeconds (3600) is refused.
bool isTrialLength(const QString &text)
{
    bool ok = false;
    const int seconds = text.toInt(&ok);
    return ok && seconds >= 0 && seconds <= KivUpdateConfig::kMaxHealthSeconds;
}

// The health check runs with the updater's rights, as root under the packaged unit: only a
// program that no one else can change may be run.
QString healthCheckProblem(const QString &path)
{
    // Checks run in order and the first failure is the reason: not absolute, not an existing
    // regular file, no execute bit for anyone, writable by group or others, and, only when running
    // as root, an owner other than root.
    if (!path.startsWith(QLatin1Char('/')))
        return QStringLiteral("must be an absolute path");
    struct stat file {};
    // stat follows symbolic links, so a link is judged by the file it points to.
    if (::stat(QFile::encodeName(path).constData(), &file) != 0 || !S_ISREG(file.st_mode))
        return QStringLiteral("must name an existing regular file");
    if ((file.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) == 0)
        return QStringLiteral("must name an executable file");
    if ((file.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return QStringLiteral("must name a file that group and others cannot write");
    // Under a non-root effective user, the owner is not checked.
    if (::geteuid() == 0 && file.st_uid != 0)
        return QStringLiteral("must name a file owned by root");
    return {};
}

} // namespace

KivUpdateConfig::KivUpdateConfig()
    : m_server_user(QStringLiteral("kivuser")),
      m_guiding_file(QStringLiteral("current.xml")),
      m_remote_folder(QStringLiteral("updates")),
      m_temp_folder(QStringLiteral("./tmp")),
      m_local_folder(QStringLiteral("./")),
      m_registry_key(QStringLiteral("Software\\Kiv\\Kivstor\\Options")),
      m_registry_value(QStringLiteral("isupdateflag")),
      m_service_name(QStringLiteral("KivService")),
      m_program_folder(QStringLiteral("./")),
      m_service_control(QStringLiteral("com.kiv.ServiceControl")),
      m_status_file(DefaultStatusFile())
{
    // The database and certificate folders follow Kiv::DataFolder and are never read from the
    // settings file.
    const QString dataFolder = Kiv::DataFolder();
    m_database_folder = dataFolder + QStringLiteral("/datasources");
    m_certificate_folder = dataFolder + QStringLiteral("/certificates");
    // The result is not kept here. A failed load leaves its reason for IsUsable, and the record
    // keeps its defaults.
    LoadDeploymentSettings(Kiv::SystemSettingsFile());
}

int KivUpdateConfig::LoadDeploymentSettings(const QString &settingsFile)
{
    std::optional<QSettings> settings;
    m_unusable_reason = openSettings(settingsFile, settings);
    if (!m_unusable_reason.isEmpty())
        return 1;

    SettingsReader reader(*settings, settingsFile);
    // Read first and kept whatever the other keys hold, so that monitoring also learns of a run
    // that its settings stopped.
    const QString statusFile =
        reader.optional("status_file", m_status_file, isAbsolutePath, "an absolute path");
    if (!reader.failed())
        m_status_file = statusFile;
    const QString gatewayHost =
        reader.required("gateway_host", isDottedIpv4, "a dotted IPv4 address");
    // The default goes through the same check as text, so "22000" passes and the key may be left
    // out.
    const QString gatewayPort = reader.optional("gateway_port", QString::number(m_gateway_port),
                                                isPort, "a port from 1 to 65535");
    // Without its own value, the file server host falls back to the gateway host just read. If
    // that host failed, the load fails and nothing is stored.
    const QString fileServerHost = reader.optional("file_server_host", gatewayHost, isDottedIpv4,
                                                   "a dotted IPv4 address");
    // server_host and server_password take any text. Leaving them out stores an empty text.
    const QString serverHost = reader.optional("server_host", QString());
    const QString accountName = reader.required("account_name");
    const QString accountPassword =
        reader.required("account_password", isLowerHex32, "32 lowercase hex digits");
    const QString serverPassword = reader.optional("server_password", QString());
    // The key and IV accept hex digits of either case, unlike account_password, which must be
    // lowercase.
    const QString guidingKey = reader.required("guiding_key", isAnyHex32, "32 hex digits");
    const QString guidingIv = reader.required("guiding_iv", isAnyHex32, "32 hex digits");
    // Gets no form check: any non-empty text replaces the current object name.
    const QString serviceControl = reader.optional("service_control", m_service_control);
    const QString requireSigned = reader.optional(
        "require_signed_releases", m_require_signed_releases ? QStringLiteral("true")
                                                             : QStringLiteral("false"),
        isBoolean, "true or false");
    const QString threshold =
        reader.optional("release_keys_threshold", QString::number(m_release_keys_threshold),
                        isReleaseKeysThreshold, "a whole number from 1 to 16");
    const QString healthSeconds =
        reader.optional("health_seconds", QString::number(kDefaultHealthSeconds), isTrialLength,
                        "a number of seconds from 0 to 3600");
    const QString healthCheck = reader.optional("health_check", healthCheckProblem);
    // Nothing below runs unless every key passed, so a failed load changes only the status file.
    if (reader.failed()) {
        m_unusable_reason = reader.reason();
        return 1;
    }

    m_gateway_host = gatewayHost;
    // The texts have been checked already, so these conversions cannot fail: gateway_port "443"
    // gives 443.
    m_gateway_port = gatewayPort.toInt();
    m_file_server_host = fileServerHost;
    m_server_host = serverHost;
    m_account_name = accountName;
    m_account_password = accountPassword;
    m_server_password = serverPassword;
    m_guiding_key = guidingKey;
    m_guiding_iv = guidingIv;
    m_service_control = serviceControl;
    // Only "true" sets it. A missing key keeps the previous value through the fallback text.
    m_require_signed_releases = requireSigned == QLatin1String("true");
    m_release_keys_threshold = threshold.toInt();
    m_health_seconds = healthSeconds.toInt();
    m_health_check = healthCheck;
    return 0;
}

// On success openSettings leaves an empty reason, so IsUsable answers true even after an earlier
// failed deployment load. Only the key and IV change.
int KivUpdateConfig::LoadGuidingKey(const QString &settingsFile)
{
    std::optional<QSettings> settings;
    m_unusable_reason = openSettings(settingsFile, settings);
    if (!m_unusable_reason.isEmpty())
        return 1;
    SettingsReader reader(*settings, settingsFile);
    const QString guidingKey = reader.required("guiding_key", isAnyHex32, "32 hex digits");
    const QString guidingIv = reader.required("guiding_iv", isAnyHex32, "32 hex digits");
    if (reader.failed()) {
        m_unusable_reason = reader.reason();
        return 1;
    }
    m_guiding_key = guidingKey;
    m_guiding_iv = guidingIv;
    return 0;
}

QString KivUpdateConfig::DefaultStatusFile()
{
    // KIV_DEFAULT_STATUS_FILE must expand to a string literal for QStringLiteral to accept it.
    return QStringLiteral(KIV_DEFAULT_STATUS_FILE);
}

bool KivUpdateConfig::IsUsable(QString &reason) const
{
    // The reason is copied out even when empty, so a usable record clears the caller's text.
    reason = m_unusable_reason;
    return m_unusable_reason.isEmpty();
}

// Assigns every member, including the last load's reason, so the copy answers IsUsable as the
// source does.
void KivUpdateConfig::CopyFrom(const KivUpdateConfig &other)
{
    *this = other;
}

void KivUpdateConfig::GetTempGuidingPath(QString &out) const
{
    // Plain joining with no cleaning: the defaults give "./tmp/current.xml" here and
    // ".//current.xml" for the local path.
    out = m_temp_folder + QLatin1Char('/') + m_guiding_file;
}

void KivUpdateConfig::GetRemoteGuidingPath(QString &out) const
{
    out = m_remote_folder + QLatin1Char('/') + m_guiding_file;
}

void KivUpdateConfig::GetLocalGuidingPath(QString &out) const
{
    out = m_local_folder + QLatin1Char('/') + m_guiding_file;
}
