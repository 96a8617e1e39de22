// The measuring half of bench/delta: makes one patch or applies one, and prints what it cost.
// Each application runs in a process of its own, so that its peak memory is its own.
//
//   bench_delta_tool make NEW BASE|- FRAME
//       prints "<frame bytes> <milliseconds>"
//   bench_delta_tool apply FRAME BASE|- RESULT SIZE SHA256_HEX
//       applies it 5 times and prints "<median milliseconds> <peak RSS KiB> <RSS KiB before>";
//       the peak counts the pages of the mapped base that the decoding touched as well as the
//       decoder's own memory
#include "delta_codes.h"
#include "patch_application.h"
#include "patch_encoder.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kApplications = 5;

double MillisecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// A "Name:   N kB" line of /proc/self/status, in KiB.
long StatusKiB(const char *name)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    const size_t length = std::strlen(name);
    while (std::getline(status, line))
        if (line.compare(0, length, name) == 0 && line.size() > length && line[length] == ':')
            return std::stol(line.substr(length + 1));
    return -1;
}

bool ReadAll(const char *path, QByteArray &bytes)
{
    QFile file(QString::fromLocal8Bit(path));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    bytes = file.readAll();
    return true;
}

int Make(char **argv)
{
    QByteArray target;
    QByteArray base;
    const bool withBase = std::strcmp(argv[3], "-") != 0;
    if (!ReadAll(argv[2], target) || (withBase && !ReadAll(argv[3], base))) {
        std::fprintf(stderr, "cannot read the files\n");
        return 1;
    }
    const Clock::time_point start = Clock::now();
    QByteArray frame;
    const int code = PatchEncoder::Encode(target, withBase ? &base : nullptr, frame);
    const double elapsed = MillisecondsSince(start);
    if (code != 0) {
        std::fprintf(stderr, "%s\n", DeltaCodeText(code));
        return 1;
    }
    QFile out(QString::fromLocal8Bit(argv[4]));
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(frame) != frame.size())
        return 1;
    std::printf("%lld %.1f\n", static_cast<long long>(frame.size()), elapsed);
    return 0;
}

int Apply(char **argv)
{
    const PatchTarget target{std::stoll(argv[5]), QByteArray::fromHex(argv[6])};
    const QString base = std::strcmp(argv[3], "-") != 0 ? QString::fromLocal8Bit(argv[3]) : QString();
    const long before = StatusKiB("VmRSS");
    // The median of a few, as a run applies one patch after another in one process: the
    // library's one-time set-up (OpenSSL's digest fetch) is not the patch's cost.
    std::vector<double> times;
    for (int i = 0; i < kApplications; ++i) {
        const Clock::time_point start = Clock::now();
        const int code = ApplyPatch(QString::fromLocal8Bit(argv[2]), base,
                                    QString::fromLocal8Bit(argv[4]), target);
        times.push_back(MillisecondsSince(start));
        if (code != 0) {
            std::fprintf(stderr, "%s\n", DeltaCodeText(code));
            return 1;
        }
    }
    std::sort(times.begin(), times.end());
    std::printf("%.2f %ld %ld\n", times[times.size() / 2], StatusKiB("VmHWM"), before);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 5 && std::strcmp(argv[1], "make") == 0)
        return Make(argv);
    if (argc == 7 && std::strcmp(argv[1], "apply") == 0)
        return Apply(argv);
    std::fprintf(stderr, "usage: bench_delta_tool make NEW BASE|- FRAME\n"
                         "       bench_delta_tool apply FRAME BASE|- RESULT SIZE SHA256_HEX\n");
    return 2;
}
