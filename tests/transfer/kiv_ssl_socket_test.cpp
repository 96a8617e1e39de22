/*
 * Drives KivSslSocket directly against scripted TLS peers on loopback and checks its meta-object,
 * downloads, uploads, certificate checks and the bounds on idle time and average rate. Each case
 * wraps the socket in a Transfer that records every Finished signal, runs one call that returns
 * once the transfer has ended, captures stdout into lines and joins the peer. Results are read
 * from the Finished list, UnreportedFailure(), the error lines, the local file and whether its
 * partial file still exists. Failures found in the stream report Finished(false) with a log line,
 * while ends at the connection level (refused, failed handshake, exceeded bound, close without
 * data) emit no Finished and leave a reason in UnreportedFailure(); a successful upload emits no
 * Finished either.
 */
#include "kiv_ssl_socket.h"

#include "close_notify_peer.h"
#include "kiv_file_request.h"
#include "kiv_frame.h"
#include "kiv_message_codec.h"
#include "scripted_fts_peer.h"
#include "stdout_capture.h"
#include "transfer_test_support.h"

#include <QCryptographicHash>
#include <QMetaMethod>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace {

using Peer = ScriptedFtsPeer;

// The first download case checks that this exact text never shows in the captured log.
const QString kTicket = "T0123456789abcdef0123456789abcde";

// A socket object and the outcomes it signalled.
struct Transfer {
    // The socket has no parent and takes the given deadlines; the lambda captures this, and the
    // connection goes when the socket member is destroyed with the Transfer.
    explicit Transfer(const KivTransferDeadlines &deadlines = {}) : socket(nullptr, deadlines)
    {
        QObject::connect(&socket, &KivSslSocket::Finished,
                         [this](bool success) { finished.append(success); });
    }
    KivSslSocket socket;
    // Each value Finished carried, in order; empty when the socket never signalled.
    QList<bool> finished;
};

// Short bounds: no progress for 400 ms, and below 100 bytes/s once 600 ms have passed.
KivTransferDeadlines ShortBounds()
{
    // Only these three fields differ from a default KivTransferDeadlines; the rest keep their
    // defaults.
    KivTransferDeadlines deadlines;
    deadlines.idle_ms = 400;
    deadlines.rate_grace_ms = 600;
    deadlines.min_bytes_per_second = 100;
    return deadlines;
}

// The frame's values and its sequence field.
struct ReceivedFrame {
    QList<QVariant> values;
    QByteArray sequence;
};

// The sequence buffer starts zeroed and is always kSequenceSize long, so the returned sequence has
// that length whatever Decode writes into it.
ReceivedFrame DecodeFrame(const QByteArray &frame)
{
    char sequence[KivMessageCodec::kSequenceSize] = {};
    ReceivedFrame received;
    received.values = KivFrame::Decode(frame.constData(), static_cast<int>(frame.size()), sequence);
    received.sequence = QByteArray(sequence, sizeof sequence);
    return received;
}

class KivSslSocketTest : public TransferTest
{
protected:
    Peer MakePeer(const QList<Peer::Step> &script) const
    {
        return Peer(ServerCertificate(Set()),
                    ServerKey(Set()), script);
    }
};

// Besides the count, the order of the methods, their private access and their parameter names are
// part of the check; the signal's one parameter has no name and so shows as "".
TEST(KivSslSocketMeta, SignalAndSlotsInTableOrder)
{
    const QMetaObject &meta = KivSslSocket::staticMetaObject;
    EXPECT_STREQ(meta.className(), "KivSslSocket");
    struct Method {
        QMetaMethod::MethodType type;
        const char *signature;
        QList<QByteArray> names;
    };
    const Method expected[] = {
        {QMetaMethod::Signal, "Finished(bool)", {""}},
        {QMetaMethod::Slot, "onStateChanged(QAbstractSocket::SocketState)", {"state"}},
        {QMetaMethod::Slot, "onModeChanged(QSslSocket::SslMode)", {"mode"}},
        {QMetaMethod::Slot, "onEncrypted()", {}},
        {QMetaMethod::Slot, "onSslErrors(QList<QSslError>)", {"errors"}},
        {QMetaMethod::Slot, "onReadyRead()", {}},
        // qint64, as moc normalises it.
        {QMetaMethod::Slot, "onEncryptedBytesWritten(qlonglong)", {"written"}},
    };
    // Only methods that KivSslSocket itself declares count, so adding or removing any of them
    // changes this number.
    ASSERT_EQ(meta.methodCount() - meta.methodOffset(), int(std::size(expected)));
    for (int i = 0; i < int(std::size(expected)); ++i) {
        const QMetaMethod method = meta.method(meta.methodOffset() + i);
        EXPECT_EQ(method.methodSignature(), QByteArray(expected[i].signature));
        EXPECT_EQ(method.methodType(), expected[i].type) << expected[i].signature;
        if (method.methodType() == QMetaMethod::Slot) {
            EXPECT_EQ(method.access(), QMetaMethod::Private) << expected[i].signature;
        }
        EXPECT_EQ(method.parameterNames(), expected[i].names) << expected[i].signature;
    }

    // The qint64 spelling, normalised, finds the seventh own method, the same slot that the table
    // lists as qlonglong.
    EXPECT_EQ(meta.indexOfSlot(QMetaObject::normalizedSignature("onEncryptedBytesWritten(qint64)")),
              meta.methodOffset() + 6);

    KivSslSocket socket;
    // qt_metacast by name must return the KivObject subobject's address, which can differ from the
    // socket's own.
    EXPECT_EQ(socket.qt_metacast("KivObject"), static_cast<void *>(static_cast<KivObject *>(&socket)));
}

