#pragma once

// The names of the guiding file: its elements, its own file name, and where its signature and
// the keys that may verify it are found.
namespace GuidingNames {

// Top-level elements.
constexpr char kRelease[] = "UPV";     // the release number, decimal
constexpr char kFile[] = "file";       // one entry of the update set
constexpr char kExpires[] = "expires"; // UTC time after which the file is refused

// Children of a "file" element.
constexpr char kRemote[] = "remote";   // the file's name on the file-transfer server
constexpr char kLocal[] = "local";     // where it is installed, with a folder prefix
constexpr char kSize[] = "size";       // its length in bytes, decimal
constexpr char kSha256[] = "sha256";   // its SHA-256 digest, 64 hex digits
constexpr char kPatch[] = "patch";     // another way to the file's bytes (repeatable)

// Children of a "patch" element; it has "remote", "size" and "sha256" of its own.
constexpr char kFrom[] = "from";       // the SHA-256 of the base it applies to, 64 hex digits

// The guiding file's own name, on the server and once installed.
constexpr char kFileName[] = "current.xml";
// Appended to the guiding file's name: the detached signature beside it.
constexpr char kSignatureSuffix[] = ".sig";
// Below the certificate folder: the public keys (*.pem) that may verify a release.
constexpr char kReleaseKeysFolder[] = "release-keys";

// In the program folder: the updater's record of an installation under way, which no entry of
// a release may take.
constexpr char kJournalFileName[] = "kiv_update.journal";
// In the program folder: the updater's state that outlives a run (the release it refused after
// a failed trial), which no entry may take either.
constexpr char kStateFileName[] = "kiv_update.state";

// Prefixes of a "local" entry, tested in this order, and the folders they stand for.
constexpr char kProgramFolderPrefix[] = "_PROGRAM_FOLDER";
constexpr char kDatabaseFolderPrefix[] = "_DATABASE_FOLDER";
constexpr char kCertificateFolderPrefix[] = "_CERTIFICATE_FOLDER";

} // namespace GuidingNames
