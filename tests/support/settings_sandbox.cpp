/*
 * Writes the file at Kiv::SystemSettingsFile, creating its folder first, and sets its mode bits
 * with chmod. A short write or a failed chmod is recorded as a test failure without stopping the
 * test, and the destructor deletes the file.
 */
#include "settings_sandbox.h"

#include "kiv.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <sys/stat.h>

SettingsSandbox::SettingsSandbox(const QByteArray &contents, int mode)
    : m_path(Kiv::SystemSettingsFile())
{
    QDir().mkpath(QFileInfo(m_path).absolutePath());
    QFile file(m_path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(contents) != contents.size())
        ADD_FAILURE() << "cannot write " << m_path.toStdString();
    file.close();
    if (chmod(QFile::encodeName(m_path).constData(), static_cast<mode_t>(mode)) != 0)
        ADD_FAILURE() << "cannot chmod " << m_path.toStdString();
}

SettingsSandbox::~SettingsSandbox()
{
    QFile::remove(m_path);
}