TEST_F(KivSslSocketTest, DownloadSendsTheFrameAndWritesTheAnnouncedBytes)
{
    const QByteArray contents = "hello world";
    // After its 11 bytes the peer holds the connection, so success comes from reaching the
    // announced size.
    Peer peer = MakePeer({Peer::Send(Peer::SizeField("11") + contents), Peer::Hold(10000)});
    const quint16 port = peer.Start();
    ASSERT_NE(port, 0);
    QFile local(WriteLocal("local.bin", "old contents"));
    Transfer transfer;
    StdoutCapture capture;
    // The raw port goes in here, not a port code; 7 comes back as the frame's first value below.
    transfer.socket.Download("127.0.0.1", port, &local, "remote.bin", 7, kTicket);
    const QStringList lines = LogLines(capture.Finish());
    peer.Join();

    EXPECT_EQ(ReadAll(local.fileName()), contents);
    // The socket closes the QFile it was handed once it is done with it.
    EXPECT_FALSE(local.isOpen());
    EXPECT_EQ(transfer.finished, QList<bool>{true});
    EXPECT_EQ(transfer.socket.UnreportedFailure(), "");
    // Closing and Unconnected follow the success line although the peer is still holding, so the
    // client ends the connection itself once the announced bytes are in.
    EXPECT_TRUE(ContainsInOrder(lines, {
        "[DEBUG] FTS SOCKET STATE: Host Lookup",
        "[DEBUG] FTS SOCKET STATE: Connecting",
        "[DEBUG] FTS SOCKET STATE: Connected",
        "[DEBUG] FTS SOCKET MODE: Ssl Client",
        "[DEBUG] FTS: SocketEncrypted",
        "[INFOR] FTS CLIENT SS: Sending frame 161 to server",
        "[DEBUG] FTS: onReadyRead",
        "[DEBUG] FTS: Start download...",
        "[DEBUG] FTS: ReadPart",
        "[INFOR] FTS FINISH: File remote.bin successfully downloaded",
        "[DEBUG] FTS SOCKET STATE: Closing",
        "[DEBUG] FTS SOCKET STATE: Unconnected",
        "[DEBUG] FTS: Timeout or disconnected? DISCONNECTED",
    }));
    EXPECT_EQ(CountPrefixed(lines, "[DEBUG] FTS CIPHER: "), 1);
    // The ticket is a secret: the frame's log shows a mask.
    EXPECT_FALSE(lines.join('\n').contains(kTicket));

    const ReceivedFrame frame = DecodeFrame(peer.Frame());
    // The fourth value is 0 for this download and 1 in the upload frame checked further down.
    EXPECT_EQ(frame.values, (QList<QVariant>{QVariant(qulonglong(7)), kTicket, "remote.bin", 0}));
    EXPECT_EQ(frame.sequence, QByteArray(1, '\x01') + QByteArray(19, '\0'));
}

// What a download makes of the server's behaviour.
struct DownloadCase {
    const char *name;
    QList<Peer::Step> script;
    QByteArray localAfter;    // the local file once the call returned
    QList<bool> finished;     // the Finished signals, in order
    const char *error;        // the one error line recorded, "" for none
    const char *unreported;   // start of UnreportedFailure(), "" when it must be empty
};

// The two error lines that stream failures in the cases below must produce, each exactly once.
const char kInvalidAmount[] = "[ERROR] FTS ERROR {0067}: Invalid amount of bytes received";
const char kInvalidSizeField[] = "[ERROR] FTS ERROR {0067}: Invalid size field received";

// Lines after the first that starts with prefix (none when no line does).
QStringList LinesAfter(const QStringList &lines, const QString &prefix)
{
    for (int i = 0; i < lines.size(); ++i) {
        if (lines[i].startsWith(prefix))
            return lines.mid(i + 1);
    }
    return {};
}

