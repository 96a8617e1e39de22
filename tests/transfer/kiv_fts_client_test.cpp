/*
 * Checks how the worker decodes a port code, the shape of its meta-object, and the results and log
 * lines the client gives for downloads and uploads against a scripted TLS peer on loopback. Each
 * client case starts a ScriptedFtsPeer that serves the fixture's certificate set and passes the
 * client a port code from PortCode, so that reaching the peer at all proves the decoding. Stdout
 * is captured around the call and finished before the peer is joined. Outcomes are read from the
 * returned code, the captured lines and the local file's contents once the call has returned.
 */
#include "kiv_fts_client_ss.h"
#include "kiv_fts_thread_ss.h"

#include "scripted_fts_peer.h"
#include "stdout_capture.h"
#include "transfer_test_support.h"

#include <QMetaMethod>

#include <gtest/gtest.h>

namespace {

using Peer = ScriptedFtsPeer;

// Handed to every transfer as it stands; nothing here checks what the client does with it.
const QString kTicket = "T0123456789abcdef0123456789abcde";
// Added into every port code, so DecodePort must take the same value off again.
constexpr qint64 kUserId = 3000;

// Makes the code that DecodePort turns back into a port: for port 4000 and user 3000 it gives 3 *
// 4000 + 3000 = 15000. The largest port, 65535, gives 199605, which still fits an int.
int PortCode(quint16 port)
{
    return 3 * port + static_cast<int>(kUserId);
}

// Traced case by case: (15001 - 3000) / 3 = 4000 with 1 dropped; (2995 - 3000) / 3 = -5 / 3 = -1,
// so a negative result is passed back and not clamped; a user id of 2^32 + 3000 acts as 3000.
TEST(KivFtsThreadSsPort, DecodesThePortCode)
{
    struct Case {
        int portCode;
        qint64 userId;
        int port;
    };
    const Case cases[] = {
        {15000, 3000, 4000},
        {15001, 3000, 4000},             // not a multiple of 3: the quotient truncated
        {15002, 3000, 4000},
        {2998, 3000, 0},                 // -2 / 3 truncates toward zero
        {2995, 3000, -1},
        {15000, (qint64(1) << 32) + 3000, 4000}, // only the low 32 bits of the user id count
        {3 * 65535 + 5, 5, 65535},
    };
    for (const Case &c : cases)
        EXPECT_EQ(KivFtsThreadSs::DecodePort(c.portCode, c.userId), c.port)
            << c.portCode << " " << c.userId;
}

// The worker must add exactly one method of its own to the meta-object, the public slot
// onTransferFinished(bool), and must still cast to its KivObject base by class name.
TEST(KivFtsThreadSsMeta, OnePublicSlot)
{
    const QMetaObject &meta = KivFtsThreadSs::staticMetaObject;
    EXPECT_STREQ(meta.className(), "KivFtsThreadSs");
    // The difference counts only methods that this class declares, not inherited ones, so adding
    // any signal or slot to the worker breaks this line.
    ASSERT_EQ(meta.methodCount() - meta.methodOffset(), 1);
    const QMetaMethod slot = meta.method(meta.methodOffset());
    EXPECT_EQ(slot.methodSignature(), QByteArray("onTransferFinished(bool)"));
    EXPECT_EQ(slot.methodType(), QMetaMethod::Slot);
    EXPECT_EQ(slot.access(), QMetaMethod::Public);
    EXPECT_EQ(slot.parameterNames(), QList<QByteArray>{"success"});
    KivFtsThreadSs worker("127.0.0.1", KivTransferDeadlines());
    // qt_metacast by name has to return the address of the KivObject subobject, which may differ
    // from the worker's own address, so the expected value goes through a static_cast.
    EXPECT_EQ(worker.qt_metacast("KivObject"),
              static_cast<void *>(static_cast<KivObject *>(&worker)));
}

// MakePeer serves the fixture's own certificate and key; the untrusted case below builds its peer
// from a fresh set instead.
class KivFtsClientTest : public TransferTest
{
protected:
    Peer MakePeer(const QList<Peer::Step> &script) const
    {
        return Peer(ServerCertificate(Set()),
                    ServerKey(Set()), script);
    }
};

TEST_F(KivFtsClientTest, DownloadConnectsToTheDecodedPortAndSucceeds)
{
    // The peer holds the connection open after its bytes, so the client's success here comes from
    // reaching the announced five bytes and not from the server closing.
    Peer peer = MakePeer({Peer::Send(Peer::SizeField("5") + "12345"), Peer::Hold(10000)});
    const quint16 port = peer.Start();
    ASSERT_NE(port, 0);
    QFile file(WriteLocal("local.bin", "old"));
    KivFtsClientSs client("127.0.0.1");
    StdoutCapture capture;
    // The port code, not the port, goes to the client; the "Connecting to" line then shows the
    // port decoded with kUserId.
    const int result = client.Download(&file, "remote.bin", kUserId, PortCode(port), kTicket);
    const QStringList lines = LogLines(capture.Finish());
    peer.Join();

    EXPECT_EQ(result, 0);
    EXPECT_EQ(ReadAll(file.fileName()), "12345");
    EXPECT_TRUE(ContainsInOrder(lines, {
        QStringLiteral("[INFOR] Connecting to: 127.0.0.1:%1 ...").arg(port),
        "[INFOR] FTS FINISH: File remote.bin successfully downloaded",
        "[INFOR] FTS FINISHED: Update file downloaded successfully.",
    }));
    EXPECT_EQ(CountPrefixed(lines, "[ERROR]"), 0);
}

// The client's result and error lines for each way a transfer can end.
TEST_F(KivFtsClientTest, ResultsByOutcome)
{
    // Picks which of the client's three entry points a case calls.
    enum Call { Download, UploadFile, UploadData };
    struct Case {
        const char *name;
        Call call;
        // With no script no peer is started and the port is one that nothing listens on, so the
        // connection is refused.
        QList<Peer::Step> script;  // empty: nothing listens on the port
        int result;
        int processingErrors;      // "Error processing file" lines
        const char *incomplete;    // the "did not complete" reason, "" for none
    };
    // 12 + 5 is the 12-byte size field followed by the five content bytes. Failures found in the
    // stream (too many or too few bytes, a missing upload file) give one "Error processing file"
    // line, while connection-level ends give one "did not complete" line with a reason instead.
    const Case cases[] = {
        {"more bytes than announced", Download,
         {Peer::Send(Peer::SizeField("2") + "123"), Peer::Pause(200), Peer::Close()}, 71, 1, ""},
        {"server closes before the announced bytes", Download,
         {Peer::Send(Peer::SizeField("9") + "123"), Peer::Pause(200), Peer::Close()}, 71, 1, ""},
        {"server closes without a byte", Download, {Peer::Close()}, 71, 0,
         "the server closed the connection without sending any data"},
        {"connection refused", Download, {}, 71, 0, "the connection failed: "},
        {"upload from a file, server closes", UploadFile,
         {Peer::ReadUpload(12 + 5), Peer::Close()}, 0, 0, ""},
        {"upload from memory, server closes", UploadData,
         {Peer::ReadUpload(12 + 5), Peer::Close()}, 0, 0, ""},
        {"upload of a missing file", UploadFile, {Peer::Pause(200), Peer::Close()}, 71, 1, ""},
    };
    const QString uploadPath = WriteLocal("upload.bin", "12345");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<Peer> peer;
        quint16 port = UnusedLoopbackPort();
        if (!c.script.isEmpty()) {
            peer = std::make_unique<Peer>(ServerCertificate(Set()),
                                          ServerKey(Set()), c.script);
            port = peer->Start();
        }
        ASSERT_NE(port, 0);
        QFile local(WriteLocal("local.bin", "old"));
        // c.name is compared by contents through QByteArray, so this case alone uploads a file
        // that is not there.
        QFile upload(c.name == QByteArray("upload of a missing file") ? LocalPath("missing.bin")
                                                                        : uploadPath);
        KivFtsClientSs client("127.0.0.1");
        StdoutCapture capture;
        // Every enumerator sets result in the switch, so -1 never reaches the check below.
        int result = -1;
        switch (c.call) {
        case Download:
            result = client.Download(&local, "remote.bin", kUserId, PortCode(port), kTicket);
            break;
        case UploadFile:
            result = client.UploadFile(&upload, "up.bin", kUserId, PortCode(port), kTicket);
            break;
        case UploadData:
            result = client.UploadData("12345", "up.bin", kUserId, PortCode(port), kTicket);
            break;
        }
        const QStringList lines = LogLines(capture.Finish());
        if (peer)
            peer->Join();

        EXPECT_EQ(result, c.result) << lines.join('\n').toStdString();
        const int processing =
            CountLines(lines, "[ERROR] FTS ERROR {0047}: Error processing file");
        EXPECT_EQ(processing, c.processingErrors);
        const QString incomplete = c.call == Download
            ? "[ERROR] FTS ERROR {0047}: Transfer of remote.bin did not complete: "
            : "[ERROR] FTS ERROR {0047}: Transfer of up.bin did not complete: ";
        EXPECT_EQ(CountPrefixed(lines, incomplete + c.incomplete),
                  QByteArray(c.incomplete).isEmpty() ? 0 : 1);
        // With no reason expected, even the bare prefix must be absent, so no "did not complete"
        // line of any kind may appear.
        if (QByteArray(c.incomplete).isEmpty()) {
            EXPECT_EQ(CountPrefixed(lines, incomplete), 0);
        }
        // No success line for an upload, and none for a failure.
        EXPECT_EQ(CountPrefixed(lines, "[INFOR] FTS FINISHED: "), 0);
        // No download case here succeeds, so each must leave the old contents; an upload that
        // returned 0 must have delivered the size field of "5" followed by the five bytes.
        if (c.call == Download) {
            EXPECT_EQ(ReadAll(local.fileName()), "old");
        } else if (c.result == 0) {
            EXPECT_EQ(peer->Upload(), Peer::SizeField("5") + "12345");
        }
    }
}

