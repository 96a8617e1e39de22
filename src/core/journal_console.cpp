#include "journal_console.h"

#include "descriptor_io.h"
#include "kiv.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace JournalConsole {

namespace {

constexpr int kError = 3;
constexpr int kWarning = 4;
constexpr int kInfo = 6;
// The logger's levels run from 1 (debug) to 7 (fatal), syslog's priorities the other way, from
// 7 (debug) to 1 (alert).
constexpr int kHighestLevel = 7;
constexpr int priorityOfLevel(int level) { return kHighestLevel + 1 - level; }

// "hh:mm:ss " in front of a logger line.
constexpr std::size_t kClockLength = 9;
// The clock and a level tag ("[DEBUG]") are all that LinePriority looks at.
static_assert(kClockLength + 7 <= kLinePriorityBytes);

bool startsWithClock(std::string_view line)
{
    if (line.size() < kClockLength)
        return false;
    for (std::size_t i = 0; i < kClockLength; ++i) {
        const char c = line[i];
        const bool expected = i == 2 || i == 5 ? c == ':' : i == 8 ? c == ' ' : c >= '0' && c <= '9';
        if (!expected)
            return false;
    }
    return true;
}

bool startsWith(std::string_view text, std::string_view prefix)
{
    return text.substr(0, prefix.size()) == prefix;
}

// Parses all of text as an unsigned decimal number.
template <typename Number>
bool parseDecimal(std::string_view text, Number &value)
{
    const char *end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    return !text.empty() && error == std::errc() && stop == end;
}

ssize_t writeThrough(void *writer, const char *data, std::size_t size)
{
    // A stream's write function reports failure as 0 bytes taken.
    return static_cast<PrefixingWriter *>(writer)->Write(data, size) ? static_cast<ssize_t>(size)
                                                                      : 0;
}

int flushWriter(void *writer)
{
    return static_cast<PrefixingWriter *>(writer)->Flush() ? 0 : EOF;
}

} // namespace

int LinePriority(const char *text, std::size_t length)
{
    const std::string_view line(text, length);
    const std::string_view tagged = startsWithClock(line) ? line.substr(kClockLength) : line;
    for (int level = 1; level <= kHighestLevel; ++level) {
        if (startsWith(tagged, Kiv::LevelTag(level)))
            return priorityOfLevel(level);
    }
    if (startsWith(line, "ERROR:"))
        return kError;
    if (startsWith(line, "WARNING:"))
        return kWarning;
    return kInfo;
}

bool IsJournal(const char *journalStream, int fd)
{
    if (!journalStream)
        return false;
    const std::string_view value(journalStream);
    const std::size_t colon = value.find(':');
    dev_t device = 0;
    ino_t inode = 0;
    if (colon == std::string_view::npos || !parseDecimal(value.substr(0, colon), device) ||
        !parseDecimal(value.substr(colon + 1), inode))
        return false;
    struct stat file {};
    return ::fstat(fd, &file) == 0 && file.st_dev == device && file.st_ino == inode;
}

bool PrefixingWriter::Write(const char *data, std::size_t length)
{
    std::string prefixed;
    prefixed.reserve(length + 4);
    const char *const end = data + length;
    while (data < end) {
        const void *newline = std::memchr(data, '\n', static_cast<std::size_t>(end - data));
        const char *const lineEnd = newline ? static_cast<const char *>(newline) + 1 : end;
        if (!m_at_line_start) {
            prefixed.append(data, lineEnd);
            m_at_line_start = newline != nullptr;
            data = lineEnd;
            continue;
        }
        // A line's first bytes wait in the head until they decide its priority or it ends.
        const std::size_t take = std::min(static_cast<std::size_t>(lineEnd - data),
                                          kLinePriorityBytes - m_head_length);
        std::memcpy(m_head + m_head_length, data, take);
        m_head_length += take;
        data += take;
        const bool ended = m_head[m_head_length - 1] == '\n';
        if (!ended && m_head_length < kLinePriorityBytes)
            break;
        TakeHead(prefixed);
        m_at_line_start = ended;
    }
    return prefixed.empty() || DescriptorIo::WriteAll(m_fd, prefixed.data(), prefixed.size());
}

bool PrefixingWriter::Flush()
{
    if (m_head_length == 0)
        return true;
    std::string line;
    TakeHead(line);
    m_at_line_start = false;
    return DescriptorIo::WriteAll(m_fd, line.data(), line.size());
}

void PrefixingWriter::TakeHead(std::string &prefixed)
{
    prefixed += '<';
    prefixed += static_cast<char>('0' + LinePriority(m_head, m_head_length));
    prefixed += '>';
    prefixed.append(m_head, m_head_length);
    m_head_length = 0;
}

std::FILE *OpenPrefixingStream(PrefixingWriter &writer)
{
    cookie_io_functions_t functions{};
    functions.write = writeThrough;
    functions.close = flushWriter;
    std::FILE *stream = fopencookie(&writer, "w", functions);
    if (!stream)
        return nullptr;
    // Each line reaches the journal as it is written, as on a terminal.
    std::setvbuf(stream, nullptr, _IOLBF, 0);
    return stream;
}

bool PrefixStdoutForJournal()
{
    if (!IsJournal(std::getenv("JOURNAL_STREAM"), STDOUT_FILENO))
        return false;
    // Trivially destructible, so still there for the last flush at exit.
    static PrefixingWriter writer(STDOUT_FILENO);
    std::FILE *stream = OpenPrefixingStream(writer);
    if (!stream)
        return false;
    std::fflush(stdout);
    stdout = stream;
    // exit flushes the streams' buffers but closes none: what the writer holds goes after them.
    std::atexit([] {
        std::fflush(stdout);
        writer.Flush();
    });
    return true;
}

} // namespace JournalConsole
