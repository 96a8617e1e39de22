#include "patch_decoder.h"

#include "delta_codes.h"

#include <zstd.h>
#include <zstd_errors.h>

namespace {

int CodeOf(size_t zstdResult)
{
    switch (ZSTD_getErrorCode(zstdResult)) {
    case ZSTD_error_frameParameter_windowTooLarge:
        return DeltaCode::kWindowTooLarge;
    case ZSTD_error_memory_allocation:
        return DeltaCode::kNoMemory;
    default:
        return DeltaCode::kNotDecodable;
    }
}

} // namespace

PatchDecoder::PatchDecoder(const void *base, size_t baseSize, int maxWindowLog,
                           std::int64_t maxResult, Sink sink)
    : m_context(ZSTD_createDCtx()), m_max_result(maxResult), m_sink(std::move(sink))
{
    if (!m_context) {
        m_code = DeltaCode::kNoMemory;
        return;
    }
    // The prefix is referenced, not copied: the base is read where it lies (a mapped file).
    if (ZSTD_isError(ZSTD_DCtx_setParameter(m_context, ZSTD_d_windowLogMax, maxWindowLog)) ||
        (baseSize > 0 && ZSTD_isError(ZSTD_DCtx_refPrefix(m_context, base, baseSize)))) {
        m_code = DeltaCode::kNoMemory;
        return;
    }
    m_piece.resize(ZSTD_DStreamOutSize());
}

PatchDecoder::~PatchDecoder()
{
    ZSTD_freeDCtx(m_context);
}

int PatchDecoder::Fail(int code)
{
    m_code = code;
    return code;
}

int PatchDecoder::Feed(const void *data, size_t size)
{
    if (m_code != 0)
        return m_code;
    ZSTD_inBuffer in{data, size, 0};
    // A full piece may leave decoded bytes inside the decoder: ask again until one is not full.
    bool pieceFull = false;
    while (in.pos < in.size || pieceFull) {
        if (m_frame_done)
            return Fail(DeltaCode::kTrailingBytes);
        ZSTD_outBuffer out{m_piece.data(), m_piece.size(), 0};
        const size_t result = ZSTD_decompressStream(m_context, &out, &in);
        if (ZSTD_isError(result))
            return Fail(CodeOf(result));
        pieceFull = out.pos == out.size;
        if (out.pos > 0) {
            m_produced += static_cast<std::int64_t>(out.pos);
            if (m_produced > m_max_result)
                return Fail(DeltaCode::kResultTooLong);
            if (!m_sink(m_piece.data(), out.pos))
                return Fail(DeltaCode::kResultNotWritten);
        }
        if (result == 0) {
            // The frame is whole and every byte of it handed on.
            m_frame_done = true;
            pieceFull = false;
        }
    }
    return 0;
}

int PatchDecoder::Finish()
{
    if (m_code != 0)
        return m_code;
    return m_frame_done ? 0 : Fail(DeltaCode::kFrameCutShort);
}
