/*
 * Reads the INI settings file into a ServerSettings and returns an empty string on success or the
 * first problem found as text. The file is refused unless it is readable and closed to group and
 * others; then the address, ports, folders and timeouts are checked one by one, the numbers
 * through readNumber's range check. Last, every account group must give a password and a bounded
 * user id. Optional keys that are absent keep whatever the ServerSettings already holds.
 */
#include "server_settings.h"

#include <QFileInfo>
#include <QSettings>

#include <climits>

namespace {

// User ids are bounded so that a port code (3 x port + user id) fits the ack's 32-bit field.
constexpr quint64 kMaxUserId = INT_MAX - 3ULL * 65535ULL;

// An integer key from min to max; a missing key keeps the value when it is optional.
bool readNumber(const QSettings &settings, const char *key, int min, int max, bool optional,
                int &value)
{
    // Only optional keys may be absent; a missing required key converts to empty text and then
    // fails toInt below.
    if (optional && !settings.contains(QLatin1String(key)))
        return true;
    bool ok = false;
    // Going through text and toInt refuses anything not wholly a number, e.g. "10s" leaves ok
    // false.
    const int number = settings.value(QLatin1String(key)).toString().toInt(&ok);
    if (!ok || number < min || number > max)
        return false;
    value = number;
    return true;
}

bool readPort(const QSettings &settings, const char *key, bool zeroAllowed, bool optional,
              quint16 &port)
{
    // Starting from the current port lets an absent optional key leave it unchanged; the narrowing
    // below is exact since the range stops at 65535.
    int value = port;
    if (!readNumber(settings, key, zeroAllowed ? 0 : 1, 65535, optional, value))
        return false;
    port = static_cast<quint16>(value);
    return true;
}

// The pointer to member lets one loop fill each Limits field from its own key with its own bounds.
struct LimitKey {
    const char *key;
    int ServerSettings::Limits::*field;
    int min;
    int max;
};

// Bounds that keep the process within its descriptors and its timers within reason.
constexpr int kMaxConnectionCap = 65536;
constexpr int kMaxTimeoutMs = 3600 * 1000;
const LimitKey kLimitKeys[] = {
    {"limits/max_connections", &ServerSettings::Limits::maxConnections, 1, kMaxConnectionCap},
    {"limits/max_connections_per_source", &ServerSettings::Limits::maxConnectionsPerSource, 1,
     kMaxConnectionCap},
    {"limits/max_handshakes", &ServerSettings::Limits::maxHandshakes, 1, kMaxConnectionCap},
    {"limits/handshake_timeout_ms", &ServerSettings::Limits::handshakeTimeoutMs, 1, kMaxTimeoutMs},
    {"limits/idle_timeout_ms", &ServerSettings::Limits::idleTimeoutMs, 1, kMaxTimeoutMs},
};

} // namespace

QString ServerSettings::Load(const QString &file, ServerSettings &settings)
{
    const QFileInfo info(file);
    if (!info.isFile() || !info.isReadable())
        return QStringLiteral("settings file %1 cannot be read").arg(file);
    // Any group or other read bit refuses the file, e.g. mode 640 fails while 600 passes.
    if (info.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther))
        return QStringLiteral("settings file %1 holds passwords and must be readable by its owner "
                              "only (chmod 600)")
            .arg(file);
    QSettings ini(file, QSettings::IniFormat);
    if (ini.status() != QSettings::NoError)
        return QStringLiteral("settings file %1 is not a readable INI file").arg(file);

    const auto problem = [&file](const char *what) {
        return QStringLiteral("settings file %1: %2").arg(file, QLatin1String(what));
    };
    if (!settings.address.setAddress(ini.value(QStringLiteral("gateway/address")).toString()))
        return problem("gateway/address must be an IP address");
    if (!readPort(ini, "gateway/port", true, false, settings.gatewayPort))
        return problem("gateway/port must be a port from 0 to 65535");
    if (!readPort(ini, "file_server/port", false, false, settings.fileServerPort))
        return problem("file_server/port must be a port from 1 to 65535");
    // The announced port starts as the listening port, so the optional key replaces it only when
    // present.
    settings.announcedFileServerPort = settings.fileServerPort;
    if (!readPort(ini, "file_server/announced_port", false, true,
                  settings.announcedFileServerPort))
        return problem("file_server/announced_port must be a port from 1 to 65535");
    settings.certificateFolder = ini.value(QStringLiteral("gateway/certificates")).toString();
    if (!QFileInfo(settings.certificateFolder).isDir())
        return problem("gateway/certificates must name a folder");
    settings.releaseFolder = ini.value(QStringLiteral("release/folder")).toString();
    if (!QFileInfo(settings.releaseFolder).isDir())
        return problem("release/folder must name a folder");
    if (ini.contains(QStringLiteral("upload/folder"))) {
        settings.uploadFolder = ini.value(QStringLiteral("upload/folder")).toString();
        if (!QFileInfo(settings.uploadFolder).isDir())
            return problem("upload/folder must name a folder");
    }
    if (!readNumber(ini, "gateway/read_timeout_ms", 1, INT_MAX, true, settings.readTimeoutMs))
        return problem("gateway/read_timeout_ms must be a positive number");
    for (const LimitKey &limit : kLimitKeys) {
        if (!readNumber(ini, limit.key, limit.min, limit.max, true, settings.limits.*limit.field))
            return QStringLiteral("settings file %1: %2 must be a number from %3 to %4")
                .arg(file, QLatin1String(limit.key))
                .arg(limit.min)
                .arg(limit.max);
    }

    ini.beginGroup(QStringLiteral("accounts"));
    for (const QString &name : ini.childGroups()) {
        Account account;
        account.password = ini.value(name + QStringLiteral("/password")).toString();
        bool ok = false;
        account.userId = ini.value(name + QStringLiteral("/user_id")).toString().toULongLong(&ok);
        // kMaxUserId is INT_MAX minus 3 x 65535, i.e. 2147483647 - 196605 = 2147287042, so 3 x
        // 65535 plus the largest id is exactly INT_MAX.
        if (account.password.isEmpty() || !ok || account.userId < 1 || account.userId > kMaxUserId)
            return QStringLiteral("settings file %1: account %2 needs a password and a user_id "
                                  "from 1 to %3")
                .arg(file, name)
                .arg(kMaxUserId);
        settings.accounts.insert(name, account);
    }
    ini.endGroup();
    // A file with no account at all is refused, so the server never starts without one.
    if (settings.accounts.isEmpty())
        return problem("[accounts] holds no account");
    return {};
}
