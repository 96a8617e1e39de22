#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <chrono>
#include <functional>
#include <memory>

class SettingsSandbox;

// A certificate set written by make-certs into a temporary folder.
class CertificateSet
{
public:
    // make-certs [extraArguments] DIR host; IsValid tells whether it succeeded.
    explicit CertificateSet(const QString &host = QStringLiteral("127.0.0.1"),
                            const QStringList &extraArguments = {});
    bool IsValid() const { return m_valid; }
    QString ClientFolder() const { return m_dir.path() + QStringLiteral("/client"); }
    QString ServerFolder() const { return m_dir.path() + QStringLiteral("/server"); }

private:
    QTemporaryDir m_dir;
    bool m_valid = false;
};

// The data folder's certificate folder, where the gateway link looks.
QString CertificateFolder();
// Replaces the certificate folder by a copy of the set's client folder.
bool InstallClientCertificates(const CertificateSet &set);

// Writes the process's system settings file (mode 600) with the gateway's address and, when
// given, the update account.
std::unique_ptr<SettingsSandbox> WriteGatewaySettings(const QString &host, int port,
                                                      const QByteArray &extraUpdateKeys = {});
// A port on 127.0.0.1 on which nothing listens (bound once by the system, then released).
int RefusedPort();

// Polls condition every 20 ms until it holds or timeout passes; returns its last value.
bool WaitFor(const std::function<bool()> &condition, std::chrono::milliseconds timeout);

// Number of lines of text that contain needle.
int CountLines(const QByteArray &text, const QByteArray &needle);
