// The client against the reference server kiv_update_server on 127.0.0.1: tickets from its
// gateway, files from its release folder, uploads into its upload folder.
#include "kiv_fts_client_ss.h"

#include "gateway_ticket.h"
#include "hostile_clients.h"
#include "kiv_download_sink.h"
#include "kiv_file_request.h"
#include "raw_fts_client.h"
#include "reference_gateway.h"
#include "scripted_fts_peer.h"
#include "stdout_capture.h"
#include "transfer_test_support.h"

#include <QCryptographicHash>
#include <QDir>
#include <QRandomGenerator>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

namespace {

constexpr int kDownload = 0;
constexpr int kUpload = 1;

QByteArray RandomBytes(int count)
{
    QByteArray bytes(count, '\0');
    for (char &byte : bytes)
        byte = char(QRandomGenerator::global()->bounded(256));
    return bytes;
}

class ReferenceServerTest : public TransferTest
{
protected:
    // Starts the server; the test's own release files come after.
    void StartServer(int fileServerPort = 0, int userId = ReferenceGateway::kUserId,
                     const QByteArray &extraSettings = {})
    {
        m_server = std::make_unique<ReferenceGateway>(Set(), QStringList{}, fileServerPort,
                                                      userId, extraSettings);
        ASSERT_NE(m_server->Port(), 0) << m_server->Output().toStdString();
    }

    ReferenceGateway &Server() { return *m_server; }

    void WriteRelease(const QString &name, const QByteArray &contents)
    {
        WriteFile(QDir(m_server->ReleaseFolder()).filePath(name), contents);
    }

    GatewayGrant Grant(const QString &fileName, int transferType)
    {
        const GatewayGrant grant =
            RequestGrant(quint16(m_server->Port()), Set().ClientFolder(),
                         ReferenceGateway::kAccount, ReferenceGateway::kPassword, fileName,
                         transferType);
        EXPECT_TRUE(grant.answered);
        EXPECT_EQ(grant.errorCode, 0) << fileName.toStdString();
        return grant;
    }

