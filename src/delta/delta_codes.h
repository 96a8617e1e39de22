#pragma once

// Return codes of the patch library, -400 to -419; 0 is success. DeltaCodeText gives each a
// short phrase without a trailing full stop.
namespace DeltaCode {

// Decoding a frame.
constexpr int kNotDecodable = -400;   // not a zstd frame, damaged, or made against other bytes
constexpr int kFrameCutShort = -401;  // the frame's bytes end before the frame does
constexpr int kTrailingBytes = -402;  // bytes after the frame
constexpr int kWindowTooLarge = -403; // the frame needs a window beyond the decoder's limit
constexpr int kNoMemory = -404;       // the decoder's memory could not be had
constexpr int kResultTooLong = -405;  // the result runs past the length it must have
constexpr int kResultTooShort = -406; // the result ends before the length it must have
constexpr int kResultDigest = -407;   // the result's SHA-256 is not the one it must have

// Files.
constexpr int kBaseUnreadable = -410;   // the base is missing, not a regular file, or unreadable
constexpr int kFrameUnreadable = -411;  // the frame's file is missing or cannot be read
constexpr int kResultNotWritten = -412; // the result cannot be created, written, flushed or renamed
constexpr int kDigestFailed = -413;     // the SHA-256 of the result could not be computed

// Making a frame.
constexpr int kEncodingFailed = -415;   // the encoder refused its parameters or the input

} // namespace DeltaCode

// A short phrase for one of the codes above; "unknown code" for any other.
const char *DeltaCodeText(int code);
