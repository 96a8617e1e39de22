// kiv_update: one update run of the product, then exit status 0 whatever happened; the console
// lines and the status file tell the outcome. "--help" and "--version" print and exit; any other
// argument is a usage error and starts no run.
#include "journal_console.h"
#include "kiv_update_config.h"
#include "kiv_update_controller.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstring>

namespace {

// Returned when a usage error stops the program before any run. A run itself always exits with 0.
constexpr int kUsageError = 2;

// Printed to stdout after --help, and to stderr after a usage error.
const char kUsage[] = "Usage: kiv_update [--help | --version]\n";

// The manual page is made from this text (help2man): what an administrator needs to know.
const char kHelp[] =
    "\n"
    "Makes one update run of the Kivstor backup product and exits. The working folder is the\n"
    "product's program folder. A run passes the credentials check at the product's gateway (TLS\n"
    "with the deployment's client certificate), fetches the release's guiding file from the\n"
    "file-transfer server and compares its release with the installed one. When the server's\n"
    "is newer, or none is installed, it downloads the release's files into ./tmp, stops the\n"
    "product's service and closes its windows, puts the new files in place under an\n"
    "installation journal, starts the service again, gives the new release a trial and tells\n"
    "the tray. A failed installation is rolled back, and a run that was cut short is finished\n"
    "or rolled back by the next one. A release that fails its trial is rolled back and not\n"
    "installed again; a file may come as a patch against the installed one.\n"
    "\n"
    "Every step is written to standard output, one line each. When standard output is the\n"
    "systemd journal, each line carries its syslog priority: debug for the protocol's details,\n"
    "error for the lines that begin with \"ERROR:\", warning for \"WARNING:\", info for the rest.\n"
    "\n"
    "Options:\n"
    "  --help       print this help and exit\n"
    "  --version    print the version and exit\n"
    "\n"
    "Settings, group [Update] of the settings file (see Files):\n"
    "  gateway_host=ADDRESS       IPv4 address of the gateway (required)\n"
    "  gateway_port=PORT          its port (default 22000)\n"
    "  file_server_host=ADDRESS   IPv4 address of the file-transfer server (default gateway_host)\n"
    "  account_name=NAME          account of the credentials check (required)\n"
    "  account_password=HEX       its password, 32 lowercase hex digits (required)\n"
    "  guiding_key=HEX            AES-128 key of the guiding file, 32 hex digits (required)\n"
    "  guiding_iv=HEX             its IV, 32 hex digits (required)\n"
    "  service_control=NAME       D-Bus name of the product's service control object\n"
    "                             (default com.kiv.ServiceControl)\n"
    "  status_file=PATH           absolute path of the status file (default %s)\n"
    "  require_signed_releases=true|false\n"
    "                             take only releases that release keys verify, even without\n"
    "                             a release-keys folder (default false)\n"
    "  release_keys_threshold=N   how many different release keys must verify a release,\n"
    "                             1 to 16 (default 1)\n"
    "  health_seconds=N           a new release's trial: the service must stay active for N\n"
    "                             seconds, 0 to 3600; 0 turns the trial off (default 30)\n"
    "  health_check=PATH          the product's own test of itself, run at the trial's end:\n"
    "                             an absolute path, owned by root, not writable by others\n"
    "  server_host, server_password   stored, not used\n"
    "A settings file that is missing, readable by group or others, or holds a missing or\n"
    "malformed key gives one \"ERROR:\" line naming the file and the key, and no run.\n"
    "\n"
    "Status file, written at the end of every run:\n"
    "  kiv_update_last_run_timestamp_seconds       when the run ended\n"
    "  kiv_update_last_run_code                    its code: 0, or the failing step's code\n"
    "  kiv_update_last_success_timestamp_seconds   the last run that ended with 0\n"
    "  kiv_update_last_install_timestamp_seconds   the last run that installed a release\n"
    "  kiv_update_installed_release                the installed release, when it can be read\n"
    "  kiv_update_refused_release                  a release rolled back after its trial\n"
    "Each is a gauge in the text format of node_exporter's textfile collector. The file is\n"
    "written under a temporary name, flushed and renamed, with mode 644: it holds no secret.\n"
    "\n"
    "Console lines that tell the outcome:\n"
    "  Checking for updates... AVAILABLE, return code: N\n"
    "                             the check worked (N is -30 when nothing was installed yet);\n"
    "                             NOT AVAILABLE and a negative N: it failed, and the run ends\n"
    "  You are already updated!   the server has no newer release\n"
    "  Downloading updates...     a newer release: its files follow, each ending in\n"
    "                             \"[0] SUCCEEDED (WAY, B bytes fetched)\" or \"[N] FAILED (...)\",\n"
    "                             WAY one of patch, compressed file, whole file, already\n"
    "                             downloaded\n"
    "  Stopping service...        the product's service is stopped, its windows closed\n"
    "  Updating files...          the files go into place\n"
    "  Restarting service...      the service is started again\n"
    "  Release N passed its trial\n"
    "                             the new release is kept\n"
    "  Rolling back release N...  it failed its trial; the previous release comes back\n"
    "  ERROR: ..., error code N   the step that failed and why\n"
    "\n"
    "Exit status:\n"
    "  0    a run was made, whatever its outcome (the console and the status file tell it)\n"
    "  2    a usage error: no run was made\n"
    "\n"
    "Files:\n"
    "  /etc/xdg/Kivmora/Kivco.ini\n"
    "                             the settings file, readable by its owner only (under the\n"
    "                             first folder of XDG_CONFIG_DIRS instead, when that is set)\n"
    "  /etc/xdg/Kivmora/Kivco/certificates/\n"
    "                             rootcert.kpem, client.kpem, keyfile, public.kpem and\n"
    "                             pkeyfile for the gateway, ftsroot.kpem for the file-transfer\n"
    "                             server, release-keys/*.pem for signed releases\n"
    "  /etc/xdg/Kivmora/Kivco/datasources/\n"
    "                             the product's database folder\n"
    "  ./current.xml              the installed guiding file\n"
    "  ./tmp/                     downloads, and the server's guiding file\n"
    "  ./kiv_update.journal       the installation journal, while an installation is open\n"
    "  ./kiv_update.state         the release refused after a failed trial, if any\n";

// Only an exact match counts, so "--help=x" or "-h" are not options.
bool isOption(const char *argument)
{
    return std::strcmp(argument, "--help") == 0 || std::strcmp(argument, "--version") == 0;
}

} // namespace

