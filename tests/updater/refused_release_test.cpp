// The state file's record of a release that failed its trial.
#include "refused_release.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using ReadResult = RefusedReleaseRecord::ReadResult;

// Read reports Absent both before the first Write and after Remove, and Remove also succeeds when
// there is nothing to remove.
TEST(RefusedReleaseRecord, KeepsNumberTimeAndReasonUntilRemoved)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const RefusedReleaseRecord record(folder.filePath(QStringLiteral("kiv_update.state")));
    RefusedRelease read;
    EXPECT_EQ(record.Read(read), ReadResult::Absent);

    const QDateTime at = QDateTime::fromString(QStringLiteral("2027-01-31T12:00:05Z"), Qt::ISODate);
    ASSERT_TRUE(record.Write({7, at, QStringLiteral("the service is failed")}));
    // A second Write replaces the first completely, so only release 8 with its time and reason is
    // read back.
    ASSERT_TRUE(record.Write({8, at.addSecs(60), QStringLiteral("the health check \"x\" hung")}));
    ASSERT_EQ(record.Read(read), ReadResult::Read);
    EXPECT_EQ(read.number, 8);
    EXPECT_EQ(read.rolled_back_at, at.addSecs(60));
    EXPECT_EQ(read.reason, QStringLiteral("the health check \"x\" hung"));
    // Replaced as a whole: nothing of the writing is left beside it.
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden),
              QStringList{QStringLiteral("kiv_update.state")});
    // The state file must not be writable by group or others.
    EXPECT_EQ(QFile::permissions(record.Path()) & (QFile::WriteGroup | QFile::WriteOther),
              QFile::Permissions());

    EXPECT_TRUE(record.Remove());
    EXPECT_EQ(record.Read(read), ReadResult::Absent);
    EXPECT_TRUE(record.Remove());
}

// Each text is written to the path in turn and must read as Unreadable, not Absent.
TEST(RefusedReleaseRecord, AnythingElseIsUnreadable)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString path = folder.filePath(QStringLiteral("kiv_update.state"));
    // In order: empty, cut-off JSON, an array, no release number, the number as a string with no
    // reason, and a time that is not ISO.
    const char *contents[] = {
        "",
        "{",
        "[]",
        "{\"rolled_back_at\":\"2027-01-31T12:00:05Z\",\"reason\":\"r\"}",
        "{\"refused_release\":\"2\",\"rolled_back_at\":\"2027-01-31T12:00:05Z\"}",
        "{\"refused_release\":2,\"rolled_back_at\":\"yesterday\"}",
    };
    for (const char *text : contents) {
        SCOPED_TRACE(text);
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text);
        file.close();
        RefusedRelease read;
        EXPECT_EQ(RefusedReleaseRecord(path).Read(read), ReadResult::Unreadable);
    }
    // A directory at the path is also Unreadable rather than Absent.
    ASSERT_TRUE(QDir().mkpath(path + QStringLiteral(".d")));
    RefusedRelease read;
    EXPECT_EQ(RefusedReleaseRecord(path + QStringLiteral(".d")).Read(read), ReadResult::Unreadable);
}

} // namespace
