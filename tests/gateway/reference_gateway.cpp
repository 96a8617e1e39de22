/*
 * Starts the reference update server as a child process for one test. The constructor fills a
 * temporary folder with release files and an upload folder, then writes a settings file pointing
 * at them. It launches the server on that file and polls its output until both the gateway and the
 * file-transfer half report that they are listening. The settings ask for gateway port 0, so the
 * bound port is read back from the log line. UpdateAccountKeys supplies the matching account,
 * password and guiding key lines for the client side.
 */
#include "reference_gateway.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <chrono>

// A fileServerPort of 0 becomes RefusedPort(). If writing any release file or the settings file
// fails, the constructor returns before starting the server, so m_port stays 0 and Port() reports
// that nothing came up.
ReferenceGateway::ReferenceGateway(const CertificateSet &set, const QStringList &releaseFiles,
                                   int fileServerPort, int userId,
                                   const QByteArray &extraSettings)
    : m_file_server_port(fileServerPort != 0 ? fileServerPort : RefusedPort()), m_user_id(userId)
{
    const QDir dir(m_dir.path());
    dir.mkpath(QStringLiteral("release"));
    dir.mkpath(QStringLiteral("upload"));
    // Release names may hold subfolders, such as "updates/kiv_update", so each file's parent
    // folder is created before the file is written.
    for (const QString &name : releaseFiles) {
        const QString path = dir.filePath(QStringLiteral("release/") + name);
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write("release file\n") < 0)
            return;
    }
    const QString ini = dir.filePath(QStringLiteral("server.ini"));
    QFile settings(ini);
    if (!settings.open(QIODevice::WriteOnly))
        return;
    // The first two arg calls fill %1 and %2. The four-argument arg then fills the lowest
    // remaining markers, %3 to %6, and the last call fills %7. extraSettings is appended after the
    // [accounts] group.
    settings.write(QStringLiteral("[gateway]\naddress=127.0.0.1\nport=0\ncertificates=%1\n"
                                  "read_timeout_ms=3000\n[file_server]\nport=%2\n[release]\n"
                                  "folder=%3\n[upload]\nfolder=%4\n[accounts]\n"
                                  "%5/password=%6\n%5/user_id=%7\n")
                       .arg(set.ServerFolder())
                       .arg(m_file_server_port)
                       .arg(ReleaseFolder(), UploadFolder(), QLatin1String(kAccount),
                            QLatin1String(kPassword))
                       .arg(m_user_id)
                       .toUtf8()
                   + extraSettings);
    settings.close();
    // The file holds the account password in plain text, so only the owner may read or write it.
    settings.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);

    m_server = std::make_unique<ChildProcess>(QStringLiteral(KIV_UPDATE_SERVER), QStringList{ini});
    static const QRegularExpression listening(QStringLiteral("GATEWAY: listening on 127\\.0\\.0\\.1:(\\d+)"));
    // Up once both halves listen; the file-transfer half starts second.
    WaitFor(
        [&] {
            const QString output = QString::fromLatin1(m_server->Output());
            const auto match = listening.match(output);
            // m_port stays 0 until both listening lines are in the output. If 20 seconds pass
            // without them, Port() remains 0 for the test's assertion.
            m_port = match.hasMatch() && output.contains(QLatin1String("FILE SERVER: listening on "))
                ? match.captured(1).toInt()
                : 0;
            return m_port != 0;
        },
        std::chrono::seconds(20));
}

QByteArray UpdateAccountKeys()
{
    return QByteArray("account_name=") + ReferenceGateway::kAccount + "\naccount_password=" +
           ReferenceGateway::kPassword +
           "\nguiding_key=00112233445566778899aabbccddeeff\n"
           "guiding_iv=ffeeddccbbaa99887766554433221100\n";
}
