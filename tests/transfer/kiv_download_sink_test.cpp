#include "kiv_download_sink.h"

#include <QCryptographicHash>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using State = KivDownloadSink::State;
using Failure = KivDownloadSink::Failure;

QByteArray ReadAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

void WriteFile(const QString &path, const QByteArray &contents)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(contents), contents.size());
}

QByteArray Sha256(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
}

QByteArray Field(const QByteArray &text)
{
    QByteArray field = text;
    field.resize(KivDownloadSink::kSizeFieldLength, '\0');
    return field;
}

TEST(KivDownloadSinkPartialPath, DotPrefixedBesideTheDestination)
{
    EXPECT_EQ(KivDownloadSink::PartialPath("/a/tmp/setup.bin"), "/a/tmp/.setup.bin.part");
    EXPECT_EQ(KivDownloadSink::PartialPath("tmp/current.xml"), "tmp/.current.xml.part");
    EXPECT_EQ(KivDownloadSink::PartialPath("setup.bin"), "./.setup.bin.part");
    EXPECT_EQ(KivDownloadSink::PartialPath(""), "");
}

struct StreamCase {
    const char *name;
    QByteArray stream;
    State state;        // after the whole stream; InProgress ends in Abandon
    Failure failure;
    QByteArray file;    // the destination afterwards
    // Surplus bytes: where the announced bytes end, and the file when a piece ends there. The
    // download is complete with that piece, and what comes after is no longer taken.
    qsizetype end = -1;
    QByteArray fileAtEnd = {};
};

// Every stream fed whole, byte by byte and in every split in two: the outcome depends on where
// the pieces break only in that a download complete with one piece takes no further one.
TEST(KivDownloadSinkFeed, OutcomeWhateverTheSplit)
{
    const StreamCase cases[] = {
        {"a whole file", Field("3") + "abc", State::Succeeded, Failure::None, "abc"},
        {"an empty file", Field("0"), State::Succeeded, Failure::None, ""},
        {"leading zeros", "000000000003abc", State::Succeeded, Failure::None, "abc"},
        {"one byte too many", Field("3") + "abcd", State::Failed, Failure::TooManyBytes, "old",
         15, "abc"},
        {"content after size 0", Field("0") + "a", State::Failed, Failure::TooManyBytes, "old",
         12, ""},
        {"a byte short", Field("3") + "ab", State::Failed, Failure::EndedEarly, "old"},
        {"size field cut short", QByteArray("3\0\0", 3), State::Failed, Failure::EndedEarly, "old"},
        {"nothing at all", "", State::Failed, Failure::EndedEarly, "old"},
        {"letters", Field("12x") + "abc", State::Failed, Failure::InvalidSizeField, "old"},
        {"no digits", Field(""), State::Failed, Failure::InvalidSizeField, "old"},
        {"a sign", Field("+3") + "abc", State::Failed, Failure::InvalidSizeField, "old"},
        {"negative", Field("-3") + "abc", State::Failed, Failure::InvalidSizeField, "old"},
        {"blank first", Field(" 3") + "abc", State::Failed, Failure::InvalidSizeField, "old"},
        {"bytes after the zero", QByteArray("3\0x", 3) + QByteArray(9, '\0') + "abc",
         State::Failed, Failure::InvalidSizeField, "old"},
        {"beyond 32 bits", Field("2147483648"), State::Failed, Failure::InvalidSizeField, "old"},
        {"twelve digits", "999999999999", State::Failed, Failure::InvalidSizeField, "old"},
        {"the 32-bit maximum, cut off", Field("2147483647") + "abc", State::Failed,
         Failure::EndedEarly, "old"},
    };
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString destination = folder.filePath("file.bin");
    const QString partial = KivDownloadSink::PartialPath(destination);
    for (const StreamCase &c : cases) {
        // 0 feeds the stream whole; 1 byte by byte; k > 1 splits it before byte k - 1.
        for (qsizetype split = 0; split <= c.stream.size() + 1; ++split) {
            SCOPED_TRACE(testing::Message() << c.name << ", split " << split);
            WriteFile(destination, "old");
            bool brokenAtEnd = false;
            {
                KivDownloadSink sink(destination);
                State state = State::InProgress;
                const qsizetype cut = split == 0 ? c.stream.size() : split - 2;
                if (split == 1) {
                    for (char byte : c.stream)
                        state = sink.Feed(&byte, 1);
                } else {
                    state = sink.Feed(c.stream.constData(), cut);
                    state = sink.Feed(c.stream.constData() + cut, c.stream.size() - cut);
                }
                if (state == State::InProgress)
                    sink.Abandon();
                brokenAtEnd = c.end >= 0 && (split == 1 || cut == c.end);
                EXPECT_EQ(sink.GetState(), brokenAtEnd ? State::Succeeded : c.state);
                EXPECT_EQ(sink.GetFailure(), brokenAtEnd ? Failure::None : c.failure);
            }
            EXPECT_EQ(ReadAll(destination), brokenAtEnd ? c.fileAtEnd : c.file);
            EXPECT_FALSE(QFile::exists(partial));
        }
    }
}

