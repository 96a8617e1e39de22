/*
 * Tests JournalConsole, which puts a leading <n> priority on each line written to the journal and
 * recognises the journal from a device:inode value. LinePriority maps the start of a line to a
 * priority. PrefixingWriter holds a line's first bytes across writes until that priority is known,
 * and OpenPrefixingStream wraps a writer in a line-buffered FILE. TempFile supplies a real
 * descriptor whose device and inode the IsJournal test reads back.
 */
#include "journal_console.h"
#include "kiv.h"
#include "kiv_cpp.h"
#include "stdout_capture.h"

#include <QByteArray>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// An unlinked temporary file open for reading and writing.
class TempFile
{
public:
    TempFile()
    {
        // mkstemp replaces the six X characters; unlinking at once leaves only the open
        // descriptor, so the file disappears when it is closed and no test leaves files behind.
        char name[] = "/tmp/kiv_journal_XXXXXX";
        m_fd = mkstemp(name);
        if (m_fd < 0)
            std::abort();
        unlink(name);
    }
    ~TempFile() { close(m_fd); }
    TempFile(const TempFile &) = delete;
    TempFile &operator=(const TempFile &) = delete;

    int Fd() const { return m_fd; }

    // Decimal device and inode joined by a colon, the form IsJournal compares; for example, device
    // 2049 and inode 131 give 2049:131.
    std::string StreamValue() const
    {
        struct stat file {};
        fstat(m_fd, &file);
        return std::to_string(file.st_dev) + ':' + std::to_string(file.st_ino);
    }

    std::string Contents() const
    {
        std::string text;
        char chunk[4096];
        ssize_t n;
        // pread reads from offset 0 without moving the descriptor's offset, so writes made after
        // Contents still append where they left off.
        for (off_t offset = 0; (n = pread(m_fd, chunk, sizeof chunk, offset)) > 0; offset += n)
            text.append(chunk, static_cast<size_t>(n));
        return text;
    }

private:
    int m_fd = -1;
};

int Priority(const std::string &line)
{
    return JournalConsole::LinePriority(line.data(), line.size());
}

// The logger's own lines, as it writes them, at every level it has a tag for.
TEST(JournalConsole, LoggerLinesGetTheirLevelsPriority)
{
    // Indexed by level, the priority is 8 - level: level 1 gives 7 and level 7 gives 1. Index 0 is
    // unused.
    const int expected[] = {0, 7, 6, 5, 4, 3, 2, 1};
    for (int level = 1; level <= 7; ++level) {
        SCOPED_TRACE(testing::Message() << "level " << level);
        StdoutCapture capture;
        // The same level goes through both loggers, with and without a time stamp, so every line
        // form must get the same priority.
        Kiv::Log(level, QStringLiteral("text"));
        Kiv::Log(level, QStringLiteral("text"), Kiv::NoTime);
        KivCpp::Log(level, "text", 0);
        const QList<QByteArray> lines = capture.Finish().split('\n');
        ASSERT_EQ(lines.size(), 4); // three lines and what follows the last line end
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(Priority(lines[i].toStdString()), expected[level]) << lines[i].toStdString();
    }
    StdoutCapture capture;
    Kiv::LogInfo(QStringLiteral("told"));
    EXPECT_EQ(Priority(capture.Finish().toStdString()), 6);
}

TEST(JournalConsole, StepLinesAreInfoUnlessTheyReportAnErrorOrWarning)
{
    // Only an upper-case ERROR: or WARNING: at the very start raises a step line to 3 or 4. ERROR
    // later in the line, empty input and a lone line end all stay at 6.
    const std::vector<std::pair<std::string, int>> cases = {
        {"ERROR: Error while updating files, error code -20\n", 3},
        {"ERROR: Could not stop service, error code -1", 3},
        {"WARNING: Releases are not verified: no release key in /etc\n", 4},
        {"Checking for updates... NOT AVAILABLE, return code: -41\n", 6},
        {"Downloading a and putting it into ./tmp... 10:00:00 [DEBUG] FRAME\n", 6},
        {"INFO: Requested file already downloaded, skipping\n", 6},
        {"Copying file x ... ERROR\n", 6},
        {"Port: 118628\n", 6},
        {"\n", 6},
        {"", 6},
        // A tag counts only at the start, behind a whole time stamp at most.
        {"10:00:00  level 8 has no tag\n", 6},
        {"1:00:00 [ERROR] no time stamp\n", 6},
        {"10:00:00 ERROR: not a step line\n", 6},
        {"x [ERROR] inside\n", 6},
        {"[ERR", 6},
        {"error: lower case\n", 6},
    };
    for (const auto &[line, priority] : cases)
        EXPECT_EQ(Priority(line), priority) << line;
}

