/*
 * Tests the logger declared in kiv.h and its C-string counterpart in kiv_cpp.h by capturing
 * standard output with StdoutCapture and matching it against patterns in which "<T>" stands for an
 * hh:mm:ss stamp. The cases cover how the level and the NoNewline, NoTag and NoTime flags shape a
 * line, and the return codes for hidden levels. They also cover Latin-1 output, the system log
 * hook and array dumps. LogBatch is tested holding debug lines until a higher line comes, the
 * batch ends, the process exits or a fatal signal arrives. The status-list tests share one
 * process-wide list, so each one first empties it with TakeStatusMessages.
 */
#include "kiv.h"
#include "kiv_cpp.h"
#include "stdout_capture.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QTime>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace {

// Pattern for one stamp, put wherever "<T>" stood: exactly two digits, a colon, two digits, a
// colon and two digits.
const QString kTime = QStringLiteral("\\d\\d:\\d\\d:\\d\\d");

// Asserts that the whole output matches pattern, where "<T>" stands for the time stamp.
void ExpectOutput(const QByteArray &output, const QString &pattern)
{
    // Each piece is escaped so that literal text such as "[DEBUG]" is not read as a character
    // class; for "<T> [INFOR] a\n" the pieces are "" and " [INFOR] a\n", and the join puts kTime
    // back in front of the escaped rest.
    QStringList pieces = pattern.split(QStringLiteral("<T>"));
    for (QString &piece : pieces)
        piece = QRegularExpression::escape(piece);
    const QString regex = pieces.join(kTime);
    // \A and \z anchor the whole output, so any extra byte before or after fails; unlike $, \z
    // also rejects a trailing newline that the pattern does not spell out.
    const QRegularExpression re(QStringLiteral("\\A") + regex + QStringLiteral("\\z"));
    // Latin-1 maps each output byte to one character, so a written byte 0xE9 matches the "é" of a
    // pattern.
    EXPECT_TRUE(re.match(QString::fromLatin1(output)).hasMatch())
        << "output: [" << output.toStdString() << "] pattern: " << pattern.toStdString();
}

// One expected output line for a given level and flag set.
struct LineCase {
    int level;
    unsigned flags;
    const char *expected; // "<T>" marks the time stamp
};

TEST(KivLog, ComposesTimeTagAndTextByLevelAndFlags)
{
    // Levels 1 to 7 each get a five-letter tag; level 8 gets an empty tag, which leaves two spaces
    // between stamp and text; each flag drops only its own part of the line.
    const std::vector<LineCase> cases = {
        {1, 0, "<T> [DEBUG] hello\n"},
        {2, 0, "<T> [INFOR] hello\n"},
        {3, 0, "<T> [NOTIC] hello\n"},
        {4, 0, "<T> [WARNG] hello\n"},
        {5, 0, "<T> [ERROR] hello\n"},
        {6, 0, "<T> [CRITI] hello\n"},
        {7, 0, "<T> [FATAL] hello\n"},
        {8, 0, "<T>  hello\n"},
        {5, Kiv::NoNewline, "<T> [ERROR] hello"},
        {5, Kiv::NoTag, "<T> hello\n"},
        {5, Kiv::NoTime, "[ERROR] hello\n"},
        {5, Kiv::NoNewline | Kiv::NoTag | Kiv::NoTime, "hello"},
    };
    for (const LineCase &c : cases) {
        // Names the failing case in the report, since all cases share one loop.
        SCOPED_TRACE(testing::Message() << "level " << c.level << " flags " << c.flags);
        // A fresh capture per case, so that each output is matched on its own.
        StdoutCapture capture;
        EXPECT_EQ(Kiv::Log(c.level, QStringLiteral("hello"), c.flags), 0);
        ExpectOutput(capture.Finish(), QString::fromLatin1(c.expected));
    }
}

// The stamp of a line logged now: the local time at some moment during the call.
TEST(KivLog, TimeStampIsTheLocalTimeAndMovesWithTheClock)
{
    // Formats the clock the way the stamp is expected to look, so the strings can be compared
    // directly.
    const auto clock = [] { return QTime::currentTime().toString(QStringLiteral("hh:mm:ss")); };
    for (int line = 0; line < 2; ++line) {
        SCOPED_TRACE(testing::Message() << "line " << line);
        // The wait polls every 10 ms, so it lasts at most about one second.
        if (line == 1) {
            // A line in a later second must not reuse the earlier stamp.
            const qint64 second = QDateTime::currentSecsSinceEpoch();
            while (QDateTime::currentSecsSinceEpoch() == second)
                QThread::msleep(10);
        }
        StdoutCapture capture;
        // Reading the clock before and after the call brackets the moment of logging; if the
        // second turns over during the call, the stamp may equal either reading, hence the two-way
        // check below.
        const QString before = clock();
        Kiv::Log(2, QStringLiteral("now"));
        const QString after = clock();
        // With flags 0 the line starts with the stamp, so its first eight bytes are "hh:mm:ss".
        const QString stamp = QString::fromLatin1(capture.Finish().left(8));
        EXPECT_TRUE(stamp == before || stamp == after)
            << stamp.toStdString() << " not in " << before.toStdString() << ".."
            << after.toStdString();
    }
}