// The bytes go to a fresh partial file; the destination changes only with the last.
TEST(KivDownloadSinkFeed, StreamsToThePartialFileUntilTheLastByte)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString destination = folder.filePath("file.bin");
    const QString partial = KivDownloadSink::PartialPath(destination);
    WriteFile(destination, "old");
    WriteFile(partial, "left by a killed run, longer than the file");

    KivDownloadSink sink(destination);
    EXPECT_EQ(sink.Feed(Field("6").constData(), 12), State::InProgress);
    EXPECT_EQ(sink.ExpectedSize(), 6);
    EXPECT_EQ(ReadAll(partial), "");
    EXPECT_EQ(sink.Feed("abc", 3), State::InProgress);
    EXPECT_EQ(sink.Received(), 3);
    EXPECT_EQ(ReadAll(destination), "old");
    EXPECT_EQ(sink.Feed("def", 3), State::Succeeded);
    EXPECT_EQ(ReadAll(destination), "abcdef");
    EXPECT_FALSE(QFile::exists(partial));

    // Done is done: later bytes are not taken, and abandoning keeps the file.
    EXPECT_EQ(sink.Feed("g", 1), State::Succeeded);
    sink.Abandon();
    EXPECT_EQ(ReadAll(destination), "abcdef");
}

// Pieces below, at and above the size that the sink gathers before writing, in one file.
TEST(KivDownloadSinkFeed, PiecesOfEverySizeMakeTheWholeFile)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString destination = folder.filePath("file.bin");
    QByteArray contents(5 << 20, '\0');
    for (qsizetype i = 0; i < contents.size(); ++i)
        contents[i] = char((i * 7919) >> 5);
    const qsizetype pieces[] = {1, 4095, 700 << 10, 1 << 20, (3 << 19) + 3, 17};
    KivDownloadSink sink(destination);
    const QByteArray field = Field(QByteArray::number(contents.size()));
    ASSERT_EQ(sink.Feed(field.constData(), field.size()), State::InProgress);
    qsizetype at = 0;
    for (int i = 0; at < contents.size(); ++i) {
        const qsizetype length = qMin(pieces[i % std::size(pieces)], contents.size() - at);
        const State state = sink.Feed(contents.constData() + at, length);
        at += length;
        ASSERT_EQ(state, at < contents.size() ? State::InProgress : State::Succeeded) << at;
    }
    EXPECT_TRUE(ReadAll(destination) == contents);
    // The digest came with the bytes, over all of them.
    EXPECT_EQ(sink.Sha256(), Sha256(contents));
}

// Whatever stands under the partial name is replaced, never written through.
TEST(KivDownloadSinkFeed, PartialNameThatIsALinkIsReplacedNotFollowed)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString destination = folder.filePath("file.bin");
    const QString elsewhere = folder.filePath("elsewhere.bin");
    WriteFile(elsewhere, "untouched");
    ASSERT_TRUE(QFile::link(elsewhere, KivDownloadSink::PartialPath(destination)));

    KivDownloadSink sink(destination);
    const QByteArray stream = Field("3") + "abc";
    EXPECT_EQ(sink.Feed(stream.constData(), stream.size()), State::Succeeded);
    EXPECT_EQ(ReadAll(destination), "abc");
    EXPECT_EQ(ReadAll(elsewhere), "untouched");
}