TEST_F(KivSslSocketTest, DownloadOutcomesByServerBehaviour)
{
    QByteArray hundred;
    for (int i = 0; i < 100; ++i)
        hundred.append(char('a' + i % 26));
    const QString local = LocalPath("local.bin");
    // Ten 10-byte pieces, 50 ms apart, each followed by a check by the peer that the local file
    // still reads "old".
    QList<Peer::Step> pieces{Peer::Send(Peer::SizeField("100"))};
    for (int i = 0; i < 10; ++i) {
        pieces << Peer::Pause(50) << Peer::Send(hundred.mid(i * 10, 10));
        // Until the last byte, the old local file stands untouched.
        pieces << Peer::Pause(50) << Peer::ExpectFile(local, "old");
    }
    // The check after the tenth piece is dropped, because by then the download is complete and the
    // file holds the new bytes.
    pieces.removeLast();
    pieces << Peer::Hold(10000);

    // A size field that is no number fails at once, even with nothing after it and the peer
    // holding; a close before the announced bytes gives Finished(false) and no error line; a close
    // with no byte at all gives no Finished and only a reason.
    const DownloadCase cases[] = {
        {"size 0 gives an empty file", {Peer::Send(Peer::SizeField("0")), Peer::Hold(10000)},
         "", {true}, "", ""},
        {"size that is no number fails",
         {Peer::Send(Peer::SizeField("12x") + "data"), Peer::Pause(200), Peer::Close()},
         "old", {false}, kInvalidSizeField, ""},
        {"size that is no number, in a record of its own, fails",
         {Peer::Send(Peer::SizeField("abc")), Peer::Pause(300), Peer::Send("data"),
          Peer::Pause(200), Peer::Close()},
         "old", {false}, kInvalidSizeField, ""},
        {"size field of zero bytes alone fails",
         {Peer::Send(Peer::SizeField("")), Peer::Hold(10000)},
         "old", {false}, kInvalidSizeField, ""},
        {"size beyond 32 bits fails",
         {Peer::Send(Peer::SizeField("2147483648") + "data"), Peer::Pause(200), Peer::Close()},
         "old", {false}, kInvalidSizeField, ""},
        {"more bytes than announced, then the server closes",
         {Peer::Send(Peer::SizeField("5") + "123456"), Peer::Pause(200), Peer::Close()},
         "old", {false}, kInvalidAmount, ""},
        {"the first failure ends the reading: later pieces are neither read nor reported",
         {Peer::Send(Peer::SizeField("5") + "123456"), Peer::Pause(300), Peer::Send("789"),
          Peer::Pause(200), Peer::Close()},
         "old", {false}, kInvalidAmount, ""},
        {"a size field split across records is taken whole",
         {Peer::Send(QByteArray("5\0\0\0", 4)), Peer::Pause(300),
          Peer::Send(QByteArray(8, '\0') + "12345"), Peer::Hold(10000)},
         "12345", {true}, "", ""},
        {"digits of the size field split across records",
         {Peer::Send("1"), Peer::Pause(200), Peer::Send("0" + QByteArray(9, '\0')),
          Peer::Pause(200), Peer::Send(QByteArray(1, '\0') + "0123456789"), Peer::Hold(10000)},
         "0123456789", {true}, "", ""},
        {"many small pieces; the old file stays until the last", pieces, hundred, {true}, "", ""},
        {"server closes before the announced bytes",
         {Peer::Send(Peer::SizeField("10") + "12345"), Peer::Pause(200), Peer::Close()},
         "old", {false}, "", ""},
        {"server closes within the size field",
         {Peer::Send("12"), Peer::Pause(200), Peer::Close()}, "old", {false}, "", ""},
        {"server closes without a byte", {Peer::Close()}, "old", {},
         "", "the server closed the connection without sending any data"},
    };
    for (const DownloadCase &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from the same old contents, written before its peer starts.
        WriteLocal("local.bin", "old");
        Peer peer = MakePeer(c.script);
        const quint16 port = peer.Start();
        ASSERT_NE(port, 0);
        QFile file(local);
        Transfer transfer;
        StdoutCapture capture;
        transfer.socket.Download("127.0.0.1", port, &file, "remote.bin", 7, kTicket);
        const QStringList lines = LogLines(capture.Finish());
        peer.Join();

        EXPECT_EQ(peer.Problem(), "");
        EXPECT_EQ(ReadAll(local), c.localAfter);
        // These downloads are given no expected size or digest, so no case may leave a partial
        // file.
        EXPECT_FALSE(QFile::exists(KivDownloadSink::PartialPath(local)));
        EXPECT_EQ(transfer.finished, c.finished) << lines.join('\n').toStdString();
        EXPECT_EQ(CountPrefixed(lines, "[ERROR]"), QByteArray(c.error).isEmpty() ? 0 : 1);
        if (!QByteArray(c.error).isEmpty()) {
            EXPECT_EQ(CountLines(lines, c.error), 1);
        }
        // One "could not be downloaded" line for each Finished(false).
        EXPECT_EQ(CountLines(lines, "[INFOR] FTS FINISH: File remote.bin could not be downloaded"),
                  transfer.finished.count(false));
        // Once failed, nothing more is read.
        EXPECT_EQ(CountLines(LinesAfter(lines, "[INFOR] FTS FINISH: File remote.bin could not"),
                             "[DEBUG] FTS: ReadPart"),
                  0);
        const QString unreported = transfer.socket.UnreportedFailure();
        if (QByteArray(c.unreported).isEmpty())
            EXPECT_EQ(unreported, "");
        else
            EXPECT_TRUE(unreported.startsWith(c.unreported)) << unreported.toStdString();
        // Only the case of many pieces has more than six steps (41: the size field, ten pieces
        // with a pause each, nine checks, the hold), and its pieces must have arrived over more
        // than one read.
        if (c.script.size() > 6) {
            EXPECT_GT(CountLines(lines, "[DEBUG] FTS: ReadPart"), 1);
        }
    }
}

