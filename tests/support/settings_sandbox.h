#pragma once

#include <QByteArray>
#include <QString>

// Writes the system-wide settings file of this test process (inside its temporary settings
// location) with the given contents and permission bits; removes it again on destruction.
class SettingsSandbox
{
public:
    SettingsSandbox(const QByteArray &contents, int mode);
    ~SettingsSandbox();
    SettingsSandbox(const SettingsSandbox &) = delete;
    SettingsSandbox &operator=(const SettingsSandbox &) = delete;

    const QString &Path() const { return m_path; }

private:
    QString m_path;
};