    // Waits until the server has logged text; true when it has.
    bool ServerLogs(const QByteArray &text)
    {
        return WaitFor([&] { return m_server->Output().contains(text); },
                       std::chrono::seconds(10));
    }

private:
    std::unique_ptr<ReferenceGateway> m_server;
};

TEST_F(ReferenceServerTest, DownloadIsByteIdentical)
{
    StartServer();
    const QByteArray contents = RandomBytes(1024 * 1024 + 17);
    WriteRelease("payload.bin", contents);
    const GatewayGrant grant = Grant("payload.bin", kDownload);
    QFile local(WriteLocal("payload.bin", "old"));

    KivFtsClientSs client("127.0.0.1");
    StdoutCapture capture;
    const int result = client.Download(&local, "payload.bin", qint64(grant.userId),
                                       grant.portCode, grant.ticket);
    const QStringList lines = LogLines(capture.Finish());

    EXPECT_EQ(result, 0);
    EXPECT_TRUE(ReadAll(local.fileName()) == contents);
    EXPECT_TRUE(ContainsInOrder(lines, {
        QStringLiteral("[INFOR] Connecting to: 127.0.0.1:%1 ...").arg(Server().FileServerPort()),
        "[DEBUG] FTS: SocketEncrypted",
        "[INFOR] FTS CLIENT SS: Sending frame 161 to server",
        "[DEBUG] FTS: Start download...",
        "[INFOR] FTS FINISH: File payload.bin successfully downloaded",
        "[INFOR] FTS FINISHED: Update file downloaded successfully.",
        "[DEBUG] FTS: Timeout or disconnected? DISCONNECTED",
    }));
    // A megabyte comes in many pieces; the file is written once, at the end.
    EXPECT_GT(CountLines(lines, "[DEBUG] FTS: ReadPart"), 1);
    EXPECT_EQ(CountPrefixed(lines, "[ERROR]"), 0);
    EXPECT_FALSE(lines.join('\n').contains(grant.ticket));
    EXPECT_TRUE(ServerLogs("FILE SERVER: sending payload.bin (1048593 bytes) to 127.0.0.1:"));
    EXPECT_TRUE(ServerLogs("FILE SERVER: 127.0.0.1:"));
    EXPECT_FALSE(Server().Output().contains(grant.ticket.toLatin1()));
}

TEST_F(ReferenceServerTest, EmptyReleaseFileGivesAnEmptyLocalFile)
{
    StartServer();
    WriteRelease("empty.bin", "");
    const GatewayGrant grant = Grant("empty.bin", kDownload);
    QFile local(WriteLocal("empty.bin", "old contents"));

    KivFtsClientSs client("127.0.0.1");
    EXPECT_EQ(client.Download(&local, "empty.bin", qint64(grant.userId), grant.portCode,
                              grant.ticket),
              0);
    EXPECT_EQ(ReadAll(local.fileName()), "");
}

// Requests that the server must refuse: closed without a byte, the old local file untouched.
TEST_F(ReferenceServerTest, RefusedTicketsFailTheDownload)
{
    StartServer();
    WriteRelease("a.bin", "contents of a");
    WriteRelease("b.bin", "contents of b");
    struct Case {
        const char *name;
        QString fileName;      // asked for in frame 161
        qint64 userIdOffset;   // added to the granted user id (the port code follows it)
        bool reuseTicket;      // present a ticket that was already redeemed
        bool madeUpTicket;     // present a ticket the gateway never issued
    };
    const Case cases[] = {
        {"a ticket the gateway never issued", "a.bin", 0, false, true},
        {"a ticket presented a second time", "a.bin", 0, true, false},
        {"a ticket for another file", "b.bin", 0, false, false},
        {"a ticket for another user", "a.bin", 1, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        GatewayGrant grant = Grant("a.bin", kDownload);
        if (c.reuseTicket) {
            QFile first(LocalPath("first.bin"));
            KivFtsClientSs client("127.0.0.1");
            ASSERT_EQ(client.Download(&first, "a.bin", qint64(grant.userId), grant.portCode,
                                      grant.ticket),
                      0);
        }
        if (c.madeUpTicket)
            grant.ticket = QString(32, 'A');
        QFile local(WriteLocal("local.bin", "old"));
        KivFtsClientSs client("127.0.0.1");
        StdoutCapture capture;
        const int result = client.Download(&local, c.fileName, qint64(grant.userId) + c.userIdOffset,
                                           grant.portCode + int(c.userIdOffset), grant.ticket);
        const QStringList lines = LogLines(capture.Finish());

        EXPECT_EQ(result, 71);
        EXPECT_EQ(CountPrefixed(lines, "[ERROR] FTS ERROR {0047}: Transfer of " + c.fileName
                                           + " did not complete: the server closed the "
                                             "connection without sending any data"),
                  1)
            << lines.join('\n').toStdString();
        EXPECT_EQ(ReadAll(local.fileName()), "old");
    }
    EXPECT_EQ(CountLines(Server().Output(), "FILE SERVER ERROR: refused 127.0.0.1:"), 4);
    EXPECT_EQ(CountLines(Server().Output(), "no valid ticket for user"), 4);
}

TEST_F(ReferenceServerTest, UntrustedServerCertificateFailsTheDownload)
{
    StartServer();
    WriteRelease("a.bin", "contents of a");
    const GatewayGrant grant = Grant("a.bin", kDownload);
    // The client trusts another deployment's CA only.
    const CertificateSet other;
    ASSERT_TRUE(other.IsValid());
    ASSERT_TRUE(InstallClientCertificates(other));
    QFile local(WriteLocal("local.bin", "old"));

    KivFtsClientSs client("127.0.0.1");
    StdoutCapture capture;
    const int result =
        client.Download(&local, "a.bin", qint64(grant.userId), grant.portCode, grant.ticket);
    const QStringList lines = LogLines(capture.Finish());

    EXPECT_EQ(result, 71);
    EXPECT_EQ(CountLines(lines, "[DEBUG] Inside onSslErrors"), 1);
    EXPECT_EQ(CountPrefixed(lines, "[ERROR] FTS ERROR {0047}: Transfer of a.bin did not complete: "
                                   "the TLS handshake failed: "),
              1);
    EXPECT_EQ(ReadAll(local.fileName()), "old");
}

TEST_F(ReferenceServerTest, RefusedPortFailsTheDownload)
{
    StartServer();
    WriteRelease("a.bin", "contents of a");
    const GatewayGrant grant = Grant("a.bin", kDownload);
    const int closedPort = RefusedPort();
    QFile local(WriteLocal("local.bin", "old"));

    KivFtsClientSs client("127.0.0.1");
    StdoutCapture capture;
    const int result = client.Download(&local, "a.bin", qint64(grant.userId),
                                       3 * closedPort + int(grant.userId), grant.ticket);
    const QStringList lines = LogLines(capture.Finish());

    EXPECT_EQ(result, 71);
    EXPECT_EQ(CountLines(lines, QStringLiteral("[INFOR] Connecting to: 127.0.0.1:%1 ...").arg(closedPort)), 1);
    EXPECT_EQ(CountLines(lines, "[ERROR] FTS ERROR {0047}: Transfer of a.bin did not complete: "
                                "the connection failed: Connection refused"),
              1)
        << lines.join('\n').toStdString();
    EXPECT_EQ(ReadAll(local.fileName()), "old");
}

TEST_F(ReferenceServerTest, UploadsFromAFileAndFromMemoryArriveExactly)
{
    StartServer();
    const QByteArray fromFile = RandomBytes(300 * 1024 + 3);
    const QByteArray fromMemory = RandomBytes(70 * 1024 + 1);
    QFile file(WriteLocal("upload.bin", fromFile));

    const GatewayGrant fileGrant = Grant("from-file.bin", kUpload);
    const GatewayGrant memoryGrant = Grant("from-memory.bin", kUpload);
    KivFtsClientSs client("127.0.0.1");
    StdoutCapture capture;
    EXPECT_EQ(client.UploadFile(&file, "from-file.bin", qint64(fileGrant.userId),
                                fileGrant.portCode, fileGrant.ticket),
              0);
    EXPECT_EQ(client.UploadData(fromMemory, "from-memory.bin", qint64(memoryGrant.userId),
                                memoryGrant.portCode, memoryGrant.ticket),
              0);
    const QStringList lines = LogLines(capture.Finish());

    EXPECT_TRUE(ServerLogs("FILE SERVER: received from-memory.bin (71681 bytes)"));
    const QDir uploads(Server().UploadFolder());
    EXPECT_TRUE(ReadAll(uploads.filePath("from-file.bin")) == fromFile);
    EXPECT_TRUE(ReadAll(uploads.filePath("from-memory.bin")) == fromMemory);
    // A successful upload is silent.
    EXPECT_EQ(CountPrefixed(lines, "[INFOR] FTS FINISHED: "), 0);
    EXPECT_EQ(CountPrefixed(lines, "[ERROR]"), 0);
}

// The port code that the gateway hands out is 3 x port + user id; the client turns it back.
TEST_F(ReferenceServerTest, PortCode15000WithUserId3000ConnectsTo4000)
{
    StartServer(4000, 3000);
    WriteRelease("a.bin", "contents of a");
    const GatewayGrant grant = Grant("a.bin", kDownload);
    EXPECT_EQ(grant.portCode, 15000);
    EXPECT_EQ(grant.userId, 3000u);
    QFile local(LocalPath("a.bin"));

    KivFtsClientSs client("127.0.0.1");
    StdoutCapture capture;
    const int result =
        client.Download(&local, "a.bin", qint64(grant.userId), grant.portCode, grant.ticket);
    const QStringList lines = LogLines(capture.Finish());

    EXPECT_EQ(result, 0);
    EXPECT_EQ(CountLines(lines, "[INFOR] Connecting to: 127.0.0.1:4000 ..."), 1);
    EXPECT_EQ(ReadAll(local.fileName()), "contents of a");
}

// Whatever clients do in their handshakes, both ports go on accepting: after 100 connections
// that close at once, 100 that send no TLS and 100 whose handshakes stall (still held) on each
// port, a credentials check and a download from another address succeed at once. The stalled
// handshakes outlive the test, so only the caps make room for it.
TEST_F(ReferenceServerTest, HostileHandshakesNeverStopTheListeners)
{
    StartServer(0, ReferenceGateway::kUserId, "[limits]\nhandshake_timeout_ms=600000\n");
    const QByteArray contents = RandomBytes(1 << 20);
    WriteRelease("a.bin", contents);
    const char *const hostile = "127.0.0.2";
    HeldConnections stalled;
    for (const int port : {Server().Port(), Server().FileServerPort()}) {
        SCOPED_TRACE(port);
        // In bursts, as fast as they come: the server may have many of them at once.
        for (int i = 0; i < 100; ++i)
            ASSERT_TRUE(ConnectAndClose(hostile, quint16(port))) << i;
        // A port that stopped accepting leaves the first of these without an answer.
        for (int i = 0; i < 100; ++i)
            ASSERT_TRUE(SendGarbage(hostile, quint16(port))) << i;
        for (int i = 0; i < 100; ++i)
            stalled.Add(StallHandshake(hostile, quint16(port)));
    }
    ASSERT_EQ(stalled.Size(), 200);

    const GatewayGrant grant = Grant("a.bin", kDownload);
    QFile local(LocalPath("a.bin"));
    KivFtsClientSs client("127.0.0.1");
    EXPECT_EQ(client.Download(&local, "a.bin", qint64(grant.userId), grant.portCode, grant.ticket),
              0);
    EXPECT_TRUE(ReadAll(local.fileName()) == contents);

    // The address's share of connections is held; the rest were closed at once.
    EXPECT_EQ(stalled.ClosedByServer(), 200 - 32);
    // One line for all of the address's refusals within the minute.
    EXPECT_EQ(CountLines(Server().Output(), "refused a connection from 127.0.0.2: "), 1)
        << Server().Output().toStdString();
}

// A download that goes on with a kept part gets only the rest from the server, which logs the
// offset; an offset the server cannot use gets the whole file, as from a server that knows none.
TEST_F(ReferenceServerTest, DownloadFromAnOffset)
{
    StartServer();
    const QByteArray contents = RandomBytes(200 * 1024 + 3);
    WriteRelease("payload.bin", contents);
    const QString local = LocalPath("payload.bin");
    const qint64 kept = 70000;
    WriteFile(KivDownloadSink::PartialPath(local), contents.left(kept));
    const GatewayGrant grant = Grant("payload.bin", kDownload);
    QFile file(local);
    KivDownloadedFile downloaded;
    EXPECT_EQ(KivFtsClientSs("127.0.0.1").Download(
                  &file, "payload.bin", qint64(grant.userId), grant.portCode, grant.ticket,
                  {contents.size(), QCryptographicHash::hash(contents, QCryptographicHash::Sha256)},
                  &downloaded),
              0);
    EXPECT_TRUE(ReadAll(local) == contents);
    EXPECT_EQ(downloaded.resumed_from, kept);
    EXPECT_EQ(downloaded.sha256, QCryptographicHash::hash(contents, QCryptographicHash::Sha256));
    EXPECT_TRUE(ServerLogs(QByteArray("FILE SERVER: sending payload.bin from offset 70000 (")
                           + QByteArray::number(contents.size() - kept) + " bytes) to 127.0.0.1:"));

    const QString ca = Set().ClientFolder() + "/ftsroot.kpem";
    const struct {
        const char *name;
        qint64 offset;
        QByteArray received;
    } cases[] = {
        {"the last byte", 12, ScriptedFtsPeer::SizeField("1") + "a"},
        {"the end", 13, ScriptedFtsPeer::SizeField("0")},
        {"past the end", 14, ScriptedFtsPeer::SizeField("13") + "contents of a"},
    };
    WriteRelease("a.bin", "contents of a");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QByteArray request = FileFrame(ReferenceGateway::kUserId,
                                       Grant("a.bin", kDownload).ticket, "a.bin", kDownload);
        ASSERT_TRUE(KivFileRequest::SetOffset(request.data(), int(request.size()), c.offset));
        // The server closes at its read timeout, the client not having closed.
        const RawExchange exchange =
            RawFtsExchange(quint16(Server().FileServerPort()), ca, request, 8000);
        EXPECT_EQ(exchange.received, c.received);
    }
}

// The server's own bounds, seen byte by byte from a hand-driven client.
TEST_F(ReferenceServerTest, ServerBoundsEveryConnection)
{
    StartServer();
    WriteRelease("a.bin", "contents of a");
    const QString ca = Set().ClientFolder() + "/ftsroot.kpem";
    const quint16 port = quint16(Server().FileServerPort());
    const qulonglong user = ReferenceGateway::kUserId;
    struct Case {
        const char *name;
        int transferType;        // of the ticket; -1: no ticket
        QByteArray (*request)(const QString &ticket, qulonglong user);
        QByteArray received;     // what the server sends back
        const char *serverLine;  // what the server logs (once more than before)
        const char *stored;      // the upload folder's "up.bin" afterwards, nullptr for none
    };
    const Case cases[] = {
        {"no frame within the read timeout", -1,
         [](const QString &, qulonglong) { return QByteArray(); }, "",
         "FILE SERVER ERROR: no file request from 127.0.0.1:", nullptr},
        {"half a frame", -1,
         [](const QString &, qulonglong u) { return FileFrame(u, "x", "a.bin", 0).left(100); },
         "", "FILE SERVER ERROR: no file request from 127.0.0.1:", nullptr},
        {"a ticket the gateway never issued", -1,
         [](const QString &, qulonglong u) { return FileFrame(u, QString(32, 'A'), "a.bin", 0); },
         "", "no valid ticket for user 5, file a.bin, transfer type 0", nullptr},
        {"a download's ticket presented for an upload", 0,
         [](const QString &t, qulonglong u) {
             return FileFrame(u, t, "a.bin", 1) + ScriptedFtsPeer::SizeField("3") + "abc";
         },
         "", "no valid ticket for user 5, file a.bin, transfer type 1", nullptr},
        {"a download that the client never closes", 0,
         [](const QString &t, qulonglong u) { return FileFrame(u, t, "a.bin", 0); },
         ScriptedFtsPeer::SizeField("13") + "contents of a",
         "FILE SERVER ERROR: no close after the file from 127.0.0.1:", nullptr},
        {"an upload that stalls", 1,
         [](const QString &t, qulonglong u) {
             return FileFrame(u, t, "up.bin", 1) + ScriptedFtsPeer::SizeField("10") + "abc";
         },
         "", "FILE SERVER ERROR: the upload stalled from 127.0.0.1:", nullptr},
        {"an upload longer than announced", 1,
         [](const QString &t, qulonglong u) {
             return FileFrame(u, t, "up.bin", 1) + ScriptedFtsPeer::SizeField("2") + "abc";
         },
         "", "is longer than its 2 bytes; dropped", nullptr},
        {"an upload whose size is no number", 1,
         [](const QString &t, qulonglong u) {
             return FileFrame(u, t, "up.bin", 1) + ScriptedFtsPeer::SizeField("abc") + "abc";
         },
         "", "has no valid size field; dropped", nullptr},
        {"an upload of exactly the announced bytes", 1,
         [](const QString &t, qulonglong u) {
             return FileFrame(u, t, "up.bin", 1) + ScriptedFtsPeer::SizeField("3") + "abc";
         },
         "", "FILE SERVER: received up.bin (3 bytes)", "abc"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(QDir(Server().UploadFolder()).filePath("up.bin"));
        const QString ticket = c.transferType < 0
            ? QString()
            : Grant(c.transferType == 0 ? "a.bin" : "up.bin", c.transferType).ticket;
        const int before = CountLines(Server().Output(), c.serverLine);
        // The server's read timeout is 3 s; the client waits longer.
        const RawExchange exchange = RawFtsExchange(port, ca, c.request(ticket, user), 8000);
        EXPECT_TRUE(exchange.connected);
        EXPECT_TRUE(exchange.serverClosed);
        EXPECT_EQ(exchange.received, c.received);
        EXPECT_TRUE(WaitFor([&] { return CountLines(Server().Output(), c.serverLine) == before + 1; },
                            std::chrono::seconds(5)))
            << Server().Output().toStdString();
        const QByteArray stored = ReadAll(QDir(Server().UploadFolder()).filePath("up.bin"));
        EXPECT_EQ(stored, c.stored ? QByteArray(c.stored) : QByteArray("<missing>"));
    }
    // Nothing but finished uploads ever appears in the upload folder.
    EXPECT_EQ(QDir(Server().UploadFolder()).entryList(QDir::Files), QStringList{"up.bin"});
}

} // namespace
