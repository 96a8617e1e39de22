// Patches made and applied: the frames of PatchEncoder and of the zstd command line, against a
// base or alone, and every way a frame or its result can be wrong.
#include "delta_codes.h"
#include "patch_application.h"
#include "patch_decoder.h"
#include "patch_encoder.h"

#include <QCryptographicHash>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace {

// Text of about 45 bytes a line, as a program's data or a database compresses: release
// changes a few lines, so that two releases share almost everything.
QByteArray Version(int lines, int release)
{
    // Line i reads "entry N of the catalog" with N = i*7919 % 100003; every 997th line also names
    // the release, so of 20000 lines only 20 differ between two releases (997*20 = 19940).
    QByteArray text;
    for (int i = 1; i <= lines; ++i) {
        // i*7919 stays within int for the line counts used here, at most 20000*7919 = 158380000.
        text += "entry " + QByteArray::number(i * 7919 % 100003) + " of the catalog";
        if (i % 997 == 0)
            text += " changed in release " + QByteArray::number(release);
        text += '\n';
    }
    return text;
}

QByteArray Sha256(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
}

PatchTarget TargetOf(const QByteArray &bytes)
{
    // Size and SHA-256 digest, which ApplyPatch checks the result against.
    return {bytes.size(), Sha256(bytes)};
}

QByteArray Encoded(const QByteArray &target, const QByteArray *base)
{
    QByteArray frame;
    // A failed encode is reported here, but the frame is still returned, possibly empty, so the
    // caller goes on.
    EXPECT_EQ(PatchEncoder::Encode(target, base, frame), 0);
    return frame;
}

class PatchTest : public testing::Test
{
protected:
    QString Path(const char *name) const { return m_dir.filePath(QString::fromLatin1(name)); }

