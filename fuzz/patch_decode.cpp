// Feeds arbitrary bytes as a patch's frame to the decoder, against a small base, in two pieces
// split where the first byte says, and checks the outcome against zstd's own one-shot decoding
// of the same bytes with the same base and window limit: a decoding that succeeds gives exactly
// what zstd gives, and never more than the result may hold.
//
// Input: one byte (the split, as a share of the rest), then the frame. The base is the text
// that fuzz/corpus/patch_decode was made against (see Base below).
#include "patch_decoder.h"

#include <zstd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

constexpr int kWindowLog = 20;
constexpr std::int64_t kMaxResult = 1 << 16;

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

// Lines "base line N\n" for N from 1 to 200: what the seeds' patches were made from, e.g.
// for i in $(seq 1 200); do echo "base line $i"; done > base
const std::string &Base()
{
    static const std::string base = [] {
        std::string text;
        for (int i = 1; i <= 200; ++i)
            text += "base line " + std::to_string(i) + "\n";
        return text;
    }();
    return base;
}

// zstd's one-shot decoding: the result, or nothing when it fails.
bool DecodeAtOnce(const std::uint8_t *frame, size_t size, std::string &result)
{
    ZSTD_DCtx *context = ZSTD_createDCtx();
    Check(context != nullptr);
    result.assign(static_cast<size_t>(kMaxResult), '\0');
    bool ok = !ZSTD_isError(ZSTD_DCtx_setParameter(context, ZSTD_d_windowLogMax, kWindowLog)) &&
              !ZSTD_isError(ZSTD_DCtx_refPrefix(context, Base().data(), Base().size()));
    if (ok) {
        const size_t produced =
            ZSTD_decompressDCtx(context, result.data(), result.size(), frame, size);
        ok = !ZSTD_isError(produced);
        if (ok)
            result.resize(produced);
    }
    ZSTD_freeDCtx(context);
    return ok;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const std::uint8_t *frame = data + 1;
    const size_t frameSize = size - 1;
    const size_t split = frameSize * data[0] / 255;

    std::string result;
    PatchDecoder decoder(Base().data(), Base().size(), kWindowLog, kMaxResult,
                         [&result](const char *piece, size_t length) {
                             result.append(piece, length);
                             return true;
                         });
    int code = decoder.Feed(frame, split);
    if (code == 0)
        code = decoder.Feed(frame + split, frameSize - split);
    if (code == 0)
        code = decoder.Finish();
    Check(static_cast<std::int64_t>(result.size()) == decoder.Produced());
    Check(decoder.Produced() <= kMaxResult);
    if (code == 0) {
        std::string expected;
        Check(DecodeAtOnce(frame, frameSize, expected));
        Check(result == expected);
    }
    return 0;
}
