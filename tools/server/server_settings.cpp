#include "server_settings.h"

#include <QFileInfo>
#include <QSettings>

#include <climits>

namespace {

// User ids are bounded so that a port code (3 x port + user id) fits the ack's 32-bit field.
constexpr quint64 kMaxUserId = INT_MAX - 3ULL * 65535ULL;

bool readPort(const QSettings &settings, const char *key, bool zeroAllowed, quint16 &port)
{
    bool ok = false;
    const int value = settings.value(QLatin1String(key)).toString().toInt(&ok);
    if (!ok || value < (zeroAllowed ? 0 : 1) || value > 65535)
        return false;
    port = static_cast<quint16>(value);
    return true;
}

} // namespace

QString ServerSettings::Load(const QString &file, ServerSettings &settings)
{
    const QFileInfo info(file);
    if (!info.isFile() || !info.isReadable())
        return QStringLiteral("settings file %1 cannot be read").arg(file);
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
    if (!readPort(ini, "gateway/port", true, settings.gatewayPort))
        return problem("gateway/port must be a port from 0 to 65535");
    if (!readPort(ini, "file_server/port", false, settings.fileServerPort))
        return problem("file_server/port must be a port from 1 to 65535");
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
    if (ini.contains(QStringLiteral("gateway/read_timeout_ms"))) {
        bool ok = false;
        settings.readTimeoutMs = ini.value(QStringLiteral("gateway/read_timeout_ms")).toInt(&ok);
        if (!ok || settings.readTimeoutMs < 1)
            return problem("gateway/read_timeout_ms must be a positive number");
    }

    ini.beginGroup(QStringLiteral("accounts"));
    for (const QString &name : ini.childGroups()) {
        Account account;
        account.password = ini.value(name + QStringLiteral("/password")).toString();
        bool ok = false;
        account.userId = ini.value(name + QStringLiteral("/user_id")).toString().toULongLong(&ok);
        if (account.password.isEmpty() || !ok || account.userId < 1 || account.userId > kMaxUserId)
            return QStringLiteral("settings file %1: account %2 needs a password and a user_id "
                                  "from 1 to %3")
                .arg(file, name)
                .arg(kMaxUserId);
        settings.accounts.insert(name, account);
    }
    ini.endGroup();
    if (settings.accounts.isEmpty())
        return problem("[accounts] holds no account");
    return {};
}