    QString Write(const char *name, const QByteArray &bytes)
    {
        const QString path = Path(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        EXPECT_EQ(file.write(bytes), bytes.size());
        return path;
    }

    QByteArray Read(const QString &path)
    {
        QFile file(path);
        // A missing file reads as "<missing>", so it can never equal an expected result, not even
        // an empty one.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }

    // Applies frame against base (none: a file compressed alone) into "result": the code, with
    // the result checked to be target's bytes on success and untouched otherwise.
    int Apply(const QByteArray &frame, const std::optional<QByteArray> &base,
              const PatchTarget &target, const QByteArray &expected,
              int maxWindowLog = PatchDecoder::kMaxWindowLog)
    {
        // The result is pre-filled so that a failed apply can be seen to leave it untouched.
        const QString result = Write("result", "old result");
        // An empty base path means the frame is applied with no base.
        const int code = ApplyPatch(Write("frame", frame), base ? Write("base", *base) : QString(),
                                    result, target, maxWindowLog);
        EXPECT_EQ(Read(result), code == 0 ? expected : QByteArray("old result"));
        EXPECT_FALSE(QFile::exists(Path(".result.part"))) << "no partial file stays";
        return code;
    }

    // Each test gets its own folder, removed together with its files when the fixture is
    // destroyed.
    QTemporaryDir m_dir;
};

TEST_F(PatchTest, EncodedFramesGiveTheTargetAndAPatchIsSmallAgainstItsBase)
{
    const QByteArray base = Version(20000, 1);
    const QByteArray target = Version(20000, 2);
    const QByteArray empty;
    struct Case {
        const char *what;
        QByteArray target;
        std::optional<QByteArray> base;
    };
    // The cases include an empty target and an empty base, with and without a base.
    const Case cases[] = {
        {"against the base", target, base},
        {"compressed alone", target, std::nullopt},
        {"an empty target against a base", empty, base},
        {"a target against an empty base", target, empty},
        {"an empty target alone", empty, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const QByteArray frame = Encoded(c.target, c.base ? &*c.base : nullptr);
        EXPECT_EQ(Apply(frame, c.base, TargetOf(c.target), c.target), 0);
    }
    // Frames made with and without the base, compared: the patch must be under a twentieth of the
    // lone frame, which must in turn be under a third of the target.
    const qint64 patch = Encoded(target, &base).size();
    const qint64 compressed = Encoded(target, nullptr).size();
    EXPECT_LT(patch * 20, compressed) << "a patch reuses the base: " << patch << " bytes";
    EXPECT_LT(compressed * 3, target.size());
}

TEST_F(PatchTest, EveryWrongFrameOrResultFailsWithItsCodeAndLeavesNothing)
{
    const QByteArray base = Version(5000, 1);
    const QByteArray target = Version(5000, 2);
    const QByteArray frame = Encoded(target, &base);
    QByteArray damaged = frame;
    // XOR with 0x5a flips four bits of the middle byte, damaging the frame without changing its
    // length.
    damaged[damaged.size() / 2] = static_cast<char>(damaged[damaged.size() / 2] ^ 0x5a);
    const PatchTarget right = TargetOf(target);
    struct Case {
        const char *what;
        QByteArray frame;
        std::optional<QByteArray> base;
        PatchTarget target;
        int maxWindowLog;
        int code;
    };
    const int limit = PatchDecoder::kMaxWindowLog;
    // Each case changes one thing from the good apply: the frame's bytes, its end, the base, the
    // window limit, or the declared size or digest of the result.
    const Case cases[] = {
        {"not a frame", "not a zstd frame", base, right, limit, DeltaCode::kNotDecodable},
        {"a damaged frame", damaged, base, right, limit, DeltaCode::kNotDecodable},
        {"another base", frame, QByteArray(base.size(), 'z'), right, limit,
         DeltaCode::kNotDecodable},
        {"no base", frame, std::nullopt, right, limit, DeltaCode::kNotDecodable},
        {"cut short", frame.left(frame.size() - 3), base, right, limit,
         DeltaCode::kFrameCutShort},
        {"nothing at all", QByteArray(), base, right, limit, DeltaCode::kFrameCutShort},
        {"a second frame", frame + frame, base, right, limit, DeltaCode::kTrailingBytes},
        {"a window beyond the limit", frame, base, right, 12, DeltaCode::kWindowTooLarge},
        {"a longer result", frame, base, {target.size() - 1, right.sha256}, limit,
         DeltaCode::kResultTooLong},
        {"a shorter result", frame, base, {target.size() + 1, right.sha256}, limit,
         DeltaCode::kResultTooShort},
        {"another digest", frame, base, {target.size(), Sha256("other")}, limit,
         DeltaCode::kResultDigest},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Apply(c.frame, c.base, c.target, target, c.maxWindowLog), c.code);
    }
}

TEST_F(PatchTest, MissingFilesAreNamed)
{
    const QByteArray target = Version(100, 2);
    const QString frame = Write("frame", Encoded(target, nullptr));
    EXPECT_EQ(ApplyPatch(frame, Path("no-base"), Path("result"), TargetOf(target)),
              DeltaCode::kBaseUnreadable);
    EXPECT_EQ(ApplyPatch(Path("no-frame"), QString(), Path("result"), TargetOf(target)),
              DeltaCode::kFrameUnreadable);
    // Opening the test folder itself as the frame.
    EXPECT_EQ(ApplyPatch(m_dir.path(), QString(), Path("result"), TargetOf(target)),
              DeltaCode::kFrameUnreadable)
        << "a folder opens but does not read";
    // The result's folder does not exist, so the result cannot be written and no "result" file
    // appears in the test folder.
    EXPECT_EQ(ApplyPatch(frame, QString(), Path("no-folder/result"), TargetOf(target)),
              DeltaCode::kResultNotWritten);
    EXPECT_FALSE(QFile::exists(Path("result")));
}

// A publisher may make patches by hand: what the zstd command line writes applies.
TEST_F(PatchTest, FramesOfTheZstdCommandLineApply)
{
    const QString zstd = QStandardPaths::findExecutable(QStringLiteral("zstd"));
    ASSERT_FALSE(zstd.isEmpty()) << "scripts/install-deps installs zstd";
    const QByteArray base = Version(20000, 1);
    const QByteArray target = Version(20000, 2);
    const QString basePath = Write("cli-base", base);
    const QString targetPath = Write("cli-target", target);
    for (const bool withBase : {true, false}) {
        SCOPED_TRACE(withBase ? "--patch-from" : "alone");
        // -f lets the second pass overwrite cli.zst from the first pass, and -19 is the
        // compression level.
        QStringList arguments = {QStringLiteral("-q"), QStringLiteral("-f"), QStringLiteral("-19")};
        if (withBase)
            arguments << QStringLiteral("--patch-from=") + basePath;
        arguments << targetPath << QStringLiteral("-o") << Path("cli.zst");
        ASSERT_EQ(QProcess::execute(zstd, arguments), 0);
        const QString result = Path("cli-result");
        ASSERT_EQ(ApplyPatch(Path("cli.zst"), withBase ? basePath : QString(), result,
                             TargetOf(target)),
                  0);
        EXPECT_EQ(Read(result), target);
    }
}

// The decoder's output does not depend on how its input is split.
TEST(PatchDecoder, GivesTheSameResultForInputInPiecesOfAnySize)
{
    const QByteArray base = Version(3000, 1);
    const QByteArray target = Version(3000, 2);
    const QByteArray frame = Encoded(target, &base);
    // Pieces of 1, 7 and 4096 bytes, and the whole frame at once.
    for (const int piece : {1, 7, 4096, static_cast<int>(frame.size())}) {
        SCOPED_TRACE(piece);
        QByteArray result;
        // The sink accepts each block by returning true and collects it in result.
        PatchDecoder decoder(base.constData(), static_cast<size_t>(base.size()),
                             PatchDecoder::kMaxWindowLog, target.size(),
                             [&result](const char *data, size_t size) {
                                 result.append(data, static_cast<qsizetype>(size));
                                 return true;
                             });
        // The last piece is clipped to the bytes that remain, so no read runs past the frame.
        for (qsizetype at = 0; at < frame.size(); at += piece)
            ASSERT_EQ(decoder.Feed(frame.constData() + at,
                                   static_cast<size_t>(std::min<qsizetype>(piece, frame.size() - at))),
                      0);
        EXPECT_EQ(decoder.Finish(), 0);
        EXPECT_EQ(result, target);
        // Produced counts the bytes handed to the sink.
        EXPECT_EQ(decoder.Produced(), target.size());
    }
}

TEST(PatchDecoder, AFailedSinkStopsTheDecodingForGood)
{
    const QByteArray target = Version(3000, 2);
    const QByteArray frame = Encoded(target, nullptr);
    // No base, since the frame was made alone; the sink refuses every block.
    PatchDecoder decoder(nullptr, 0, PatchDecoder::kMaxWindowLog, target.size(),
                         [](const char *, size_t) { return false; });
    EXPECT_EQ(decoder.Feed(frame.constData(), static_cast<size_t>(frame.size())),
              DeltaCode::kResultNotWritten);
    // After the sink has failed, Finish reports the same code again.
    EXPECT_EQ(decoder.Finish(), DeltaCode::kResultNotWritten);
}

TEST(PatchEncoder, WindowCoversTheBaseAndTheTargetAndStaysWithinTheLimit)
{
    // The expected logs step up as the base or the target passes a power of two: one byte under 1
    // MiB of base gives 21, exactly 1 MiB gives 22.
    EXPECT_EQ(PatchEncoder::WindowLog(0, 0), PatchEncoder::kMinWindowLog);
    EXPECT_EQ(PatchEncoder::WindowLog(1 << 20, 1000), 22);
    EXPECT_EQ(PatchEncoder::WindowLog((1 << 20) - 1, 1 << 19), 21);
    EXPECT_EQ(PatchEncoder::WindowLog(10, 3 << 20), 23);
    const QByteArray base(5000, 'b');
    QByteArray frame;
    // With a limit of 13, a 5000-byte base plus a 5000-byte target does not fit, and the frame is
    // left empty.
    EXPECT_EQ(PatchEncoder::Encode(QByteArray(5000, 't'), &base, frame, 13),
              DeltaCode::kWindowTooLarge);
    EXPECT_TRUE(frame.isEmpty());
    EXPECT_EQ(PatchEncoder::Encode(QByteArray(5000, 't'), nullptr, frame, 13), 0)
        << "a file alone is compressed within the limit";
}

} // namespace
