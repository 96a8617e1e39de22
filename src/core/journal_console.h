#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

// Console lines for the systemd journal. When a service's standard output is a stream to the
// journal, journald files each line at the syslog priority that a "<N>" in front of it names,
// and strips the "<N>"; a line without one gets the unit's one default priority. The console's
// lines come from the logger, whose tag names the level, and from the update run's step lines,
// whose errors and warnings begin with "ERROR:" and "WARNING:"; several writers share it, and
// some write a line in pieces, so no writer alone knows where a line begins. The priority is
// therefore put in below all of them, on the way from standard output's buffer to its
// descriptor, and only when that descriptor is the journal: on a terminal or a pipe nothing
// changes.
namespace JournalConsole {

// The syslog priority of a line that begins with text (length bytes: the line, or as much of it
// as one write holds): from a logger line's level tag, after its time stamp or alone (debug 7,
// info 6, notice 5, warning 4, error 3, critical 2, fatal 1); error for "ERROR:", warning for
// "WARNING:"; info for any other line.
int LinePriority(const char *text, std::size_t length);

// True when journalStream, systemd's JOURNAL_STREAM ("DEVICE:INODE" in decimal), names the file
// that fd is open on. False for a missing or malformed value.
bool IsJournal(const char *journalStream, int fd);

// LinePriority looks at no more of a line than this.
constexpr std::size_t kLinePriorityBytes = 16;

// Puts "<N>" (N from LinePriority) in front of every line of what passes through it and writes
// the result to its descriptor; the text itself is left as it is. A stream hands a line over in
// pieces wherever its buffer ends, so a line's first bytes are held back until there are enough
// of them to decide its priority (kLinePriorityBytes) or the line ends; Flush writes what is
// held. Trivially destructible, so that it may outlive the streams that flush at exit.
class PrefixingWriter
{
public:
    explicit PrefixingWriter(int fd) : m_fd(fd) {}

    // Writes all of data, but for the first bytes of an unfinished line; false when the
    // descriptor fails.
    bool Write(const char *data, std::size_t length);
    // Writes the first bytes of an unfinished line, decided on what there is of it.
    bool Flush();

private:
    // Appends the held first bytes of a line to prefixed, behind their "<N>", and empties the
    // head.
    void TakeHead(std::string &prefixed);

    int m_fd;
    bool m_at_line_start = true;
    char m_head[kLinePriorityBytes] = {};
    std::size_t m_head_length = 0;
};

// A new line-buffered stream that writes through writer, which must outlive it, or null.
// Closing it flushes the writer and leaves its descriptor open. The stream's own lock guards the
// writer, so threads may share the stream.
std::FILE *OpenPrefixingStream(PrefixingWriter &writer);

// Decides once, first thing in main and before any other thread exists: when standard output is
// the journal, stdout becomes an OpenPrefixingStream through a writer to descriptor 1 that lasts
// as long as the process (printf and its kind follow stdout; std::cout does not). Returns
// whether it did.
bool PrefixStdoutForJournal();

} // namespace JournalConsole
