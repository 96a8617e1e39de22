#pragma once

// Return codes of the guiding-file library, -300 to -339; 0 is success. GuidingCodeText gives
// each a short phrase without a trailing full stop, e.g. for "...: %s (code %d)".
namespace GuidingCode {

// Reading the guiding file.
constexpr int kNotLoaded = -301;      // EncryptedFileManager::Load failed (its code is kept)
constexpr int kNoRoot = -302;         // the loaded tree has no root
constexpr int kNoRelease = -303;      // no "UPV" element
constexpr int kBadRelease = -304;     // "UPV" is not a decimal number
constexpr int kBadSize = -305;        // a "size" that is not a decimal number of bytes
constexpr int kBadSha256 = -306;      // a "sha256" that is not 64 hex digits
constexpr int kBadExpires = -307;     // an "expires" that is not a UTC time yyyy-MM-ddTHH:mm:ssZ
constexpr int kExpired = -308;        // the guiding file's "expires" has passed
constexpr int kNoLocal = -309;        // an entry has no "local"

// Files and their digests.
constexpr int kFileUnreadable = -310; // missing, not a regular file, or a read failed
constexpr int kSizeMismatch = -311;   // the file's length differs from its "size"
constexpr int kDigestMismatch = -312; // the file's SHA-256 differs from its "sha256"
constexpr int kDigestFailed = -313;   // the digest could not be computed
constexpr int kFileTooLarge = -314;   // a file to sign or verify is over the guiding file's limit

// Signatures and release keys.
constexpr int kNoSignature = -320;      // the signature file is missing
constexpr int kSignatureLength = -321;  // the signature file does not hold 1 to 16 signatures
                                        // of 64 bytes
constexpr int kSignatureMismatch = -322; // no key verifies a signature over these bytes
constexpr int kNoReleaseKey = -323;     // no usable public key to verify with
constexpr int kKeyUnreadable = -324;    // a key file cannot be read
constexpr int kKeyNotPublic = -325;     // a key file holds no PEM public key
constexpr int kKeyNotEd25519 = -326;    // a key file holds a public key of another kind
constexpr int kTooFewKeys = -327;       // fewer different keys than the threshold verify one
                                        // of the signatures

// Placing the entries of a release (PlaceEntries).
constexpr int kBadLocal = -315;          // "local" does not end in a file name, or is absolute
                                         // without a folder prefix
constexpr int kDownloadNameTaken = -316; // the entry's name in the temporary folder is taken
constexpr int kDestinationTaken = -317;  // the entry's destination is taken

// Making keys and signatures.
constexpr int kKeyGenerationFailed = -330;
constexpr int kKeyFileNotWritten = -331;   // exists already, or cannot be created or written
constexpr int kPrivateKeyUnusable = -332;  // unreadable, or not an Ed25519 private key in PEM
constexpr int kSigningFailed = -333;
constexpr int kSignatureNotWritten = -334;

} // namespace GuidingCode

// A short phrase for one of the codes above; "unknown code" for any other.
const char *GuidingCodeText(int code);