TEST(KivLog, LevelZeroOrBelowWritesNothing)
{
    // Each of the three entry points must return 1 and write nothing, for zero and for negative
    // levels alike.
    for (int level : {0, -1, -100}) {
        StdoutCapture capture;
        EXPECT_EQ(Kiv::Log(level, QStringLiteral("hidden")), 1);
        EXPECT_EQ(Kiv::Log(level, "hidden"), 1);
        EXPECT_EQ(KivCpp::Log(level, "hidden", 0), 1);
        EXPECT_TRUE(capture.Finish().isEmpty()) << "level " << level;
    }
}

TEST(KivLog, WritesLatin1AndTheCStringForm)
{
    StdoutCapture capture;
    // The QString "é" must come out as the single byte 0xE9, not as two UTF-8 bytes.
    Kiv::Log(2, QStringLiteral("caf\u00e9"), Kiv::NoTime);
    Kiv::Log(3, "plain");
    const QByteArray out = capture.Finish();
    EXPECT_TRUE(out.startsWith("[INFOR] caf\xe9\n"));
    // The rest after the first newline is the C-string line; with default flags it carries a
    // stamp.
    ExpectOutput(out.mid(out.indexOf('\n') + 1), QStringLiteral("<T> [NOTIC] plain\n"));
}

TEST(KivLog, LogInfoHasItsOwnTagAndNoLevel)
{
    StdoutCapture capture;
    // LogInfo returns 0 on writing and uses the same "[INFOR]" tag as level 2.
    EXPECT_EQ(Kiv::LogInfo(QStringLiteral("a")), 0);
    EXPECT_EQ(Kiv::LogInfo("b"), 0);
    EXPECT_EQ(Kiv::LogInfo(QStringLiteral("c"), Kiv::NoTag), 0);
    EXPECT_EQ(Kiv::LogInfo(QStringLiteral("d"), Kiv::NoTime | Kiv::NoNewline), 0);
    ExpectOutput(capture.Finish(),
                 QStringLiteral("<T> [INFOR] a\n<T> [INFOR] b\n<T> c\n[INFOR] d"));
}

TEST(KivLog, ContinuedLineIsBuiltFromTwoMessages)
{
    StdoutCapture capture;
    // NoNewline leaves the line open; the second call adds only its text and the newline, giving
    // one finished line.
    Kiv::Log(1, QStringLiteral("Downloading... "), Kiv::NoNewline);
    Kiv::Log(1, QStringLiteral("OK"), Kiv::NoTime | Kiv::NoTag);
    ExpectOutput(capture.Finish(), QStringLiteral("<T> [DEBUG] Downloading... OK\n"));
}

TEST(KivCppLog, WritesPiecesWithTimeOnlyWhenLineAndTagAreWhole)
{
    // Unlike the table above, NoTime alone keeps the stamp here, while NoNewline alone also drops
    // it: {5, NoNewline} gives "[ERROR] text" with no stamp.
    const std::vector<LineCase> cases = {
        {5, 0, "<T> [ERROR] text\n"},
        {8, 0, "<T>  text\n"},
        // The C-string logger decides on the time by NoNewline and NoTag alone.
        {5, Kiv::NoTime, "<T> [ERROR] text\n"},
        {5, Kiv::NoNewline, "[ERROR] text"},
        {5, Kiv::NoTag, "text\n"},
        {5, Kiv::NoNewline | Kiv::NoTag | Kiv::NoTime, "text"},
    };
    for (const LineCase &c : cases) {
        SCOPED_TRACE(testing::Message() << "level " << c.level << " flags " << c.flags);
        StdoutCapture capture;
        EXPECT_EQ(KivCpp::Log(c.level, "text", c.flags), 0);
        ExpectOutput(capture.Finish(), QString::fromLatin1(c.expected));
    }
    // For the C-string LogInfo, NoTag drops the stamp together with the tag.
    StdoutCapture capture;
    EXPECT_EQ(KivCpp::LogInfo("info", 0), 0);
    EXPECT_EQ(KivCpp::LogInfo("bare", Kiv::NoTag), 0);
    ExpectOutput(capture.Finish(), QStringLiteral("<T> [INFOR] info\nbare\n"));
}