// A server that announces 10 bytes and then sends without end: the first byte too many fails
// the download, once, and the client ends the connection at once instead of taking the rest.
TEST_F(KivSslSocketTest, StreamPastTheAnnouncedSizeFailsOnceAndStopsReading)
{
    // 16 KiB pieces against an announced size of 10, so the first piece already holds bytes too
    // many.
    const QByteArray chunk(16 << 10, 'x');
    Peer peer = MakePeer({Peer::Send(Peer::SizeField("10")), Peer::Stream(chunk, 8000)});
    const quint16 port = peer.Start();
    ASSERT_NE(port, 0);
    const QString local = WriteLocal("local.bin", "old");
    QFile file(local);
    Transfer transfer;
    StdoutCapture capture;
    transfer.socket.Download("127.0.0.1", port, &file, "remote.bin", 7, kTicket);
    const QStringList lines = LogLines(capture.Finish());
    peer.Join();

    EXPECT_EQ(transfer.finished, QList<bool>{false});
    EXPECT_EQ(CountLines(lines, kInvalidAmount), 1);
    // After the failure line no further onReadyRead may be logged: reading stops with the first
    // byte too many.
    EXPECT_EQ(CountLines(LinesAfter(lines, "[INFOR] FTS FINISH: File remote.bin could not"),
                         "[DEBUG] FTS: onReadyRead"),
              0);
    // The peer could not send all it meant to, because the client closed while the stream went on.
    EXPECT_TRUE(peer.StreamCutShort());
    EXPECT_EQ(CountLines(lines, "[DEBUG] FTS: Timeout or disconnected? DISCONNECTED"), 1);
    // Nothing of it is kept: no partial file, and the old file as it was.
    EXPECT_EQ(ReadAll(local), "old");
    EXPECT_FALSE(QFile::exists(KivDownloadSink::PartialPath(local)));
}

