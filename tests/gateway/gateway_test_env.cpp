/*
 * Shared helpers for the gateway tests. CertificateSet runs the program named by KIV_MAKE_CERTS
 * into its own temporary folder, and InstallClientCertificates copies the client files into the
 * certificates folder under Kiv::DataFolder. WriteGatewaySettings puts an [Update] section into a
 * SettingsSandbox, and RefusedPort finds a loopback port that this process no longer holds.
 * WaitFor polls a condition against a deadline, and CountLines counts the output lines that
 * contain a given text.
 */
#include "gateway_test_env.h"

#include "child_process.h"
#include "kiv.h"
#include "settings_sandbox.h"

#include <QDir>
#include <QFile>
#include <QThread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

CertificateSet::CertificateSet(const QString &host, const QStringList &extraArguments)
{
    if (!m_dir.isValid())
        return;
    // The extra options come first, then the folder and the host; the set counts as valid only
    // when the program exits with 0.
    m_valid = RunProgram(QStringLiteral(KIV_MAKE_CERTS),
                         extraArguments + QStringList{m_dir.path(), host}) == 0;
}

QString CertificateFolder()
{
    return Kiv::DataFolder() + QStringLiteral("/certificates");
}

bool InstallClientCertificates(const CertificateSet &set)
{
    QDir target(CertificateFolder());
    // Old files are removed first, so that no certificate from an earlier set stays beside the new
    // ones.
    target.removeRecursively();
    if (!QDir().mkpath(target.path()))
        return false;
    const QDir source(set.ClientFolder());
    for (const QString &name : source.entryList(QDir::Files)) {
        if (!QFile::copy(source.filePath(name), target.filePath(name)))
            return false;
    }
    return true;
}

std::unique_ptr<SettingsSandbox> WriteGatewaySettings(const QString &host, int port,
                                                      const QByteArray &extraUpdateKeys)
{
    const QByteArray contents = "[Update]\ngateway_host=" + host.toLatin1() +
                                "\ngateway_port=" + QByteArray::number(port) + "\n" +
                                extraUpdateKeys;
    return std::make_unique<SettingsSandbox>(contents, 0600);
}

int RefusedPort()
{
    // Binding to port 0 lets the kernel pick a free loopback port; the socket is then closed, so
    // nothing in this process listens there. Returns 0 if bind or getsockname fails.
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    close(fd);
    return port;
}

bool WaitFor(const std::function<bool()> &condition, std::chrono::milliseconds timeout)
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        // A last check after the deadline, so a condition that became true during the final sleep
        // still counts.
        if (std::chrono::steady_clock::now() >= end)
            return condition();
        QThread::msleep(20);
    }
    return true;
}

int CountLines(const QByteArray &text, const QByteArray &needle)
{
    int count = 0;
    for (const QByteArray &line : text.split('\n'))
        count += line.contains(needle) ? 1 : 0;
    return count;
}