// Records of hook calls; the hook lambda captures nothing and reaches them at namespace scope. The
// test clears it before use.
std::vector<std::pair<int, std::string>> g_hooked;

TEST(KivLog, HandsEveryWrittenLineToTheSystemLogHook)
{
    g_hooked.clear();
    // Every call below passes NoTime, so the lines that reach the hook carry no stamp.
    Kiv::SetSystemLogHook([](int priority, const char *line) { g_hooked.emplace_back(priority, line); });
    StdoutCapture capture;
    Kiv::Log(4, QStringLiteral("warned"), Kiv::NoTime);
    // Level 0 writes nothing, so the hook is not called for it, which is why exactly two records
    // are expected.
    Kiv::Log(0, QStringLiteral("never"));
    Kiv::LogInfo(QStringLiteral("told"), Kiv::NoTime);
    capture.Finish();
    // Removed before the assertions, so a failing assertion cannot leave the hook feeding g_hooked
    // in later tests.
    Kiv::SetSystemLogHook(nullptr);

    ASSERT_EQ(g_hooked.size(), 2u);
    EXPECT_EQ(g_hooked[0], std::make_pair(7, std::string("[WARNG] warned\n")));
    EXPECT_EQ(g_hooked[1], std::make_pair(7, std::string("[INFOR] told\n")));
}

TEST(KivLog, DumpArrayBreaksLinesEveryBytesPerLine)
{
    const unsigned char bytes[] = {'a', 'b', 'c', 'd', 'e'};
    {
        StdoutCapture capture;
        // Five bytes at two per row: the header, then rows "ab", "cd" and "e".
        EXPECT_EQ(Kiv::DumpArray(bytes, 5, 2), 0);
        ExpectOutput(capture.Finish(), QStringLiteral("<T> [DEBUG] ARRAY CONTENT:\n"
                                                      "<T> [DEBUG] ab\n"
                                                      "<T> [DEBUG] cd\n"
                                                      "<T> [DEBUG] e\n"));
    }
    {
        // A last byte that closes a row leaves an opened, empty row behind it.
        StdoutCapture capture;
        // Rows "ab" and "cd", then the row that the fourth byte opened, printed empty.
        Kiv::DumpArray(bytes, 4, 2);
        ExpectOutput(capture.Finish(), QStringLiteral("<T> [DEBUG] ARRAY CONTENT:\n"
                                                      "<T> [DEBUG] ab\n"
                                                      "<T> [DEBUG] cd\n"
                                                      "<T> [DEBUG] \n"));
    }
    {
        // No usable row width: everything on one row rather than a division by zero.
        StdoutCapture capture;
        Kiv::DumpArray(bytes, 3, 0);
        ExpectOutput(capture.Finish(),
                     QStringLiteral("<T> [DEBUG] ARRAY CONTENT:\n<T> [DEBUG] abc\n"));
    }
}

// Bytes written to standard output so far (the capture's file offset).
off_t WrittenSoFar()
{
    // The flush hands anything still in the stdio buffer to the descriptor, so the offset counts
    // every byte passed to printf-style output so far.
    std::fflush(stdout);
    return lseek(STDOUT_FILENO, 0, SEEK_CUR);
}

// In a batch, debug lines wait for the next line above debug level, which follows them, and
// for the batch's end; the order of all lines stays.
TEST(KivLogBatch, DebugLinesWaitForTheNextLineAboveDebug)
{
    StdoutCapture capture;
    {
        // The batch lasts until the closing brace below, where its end writes whatever is still
        // held.
        const Kiv::LogBatch batch;
        Kiv::Log(1, "first");
        Kiv::Log(1, QStringLiteral("second"));
        // Both debug lines are held, so nothing has reached the file yet.
        EXPECT_EQ(WrittenSoFar(), 0);
        Kiv::LogInfo("info");
        // The info line releases the two held debug lines and is written after them.
        const off_t afterInfo = WrittenSoFar();
        EXPECT_GT(afterInfo, 0);
        {
            // Batches nest: only the outer one's end writes.
            const Kiv::LogBatch inner;
            Kiv::Log(1, "third");
        }
        // "third" is still held: the inner batch's end wrote nothing.
        EXPECT_EQ(WrittenSoFar(), afterInfo);
        // The warning releases "third" ahead of itself; "last" then waits for the outer batch's
        // end, and "after", outside any batch, goes at once.
        Kiv::Log(4, "warning");
        Kiv::Log(1, "last");
    }
    Kiv::Log(1, "after");
    ExpectOutput(capture.Finish(), "<T> [DEBUG] first\n<T> [DEBUG] second\n<T> [INFOR] info\n"
                                   "<T> [DEBUG] third\n<T> [WARNG] warning\n<T> [DEBUG] last\n"
                                   "<T> [DEBUG] after\n");
}

