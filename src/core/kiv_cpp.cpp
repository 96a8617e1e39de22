/*
 * Writes the log lines of the C-string classes through printf. Log turns a positive level into its
 * tag plus a blank and passes it to writePieces; LogInfo passes a fixed tag. writePieces prints
 * the time, tag, text and line end as separate pieces, each one left out according to the flags.
 */
#include "kiv_cpp.h"

#include "kiv.h"

#include <cstdio>
#include <ctime>

namespace {

void writePieces(const char *tagWithBlank, const char *text, unsigned flags)
{
    if (!(flags & Kiv::NoNewline) && !(flags & Kiv::NoTag)) {
        const std::time_t now = std::time(nullptr);
        std::tm local{};
        localtime_r(&now, &local);
        // Eight characters of HH:MM:SS and the terminating zero.
        char clock[9];
        std::strftime(clock, sizeof clock, "%H:%M:%S", &local);
        std::printf("%s ", clock);
    }
    if (!(flags & Kiv::NoTag))
        std::printf("%s", tagWithBlank);
    // A null text prints as nothing, so the tag and line end still go out.
    std::printf("%s", text ? text : "");
    if (!(flags & Kiv::NoNewline))
        std::printf("\n");
}

} // namespace

int KivCpp::Log(int level, const char *text, unsigned flags)
{
    if (level <= 0)
        return 1;
    char tag[16];
    // A tag longer than 14 characters is cut so that its blank and the zero still fit.
    std::snprintf(tag, sizeof tag, "%s ", Kiv::LevelTag(level));
    writePieces(tag, text, flags);
    return 0;
}

int KivCpp::LogInfo(const char *text, unsigned flags)
{
    writePieces("[INFOR] ", text, flags);
    return 0;
}