TEST(KivDownloadSinkFeed, DestinationFolderMissingFailsAtTheSizeField)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    for (const QString &destination : {folder.filePath("missing/file.bin"), QString()}) {
        SCOPED_TRACE(destination.toStdString());
        KivDownloadSink sink(destination);
        EXPECT_EQ(sink.Feed("3", 1), State::InProgress);
        EXPECT_EQ(sink.Feed(Field("").constData(), 11), State::Failed);
        EXPECT_EQ(sink.GetFailure(), Failure::CannotOpen);
    }
}

// A sink that goes without an end (the caller's wait ran out) leaves nothing behind.
TEST(KivDownloadSinkFeed, DestroyedMidStreamRemovesThePartialFile)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString destination = folder.filePath("file.bin");
    {
        KivDownloadSink sink(destination);
        const QByteArray stream = Field("6") + "abc";
        ASSERT_EQ(sink.Feed(stream.constData(), stream.size()), State::InProgress);
        ASSERT_TRUE(QFile::exists(KivDownloadSink::PartialPath(destination)));
    }
    EXPECT_FALSE(QFile::exists(KivDownloadSink::PartialPath(destination)));
    EXPECT_FALSE(QFile::exists(destination));
}

// What a part left by an earlier download makes of the next one, when the release gives the
// file's size and digest: the stream goes on from the part's end, and the digest covers it all.
TEST(KivDownloadSinkResume, PartAndServerAnswer)
{
    const QByteArray contents = "0123456789abcdef";
    const KivExpectedFile whole{contents.size(), Sha256(contents)};
    struct Case {
        const char *name;
        std::optional<QByteArray> part; // none: no partial file
        KivExpectedFile expected;
        qint64 offset;                  // what PrepareResume gives
        QByteArray stream;              // the server's answer
        State state;
        Failure failure;
        QByteArray file;                // the destination afterwards
    };
    const Case cases[] = {
        {"the rest after a part", QByteArray("0123456"), whole, 7, Field("9") + contents.mid(7),
         State::Succeeded, Failure::None, contents},
        {"the whole file from a server that knows no offsets", QByteArray("0123456"), whole, 7,
         Field("16") + contents, State::Succeeded, Failure::None, contents},
        {"a part that is the whole file", contents, whole, 16, Field("0"), State::Succeeded,
         Failure::None, contents},
        {"another size", QByteArray("0123456"), whole, 7, Field("5") + "abcde", State::Failed,
         Failure::SizeDiffers, "old"},
        {"a part longer than the file is dropped", contents + "x", whole, 0,
         Field("16") + contents, State::Succeeded, Failure::None, contents},
        {"an empty part is no part", QByteArray(""), whole, 0, Field("16") + contents,
         State::Succeeded, Failure::None, contents},
        {"no digest: no resume", QByteArray("0123456"), {contents.size(), std::nullopt}, 0,
         Field("16") + contents, State::Succeeded, Failure::None, contents},
        {"no digest, another size", std::nullopt, {contents.size(), std::nullopt}, 0,
         Field("15") + contents.left(15), State::Failed, Failure::SizeDiffers, "old"},
        {"nothing expected: any size", QByteArray("0123456"), {}, 0, Field("3") + "abc",
         State::Succeeded, Failure::None, "abc"},
        {"at most the largest size", std::nullopt, {std::nullopt, std::nullopt, 16}, 0,
         Field("16") + contents, State::Succeeded, Failure::None, contents},
        {"above the largest size, refused at the size field", std::nullopt,
         {std::nullopt, std::nullopt, 16}, 0, Field("17") + contents + "x", State::Failed,
         Failure::TooLarge, "old"},
    };
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString destination = folder.filePath("file.bin");
    const QString partial = KivDownloadSink::PartialPath(destination);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(destination, "old");
        QFile::remove(partial);
        if (c.part)
            WriteFile(partial, *c.part);
        KivDownloadSink sink(destination, c.expected);
        EXPECT_EQ(sink.PrepareResume(), c.offset);
        EXPECT_EQ(sink.Feed(c.stream.constData(), c.stream.size()), c.state);
        EXPECT_EQ(sink.GetFailure(), c.failure);
        EXPECT_EQ(ReadAll(destination), c.file);
        EXPECT_FALSE(QFile::exists(partial));
        EXPECT_EQ(sink.Sha256(), c.state == State::Succeeded ? Sha256(c.file) : QByteArray());
    }
}

