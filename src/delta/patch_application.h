#pragma once

#include "patch_decoder.h"

#include <QByteArray>
#include <QString>

// What the result of a patch must be: the release's length and SHA-256 (32 bytes) of the file.
struct PatchTarget {
    qint64 size = 0;
    QByteArray sha256;
};

// Decodes the zstd frame in the file at framePath against the file at basePath (empty: a file
// compressed alone) into resultPath. The base is mapped, not read into memory; the result is
// written under the partial name of resultPath (TemporaryNames::Partial) as it is decoded, its
// length checked at every piece and its SHA-256 computed on the way, and only a result of
// exactly target's length and digest is flushed to disk and renamed to resultPath. Whatever
// fails, resultPath is left as it was and no partial file stays.
//
// Returns 0, or a DeltaCode: kBaseUnreadable, kFrameUnreadable, kResultNotWritten,
// kDigestFailed, PatchDecoder's codes, kFrameCutShort, kResultTooShort, kResultDigest.
int ApplyPatch(const QString &framePath, const QString &basePath, const QString &resultPath,
               const PatchTarget &target, int maxWindowLog = PatchDecoder::kMaxWindowLog);
