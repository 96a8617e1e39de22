/*
 * Exercises the reference gateway through fixture links whose thread is stopped, sending frames
 * directly with Exchange and decoding the acknowledgement. The tests cover a granted download, a
 * table of refused requests with their error codes, and frames the gateway closes without
 * answering. They also cover a client certificate from another authority and clean stops on SIGINT
 * and SIGTERM. Each test then reads the server's log, checking which lines appear and that the
 * ticket and password are never printed.
 */
#include "kiv_ack.h"
#include "kiv_frame.h"
#include "link_test_fixture.h"
#include "reference_gateway.h"
#include "stdout_capture.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <csignal>

namespace {

QByteArray CredentialsFrame(const QString &account, const QString &password, const QString &file,
                            int transferType)
{
    // The frame has type 160 and sequence text "1". Encode writes into a full-size buffer and
    // returns the bytes it used, so left() trims the frame to its real length.
    QByteArray buffer(KivMessageCodec::kBufferSize, '\0');
    const int size = KivFrame::Encode(buffer.data(), "1", 160,
                                      {account, password, file, transferType});
    return buffer.left(size);
}

// Sends request on a link whose thread is stopped; the answer, empty when none came.
QByteArray Send(KivCommunicator &link, const QByteArray &request, bool useClientCertificate = true)
{
    QByteArray answer(KivMessageCodec::kBufferSize, '\0');
    int length = 0;
    // length stays 0 when no answer arrives, so the returned array is empty in that case.
    link.Exchange(request.constData(), int(request.size()), answer.data(), length, useClientCertificate);
    return answer.left(length);
}

QList<QVariant> DecodeAck(const QByteArray &answer)
{
    // The decoded sequence lands in this local buffer and is not used; only the decoded values are
    // returned.
    char sequence[KivMessageCodec::kSequenceSize];
    return KivAck::Decode(answer.constData(), int(answer.size()), sequence);
}

// One release file sits at the top and one in a subfolder, so the refusal table can name the
// "updates" folder itself.
const QStringList kRelease = {"current.xml", "updates/kiv_update"};

} // namespace

TEST_F(LinkTest, ReferenceGatewayAcceptsAProbeAndGrantsADownload)
{
    ReferenceGateway gateway(m_set, kRelease);
    ASSERT_NE(gateway.Port(), 0) << gateway.Output().toStdString();
    const auto link = StoppedLink("127.0.0.1", gateway.Port());

    // The link's printed output is captured from here until Finish, keeping it out of the test
    // log.
    StdoutCapture capture;
    link->Probe();
    EXPECT_TRUE(link->IsOnline());
    const QByteArray answer = Send(*link, CredentialsFrame(ReferenceGateway::kAccount, ReferenceGateway::kPassword,
                                                           "updates/kiv_update", 0));
    capture.Finish();
    const QList<QVariant> values = DecodeAck(answer);
    ASSERT_EQ(values.size(), 4);
    EXPECT_EQ(values[0].toULongLong(), quint64(ReferenceGateway::kUserId));
    // The port code is 3 x the file-transfer port + the user id. For example, file port 40000 with
    // user 5 gives 120005.
    EXPECT_EQ(values[1].toInt(), gateway.PortCode());
    const QString ticket = values[2].toString();
    EXPECT_TRUE(QRegularExpression("^[A-Za-z0-9]{32}$").match(ticket).hasMatch()) << ticket.toStdString();
    EXPECT_EQ(values[3].toInt(), 0);
    // The answer carries the frame's sequence text.
    EXPECT_EQ(answer.mid(7, 20), QByteArray("1") + QByteArray(19, '\0'));

    // Stop sends signal 15 by default and expects exit status 0.
    EXPECT_EQ(gateway.Stop(), 0);
    const QByteArray log = gateway.Output();
    EXPECT_TRUE(log.contains("GATEWAY: probe from 127.0.0.1:")) << log.toStdString();
    EXPECT_TRUE(log.contains("GATEWAY: credentials check of account updater for updates/kiv_update"));
    EXPECT_FALSE(log.contains(ticket.toLatin1()));
    EXPECT_FALSE(log.contains(ReferenceGateway::kPassword));
    EXPECT_TRUE(log.contains("SERVER: stopped"));
}

