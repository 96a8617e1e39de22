// kiv_release: writes the guiding file of a release, and shows one in clear.
//
// Every failure ends the program with one line on standard error and a nonzero status: 2 for a
// command line that cannot be used, 1 for anything else. The key and IV never appear in any
// output.
#include "encrypted_file_manager.h"
#include "kiv.h"
#include "kiv_update_config.h"

#include <openssl/crypto.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

const char kUsage[] =
    "Usage:\n"
    "  kiv_release build --release N --output FILE [--encrypt LIST] [KEY] REMOTE=LOCAL...\n"
    "  kiv_release show [KEY] FILE\n"
    "  kiv_release --help\n"
    "\n"
    "build writes a guiding file: element \"UPV\" (id 1) with the release number N, then one\n"
    "element \"file\" per REMOTE=LOCAL pair (ids 2, 3, ... in the order given), each with the\n"
    "children \"remote\" (REMOTE, the file's name on the file-transfer server) and \"local\"\n"
    "(LOCAL, where it is installed, e.g. _PROGRAM_FOLDER/bin/kiv_client). Both must end in\n"
    "the same file name and consist of printable ASCII.\n"
    "  --encrypt LIST   elements to encipher, separated by commas: UPV, remote, local, or all\n"
    "\n"
    "show prints every element of a guiding file with its id, enc flag and contents in clear.\n"
    "\n"
    "KEY, the guiding file's AES-128 key and IV, is needed to write or read enciphered\n"
    "elements:\n"
    "  --settings FILE  take guiding_key and guiding_iv from group Update of a deployment\n"
    "                   settings file, which must be readable by its owner only\n"
    "  --key HEX --iv HEX\n"
    "                   32 hex digits each; other local users can read a command line, so\n"
    "                   prefer --settings\n"
    "\n"
    "Exit status: 0 on success, 2 for an unusable command line, 1 for any other failure.\n";

constexpr int kUsageError = 2;
constexpr int kFailure = 1;

// A failure: the exit status and the one line that explains it.
struct Failure {
    int status = 0;
    std::string message;
};

Failure Usage(const std::string &message)
{
    return {kUsageError, message + " (see kiv_release --help)"};
}

Failure Fail(const std::string &message)
{
    return {kFailure, message};
}

struct Options {
    std::string release;
    std::string output;
    std::string encrypt;
    std::string settings;
    std::string keyHex;
    std::string ivHex;
    bool keyGiven = false;
    bool ivGiven = false;
    std::vector<std::string> operands;
};

// Reads "--name value" and "--name=value" options and collects the rest as operands; "--" ends
// the options.
Failure ParseOptions(int argc, char **argv, const std::set<std::string> &allowed,
                     Options &options)
{
    bool optionsEnded = false;
    for (int i = 2; i < argc; ++i) {
        const std::string argument = argv[i];
        if (optionsEnded || argument.rfind("--", 0) != 0) {
            options.operands.push_back(argument);
            continue;
        }
        if (argument == "--") {
            optionsEnded = true;
            continue;
        }
        const size_t equals = argument.find('=');
        const std::string name = argument.substr(0, equals);
        if (allowed.count(name) == 0)
            return Usage("unknown option " + name + " for " + argv[1]);
        std::string value;
        if (equals != std::string::npos) {
            value = argument.substr(equals + 1);
        } else if (i + 1 < argc) {
            value = argv[++i];
        } else {
            return Usage("option " + name + " needs a value");
        }
        if (name == "--release") {
            options.release = value;
        } else if (name == "--output") {
            options.output = value;
        } else if (name == "--encrypt") {
            options.encrypt = value;
        } else if (name == "--settings") {
            options.settings = value;
        } else if (name == "--key") {
            options.keyHex = value;
            options.keyGiven = true;
        } else if (name == "--iv") {
            options.ivHex = value;
            options.ivGiven = true;
        }
    }
    return {};
}

// The guiding file's key and IV (AES-128-CBC), wiped when the object goes.
class GuidingKey
{
public:
    ~GuidingKey()
    {
        OPENSSL_cleanse(m_key, sizeof m_key);
        OPENSSL_cleanse(m_iv, sizeof m_iv);
    }

    bool IsPresent() const { return m_present; }

