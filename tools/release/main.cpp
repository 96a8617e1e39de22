// kiv_release: writes, shows, signs and verifies the guiding file of a release, and makes the
// key pairs that sign releases.
//
// Every failure ends the program with one line on standard error and a nonzero status. The
// guiding file's key and IV and the private key never appear in any output.
#include "commands.h"

#include <cstdio>
#include <string>

namespace {

// Printed only for --help, -h or help; a failure prints just its one-line message, never this
// text. It lists each command's options, which options need --files, how the AES key and IV are
// read, and the exit statuses the commands return through Failure.
const char kUsage[] =
    "Usage:\n"
    "  kiv_release build --release N --output FILE [--encrypt LIST] [--settings FILE]\n"
    "                    [--files DIR] [--expires TIME] [--sign PRIVATE_KEY...]\n"
    "                    [--previous DIR...] [--compress] [--patch REMOTE,PATCH[,BASE]...]\n"
    "                    REMOTE=LOCAL...\n"
    "  kiv_release show [--settings FILE] FILE\n"
    "  kiv_release verify --key PUBLIC_KEY [--key PUBLIC_KEY...] [--threshold N] FILE\n"
    "  kiv_release keygen --out DIR [--name NAME]\n"
    "  kiv_release --help\n"
    "\n"
    "build writes a guiding file: element \"UPV\" (id 1) with the release number N, then one\n"
    "element \"file\" per REMOTE=LOCAL pair (in the order given), each with the children\n"
    "\"remote\" (REMOTE, the file's name on the file-transfer server) and \"local\" (LOCAL,\n"
    "where it is installed, e.g. _PROGRAM_FOLDER/bin/kiv_client). Both must end in the same\n"
    "file name, which must not be current.xml or current.xml.sig, and consist of printable\n"
    "ASCII.\n"
    "  --encrypt LIST   elements to encipher, separated by commas: UPV, remote, local, or all\n"
    "  --files DIR      the folder that holds the release's files, each as DIR/REMOTE: every\n"
    "                   \"file\" gets its \"size\" (bytes) and \"sha256\" (64 hex digits)\n"
    "  --expires TIME   an \"expires\" element: after TIME (UTC, e.g. 2027-01-31T12:00:00Z)\n"
    "                   the updater refuses the release\n"
    "  --sign KEY       sign the written file with the Ed25519 private key KEY; given several\n"
    "                   times (at most 16), with each key: the detached signatures, 64 bytes\n"
    "                   each, go one after another to FILE.sig (without --sign, an old FILE.sig\n"
    "                   is removed)\n"
    "  --previous DIR   an earlier release's files, laid out like --files (repeatable): each\n"
    "                   file found as DIR/REMOTE gets a \"patch\" from it, a zstd frame\n"
    "                   written beside the file as REMOTE.<first 16 hex digits of the base's\n"
    "                   SHA-256>.zst, listed only when smaller than what it replaces\n"
    "  --compress       also a compressed whole file for each file, REMOTE.zst, listed only\n"
    "                   when smaller than the file\n"
    "  --patch REMOTE,PATCH[,BASE]\n"
    "                   list a zstd frame made elsewhere (zstd -19 --patch-from=BASE NEW -o\n"
    "                   PATCH, or zstd -19 NEW -o PATCH without BASE) as a patch of REMOTE;\n"
    "                   PATCH is found below --files, BASE is the file it was made from\n"
    "  (--previous, --compress and --patch need --files)\n"
    "\n"
    "show prints every element of a guiding file with its id, enc flag and contents in clear.\n"
    "\n"
    "verify checks FILE against the signatures in FILE.sig with the given public keys, and names\n"
    "each key that verifies one of them; at least N different keys must (1 unless given).\n"
    "\n"
    "keygen writes a new Ed25519 key pair: DIR/NAME.key, the private key (mode 600; keep it\n"
    "secret), and DIR/NAME.pem, the public key, for the certificate folder's release-keys/.\n"
    "NAME is \"release\" unless given; neither file may exist yet.\n"
    "\n"
    "The guiding file's AES-128 key and IV are needed to write or read enciphered elements:\n"
    "  --settings FILE  takes guiding_key and guiding_iv (32 hex digits each) from group\n"
    "                   [Update] of FILE: a deployment's settings file, or a file that holds\n"
    "                   just those two; it must be readable by its owner only (chmod 600).\n"
    "                   The key and IV are never taken from the command line, which every\n"
    "                   local user can read.\n"
    "\n"
    "Exit status: 0 on success, 2 for an unusable command line, 1 for any other failure;\n"
    "verify: 3 bad signature or too few keys, 4 no signature, 5 a key that is not an Ed25519\n"
    "public key.\n";

} // namespace

// Dispatches on argv[1] and passes the whole argc and argv on, so each command parses past its own
// name. A missing or unknown command is a usage failure. Help leaves failure as
// default-constructed, the same empty Failure the commands return on success, so nothing is
// printed. Any nonzero status is reported as one line on standard error, prefixed "kiv_release:",
// and becomes the exit status.
int main(int argc, char **argv)
{
    // With no argument after the program name, command is empty and falls through to the final
    // branch with "no command given".
    const std::string command = argc > 1 ? argv[1] : "";
    Failure failure;
    if (command == "--help" || command == "-h" || command == "help") {
        std::fputs(kUsage, stdout);
    } else if (command == "build") {
        failure = Build(argc, argv);
    } else if (command == "show") {
        failure = Show(argc, argv);
    } else if (command == "verify") {
        failure = Verify(argc, argv);
    } else if (command == "keygen") {
        failure = Keygen(argc, argv);
    } else {
        failure = Usage(command.empty() ? "no command given" : "unknown command " + command);
    }
    // Only the message is printed; the status itself, 2 for a usage failure or a command's own
    // code, is what the shell sees.
    if (failure.status != 0)
        std::fprintf(stderr, "kiv_release: %s\n", failure.message.c_str());
    return failure.status;
}
