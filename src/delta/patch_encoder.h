#pragma once

#include "patch_decoder.h"

#include <QByteArray>

// Makes the frames that PatchDecoder takes, as `zstd -19 --patch-from=BASE` (with a base) and
// `zstd -19` (without) make them.
namespace PatchEncoder {

constexpr int kLevel = 19;
// zstd's smallest window, 1 KiB.
constexpr int kMinWindowLog = 10;

// The window a frame against a base of baseSize bytes needs for a target of targetSize bytes,
// as a power of two: twice the larger of the two rounded down to a power of two, so that every
// byte of the base stays within reach; at least kMinWindowLog.
int WindowLog(qint64 baseSize, qint64 targetSize);

// The zstd frame that gives target: against base when there is one (base's bytes are the
// frame's prefix), else target compressed alone. Level kLevel, long-distance matching, a window
// of WindowLog (for a target alone at most maxWindowLog), the target's length and a checksum in
// the frame. Returns 0, DeltaCode::kWindowTooLarge when a base needs a window beyond
// maxWindowLog (no updater would apply the frame), or kEncodingFailed.
int Encode(const QByteArray &target, const QByteArray *base, QByteArray &frame,
           int maxWindowLog = PatchDecoder::kMaxWindowLog);

} // namespace PatchEncoder