TEST_F(LinkTest, ReferenceGatewayRefusesWhatItMustNotGrant)
{
    ReferenceGateway gateway(m_set, kRelease);
    ASSERT_NE(gateway.Port(), 0) << gateway.Output().toStdString();
    const auto link = StoppedLink("127.0.0.1", gateway.Port());
    // A real file outside the release folder means the path-escape cases below name something that
    // exists. A refusal therefore comes from the gateway's path rule, not from a missing file.
    QFile outside(QDir::tempPath() + "/kiv_outside_release");
    ASSERT_TRUE(outside.open(QIODevice::WriteOnly));
    outside.close();

    struct Case {
        const char *what;
        QString account, password, file;
        int transferType;
        int errorCode;
    };
    const QString account = ReferenceGateway::kAccount;
    const QString password = ReferenceGateway::kPassword;
    // Error code 1 marks a bad account or password, 2 a file that may not be served or written,
    // and 3 an unknown transfer type. In every refused case the port code is 0 and the ticket is
    // empty.
    const std::vector<Case> cases = {
        {"wrong password", account, "ffffffffffffffffffffffffffffffff", "current.xml", 0, 1},
        {"unknown account", "intruder", password, "current.xml", 0, 1},
        {"unknown file", account, password, "missing.xml", 0, 2},
        {"a folder", account, password, "updates", 0, 2},
        {"a way out of the release folder", account, password, "../../" + outside.fileName(), 0, 2},
        {"an absolute path", account, password, outside.fileName(), 0, 2},
        {"an upload into a subfolder", account, password, "updates/new.bin", 1, 2},
        {"an upload out of the upload folder", account, password, "../new.bin", 1, 2},
        {"an upload named \"..\"", account, password, "..", 1, 2},
        {"another transfer type", account, password, "current.xml", 2, 3},
    };
    StdoutCapture capture;
    // All cases share one link, so a refusal must still leave the link usable for the next
    // request.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const QList<QVariant> values = DecodeAck(Send(*link, CredentialsFrame(c.account, c.password, c.file, c.transferType)));
        ASSERT_EQ(values.size(), 4);
        EXPECT_EQ(values[1].toInt(), 0);
        EXPECT_EQ(values[2].toString(), QString());
        EXPECT_EQ(values[3].toInt(), c.errorCode);
    }

    // Frames it does not serve, or that do not hold together, are closed without an answer.
    QByteArray keepAlive(KivMessageCodec::kBufferSize, '\0');
    // Frame type 107 with sequence "2" is encoded and cut to its returned length; the gateway
    // serves only frame 160.
    keepAlive.truncate(KivFrame::Encode(keepAlive.data(), "2", 107, {qulonglong(5), true}));
    QByteArray shortSize = CredentialsFrame(account, password, "current.xml", 0);
    shortSize[0] = char(30); // the size field claims 30 bytes, but 415 come
    QByteArray truncated = CredentialsFrame(account, password, "current.xml", 0);
    // The frame is cut to 100 bytes and its size field is set to 100, so the length agrees but the
    // fields inside are cut off.
    truncated.truncate(100);
    truncated[0] = char(100);
    truncated[1] = 0;
    for (const QByteArray &request : {keepAlive, shortSize, truncated})
        EXPECT_TRUE(Send(*link, request).isEmpty());
    // A frame that stops short of its size is waited for up to the read timeout only.
    const QByteArray partial = CredentialsFrame(account, password, "current.xml", 0).left(100);
    // The size field still claims the whole frame while only 100 bytes arrive. The gateway waits
    // read_timeout_ms, 3000 in the settings written by ReferenceGateway, then closes without an
    // answer.
    EXPECT_TRUE(Send(*link, partial).isEmpty());
    capture.Finish();
    outside.remove();

    const QByteArray log = gateway.Output();
    // Each rejected kind must be logged exactly once, so the three rejected frames and the partial
    // one each account for one line.
    EXPECT_EQ(CountLines(log, "GATEWAY ERROR: frame type 107 from 127.0.0.1:"), 1);
    EXPECT_EQ(CountLines(log, "GATEWAY ERROR: malformed frame from 127.0.0.1:"), 1);
    EXPECT_EQ(CountLines(log, "GATEWAY ERROR: frame 160 from 127.0.0.1:"), 1);
    EXPECT_EQ(CountLines(log, "within 3000 ms, closed"), 1) << log.toStdString();
}

TEST_F(LinkTest, ReferenceGatewayRequiresAClientCertificateOfItsAuthority)
{
    ReferenceGateway gateway(m_set, kRelease);
    ASSERT_NE(gateway.Port(), 0);
    const CertificateSet stranger;
    ASSERT_TRUE(stranger.IsValid());
    // The stranger's client certificates, but this deployment's root, so that the client
    // trusts the gateway and only the gateway can refuse.
    ASSERT_TRUE(InstallClientCertificates(stranger));
    // The stranger's installed root is replaced with the deployment's client-side root, so that
    // only the gateway's check of the client certificate can fail.
    ASSERT_TRUE(QFile::remove(CertificateFolder() + "/rootcert.kpem"));
    ASSERT_TRUE(QFile::copy(m_set.ClientFolder() + "/rootcert.kpem", CertificateFolder() + "/rootcert.kpem"));
    const auto link = StoppedLink("127.0.0.1", gateway.Port());

    StdoutCapture capture;
    const QByteArray answer = Send(*link, CredentialsFrame(ReferenceGateway::kAccount, ReferenceGateway::kPassword, "current.xml", 0));
    capture.Finish();
    EXPECT_TRUE(answer.isEmpty());
    // The failed exchange leaves the link reporting itself offline.
    EXPECT_FALSE(link->IsOnline());
    EXPECT_EQ(gateway.Stop(), 0);
    // The connection is refused before any frame is read, so no credentials check is logged.
    EXPECT_FALSE(gateway.Output().contains("credentials check of account"));
}

TEST_F(LinkTest, ReferenceGatewayStopsCleanlyOnSigintAndSigterm)
{
    // A fresh gateway is started for each signal because Stop ends the server process.
    for (int signal : {SIGINT, SIGTERM}) {
        ReferenceGateway gateway(m_set, kRelease);
        ASSERT_NE(gateway.Port(), 0);
        EXPECT_EQ(gateway.Stop(signal), 0);
        const QByteArray log = gateway.Output();
        EXPECT_TRUE(log.contains(QStringLiteral("SERVER: signal %1, stopping").arg(signal).toLatin1()));
        EXPECT_TRUE(log.contains("SERVER: stopped"));
    }
}
