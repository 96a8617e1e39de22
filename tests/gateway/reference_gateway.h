#pragma once

#include "child_process.h"
#include "gateway_test_env.h"

#include <QTemporaryDir>

#include <memory>

// kiv_update_server started on 127.0.0.1 with a set's server certificates, one account, a
// release folder holding the given files (names relative to the folder) and an upload folder.
// The gateway listens on any free port, the file-transfer half on fileServerPort (0: a port that
// was free a moment before), so that servers of tests running side by side do not collide.
class ReferenceGateway
{
public:
    static constexpr int kUserId = 5;
    static constexpr const char *kAccount = "updater";
    static constexpr const char *kPassword = "0123456789abcdef0123456789abcdef";

    // extraSettings: more lines for the end of its settings file (a group of their own).
    ReferenceGateway(const CertificateSet &set, const QStringList &releaseFiles,
                     int fileServerPort = 0, int userId = kUserId,
                     const QByteArray &extraSettings = {});

    // The gateway's bound port, or 0 when the server did not come up.
    int Port() const { return m_port; }
    int FileServerPort() const { return m_file_server_port; }
    // What the gateway grants: 3 x the file-transfer port + the account's user id.
    int PortCode() const { return 3 * m_file_server_port + m_user_id; }
    QString ReleaseFolder() const { return m_dir.filePath(QStringLiteral("release")); }
    QString UploadFolder() const { return m_dir.filePath(QStringLiteral("upload")); }
    QByteArray Output() const { return m_server ? m_server->Output() : QByteArray(); }
    // Sends the signal; the server's exit status.
    int Stop(int signal = 15) { return m_server ? m_server->Terminate(signal) : -1; }

private:
    QTemporaryDir m_dir;
    std::unique_ptr<ChildProcess> m_server;
    int m_port = 0;
    int m_file_server_port;
    int m_user_id;
};

// Update settings for the link and the credentials check: the gateway's address and the
// reference gateway's account.
QByteArray UpdateAccountKeys();
