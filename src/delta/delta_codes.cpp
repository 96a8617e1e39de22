/*
 * Maps each DeltaCode constant to a fixed phrase with a single switch. The phrases are string
 * literals, so the caller never frees them and they stay valid for the whole run.
 */
#include "delta_codes.h"

const char *DeltaCodeText(int code)
{
    using namespace DeltaCode;
    switch (code) {
    case kNotDecodable: return "the frame does not decode";
    case kFrameCutShort: return "the frame is cut short";
    case kTrailingBytes: return "bytes follow the frame";
    case kWindowTooLarge: return "the frame's window is larger than the decoder allows";
    case kNoMemory: return "the decoder's memory could not be had";
    case kResultTooLong: return "the result is longer than the release's file";
    case kResultTooShort: return "the result is shorter than the release's file";
    case kResultDigest: return "the result's SHA-256 differs from the release's";
    case kBaseUnreadable: return "the base file cannot be read";
    case kFrameUnreadable: return "the patch's file cannot be read";
    case kResultNotWritten: return "the result cannot be written";
    case kDigestFailed: return "the result's SHA-256 could not be computed";
    case kEncodingFailed: return "the encoder failed";
    // Every other value gets this phrase, including 0, which means success.
    default: return "unknown code";
    }
}