// A partial file of a killed run is replaced by the next download of that name, and removed by
// one that fails.
TEST_F(KivSslSocketTest, PartialFileOfAKilledRunIsReplaced)
{
    struct Case {
        const char *name;
        QList<Peer::Step> script;
        QByteArray localAfter;
    };
    const Case cases[] = {
        {"the next download completes",
         {Peer::Send(Peer::SizeField("5") + "hello"), Peer::Hold(10000)}, "hello"},
        {"the next download ends early",
         {Peer::Send(Peer::SizeField("5") + "he"), Peer::Pause(200), Peer::Close()}, "old"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString local = WriteLocal("local.bin", "old");
        const QString partial = KivDownloadSink::PartialPath(local);
        // Longer than either stream, so content that was not replaced would still show.
        WriteFile(partial, "a longer partial file that a killed run left behind");
        Peer peer = MakePeer(c.script);
        const quint16 port = peer.Start();
        ASSERT_NE(port, 0);
        QFile file(local);
        Transfer transfer;
        transfer.socket.Download("127.0.0.1", port, &file, "remote.bin", 7, kTicket);
        peer.Join();

        EXPECT_EQ(ReadAll(local), c.localAfter);
        EXPECT_FALSE(QFile::exists(partial));
    }
}

// A disk that fills up mid-download (here the process's file-size limit): the download fails
// with no partial file left and the old file as it was.
TEST_F(KivSslSocketTest, FullDiskFailsTheDownloadAndLeavesNoFile)
{
    // 256 KiB against a 3 MiB download, so writes fail long before the end.
    constexpr rlim_t kLimit = 256 << 10;
    // Past the limit within the first megabyte, and again with every later piece.
    const QByteArray contents(3 << 20, 'z');
    Peer peer = MakePeer({Peer::Send(Peer::SizeField(QByteArray::number(contents.size()))),
                          Peer::Send(contents), Peer::Pause(200), Peer::Close()});
    const quint16 port = peer.Start();
    ASSERT_NE(port, 0);
    const QString local = WriteLocal("local.bin", "old");
    QFile file(local);
    Transfer transfer;
    QStringList lines;
    {
        // The limit is in force only inside this block, around the call and its capture; the peer
        // is joined and the files read after it.
        FileSizeLimit limit(kLimit);
        ASSERT_TRUE(limit.IsSet());
        StdoutCapture capture;
        transfer.socket.Download("127.0.0.1", port, &file, "remote.bin", 7, kTicket);
        lines = LogLines(capture.Finish());
    }
    peer.Join();

    EXPECT_EQ(transfer.finished, QList<bool>{false}) << lines.join('\n').toStdString();
    // Only one line, though every later piece would also hit the limit: the first failure ends the
    // writing.
    EXPECT_EQ(CountLines(lines, "[ERROR] FTS ERROR {0064}: Error writting file"), 1);
    EXPECT_EQ(ReadAll(local), "old");
    EXPECT_FALSE(QFile::exists(KivDownloadSink::PartialPath(local)));
}

TEST_F(KivSslSocketTest, DownloadIntoAFileThatCannotBeOpened)
{
    Peer peer = MakePeer({Peer::Send(Peer::SizeField("3") + "abc"), Peer::Pause(200), Peer::Close()});
    const quint16 port = peer.Start();
    ASSERT_NE(port, 0);
    QFile file(LocalPath("no-such-folder/local.bin"));
    Transfer transfer;
    StdoutCapture capture;
    transfer.socket.Download("127.0.0.1", port, &file, "remote.bin", 7, kTicket);
    const QStringList lines = LogLines(capture.Finish());
    peer.Join();

    // The failure ends the connection: the server's close reports nothing more.
    EXPECT_EQ(transfer.finished, (QList<bool>{false})) << lines.join('\n').toStdString();
    EXPECT_EQ(CountLines(lines, "[ERROR] FTS ERROR {0064}: Error opening file"), 1);
    EXPECT_EQ(CountLines(lines, "[DEBUG] onStateChanged invoking unsuccessful socket completion"), 0);
    // The code 100 and the group 8 are what this failure leaves in Error().
    EXPECT_EQ(transfer.socket.Error()->FullCode(), 100);
    EXPECT_EQ(transfer.socket.Error()->Group(), 8);
    // The file under the missing folder must not have been created.
    EXPECT_FALSE(QFile::exists(file.fileName()));
}

TEST_F(KivSslSocketTest, IdleBoundEndsAStalledDownload)
{
    // 3 of the announced 10 bytes, then the peer stalls, so the 400 ms idle bound of ShortBounds
    // ends the download.
    Peer peer = MakePeer({Peer::Send(Peer::SizeField("10") + "123"), Peer::Hold(10000)});
    const quint16 port = peer.Start();
    ASSERT_NE(port, 0);
    WriteLocal("local.bin", "old");
    QFile file(LocalPath("local.bin"));
    {
        // The transfer lives inside the block and so is destroyed before the peer is joined.
        Transfer transfer(ShortBounds());
        StdoutCapture capture;
        transfer.socket.Download("127.0.0.1", port, &file, "remote.bin", 7, kTicket);
        const QStringList lines = LogLines(capture.Finish());

        EXPECT_EQ(CountLines(lines, "[DEBUG] FTS: Timeout or disconnected? TIMED OUT"), 1);
        EXPECT_TRUE(transfer.finished.isEmpty());
        EXPECT_EQ(transfer.socket.UnreportedFailure(), "no progress for 400 ms");
        EXPECT_EQ(ReadAll(file.fileName()), "old");
        // The 3 bytes that came are not kept anywhere.
        EXPECT_FALSE(QFile::exists(KivDownloadSink::PartialPath(file.fileName())));
    }
    peer.Join();
}

// Each bound of the link against a peer that keeps to it or not: only the lack of progress and
// too low an average rate end a transfer, never its length.
TEST_F(KivSslSocketTest, ProgressBoundsOnASlowLink)
{
    // 1000 bytes in 2 s, 50 every 100 ms: five times the idle bound, above the floor.
    QByteArray steadyContents;
    // Each piece has its own letter, so bytes out of order or lost would show in the compared
    // contents.
    QList<Peer::Step> steady{Peer::Send(Peer::SizeField("1000"))};
    for (int i = 0; i < 20; ++i) {
        const QByteArray piece(50, char('a' + i));
        steady << Peer::Pause(100) << Peer::Send(piece);
        steadyContents += piece;
    }
    steady << Peer::Hold(10000);
    // A byte every 100 ms: never idle for the bound, but 10 bytes/s.
    QList<Peer::Step> drip{Peer::Send(Peer::SizeField("1000"))};
    // 20 bytes over about 2 s, so well past the 600 ms of grace the rate stays far below 100
    // bytes/s, and the announced 1000 bytes are never reached.
    for (int i = 0; i < 20; ++i)
        drip << Peer::Pause(100) << Peer::Send("x");
    drip << Peer::Hold(10000);

    struct Case {
        const char *name;
        QList<Peer::Step> script;
        bool upload;
        QByteArray localAfter;
        const char *unreported; // start of UnreportedFailure(), "" for none
    };
    const Case cases[] = {
        {"a peer that sends slowly but steadily", steady, false, steadyContents, ""},
        // 212 bytes keep the average above the floor for 2 s.
        {"a peer that stops for longer than the idle bound",
         {Peer::Send(Peer::SizeField("1000") + QByteArray(100, 'a')), Peer::Pause(200),
          Peer::Send(QByteArray(100, 'b')), Peer::Hold(10000)},
         false, "old", "no progress for 400 ms"},
        {"a peer that drips below the rate floor", drip, false, "old", ""},
        // The peer reads the frame and no more: the connection's buffers fill and the upload
        // stops moving.
        {"an upload to a peer that stops reading", {Peer::Pause(3000), Peer::Close()}, true,
         "old", "no progress for 400 ms"},
    };
    // 32 MiB, more than the connection's buffers hold once the peer stops reading.
    const QByteArray upload(32 << 20, 'u');
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Peer peer = MakePeer(c.script);
        const quint16 port = peer.Start();
        ASSERT_NE(port, 0);
        QFile file(WriteLocal("local.bin", "old"));
        Transfer transfer(ShortBounds());
        if (c.upload)
            transfer.socket.UploadData("127.0.0.1", port, upload, "up.bin", 9, kTicket);
        else
            transfer.socket.Download("127.0.0.1", port, &file, "remote.bin", 7, kTicket);
        peer.Join();

        EXPECT_EQ(ReadAll(file.fileName()), c.localAfter);
        const QString unreported = transfer.socket.UnreportedFailure();
        // A case with no fixed reason whose file stays old is the rate-floor one; its reason holds
        // the measured bytes and milliseconds, so only its form is checked.
        if (QByteArray(c.unreported).isEmpty() && c.localAfter == "old") {
            // The rate floor: what came and when, against the floor.
            EXPECT_TRUE(QRegularExpression("^\\d+ bytes in \\d+ ms, below 100 bytes/s$")
                            .match(unreported)
                            .hasMatch())
                << unreported.toStdString();
        } else {
            EXPECT_EQ(unreported, c.unreported);
        }
        // Only the finished download emits Finished(true); every bound ends the transfer without a
        // Finished signal, the upload included.
        EXPECT_EQ(transfer.finished, c.localAfter == "old" ? QList<bool>{} : QList<bool>{true});
    }
}

