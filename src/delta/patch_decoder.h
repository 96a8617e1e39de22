#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

struct ZSTD_DCtx_s;

// Decodes one zstd frame, fed in pieces of any split, against a base held in memory (the bytes
// the frame was made from, as `zstd --patch-from=BASE` makes it), or against nothing for a file
// compressed alone, and hands the result on piece by piece. Memory stays within the frame's
// window, which may not exceed 2^maxWindowLog bytes (a frame that declares more is refused
// before anything is decoded), plus fixed buffers; the base is only read.
//
// Exactly one frame is taken: bytes after it, a frame that ends early, and a result longer than
// maxResult fail the decoding. Once a call has failed, every later call returns the same code.
class PatchDecoder
{
public:
    // The window limit that patches are made for and applied with: zstd's own default for a
    // decoder (128 MiB).
    static constexpr int kMaxWindowLog = 27;

    // Takes each decoded piece; false stops the decoding (DeltaCode::kResultNotWritten).
    using Sink = std::function<bool(const char *data, size_t size)>;

    // base may be null when baseSize is 0; it must stay valid and unchanged while the decoder
    // lives.
    PatchDecoder(const void *base, size_t baseSize, int maxWindowLog, std::int64_t maxResult,
                 Sink sink);
    ~PatchDecoder();
    PatchDecoder(const PatchDecoder &) = delete;
    PatchDecoder &operator=(const PatchDecoder &) = delete;

    // Takes the next size bytes of the frame: 0, or a DeltaCode: kNotDecodable, kWindowTooLarge,
    // kNoMemory, kTrailingBytes, kResultTooLong, kResultNotWritten.
    int Feed(const void *data, size_t size);
    // The frame's bytes have ended: 0 when one whole frame came, else the failure so far or
    // DeltaCode::kFrameCutShort.
    int Finish();

    // Result bytes handed to the sink so far.
    std::int64_t Produced() const { return m_produced; }

private:
    int Fail(int code);

    ZSTD_DCtx_s *m_context = nullptr;
    std::int64_t m_max_result;
    Sink m_sink;
    std::vector<char> m_piece;
    std::int64_t m_produced = 0;
    bool m_frame_done = false;
    int m_code = 0;
};
