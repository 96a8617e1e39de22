/*
 * Checks Sha256OfFile against fixed digests and against one-shot digests of files around 1 MiB and
 * several MiB long. It also checks failure on a missing path or a folder, with the output emptied.
 * CheckFileAgainstEntry is run over every combination of an optional size and an optional digest,
 * including truncated, bit-flipped and missing files. Each test writes its files into a temporary
 * folder owned by the fixture.
 */
#include "file_digest.h"
#include "guiding_codes.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <vector>

namespace {

class FileDigestTest : public testing::Test
{
protected:
    // WriteOnly with Truncate lets one name be reused across cases, each write replacing the
    // earlier content.
    QString Write(const char *name, const QByteArray &bytes)
    {
        const QString path = m_dir.filePath(QString::fromLatin1(name));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        EXPECT_EQ(file.write(bytes), bytes.size());
        return path;
    }

    QTemporaryDir m_dir;
};

// Bytes that differ from piece to piece, so that a piece read twice or skipped shows.
QByteArray Pattern(qsizetype size)
{
    QByteArray bytes(size, '\0');
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 131 + i / 4099) & 0xff);
    return bytes;
}

TEST_F(FileDigestTest, KnownDigestsAndFilesOfSeveralPieces)
{
    struct Case {
        const char *what;
        QByteArray bytes;
        QByteArray hex; // empty: compare with a one-shot digest
    };
    const std::vector<Case> cases = {
        {"empty", QByteArray(),
         "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"one piece exactly", Pattern(1 << 20), {}},
        {"three pieces and a bit", Pattern(3 * (1 << 20) + 5), {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const QString path = Write("file.bin", c.bytes);
        QByteArray digest;
        ASSERT_EQ(Sha256OfFile(path, digest), 0);
        const QByteArray expected = c.hex.isEmpty()
                                        ? QCryptographicHash::hash(c.bytes, QCryptographicHash::Sha256)
                                        : QByteArray::fromHex(c.hex);
        EXPECT_EQ(digest, expected);
    }
}

TEST_F(FileDigestTest, WhatIsNotARegularFileCannotBeRead)
{
    // A failed read must also clear an earlier value in the output digest.
    QByteArray digest("stale");
    EXPECT_EQ(Sha256OfFile(m_dir.filePath(QStringLiteral("missing")), digest),
              GuidingCode::kFileUnreadable);
    EXPECT_TRUE(digest.isEmpty());
    // A folder path fails with the same code as a missing file.
    EXPECT_EQ(Sha256OfFile(m_dir.path(), digest), GuidingCode::kFileUnreadable);
}

TEST_F(FileDigestTest, FileIsCheckedAgainstWhatItsEntrySays)
{
    const QByteArray bytes = Pattern(70000);
    const QByteArray sha = QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
    QByteArray otherBytes = bytes;
    // One bit changes at offset 40000 and the size stays 70000, so only the digest can catch it.
    otherBytes[40000] = static_cast<char>(otherBytes[40000] ^ 1);
    const QString good = Write("good.bin", bytes);
    const QString flipped = Write("flipped.bin", otherBytes);
    const QString shortFile = Write("short.bin", bytes.left(69999));
    const QString missing = m_dir.filePath(QStringLiteral("missing.bin"));
    struct Case {
        const char *what;
        QString path;
        std::optional<qint64> size;
        std::optional<QByteArray> sha256;
        int code;
    };
    // The size is checked before the digest, since a truncated file with both values reports a
    // size mismatch. An absent value skips its check, yet a missing file fails even with nothing
    // to check.
    const std::vector<Case> cases = {
        {"size and digest agree", good, 70000, sha, 0},
        {"only a size", good, 70000, std::nullopt, 0},
        {"only a digest", good, std::nullopt, sha, 0},
        {"nothing to check", flipped, std::nullopt, std::nullopt, 0},
        {"one bit flipped", flipped, 70000, sha, GuidingCode::kDigestMismatch},
        {"truncated", shortFile, 70000, sha, GuidingCode::kSizeMismatch},
        {"truncated, digest only", shortFile, std::nullopt, sha, GuidingCode::kDigestMismatch},
        {"size wrong", good, 70001, std::nullopt, GuidingCode::kSizeMismatch},
        {"missing", missing, 70000, sha, GuidingCode::kFileUnreadable},
        {"missing, nothing to check", missing, std::nullopt, std::nullopt,
         GuidingCode::kFileUnreadable},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        GuidingEntry entry;
        entry.size = c.size;
        entry.sha256 = c.sha256;
        EXPECT_EQ(CheckFileAgainstEntry(c.path, entry), c.code);
    }
}

} // namespace
