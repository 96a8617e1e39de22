/*
 * Turns a GuidingCode into a short phrase for messages. Each code has its own case; any other
 * value, success 0 included, falls to "unknown code".
 */
#include "guiding_codes.h"

const char *GuidingCodeText(int code)
{
    using namespace GuidingCode;
    switch (code) {
    case kNotLoaded: return "not a readable guiding file, or enciphered with another key";
    case kNoRoot: return "the guiding file holds no elements";
    case kNoRelease: return "no \"UPV\" element";
    case kBadRelease: return "\"UPV\" is not a decimal number";
    case kBadSize: return "a \"size\" is not a decimal number of bytes";
    case kBadSha256: return "a \"sha256\" is not 64 hex digits";
    // The example in the phrase shows the exact form expected, with a trailing Z for UTC.
    case kBadExpires: return "\"expires\" is not a UTC time of the form 2027-01-31T12:00:00Z";
    case kExpired: return "the release has expired";
    // The phrases from here through kDestinationTaken are said of one entry ("its ..."), the one a
    // PlacementProblem names.
    case kNoLocal: return "it has no \"local\"";
    case kBadLocal:
        return "its \"local\" does not end in a file name or is absolute without a folder prefix";
    case kDownloadNameTaken:
        return "its name in the temporary folder is another entry's, the guiding file's, or a "
               "temporary name of one of them";
    case kDestinationTaken:
        return "its destination is another entry's, the installed guiding file's, the "
               "installation journal's, the updater's state file's, or a temporary name of one "
               "of them";
    case kFileUnreadable: return "the file cannot be read";
    case kSizeMismatch: return "the file's size differs from the release's";
    case kDigestMismatch: return "the file's SHA-256 differs from the release's";
    case kDigestFailed: return "the SHA-256 digest could not be computed";
    case kFileTooLarge: return "the file is too large for a guiding file";
    case kNoSignature: return "no signature";
    // Covers a file holding no whole 64-byte signature, a length that is not a multiple of 64, and
    // more than 16 signatures.
    case kSignatureLength: return "bad signature: not 1 to 16 signatures of 64 bytes";
    case kSignatureMismatch: return "bad signature";
    case kNoReleaseKey: return "no usable release key";
    case kKeyUnreadable: return "the key file cannot be read";
    case kKeyNotPublic: return "the key file holds no PEM public key";
    case kKeyNotEd25519: return "the key file holds a public key that is not Ed25519";
    case kTooFewKeys: return "verified by fewer release keys than needed";
    case kKeyGenerationFailed: return "the key pair could not be generated";
    case kKeyFileNotWritten: return "a key file exists already or cannot be written";
    case kPrivateKeyUnusable: return "not an Ed25519 private key in PEM";
    case kSigningFailed: return "the signature could not be made";
    case kSignatureNotWritten: return "the signature file cannot be written";
    // Codes are matched one by one, with no range check, so unused values between -300 and -339
    // also land here.
    default: return "unknown code";
    }
}