int main(int argc, char **argv)
{
    // --help and --version are honoured only as the sole argument. Anything else after them
    // becomes a usage error below.
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        // kHelp is a printf format with a single %s, filled with the default status path, or
        // "none" when there is none. Any other percent sign in the text would be read as a
        // conversion.
        const QString statusFile = KivUpdateConfig::DefaultStatusFile();
        std::printf("%s", kUsage);
        std::printf(kHelp, statusFile.isEmpty() ? "none" : statusFile.toLatin1().constData());
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        // KIV_VERSION is a string macro given at build time.
        std::printf("kiv_update %s\n", KIV_VERSION);
        return 0;
    }
    // Here every call with arguments is an error, because the one-argument options have already
    // returned. For example, "kiv_update foo" names foo.
    if (argc > 1) {
        // Names the first argument that is not an option, or the second when both are.
        int unexpected = 1;
        // The loop stops at argv[argc - 1], so the named argument is always a real one. For
        // "--help --version", argc is 3: the first option moves the index to 2, and "--version" is
        // named.
        while (unexpected < argc - 1 && isOption(argv[unexpected]))
            ++unexpected;
        std::fprintf(stderr, "kiv_update: unexpected argument \"%s\"\n%s", argv[unexpected], kUsage);
        // The usage error goes to stderr, so stdout carries nothing when no run is made.
        return kUsageError;
    }

    // This is set up only once a run is certain; the option and usage paths print plain text.
    JournalConsole::PrefixStdoutForJournal();
    // Whoever reads the console through a pipe sees each step as it happens.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    // The application object is built only after the argument checks, so --help, --version and
    // usage errors create none.
    QCoreApplication app(argc, argv);
    KivUpdateController controller;
    // Run's code is not used here. Run has already written it to the status file and the console.
    controller.Run();
    // The exit status is 0 for every run, whatever its outcome, as the help text promises.
    // Watchers must read the status file instead.
    return 0;
}