QByteArray Sha256(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
}

// A download that knows its file's size and digest keeps its part when the connection ends
// early, and the next one asks only for the rest, whichever way the server answers.
TEST_F(KivSslSocketTest, DownloadEndedEarlyIsResumed)
{
    const QByteArray contents = "hello world, resumed";
    // 20 bytes with their digest: with both known, a download that ends early keeps its part.
    const KivExpectedFile expected{contents.size(), Sha256(contents)};
    const char kDiffers[] = "[ERROR] FTS ERROR {0067}: Announced size differs from the release's";
    struct Case {
        const char *name;
        QList<Peer::Step> answer; // to the request from byte 5 on
        QByteArray localAfter;
        qint64 resumedFrom;
        const char *error; // the one error line, "" for none
    };
    const Case cases[] = {
        {"the rest", {Peer::Send(Peer::SizeField("15") + contents.mid(5)), Peer::Hold(10000)},
         contents, 5, ""},
        {"the whole file, from a server that knows no offsets",
         {Peer::Send(Peer::SizeField("20") + contents), Peer::Hold(10000)}, contents, 0, ""},
        {"another size", {Peer::Send(Peer::SizeField("9") + "something"), Peer::Hold(10000)},
         "old", 0, kDiffers},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString local = WriteLocal("local.bin", "old");
        const QString partial = KivDownloadSink::PartialPath(local);
        {
            // This peer announces 20 bytes, sends 5 and closes, leaving a 5-byte part beside the
            // old file.
            Peer cut = MakePeer(
                {Peer::Send(Peer::SizeField("20") + contents.left(5)), Peer::Pause(200),
                 Peer::Close()});
            const quint16 port = cut.Start();
            ASSERT_NE(port, 0);
            QFile file(local);
            Transfer transfer;
            transfer.socket.Download("127.0.0.1", port, &file, "remote.bin", 7, kTicket,
                                     expected);
            cut.Join();
            EXPECT_EQ(transfer.finished, QList<bool>{false});
            EXPECT_EQ(ReadAll(partial), contents.left(5));
            EXPECT_EQ(ReadAll(local), "old");
        }

        Peer peer = MakePeer(c.answer);
        const quint16 port = peer.Start();
        ASSERT_NE(port, 0);
        QFile file(local);
        Transfer transfer;
        StdoutCapture capture;
        // The same expected file again, so the request is made for byte 5 on.
        transfer.socket.Download("127.0.0.1", port, &file, "remote.bin", 7, kTicket, expected);
        const QStringList lines = LogLines(capture.Finish());
        peer.Join();

        // The offset is read from the frame the peer received, whatever the server then answers.
        EXPECT_EQ(KivFileRequest::Offset(peer.Frame().constData(), int(peer.Frame().size())), 5);
        EXPECT_EQ(DecodeFrame(peer.Frame()).values[2], "remote.bin");
        EXPECT_EQ(CountLines(lines, "[INFOR] FTS CLIENT SS: Asking for remote.bin from byte 5 on"),
                  1);
        EXPECT_EQ(ReadAll(local), c.localAfter);
        EXPECT_FALSE(QFile::exists(partial));
        const KivDownloadedFile downloaded = transfer.socket.Downloaded();
        // 5 when the server sent the rest, 0 when it sent the whole file and the part was dropped,
        // and 0 for a size that differs.
        EXPECT_EQ(downloaded.resumed_from, c.resumedFrom);
        EXPECT_EQ(downloaded.sha256, c.localAfter == contents ? Sha256(contents) : QByteArray());
        // Only the "another size" case fails, and that is the one that marks the size as
        // differing.
        EXPECT_EQ(downloaded.size_differs, c.localAfter != contents);
        EXPECT_EQ(CountPrefixed(lines, "[ERROR]"), QByteArray(c.error).isEmpty() ? 0 : 1);
        if (!QByteArray(c.error).isEmpty()) {
            EXPECT_EQ(CountLines(lines, c.error), 1);
        }
    }
}