// A resumable download that ends early keeps every byte it took under the partial name (also
// those not yet written), and the next one goes on from there; one that is not resumable, or
// that failed for another reason, leaves nothing.
TEST(KivDownloadSinkResume, EarlyEndKeepsThePartOnlyWhenResumable)
{
    const QByteArray contents(3 << 20, 'r');
    const KivExpectedFile whole{contents.size(), Sha256(contents)};
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString destination = folder.filePath("file.bin");
    const QString partial = KivDownloadSink::PartialPath(destination);
    const QByteArray field = Field(QByteArray::number(contents.size()));
    // Past one written chunk, with more held.
    const qsizetype taken = (3 << 19) + 5;
    for (const bool resumable : {true, false}) {
        SCOPED_TRACE(resumable ? "resumable" : "size only");
        QFile::remove(destination);
        {
            KivDownloadSink sink(destination,
                                 resumable ? whole : KivExpectedFile{contents.size(), {}});
            ASSERT_EQ(sink.PrepareResume(), 0);
            sink.Feed(field.constData(), field.size());
            ASSERT_EQ(sink.Feed(contents.constData(), taken), State::InProgress);
            sink.Abandon();
            EXPECT_EQ(sink.GetFailure(), Failure::EndedEarly);
            EXPECT_EQ(sink.KeptPart(), resumable);
        }
        EXPECT_FALSE(QFile::exists(destination));
        if (!resumable) {
            EXPECT_FALSE(QFile::exists(partial));
            continue;
        }
        EXPECT_TRUE(ReadAll(partial) == contents.left(taken));

        // A second early end, before the size field, keeps the part as it was.
        {
            KivDownloadSink sink(destination, whole);
            EXPECT_EQ(sink.PrepareResume(), taken);
        }
        KivDownloadSink sink(destination, whole);
        ASSERT_EQ(sink.PrepareResume(), taken);
        const QByteArray rest = Field(QByteArray::number(contents.size() - taken));
        sink.Feed(rest.constData(), rest.size());
        EXPECT_EQ(sink.Feed(contents.constData() + taken, contents.size() - taken),
                  State::Succeeded);
        EXPECT_EQ(sink.ResumedFrom(), taken);
        EXPECT_TRUE(ReadAll(destination) == contents);
        EXPECT_EQ(sink.Sha256(), Sha256(contents));
    }

    // A server fault is no early end: the part goes.
    KivDownloadSink sink(destination, whole);
    sink.Feed(field.constData(), field.size());
    sink.Feed(contents.constData(), 10);
    sink.Abandon();
    ASSERT_TRUE(QFile::exists(partial));
    KivDownloadSink faulty(destination, whole);
    ASSERT_EQ(faulty.PrepareResume(), 10);
    const QByteArray letters = Field("x");
    EXPECT_EQ(faulty.Feed(letters.constData(), letters.size()), State::Failed);
    EXPECT_FALSE(faulty.KeptPart());
    EXPECT_FALSE(QFile::exists(partial));
}

// A part is resumed only when it is a regular file: a link under the partial name is neither
// read nor written through.
TEST(KivDownloadSinkResume, LinkUnderThePartialNameIsNoPart)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString destination = folder.filePath("file.bin");
    const QString elsewhere = folder.filePath("elsewhere.bin");
    WriteFile(elsewhere, "abc");
    ASSERT_TRUE(QFile::link(elsewhere, KivDownloadSink::PartialPath(destination)));

    KivDownloadSink sink(destination, {6, Sha256("abcdef")});
    EXPECT_EQ(sink.PrepareResume(), 0);
    const QByteArray stream = Field("6") + "abcdef";
    EXPECT_EQ(sink.Feed(stream.constData(), stream.size()), State::Succeeded);
    EXPECT_EQ(ReadAll(destination), "abcdef");
    EXPECT_EQ(ReadAll(elsewhere), "abc");
}

} // namespace