// Outside a batch every line is written at once.
TEST(KivLogBatch, WithoutABatchEveryLineGoesAtOnce)
{
    StdoutCapture capture;
    Kiv::Log(1, "alone");
    // A positive offset right after the call shows the line was not held.
    EXPECT_GT(WrittenSoFar(), 0);
    ExpectOutput(capture.Finish(), "<T> [DEBUG] alone\n");
}

// However the process ends while lines wait, but for SIGKILL, they are written: at exit, and
// on a fatal signal before it takes its course.
TEST(KivLogBatch, WaitingLinesOutliveTheProcessEnd)
{
    const struct {
        const char *name;
        int signal; // 0: the process exits
    } cases[] = {{"exit", 0}, {"SIGTERM", SIGTERM}, {"SIGABRT", SIGABRT}, {"SIGSEGV", SIGSEGV}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        int pipeEnds[2];
        ASSERT_EQ(pipe(pipeEnds), 0);
        // Flushed before fork so that bytes still buffered in the parent are not copied into the
        // child and written twice.
        std::fflush(stdout);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The child's standard output now goes into the pipe that the parent reads.
            dup2(pipeEnds[1], STDOUT_FILENO);
            // The signal's own course, not a sanitizer's report.
            if (c.signal != 0)
                std::signal(c.signal, SIG_DFL);
            const Kiv::LogBatch batch;
            Kiv::Log(1, "waiting 1");
            Kiv::Log(1, "waiting 2");
            // Two debug lines are held when the signal is raised; the expected output shows that
            // they are still written.
            if (c.signal != 0)
                raise(c.signal);
            // std::exit does not unwind the stack, so the batch's destructor never runs; the
            // waiting lines must come out through the exit path instead. The status 3 marks this
            // path.
            std::exit(3);
        }
        // The parent closes its copy of the write end, so read returns 0 once the child has ended;
        // otherwise the loop below would block forever.
        close(pipeEnds[1]);
        QByteArray output;
        char chunk[4096];
        ssize_t count;
        while ((count = read(pipeEnds[0], chunk, sizeof chunk)) > 0)
            output.append(chunk, count);
        close(pipeEnds[0]);
        int status = 0;
        // Reaping the child also checks that it still ended by the raised signal, or by exit
        // status 3, after its lines were written.
        ASSERT_EQ(waitpid(child, &status, 0), child);
        if (c.signal == 0) {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << status;
        } else {
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal) << status;
        }
        ExpectOutput(output, "<T> [DEBUG] waiting 1\n<T> [DEBUG] waiting 2\n");
    }
}

TEST(KivStatusList, KeepsDistinctTextsInOrderUntilTaken)
{
    // Empties the list of anything that earlier tests left in it.
    Kiv::TakeStatusMessages();
    Kiv::AddStatusMessage(QStringLiteral("Online"));
    Kiv::AddStatusMessage(QStringLiteral("Offline"));
    // The repeated "Online" is dropped, while "online" differs in case and is kept; "été" comes
    // back as its Latin-1 bytes.
    Kiv::AddStatusMessage(QStringLiteral("Online"));
    Kiv::AddStatusMessage(QStringLiteral("online"));
    Kiv::AddStatusMessage(QStringLiteral("\u00e9t\u00e9"));

    const QList<QByteArray> taken = Kiv::TakeStatusMessages();
    EXPECT_EQ(taken, (QList<QByteArray>{"Online", "Offline", "online", "\xe9t\xe9"}));
    // Taking the list also clears it, so a second take right after is empty.
    EXPECT_TRUE(Kiv::TakeStatusMessages().isEmpty());
}

TEST(KivStatusList, ConcurrentAddsKeepEachTextOnce)
{
    Kiv::TakeStatusMessages();
    // Both threads add the same 200 texts; a count of exactly 200 shows that no text is lost or
    // stored twice under concurrent adds.
    auto addAll = [] {
        for (int i = 0; i < 200; ++i)
            Kiv::AddStatusMessage(QString::number(i));
    };
    QThread *other = QThread::create(addAll);
    other->start();
    addAll();
    other->wait();
    // QThread::create hands over an owned object, so it is deleted once the thread has finished.
    delete other;
    EXPECT_EQ(Kiv::TakeStatusMessages().size(), 200);
}

} // namespace
