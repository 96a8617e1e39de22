#pragma once

#include <QString>

// Accessors of one text setting: a getter that copies into a caller's string and setters from a
// Qt string and from a NUL-terminated Latin-1 C string.
#define KIV_TEXT_SETTING(Name, member)                                                       \
    void Get##Name(QString &out) const { out = member; }                                     \
    void Set##Name(const QString &value) { member = value; }                                 \
    void Set##Name(const char *value) { member = QString::fromLatin1(value); }

// Accessors of one integer setting.
#define KIV_INT_SETTING(Name, member)                                                        \
    int Get##Name() const { return member; }                                                 \
    void Set##Name(int value) { member = value; }

// Accessors of one yes-or-no setting.
#define KIV_BOOL_SETTING(Name, member)                                                       \
    bool Get##Name() const { return member; }                                                \
    void Set##Name(bool value) { member = value; }

// Every name, folder, account and number an update run needs. The built-in defaults are set by
// the constructor; what belongs to a deployment (addresses, account, passwords, the guiding
// file's key) comes from group "Update" of the system-wide settings file, which is checked as it
// is read: IsUsable tells whether the record can serve a run, and if not, why, in one line that
// names the file and the key and never holds a secret value.
class KivUpdateConfig
{
public:
    // The highest release_keys_threshold: a signature file holds at most this many signatures.
    static constexpr int kMaxReleaseKeysThreshold = 16;
    // The trial a release gets once the service runs again (health_seconds); 0 turns it off.
    static constexpr int kDefaultHealthSeconds = 30;
    static constexpr int kMaxHealthSeconds = 3600;

    // Defaults, then the deployment settings of Kiv::SystemSettingsFile().
    KivUpdateConfig();
    virtual ~KivUpdateConfig() = default;

    // Reads group "Update" of the given settings file over the current values. Returns 0 when
    // the file is usable, else 1 with the reason kept for IsUsable.
    int LoadDeploymentSettings(const QString &settingsFile);
    // True when the last load succeeded; otherwise reason tells why.
    bool IsUsable(QString &reason) const;
    // Reads only guiding_key and guiding_iv of group "Update" of a file that holds at least
    // those (a deployment's settings file, or one made for publishing), with the same checks
    // of the file and the two keys as LoadDeploymentSettings. Returns 0 or 1, as it does.
    int LoadGuidingKey(const QString &settingsFile);

    void CopyFrom(const KivUpdateConfig &other);

    // Folder + "/" + guiding file name; the target is cleared first.
    void GetTempGuidingPath(QString &out) const;
    void GetRemoteGuidingPath(QString &out) const;
    void GetLocalGuidingPath(QString &out) const;

    KIV_TEXT_SETTING(ServerHost, m_server_host)
    KIV_INT_SETTING(ServerPort, m_server_port)
    KIV_TEXT_SETTING(ServerUser, m_server_user)
    KIV_TEXT_SETTING(ServerPassword, m_server_password)
    KIV_INT_SETTING(UserId, m_user_id)
    KIV_TEXT_SETTING(AccountName, m_account_name)
    KIV_TEXT_SETTING(AccountPassword, m_account_password)
    KIV_TEXT_SETTING(GuidingFile, m_guiding_file)
    KIV_TEXT_SETTING(RemoteFolder, m_remote_folder)
    KIV_TEXT_SETTING(TempFolder, m_temp_folder)
    KIV_TEXT_SETTING(LocalFolder, m_local_folder)
    KIV_TEXT_SETTING(RegistryKey, m_registry_key)
    KIV_TEXT_SETTING(RegistryValue, m_registry_value)
    KIV_TEXT_SETTING(ServiceName, m_service_name)
    KIV_TEXT_SETTING(ProgramFolder, m_program_folder)
    KIV_TEXT_SETTING(DatabaseFolder, m_database_folder)
    KIV_TEXT_SETTING(CertificateFolder, m_certificate_folder)
    KIV_TEXT_SETTING(GatewayHost, m_gateway_host)
    KIV_INT_SETTING(GatewayPort, m_gateway_port)
    KIV_TEXT_SETTING(FileServerHost, m_file_server_host)
    KIV_TEXT_SETTING(GuidingKey, m_guiding_key)
    KIV_TEXT_SETTING(GuidingIv, m_guiding_iv)
    KIV_TEXT_SETTING(ServiceControl, m_service_control)
    // Where each run leaves its status for monitoring; empty for nowhere.
    KIV_TEXT_SETTING(StatusFile, m_status_file)

    // The status file of a deployment whose settings name none: the build's choice, empty unless
    // the build sets one (KIV_DEFAULT_STATUS_FILE).
    static QString DefaultStatusFile();
    KIV_BOOL_SETTING(RequireSignedReleases, m_require_signed_releases)
    KIV_INT_SETTING(ReleaseKeysThreshold, m_release_keys_threshold)
    KIV_INT_SETTING(HealthSeconds, m_health_seconds)
    KIV_TEXT_SETTING(HealthCheck, m_health_check)

private:
    QString m_server_host;
    int m_server_port = 21;
    QString m_server_user;
    QString m_server_password;
    int m_user_id = 5;
    QString m_account_name;
    QString m_account_password;
    QString m_guiding_file;
    QString m_remote_folder;
    QString m_temp_folder;
    QString m_local_folder;
    QString m_registry_key;
    QString m_registry_value;
    QString m_service_name;
    QString m_program_folder;
    QString m_database_folder;
    QString m_certificate_folder;

    // Deployment settings of the gateway link, the file-transfer client, the guiding file's
    // cipher, the service control and the release's trial.
    QString m_gateway_host;
    int m_gateway_port = 22000;
    QString m_file_server_host;
    QString m_guiding_key;
    QString m_guiding_iv;
    QString m_service_control;
    QString m_status_file;

    // Deployment settings of release verification: whether a release must be verified even
    // without a release-keys folder, and how many different keys must verify it.
    bool m_require_signed_releases = false;
    int m_release_keys_threshold = 1;
    int m_health_seconds = kDefaultHealthSeconds;
    QString m_health_check; // absolute path of the product's check of itself; empty: none

    // Empty while the deployment settings are usable.
    QString m_unusable_reason;
};

#undef KIV_TEXT_SETTING
#undef KIV_INT_SETTING
#undef KIV_BOOL_SETTING
