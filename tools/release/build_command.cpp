// kiv_release build: a guiding file from a release number and REMOTE=LOCAL pairs, with sizes and
// digests of the files when their folder is given, and detached signatures, one per private key
// given.
#include "commands.h"

#include "entry_places.h"
#include "file_digest.h"
#include "guiding_codes.h"
#include "guiding_fields.h"
#include "guiding_key.h"
#include "guiding_names.h"
#include "guiding_writer.h"
#include "release_keys.h"
#include "patch_making.h"
#include "release_signer.h"

#include <QFile>
#include <QFileInfo>

#include <cstdio>
#include <sstream>

namespace {

// Reads the comma-separated --encrypt list into out, one flag per name. Flags are only ever
// switched on, so order and repeats do not matter, and "all" sets the three at once. An empty list
// leaves out as it was. An empty item, as in ",remote", fails as an unknown name. Example:
// "remote,local" sets remote and local and leaves release as it was.
Failure ParseEncipher(const std::string &list, GuidingEncipher &out)
{
    if (list.empty())
        return {};
    std::istringstream items(list);
    std::string item;
    while (std::getline(items, item, ',')) {
        if (item == GuidingNames::kRelease) {
            out.release = true;
        } else if (item == GuidingNames::kRemote) {
            out.remote = true;
        } else if (item == GuidingNames::kLocal) {
            out.local = true;
        } else if (item == "all") {
            out = {true, true, true};
        } else {
            return Usage("--encrypt takes UPV, remote, local or all, not \"" + item + "\"");
        }
    }
    return {};
}

// Only plain digits, no sign, and at most 9 of them, so std::stoi cannot overflow a 32-bit int:
// 999999999 is below 2147483647.
bool IsDecimal(const std::string &text)
{
    if (text.empty() || text.size() > 9)
        return false;
    for (char c : text)
        if (c < '0' || c > '9')
            return false;
    return true;
}

// Accepts bytes 0x20 to 0x7e only. Where char is signed, bytes from 0x80 up are negative and fail
// the first test; where it is unsigned, they fail the second. Either way non-ASCII is refused.
bool IsPrintableAscii(const std::string &text)
{
    for (char c : text)
        if (c < 0x20 || c > 0x7e)
            return false;
    return true;
}

// One entry of the update set, as written; PlaceEntries decides whether the set can be used.
Failure ParsePair(const std::string &pair, GuidingEntry &entry)
{
    // Splits at the first '=', so LOCAL may hold '=' but REMOTE may not: "a=b=c" gives remote "a"
    // and local "b=c".
    const size_t equals = pair.find('=');
    if (equals == std::string::npos)
        return Usage("\"" + pair + "\" is not REMOTE=LOCAL");
    const std::string remote = pair.substr(0, equals);
    const std::string local = pair.substr(equals + 1);
    if (remote.empty() || local.empty())
        return Usage("\"" + pair + "\" has an empty side");
    if (!IsPrintableAscii(remote) || !IsPrintableAscii(local))
        return Usage("\"" + pair + "\" is not printable ASCII");
    // fromLatin1 keeps every byte exactly, since both sides were just checked to be printable
    // ASCII.
    entry.remote = QString::fromLatin1(remote.c_str());
    entry.local = QString::fromLatin1(local.c_str());
    return {};
}

// The updater takes only a set in which every entry has a place of its own: refused here, before
// anything is written, rather than by every machine.
Failure CheckPlaces(const QList<GuidingEntry> &entries)
{
    QList<EntryPlace> places;
    PlacementProblem problem;
    // PlaceEntries returns 0 when every entry has a place of its own. Otherwise problem holds the
    // index of the entry that failed, a reason code and a name, and all three go into the message.
    if (PlaceEntries(entries, places, problem) == 0)
        return {};
    const GuidingEntry &entry = entries.at(problem.entry);
    return Usage("\"" + entry.remote->toStdString() + "=" + entry.local->toStdString() +
                 "\" cannot be installed: " + GuidingCodeText(problem.code) + " (" +
                 problem.name.toStdString() + ")");
}

// Size and digest of the entry's file, found as REMOTE below folder.
Failure MeasureFile(const std::string &folder, GuidingEntry &entry)
{
    // REMOTE is appended as given, so a REMOTE with slashes is looked up in a subfolder of folder.
    const QString path = QString::fromLocal8Bit(folder.c_str()) + QLatin1Char('/') + *entry.remote;
    QByteArray digest;
    const int code = Sha256OfFile(path, digest);
    if (code != 0)
        return Fail("cannot read " + path.toStdString() + " for its size and digest: " +
                    GuidingCodeText(code));
    // The size comes from the file's metadata, not from counting the bytes that were digested.
    entry.size = QFileInfo(path).size();
    entry.sha256 = digest;
    return {};
}

// Everything build takes from its command line: the guiding content with its entries, which
// elements to encipher, the output path, the private-key files to sign with, and the patches to
// make.
struct BuildRequest {
    GuidingContent content;
    GuidingEncipher encipher;
    std::string output;
    std::vector<std::string> signingKeys;
    PatchRequest patches;
};

// Checks the command line and stops at the first problem, filling in request and key as it goes.
// The entries' places are checked before any file below --files is read, so a set that cannot be
// installed fails without touching the files.
Failure ParseBuild(int argc, char **argv, BuildRequest &request, GuidingKey &key)
{
    Options options;
    // --compress appears a second time in the last list; the usage text shows it as the one option
    // that takes no value.
    Failure failure = ParseOptions(argc, argv,
                                   {"--release", "--output", "--encrypt", "--settings", "--key",
                                    "--iv", "--files", "--expires", "--sign", "--previous",
                                    "--compress", "--patch"},
                                   options, {"--compress"});
    if (failure.status != 0)
        return failure;
    const std::string release = options.Value("--release");
    if (!IsDecimal(release))
        return Usage("--release must be a decimal number of at most 9 digits");
    request.content.release = std::stoi(release);
    request.output = options.Value("--output");
    if (request.output.empty())
        return Usage("--output FILE is required");
    if (options.operands.empty())
        return Usage("give at least one REMOTE=LOCAL pair");
    failure = ParseEncipher(options.Value("--encrypt"), request.encipher);
    if (failure.status != 0)
        return failure;
    failure = ReadGuidingKey(options, key);
    if (failure.status != 0)
        return failure;
    const GuidingEncipher &encipher = request.encipher;
    // Enciphering any element needs the key; without --encrypt a key may still be read but is not
    // required.
    if ((encipher.release || encipher.remote || encipher.local) && !key.IsPresent())
        return Usage("--encrypt needs the key: --settings FILE");
    if (options.Has("--expires")) {
        QDateTime expires;
        if (!GuidingFields::ParseExpires(QString::fromLatin1(options.Value("--expires").c_str()),
                                         expires))
            return Usage("--expires must be a UTC time such as 2027-01-31T12:00:00Z");
        request.content.expires = expires;
    }
    // --sign may be repeated, one private-key file each; none is opened here.
    request.signingKeys = options.Values("--sign");
    for (const std::string &signingKey : request.signingKeys)
        if (signingKey.empty())
            return Usage("--sign needs the private key's file");
    // More keys than ReleaseKeys::kMaxSignatures are refused before any key file is read.
    if (request.signingKeys.size() > static_cast<size_t>(ReleaseKeys::kMaxSignatures))
        return Usage("--sign may be given at most " +
                     std::to_string(ReleaseKeys::kMaxSignatures) + " times");
    failure = ParsePatchRequest(options, request.patches);
    if (failure.status != 0)
        return failure;

    // Entries keep the order of the pairs on the command line, which is the order of the file
    // elements written.
    for (const std::string &pair : options.operands) {
        GuidingEntry entry;
        failure = ParsePair(pair, entry);
        if (failure.status != 0)
            return failure;
        request.content.entries.append(entry);
    }
    failure = CheckPlaces(request.content.entries);
    if (failure.status != 0)
        return failure;
    // Without --files no entry gets a size or a digest.
    if (options.Has("--files")) {
        const std::string folder = options.Value("--files");
        for (GuidingEntry &entry : request.content.entries) {
            failure = MeasureFile(folder, entry);
            if (failure.status != 0)
                return failure;
        }
    }
    return {};
}

} // namespace