// Servers that the client must not talk to, and one that is not there.
TEST_F(KivSslSocketTest, UntrustedOrWrongServerEndsBeforeTheFrame)
{
    // Another deployment's set: its CA is unknown to the client.
    const CertificateSet untrusted;
    // A set for another name, whose CA the client is made to trust.
    const CertificateSet otherHost("kiv.invalid");
    ASSERT_TRUE(untrusted.IsValid() && otherHost.IsValid());
    struct Case {
        const char *name;
        // References, valid because both sets outlive the loop.
        const CertificateSet &server;
        const CertificateSet &client;
    };
    const Case cases[] = {
        {"certificate of an untrusted CA", untrusted, Set()},
        {"certificate for another host", otherHost, otherHost},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Sets the client's trust before each case: the fixture's Set() for the first, otherHost's
        // own set for the second, so that there the failure comes from the name alone.
        ASSERT_TRUE(InstallClientCertificates(c.client));
        Peer peer(ServerCertificate(c.server), ServerKey(c.server),
                  {Peer::Send(Peer::SizeField("3") + "abc")});
        const quint16 port = peer.Start();
        ASSERT_NE(port, 0);
        WriteLocal("local.bin", "old");
        QFile file(LocalPath("local.bin"));
        Transfer transfer;
        StdoutCapture capture;
        transfer.socket.Download("127.0.0.1", port, &file, "remote.bin", 7, kTicket);
        const QStringList lines = LogLines(capture.Finish());
        peer.Join();

        // The handshake never completes, so no frame is sent and the peer's data is never
        // delivered.
        EXPECT_FALSE(peer.Handshaken());
        EXPECT_TRUE(ContainsInOrder(lines, {"[DEBUG] Inside onSslErrors",
                                            "[DEBUG] FTS SOCKET STATE: Unconnected",
                                            "[DEBUG] FTS: Timeout or disconnected? TIMED OUT"}));
        EXPECT_GE(CountPrefixed(lines, "[DEBUG] FTS SSL ERROR:"), 1);
        EXPECT_EQ(CountLines(lines, "[INFOR] FTS CLIENT SS: Sending frame 161 to server"), 0);
        EXPECT_TRUE(transfer.finished.isEmpty());
        EXPECT_TRUE(transfer.socket.UnreportedFailure().startsWith("the TLS handshake failed: "))
            << transfer.socket.UnreportedFailure().toStdString();
        EXPECT_EQ(ReadAll(file.fileName()), "old");
    }
}

TEST_F(KivSslSocketTest, RefusedConnection)
{
    // A loopback port with nothing listening, so the connection is refused and no peer is needed.
    const quint16 port = UnusedLoopbackPort();
    ASSERT_NE(port, 0);
    QFile file(WriteLocal("local.bin", "old"));
    Transfer transfer;
    StdoutCapture capture;
    transfer.socket.Download("127.0.0.1", port, &file, "remote.bin", 7, kTicket);
    const QStringList lines = LogLines(capture.Finish());

    EXPECT_EQ(CountLines(lines, "[DEBUG] FTS: Timeout or disconnected? TIMED OUT"), 1);
    EXPECT_TRUE(transfer.finished.isEmpty());
    EXPECT_TRUE(transfer.socket.UnreportedFailure().startsWith("the connection failed: "))
        << transfer.socket.UnreportedFailure().toStdString();
    EXPECT_EQ(ReadAll(file.fileName()), "old");
}

TEST_F(KivSslSocketTest, UploadSendsSizeFieldAndContentsAfterTheFrame)
{
    QByteArray contents;
    // A pattern that is not constant, so bytes out of order or lost would change the upload the
    // peer received.
    for (int i = 0; i < 70000; ++i)
        contents.append(char(i * 7));
    const QString path = WriteLocal("upload.bin", contents);
    // What the peer must receive: the size field of "70000" followed by the contents.
    const QByteArray expected = Peer::SizeField(QByteArray::number(contents.size())) + contents;

    for (const bool fromFile : {true, false}) {
        SCOPED_TRACE(fromFile ? "from a file" : "from memory");
        // The peer reads exactly that many bytes and then closes.
        Peer peer = MakePeer({Peer::ReadUpload(int(expected.size())), Peer::Close()});
        const quint16 port = peer.Start();
        ASSERT_NE(port, 0);
        QFile file(path);
        Transfer transfer;
        StdoutCapture capture;
        if (fromFile)
            transfer.socket.UploadFile("127.0.0.1", port, &file, "up.bin", 9, kTicket);
        else
            transfer.socket.UploadData("127.0.0.1", port, contents, "up.bin", 9, kTicket);
        const QStringList lines = LogLines(capture.Finish());
        peer.Join();

        EXPECT_EQ(peer.Problem(), "");
        EXPECT_EQ(peer.Upload(), expected);
        EXPECT_EQ(DecodeFrame(peer.Frame()).values,
                  (QList<QVariant>{QVariant(qulonglong(9)), kTicket, "up.bin", 1}));
        // A successful upload emits no Finished and leaves no reason, and the file it read from is
        // closed afterwards.
        EXPECT_TRUE(transfer.finished.isEmpty());
        EXPECT_EQ(transfer.socket.UnreportedFailure(), "");
        EXPECT_FALSE(file.isOpen());
        EXPECT_TRUE(ContainsInOrder(lines, {
            "[INFOR] FTS CLIENT SS: Sending frame 161 to server",
            "[DEBUG] FTS: Start upload...",
            "[DEBUG] FTS: Size of file to sent: 70000",
            "[DEBUG] FTS: Timeout or disconnected? DISCONNECTED",
        }));
        // The "File to upload" line appears only for an upload from a file.
        EXPECT_EQ(CountLines(lines, "[DEBUG] FTS: File to upload: " + path), fromFile ? 1 : 0);
    }
}

