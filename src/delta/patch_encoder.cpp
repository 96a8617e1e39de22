/*
 * Makes a zstd frame of a target, against a base used as a prefix when one is given, in one
 * ZSTD_compress2 call. WindowLog picks a window that covers the larger of the two inputs. Encode
 * refuses a patch whose window would pass the decoder's limit, but for a file compressed alone it
 * lowers the window to that limit.
 */
#include "patch_encoder.h"

#include "delta_codes.h"

#include <zstd.h>

#include <algorithm>
#include <memory>

namespace {

struct CompressionContextFree {
    void operator()(ZSTD_CCtx *context) const { ZSTD_freeCCtx(context); }
};

bool Set(ZSTD_CCtx *context, ZSTD_cParameter parameter, int value)
{
    return !ZSTD_isError(ZSTD_CCtx_setParameter(context, parameter, value));
}

} // namespace

int PatchEncoder::WindowLog(qint64 baseSize, qint64 targetSize)
{
    const qint64 larger = std::max(baseSize, targetSize);
    int log = 0;
    // For 1000 bytes the loop stops at 10 (1024 > 1000), giving max(11, kMinWindowLog). Zero bytes
    // gives max(1, kMinWindowLog). The cap at 62 keeps the shift inside qint64.
    while (log < 62 && (qint64(1) << log) <= larger)
        ++log;
    return std::max(log + 1, kMinWindowLog);
}

int PatchEncoder::Encode(const QByteArray &target, const QByteArray *base, QByteArray &frame,
                         int maxWindowLog)
{
    frame.clear();
    int windowLog = WindowLog(base ? base->size() : 0, target.size());
    if (windowLog > maxWindowLog) {
        // Only a patch is refused; a file compressed alone takes the limit as its window.
        if (base)
            return DeltaCode::kWindowTooLarge;
        windowLog = maxWindowLog;
    }
    const std::unique_ptr<ZSTD_CCtx, CompressionContextFree> context(ZSTD_createCCtx());
    if (!context || !Set(context.get(), ZSTD_c_compressionLevel, kLevel) ||
        !Set(context.get(), ZSTD_c_enableLongDistanceMatching, 1) ||
        !Set(context.get(), ZSTD_c_windowLog, windowLog) ||
        !Set(context.get(), ZSTD_c_checksumFlag, 1) ||
        !Set(context.get(), ZSTD_c_contentSizeFlag, 1))
        return DeltaCode::kEncodingFailed;
    if (base && !base->isEmpty() &&
        ZSTD_isError(ZSTD_CCtx_refPrefix(context.get(), base->constData(),
                                         static_cast<size_t>(base->size()))))
        return DeltaCode::kEncodingFailed;
    // ZSTD_compressBound is the worst case, so the single call always has room.
    QByteArray out(static_cast<qsizetype>(ZSTD_compressBound(static_cast<size_t>(target.size()))),
                   Qt::Uninitialized);
    const size_t written =
        ZSTD_compress2(context.get(), out.data(), static_cast<size_t>(out.size()),
                       target.constData(), static_cast<size_t>(target.size()));
    if (ZSTD_isError(written))
        return DeltaCode::kEncodingFailed;
    out.truncate(static_cast<qsizetype>(written));
    // frame is set only on success; on any failure it stays empty from the clear above.
    frame = out;
    return 0;
}