TEST(JournalConsole, IsJournalOnlyWhenTheValueNamesThatVeryFile)
{
    TempFile console;
    TempFile other;
    const std::string value = console.StreamValue();
    const std::string device = value.substr(0, value.find(':'));
    EXPECT_TRUE(JournalConsole::IsJournal(value.c_str(), console.Fd()));
    EXPECT_FALSE(JournalConsole::IsJournal(value.c_str(), other.Fd()));
    EXPECT_FALSE(JournalConsole::IsJournal(value.c_str(), -1));
    EXPECT_FALSE(JournalConsole::IsJournal(nullptr, console.Fd()));
    // Each text is close to the right value but not equal to it: padding, an extra field, trailing
    // characters, signs, hex, or a device alone. Only an exact decimal device:inode match counts.
    const std::vector<std::string> malformed = {
        "",     value + " ", " " + value, value + ":1", value + "x", device,
        device + ":", ":1", "-1:2",      "+" + value,  "0x1:2",
    };
    for (const std::string &text : malformed)
        EXPECT_FALSE(JournalConsole::IsJournal(text.c_str(), console.Fd())) << '"' << text << '"';
}

struct WriteCase {
    std::vector<std::string> writes;
    std::string expected;
};

TEST(JournalConsole, PrefixesEveryLineAndLeavesItsTextAlone)
{
    const std::vector<WriteCase> cases = {
        {{"10:00:00 [DEBUG] a\nERROR: b\nplain\n"}, "<7>10:00:00 [DEBUG] a\n<3>ERROR: b\n<6>plain\n"},
        // A step line that others continue, then its result on a line of its own.
        {{"Downloading x... ", "10:00:00 [DEBUG] FTS\n", "10:00:01 [DEBUG] more\n", "[0] SUCCEEDED\n"},
         "<6>Downloading x... 10:00:00 [DEBUG] FTS\n<7>10:00:01 [DEBUG] more\n<6>[0] SUCCEEDED\n"},
        // A stream hands lines over in pieces wherever its buffer ends: a line's first bytes
        // wait until they decide its priority.
        {{"10:00:00 [WARNG] w\nWARN", "ING: split\n"}, "<4>10:00:00 [WARNG] w\n<4>WARNING: split\n"},
        {{"10:0", "0:00 [DEB", "UG] x\n10:00:01 [DEBUG] y\n"},
         "<7>10:00:00 [DEBUG] x\n<7>10:00:01 [DEBUG] y\n"},
        {{"\n", "\n"}, "<6>\n<6>\n"},
        {{"no line end"}, "<6>no line end"},
        {{"", "x\n"}, "<6>x\n"},
    };
    for (const WriteCase &c : cases) {
        SCOPED_TRACE(c.expected);
        TempFile journal;
        // One writer per case, so no held-back bytes carry over from one case to the next.
        JournalConsole::PrefixingWriter writer(journal.Fd());
        std::string written;
        for (const std::string &piece : c.writes) {
            EXPECT_TRUE(writer.Write(piece.data(), piece.size()));
            written += piece;
        }
        // The first bytes of a line that has not ended, as a stream's close or exit gives them.
        EXPECT_TRUE(writer.Flush());
        const std::string output = journal.Contents();
        EXPECT_EQ(output, c.expected);
        // Without the prefixes, exactly what was written.
        const QString text = QString::fromStdString(output).remove(
            QRegularExpression(QStringLiteral("(^|(?<=\\n))<[1-7]>")));
        EXPECT_EQ(text.toStdString(), written);
    }
}

TEST(JournalConsole, WriterReportsADescriptorThatFails)
{
    JournalConsole::PrefixingWriter writer(-1);
    // Writing to descriptor -1 fails, and Write reports it by returning false.
    EXPECT_FALSE(writer.Write("x\n", 2));
}

TEST(JournalConsole, StreamPrefixesLinesWrittenInPiecesAndLeavesTheDescriptorOpen)
{
    TempFile journal;
    JournalConsole::PrefixingWriter writer(journal.Fd());
    std::FILE *stream = JournalConsole::OpenPrefixingStream(writer);
    ASSERT_NE(stream, nullptr);
    std::fprintf(stream, "Checking for updates... %s, ", "AVAILABLE");
    std::fprintf(stream, "return code: %d\n", 0);
    // Line buffered: a whole line is out as soon as it ends.
    EXPECT_EQ(journal.Contents(), "<6>Checking for updates... AVAILABLE, return code: 0\n");
    // The second line ends inside this call. Restarting has no line end and waits until fclose
    // flushes it.
    std::fputs("ERROR: Error starting service, error code -1\nRestarting", stream);
    EXPECT_EQ(std::fclose(stream), 0);
    EXPECT_EQ(journal.Contents(), "<6>Checking for updates... AVAILABLE, return code: 0\n"
                                  "<3>ERROR: Error starting service, error code -1\n"
                                  "<6>Restarting");
    // A write after fclose still succeeds, which shows that closing the stream left the journal's
    // descriptor open.
    EXPECT_EQ(write(journal.Fd(), "!", 1), 1);
}

} // namespace