TEST_F(KivFtsClientTest, UntrustedServerFailsTheDownload)
{
    // A freshly made set, whose CA the client was not given, unlike the fixture's Set().
    const CertificateSet untrusted;
    ASSERT_TRUE(untrusted.IsValid());
    Peer peer(ServerCertificate(untrusted), ServerKey(untrusted),
              {Peer::Send(Peer::SizeField("1") + "x")});
    const quint16 port = peer.Start();
    ASSERT_NE(port, 0);
    QFile file(WriteLocal("local.bin", "old"));
    KivFtsClientSs client("127.0.0.1");
    StdoutCapture capture;
    const int result = client.Download(&file, "remote.bin", kUserId, PortCode(port), kTicket);
    const QStringList lines = LogLines(capture.Finish());
    peer.Join();

    EXPECT_EQ(result, 71);
    EXPECT_EQ(CountPrefixed(lines, "[ERROR] FTS ERROR {0047}: Transfer of remote.bin did not "
                                   "complete: the TLS handshake failed: "),
              1);
    EXPECT_EQ(ReadAll(file.fileName()), "old");
}

TEST_F(KivFtsClientTest, IdleBoundFailsTheDownloadAndKeepsTheOldFile)
{
    // The peer announces 9 bytes, sends 3 and then stalls, so only the 500 ms idle bound can end
    // the download.
    Peer peer = MakePeer({Peer::Send(Peer::SizeField("9") + "123"), Peer::Hold(10000)});
    const quint16 port = peer.Start();
    ASSERT_NE(port, 0);
    QFile file(WriteLocal("local.bin", "old"));
    {
        KivTransferDeadlines deadlines;
        deadlines.idle_ms = 500;
        KivFtsThreadSs worker("127.0.0.1", deadlines);
        StdoutCapture capture;
        // The worker is called directly so that the deadlines can be given; its error is read
        // through Error() and not through a returned code.
        worker.Download(&file, "remote.bin", kUserId, PortCode(port), kTicket);
        const QStringList lines = LogLines(capture.Finish());
        EXPECT_TRUE(worker.Error()->HasCode());
        EXPECT_EQ(worker.Error()->FullCode(), 71);
        EXPECT_EQ(worker.Error()->Group(), 5);
        // The reason quotes the configured bound, here 500.
        EXPECT_EQ(CountLines(lines, "[ERROR] FTS ERROR {0047}: Transfer of remote.bin did not "
                                    "complete: no progress for 500 ms"),
                  1);
    }
    peer.Join();
    EXPECT_EQ(ReadAll(file.fileName()), "old");
}

TEST_F(KivFtsClientTest, WorkerRunsTransfersOneAfterTheOther)
{
    // One worker serves both downloads in turn; the second file is longer than the first, and the
    // same local path is written both times.
    KivFtsThreadSs worker("127.0.0.1", KivTransferDeadlines());
    for (const QByteArray &contents : {QByteArray("first"), QByteArray("second!")}) {
        Peer peer = MakePeer(
            {Peer::Send(Peer::SizeField(QByteArray::number(contents.size())) + contents),
             Peer::Hold(10000)});
        const quint16 port = peer.Start();
        ASSERT_NE(port, 0);
        QFile file(LocalPath("local.bin"));
        worker.Download(&file, "remote.bin", kUserId, PortCode(port), kTicket);
        peer.Join();
        EXPECT_EQ(ReadAll(file.fileName()), contents);
    }
    // After two successful downloads the worker's error must carry no code.
    EXPECT_FALSE(worker.Error()->HasCode());
}

} // namespace