    // Takes the key from the options, if any are given.
    Failure Read(const Options &options)
    {
        const bool hexGiven = options.keyGiven || options.ivGiven;
        if (hexGiven && !options.settings.empty())
            return Usage("give either --settings or --key and --iv, not both");
        if (hexGiven && !(options.keyGiven && options.ivGiven))
            return Usage("--key and --iv go together");
        if (!options.settings.empty())
            return ReadSettings(options.settings);
        if (!hexGiven)
            return {};
        if (!Decode(options.keyHex, m_key))
            return Usage("--key must be 32 hex digits");
        if (!Decode(options.ivHex, m_iv))
            return Usage("--iv must be 32 hex digits");
        m_present = true;
        return {};
    }

    // Kind 0 with this key, or no cipher when there is none.
    EncryptionParams Params() const
    {
        EncryptionParams params;
        if (m_present) {
            params.SetCipherType(0);
            params.SetKey(m_key);
            params.SetKeyLength(sizeof m_key);
            params.SetIv(m_iv);
            params.SetIvLength(sizeof m_iv);
        }
        return params;
    }

private:
    Failure ReadSettings(const std::string &file)
    {
        KivUpdateConfig config;
        if (config.LoadDeploymentSettings(QString::fromLocal8Bit(file.c_str())) != 0) {
            QString reason;
            config.IsUsable(reason);
            return Fail(reason.toStdString());
        }
        QString key;
        QString iv;
        config.GetGuidingKey(key);
        config.GetGuidingIv(iv);
        // The settings record has checked the form already; this only guards the copy.
        if (!Decode(key.toStdString(), m_key) || !Decode(iv.toStdString(), m_iv))
            return Fail("settings file " + file + ": guiding_key or guiding_iv is unusable");
        m_present = true;
        return {};
    }

    static bool Decode(const std::string &hex, unsigned char (&out)[16])
    {
        if (hex.size() != 2 * sizeof out)
            return false;
        std::unique_ptr<unsigned char[]> bytes;
        int length = 0;
        if (Kiv::FromHex(hex.data(), int(hex.size()), bytes, length) != 0)
            return false;
        std::memcpy(out, bytes.get(), sizeof out);
        OPENSSL_cleanse(bytes.get(), sizeof out);
        return true;
    }

    unsigned char m_key[16] = {};
    unsigned char m_iv[16] = {};
    bool m_present = false;
};

// Which of UPV, remote and local are enciphered.
struct Enciphered {
    bool upv = false;
    bool remote = false;
    bool local = false;

    bool Any() const { return upv || remote || local; }
};

Failure ParseEncrypt(const std::string &list, Enciphered &out)
{
    if (list.empty())
        return {};
    std::istringstream items(list);
    std::string item;
    while (std::getline(items, item, ',')) {
        if (item == "UPV") {
            out.upv = true;
        } else if (item == "remote") {
            out.remote = true;
        } else if (item == "local") {
            out.local = true;
        } else if (item == "all") {
            out = {true, true, true};
        } else {
            return Usage("--encrypt takes UPV, remote, local or all, not \"" + item + "\"");
        }
    }
    return {};
}

bool IsDecimal(const std::string &text)
{
    if (text.empty() || text.size() > 9)
        return false;
    for (char c : text)
        if (c < '0' || c > '9')
            return false;
    return true;
}

bool IsPrintableAscii(const std::string &text)
{
    for (char c : text)
        if (c < 0x20 || c > 0x7e)
            return false;
    return true;
}