// Runs build in order: parse, load every signing key, make the patches and check places again,
// write the guiding file, then sign it or remove an old signature, and print a summary. Each step
// stops the command on failure. Only a failed signing removes what this run wrote.
Failure Build(int argc, char **argv)
{
    BuildRequest request;
    GuidingKey key;
    Failure failure = ParseBuild(argc, argv, request, key);
    if (failure.status != 0)
        return failure;
    // The keys are taken before anything is written, so that a wrong one leaves no output.
    ReleaseSigner signer;
    for (const std::string &signingKey : request.signingKeys) {
        if (const int code = signer.AddPrivateKey(QString::fromLocal8Bit(signingKey.c_str())))
            return Fail("cannot sign with " + signingKey + ": " + GuidingCodeText(code));
    }

    // The patches take their places among the entries' names in the temporary folder.
    failure = MakePatches(request.patches, request.content.entries);
    // CheckPlaces runs only when MakePatches succeeded, so the patch names added to the entries
    // are checked against the other places. A failure from MakePatches is returned as it is.
    if (failure.status == 0)
        failure = CheckPlaces(request.content.entries);
    if (failure.status != 0)
        return failure;

    const QString output = QString::fromLocal8Bit(request.output.c_str());
    const QString signature = output + QLatin1String(GuidingNames::kSignatureSuffix);
    // The write's code is shown as a number, not through GuidingCodeText.
    const int code = WriteGuidingFile(output, request.content, request.encipher, key);
    if (code != 0)
        return Fail("cannot write " + request.output + " (code " + std::to_string(code) + ")");
    if (request.signingKeys.empty()) {
        // A signature left beside the new file would be one over the old bytes.
        if (QFile::exists(signature) && !QFile::remove(signature))
            return Fail("cannot remove the old signature " + signature.toStdString());
    } else if (const int signCode = signer.SignFile(output, signature)) {
        // Both the new file and any partial signature are removed, so no release is left unsigned
        // or half signed.
        QFile::remove(output);
        QFile::remove(signature);
        return Fail("cannot sign " + request.output + ": " + GuidingCodeText(signCode) +
                    "; nothing is left written");
    }

    std::printf("wrote %s: release %d, %lld file(s)", request.output.c_str(),
                request.content.release, static_cast<long long>(request.content.entries.size()));
    // constFirst always has an entry, since ParseBuild requires at least one pair. The first entry
    // stands for all, because --files either measures every entry or fails.
    if (request.content.entries.constFirst().sha256)
        std::printf(" with sizes and SHA-256 digests");
    // Counts every entry's patches, both the ones made and the ones given with --patch.
    qsizetype patches = 0;
    for (const GuidingEntry &entry : request.content.entries)
        patches += entry.patches.size();
    if (patches > 0)
        std::printf(", %lld patch(es)", static_cast<long long>(patches));
    if (request.content.expires)
        std::printf(", expires %s",
                    GuidingFields::FormatExpires(*request.content.expires).toLatin1().constData());
    std::printf("\n");
    if (!request.signingKeys.empty())
        std::printf("signed %s: %s\n", request.output.c_str(), signature.toLocal8Bit().constData());
    return {};
}
