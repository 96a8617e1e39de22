#pragma once

// Root of the C-string classes. It holds the logger for C strings, which uses only the C runtime
// and writes a line in up to four pieces (time, tag, text, line end); pieces written by two
// threads may interleave.
class KivCpp
{
public:
    virtual ~KivCpp() = default;

    // Flags as Kiv::LogFlag. The time is written only when neither NoNewline nor NoTag is set.
    // Returns 1 and writes nothing for a level of 0 or below, else 0.
    static int Log(int level, const char *text, unsigned flags);
    // As Log with the tag "[INFOR] " and no level test. Returns 0.
    static int LogInfo(const char *text, unsigned flags);
};