std::string LastComponent(const std::string &path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// One entry of the update set. The download stores the file under the last component of
// remote and the installation looks for it under that of local, so the two must agree.
Failure ParsePair(const std::string &pair, std::string &remote, std::string &local)
{
    const size_t equals = pair.find('=');
    if (equals == std::string::npos)
        return Usage("\"" + pair + "\" is not REMOTE=LOCAL");
    remote = pair.substr(0, equals);
    local = pair.substr(equals + 1);
    if (remote.empty() || local.empty())
        return Usage("\"" + pair + "\" has an empty side");
    if (!IsPrintableAscii(remote) || !IsPrintableAscii(local))
        return Usage("\"" + pair + "\" is not printable ASCII");
    const std::string name = LastComponent(remote);
    if (name.empty() || name == "." || name == ".." || name != LastComponent(local))
        return Usage("\"" + pair + "\" must end in the same file name on both sides");
    return {};
}

DataBlock *NewBlock(const char *name, int id, const std::string &contents, bool enciphered)
{
    auto *block = new DataBlock;
    block->SetName(name);
    block->SetId(id);
    block->SetEncrypted(enciphered);
    block->SetContents(contents);
    return block;
}

Failure Build(int argc, char **argv)
{
    Options options;
    Failure failure =
        ParseOptions(argc, argv, {"--release", "--output", "--encrypt", "--settings", "--key", "--iv"},
                     options);
    if (failure.status != 0)
        return failure;
    if (!IsDecimal(options.release))
        return Usage("--release must be a decimal number of at most 9 digits");
    if (options.output.empty())
        return Usage("--output FILE is required");
    if (options.operands.empty())
        return Usage("give at least one REMOTE=LOCAL pair");
    Enciphered enciphered;
    failure = ParseEncrypt(options.encrypt, enciphered);
    if (failure.status != 0)
        return failure;
    GuidingKey key;
    failure = key.Read(options);
    if (failure.status != 0)
        return failure;
    if (enciphered.Any() && !key.IsPresent())
        return Usage("--encrypt needs the key: --settings, or --key and --iv");

    DataBlock root;
    root.AddChild(NewBlock("UPV", 1, std::to_string(std::stoi(options.release)), enciphered.upv));
    int id = 2;
    for (const std::string &pair : options.operands) {
        std::string remote;
        std::string local;
        failure = ParsePair(pair, remote, local);
        if (failure.status != 0)
            return failure;
        DataBlock *file = NewBlock("file", id++, "", false);
        file->AddChild(NewBlock("remote", 1, remote, enciphered.remote));
        file->AddChild(NewBlock("local", 2, local, enciphered.local));
        root.AddChild(file);
    }

    const EncryptionParams params = key.Params();
    const int code = EncryptedFileManager().Save(options.output.c_str(), &root, &params);
    if (code != 0)
        return Fail("cannot write " + options.output + " (code " + std::to_string(code) + ")");
    std::printf("wrote %s: release %s, %zu file(s)\n", options.output.c_str(),
                options.release.c_str(), options.operands.size());
    return {};
}

void Print(DataBlock &block, int depth)
{
    std::string name;
    std::string contents;
    block.GetName(name);
    block.GetContents(contents);
    std::printf("%*s%s id=%d enc=%d", depth * 2, "", name.c_str(), block.GetId(),
                block.IsEncrypted() ? 1 : 0);
    if (block.HasContents())
        std::printf(": %s", contents.c_str());
    std::printf("\n");
    for (DataBlock *child = block.GetFirstChild(); child; child = block.GetNextChild())
        Print(*child, depth + 1);
}

Failure Show(int argc, char **argv)
{
    Options options;
    Failure failure = ParseOptions(argc, argv, {"--settings", "--key", "--iv"}, options);
    if (failure.status != 0)
        return failure;
    if (options.operands.size() != 1)
        return Usage("show takes exactly one FILE");
    GuidingKey key;
    failure = key.Read(options);
    if (failure.status != 0)
        return failure;

    const std::string &file = options.operands.front();
    const EncryptionParams params = key.Params();
    EncryptedFileManager manager;
    const int code = manager.Load(file.c_str(), &params);
    if (code == -265)
        return Fail("cannot read " + file + ": missing, too large or not well-formed XML (code -265)");
    if (code != 0)
        return Fail("cannot read " + file + ": not a valid block file, or " +
                    (key.IsPresent() ? "it was enciphered with another key or IV"
                                     : "it has enciphered elements and no key was given") +
                    " (code " + std::to_string(code) + ")");
    for (DataBlock *block = manager.GetRoot()->GetFirstChild(); block;
         block = manager.GetRoot()->GetNextChild())
        Print(*block, 0);
    return {};
}

} // namespace

int main(int argc, char **argv)
{
    const std::string command = argc > 1 ? argv[1] : "";
    Failure failure;
    if (command == "--help" || command == "-h" || command == "help") {
        std::fputs(kUsage, stdout);
    } else if (command == "build") {
        failure = Build(argc, argv);
    } else if (command == "show") {
        failure = Show(argc, argv);
    } else {
        failure = Usage(command.empty() ? "no command given" : "unknown command " + command);
    }
    if (failure.status != 0)
        std::fprintf(stderr, "kiv_release: %s\n", failure.message.c_str());
    return failure.status;
}
