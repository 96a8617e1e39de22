#pragma once

#include "child_process.h"
#include "gateway_test_env.h"

#include <QTemporaryDir>

#include <memory>

// kiv_update_server started on 127.0.0.1 with a set's server certificates, one account and a
// release folder holding the given files (names relative to the folder).
class ReferenceGateway
{
public:
    static constexpr int kFileServerPort = 23456;
    static constexpr int kUserId = 5;
    static constexpr const char *kAccount = "updater";
    static constexpr const char *kPassword = "0123456789abcdef0123456789abcdef";

    ReferenceGateway(const CertificateSet &set, const QStringList &releaseFiles);

    // The bound port, or 0 when the server did not come up.
    int Port() const { return m_port; }
    QByteArray Output() const { return m_server ? m_server->Output() : QByteArray(); }
    // Sends the signal; the server's exit status.
    int Stop(int signal = 15) { return m_server ? m_server->Terminate(signal) : -1; }

private:
    QTemporaryDir m_dir;
    std::unique_ptr<ChildProcess> m_server;
    int m_port = 0;
};

// Update settings for the link and the credentials check: the gateway's address and the
// reference gateway's account.
QByteArray UpdateAccountKeys();