TEST_F(KivSslSocketTest, UploadThatCannotStartFailsWhenTheServerCloses)
{
    struct Case {
        const char *name;
        bool fromFile;
        const char *error;
    };
    const Case cases[] = {
        {"missing file", true, "[ERROR] FTS ERROR {0064}: File does not exists"},
        {"no contents", false, "[ERROR] FTS ERROR {0064}: No contents to upload"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The peer reads nothing and closes after 200 ms; the failure is reported only then, as
        // Finished(false).
        Peer peer = MakePeer({Peer::Pause(200), Peer::Close()});
        const quint16 port = peer.Start();
        ASSERT_NE(port, 0);
        QFile file(LocalPath("missing.bin"));
        Transfer transfer;
        StdoutCapture capture;
        if (c.fromFile)
            transfer.socket.UploadFile("127.0.0.1", port, &file, "up.bin", 9, kTicket);
        else
            transfer.socket.UploadData("127.0.0.1", port, QByteArray(), "up.bin", 9, kTicket);
        const QStringList lines = LogLines(capture.Finish());
        peer.Join();

        EXPECT_EQ(CountLines(lines, c.error), 1);
        EXPECT_EQ(transfer.finished, QList<bool>{false});
        EXPECT_EQ(CountLines(lines, "[INFOR] FTS FINISH: File up.bin could not be uploaded"), 1);
        // The failure was reported through Finished, so no unreported reason remains.
        EXPECT_EQ(transfer.socket.UnreportedFailure(), "");
    }
}

TEST_F(KivSslSocketTest, UploadThatTheServerNeverClosesIsIncomplete)
{
    // The peer reads the 12-byte size field and "abc", then holds without closing.
    Peer peer = MakePeer({Peer::ReadUpload(12 + 3), Peer::Hold(10000)});
    const quint16 port = peer.Start();
    ASSERT_NE(port, 0);
    {
        Transfer transfer(ShortBounds());
        transfer.socket.UploadData("127.0.0.1", port, "abc", "up.bin", 9, kTicket);
        EXPECT_TRUE(transfer.finished.isEmpty());
        // Everything was handed over, yet with no close from the server the 400 ms idle bound ends
        // the upload, without Finished.
        EXPECT_EQ(transfer.socket.UnreportedFailure(), "no progress for 400 ms");
    }
    peer.Join();
    EXPECT_EQ(peer.Upload(), Peer::SizeField("3") + "abc");
}

// A close_notify without a TCP close must end the wait at once, not at the limit.
TEST_F(KivSslSocketTest, CloseNotifyWithoutTcpCloseEndsTheTransfer)
{
    struct Case {
        const char *name;
        bool upload;
        const char *unreported;
    };
    const Case cases[] = {
        {"upload handed over", true, ""},
        {"download refused without data", false,
         "the server closed the connection without sending any data"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The last argument is how many bytes the peer reads first: 12 + 3 for the upload, none
        // for the download.
        CloseNotifyPeer peer(ServerCertificate(Set()),
                             ServerKey(Set()), c.upload ? 12 + 3 : 0);
        const quint16 port = peer.Start();
        ASSERT_NE(port, 0);
        QFile file(WriteLocal("local.bin", "old"));
        KivTransferDeadlines deadlines;
        // 5 s: an end through the idle bound would take that long and log TIMED OUT, not
        // DISCONNECTED.
        deadlines.idle_ms = 5000;
        Transfer transfer(deadlines);
        StdoutCapture capture;
        if (c.upload)
            transfer.socket.UploadData("127.0.0.1", port, "abc", "up.bin", 9, kTicket);
        else
            transfer.socket.Download("127.0.0.1", port, &file, "remote.bin", 7, kTicket);
        const QStringList lines = LogLines(capture.Finish());
        peer.Join();

        // The client closed its side in answer to the close_notify.
        EXPECT_TRUE(peer.ClientClosed());
        EXPECT_EQ(CountLines(lines, "[DEBUG] FTS: Timeout or disconnected? DISCONNECTED"), 1)
            << lines.join('\n').toStdString();
        EXPECT_EQ(transfer.socket.UnreportedFailure(), c.unreported);
        EXPECT_TRUE(transfer.finished.isEmpty());
        if (c.upload) {
            // Only the upload checks what the peer received: the size field of "3" and the three
            // bytes.
            EXPECT_EQ(peer.Received(), ScriptedFtsPeer::SizeField("3") + "abc");
        }
    }
}

} // namespace
