/*
 * Makes the patch files a build lists and records them in each entry's patch list.
 * ParsePatchRequest reads the options and requires --files when any patch option is given.
 * MakePatches then reads each entry's new file whole, optionally writes a compressed whole file,
 * and tries a patch from each --previous folder. A patch is kept only if it is smaller than the
 * compressed file, or than the file itself when there is no compressed one. Patches given with
 * --patch are listed afterwards as they are, with no size test. Every frame written is read back
 * from disk for its digest.
 */
#include "patch_making.h"

#include "delta_codes.h"
#include "entry_places.h"
#include "file_digest.h"
#include "guiding_codes.h"
#include "patch_encoder.h"

#include <QFile>
#include <QFileInfo>

#include <cstdio>
#include <sstream>

namespace {

// A QByteArray's limit, well beyond the largest base a decoder's window reaches.
constexpr qint64 kMaxFileSize = (qint64(1) << 31) - 1024;

QString Local8(const std::string &text)
{
    return QString::fromLocal8Bit(text.c_str());
}

std::string Text(const QString &text)
{
    return text.toLocal8Bit().toStdString();
}

// Joins folder and remote with '/'; remote may hold further slashes, which lead into subfolders.
QString Below(const std::string &folder, const QString &remote)
{
    return Local8(folder) + QLatin1Char('/') + remote;
}

// A file to make patches of or from, held whole: the encoder takes both at once.
Failure ReadWhole(const QString &path, QByteArray &bytes)
{
    QFile file(path);
    // Anything but a regular file, or anything over kMaxFileSize, is refused before reading.
    // readAll returns whatever it read, so the device's error state is checked afterwards.
    if (!QFileInfo(path).isFile() || file.size() > kMaxFileSize ||
        !file.open(QIODevice::ReadOnly))
        return Fail("cannot read " + Text(path) + " whole");
    bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return Fail("cannot read " + Text(path) + " whole");
    return {};
}

// The patch's file written below the files folder and listed with its size and digest.
Failure Publish(const std::string &files, const QString &remote, const QByteArray &frame,
                const std::optional<QByteArray> &from, GuidingEntry &entry)
{
    // Overwrites any file of the same name. The size listed is the frame's size in memory, while
    // the digest is read back from the written file.
    const QString path = Below(files, remote);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(frame) != frame.size() || !file.flush())
        return Fail("cannot write " + Text(path));
    QByteArray digest;
    if (const int code = Sha256OfFile(path, digest))
        return Fail("cannot read " + Text(path) + ": " + GuidingCodeText(code));
    // Listed as {base digest or none, name, size, digest}, with the name relative to the files
    // folder like the entry's own remote.
    entry.patches.append({from, remote, frame.size(), digest});
    return {};
}

// The compressed whole file of entry, when it is smaller than the file: its size, else -1.
Failure Compress(const std::string &files, const QByteArray &target, GuidingEntry &entry,
                 qint64 &listedSize)
{
    // Stays -1 on every path except a published frame, so the caller falls back to the file's own
    // size as the limit.
    listedSize = -1;
    QByteArray frame;
    // A null base makes a plain compressed frame of the whole file, not a patch.
    if (const int code = PatchEncoder::Encode(target, nullptr, frame))
        return Fail("cannot compress " + Text(*entry.remote) + ": " + DeltaCodeText(code));
    const QString remote = *entry.remote + PatchSuffix(std::nullopt);
    // Equal size counts as no gain: a 1000-byte file with a 1000-byte frame gets no compressed
    // file. A file of that name left by an earlier build is removed, so it cannot be taken for
    // this release's.
    if (frame.size() >= target.size()) {
        std::printf("no compressed file for %s: %lld bytes, not smaller than the file\n",
                    Text(*entry.remote).c_str(), static_cast<long long>(frame.size()));
        QFile::remove(Below(files, remote));
        return {};
    }
    if (Failure failure = Publish(files, remote, frame, std::nullopt, entry); failure.status)
        return failure;
    listedSize = frame.size();
    std::printf("compressed %s: %s, %lld of %lld bytes\n", Text(*entry.remote).c_str(),
                Text(remote).c_str(), static_cast<long long>(frame.size()),
                static_cast<long long>(target.size()));
    return {};
}

// A patch of entry from the earlier version of its file below folder, when there is one and
// the patch is smaller than limit.
Failure PatchFrom(const std::string &files, const std::string &folder, const QByteArray &target,
                  qint64 limit, GuidingEntry &entry)
{
    const QString basePath = Below(folder, *entry.remote);
    // A folder that lacks this entry's file just gives no patch; it is not an error.
    if (!QFileInfo(basePath).isFile())
        return {};
    QByteArray base;
    if (Failure failure = ReadWhole(basePath, base); failure.status)
        return failure;
    QByteArray from;
    if (const int code = Sha256OfFile(basePath, from))
        return Fail("cannot read " + Text(basePath) + ": " + GuidingCodeText(code));
    // A file that did not change gets its patch too: a few dozen bytes, where a machine would
    // otherwise fetch the compressed file of bytes it has.
    for (const GuidingPatch &patch : entry.patches)
        if (patch.from == from)
            return {}; // the same base in another earlier release
    const QString remote = *entry.remote + PatchSuffix(from);
    QByteArray frame;
    if (const int code = PatchEncoder::Encode(target, &base, frame)) {
        // The window limit is the one encoder failure that only skips this patch; any other code
        // ends the build.
        if (code != DeltaCode::kWindowTooLarge)
            return Fail("cannot make a patch of " + Text(*entry.remote) + ": " +
                        DeltaCodeText(code));
        std::printf("no patch for %s from %s: the file and its base need a window larger than "
                    "an updater allows\n", Text(*entry.remote).c_str(), Text(basePath).c_str());
        return {};
    }
    // limit is the compressed size when one was published, else the file's size. Example: a
    // 5000-byte file compressed to 2000 bytes keeps a 1999-byte patch but drops a 2000-byte one
    // and removes any old file of that name.
    if (frame.size() >= limit) {
        std::printf("no patch for %s from %s: %lld bytes, not smaller than what it replaces "
                    "(%lld)\n", Text(*entry.remote).c_str(), Text(basePath).c_str(),
                    static_cast<long long>(frame.size()), static_cast<long long>(limit));
        QFile::remove(Below(files, remote));
        return {};
    }
    if (Failure failure = Publish(files, remote, frame, from, entry); failure.status)
        return failure;
    std::printf("patch for %s from %s: %s, %lld of %lld bytes\n", Text(*entry.remote).c_str(),
                Text(basePath).c_str(), Text(remote).c_str(), static_cast<long long>(frame.size()),
                static_cast<long long>(target.size()));
    return {};
}

// One --patch REMOTE,PATCH[,BASE], listed as made.
Failure Given(const std::string &files, const std::string &given, QList<GuidingEntry> &entries)
{
    // Splits on commas. std::getline yields no empty item after a final comma, so "a,b," counts as
    // two parts, while "a,,b" has an empty second part and is refused.
    std::vector<std::string> parts;
    std::istringstream items(given);
    std::string item;
    while (std::getline(items, item, ','))
        parts.push_back(item);
    if (parts.size() < 2 || parts.size() > 3 || parts[0].empty() || parts[1].empty())
        return Usage("--patch takes REMOTE,PATCH or REMOTE,PATCH,BASE, not \"" + given + "\"");
    const QString remote = QString::fromLatin1(parts[0].c_str());
    GuidingEntry *entry = nullptr;
    // Matches the remote exactly; the loop does not stop early, so the last match wins.
    for (GuidingEntry &candidate : entries)
        if (candidate.remote == remote)
            entry = &candidate;
    if (!entry)
        return Usage("--patch names " + parts[0] + ", which is no REMOTE of this release");
    GuidingPatch patch;
    patch.remote = QString::fromLatin1(parts[1].c_str());
    const QString path = Below(files, patch.remote);
    // The size comes from the file's metadata. A missing file makes Sha256OfFile fail next, so the
    // size it gave is never listed.
    patch.size = QFileInfo(path).size();
    if (const int code = Sha256OfFile(path, patch.sha256))
        return Fail("cannot read " + Text(path) + ": " + GuidingCodeText(code));
    // BASE is a path as given on the command line, not one below --files, and only its digest is
    // listed.
    if (parts.size() == 3) {
        QByteArray from;
        if (const int code = Sha256OfFile(Local8(parts[2]), from))
            return Fail("cannot read " + parts[2] + ": " + GuidingCodeText(code));
        patch.from = from;
    }
    entry->patches.append(patch);
    std::printf("patch for %s: %s, %lld bytes%s\n", parts[0].c_str(), parts[1].c_str(),
                static_cast<long long>(patch.size), patch.from ? "" : ", no base");
    return {};
}

} // namespace

// Fills request from the options. The only check is that --compress, --previous or --patch,
// whichever is given, comes with --files.
Failure ParsePatchRequest(const Options &options, PatchRequest &request)
{
    request.files = options.Value("--files");
    request.previous = options.Values("--previous");
    request.given = options.Values("--patch");
    request.compress = options.Has("--compress");
    const bool asked = request.compress || !request.previous.empty() || !request.given.empty();
    if (asked && request.files.empty())
        return Usage("--previous, --compress and --patch need --files");
    return {};
}

// Compression runs first for each entry because its size sets the limit for that entry's patches
// from earlier releases. Given patches are appended after all the patches made, in command-line
// order, and may name the same entry more than once.
Failure MakePatches(const PatchRequest &request, QList<GuidingEntry> &entries)
{
    if (request.compress || !request.previous.empty()) {
        for (GuidingEntry &entry : entries) {
            QByteArray target;
            if (Failure failure = ReadWhole(Below(request.files, *entry.remote), target);
                failure.status)
                return failure;
            qint64 compressed = -1;
            if (request.compress) {
                if (Failure failure = Compress(request.files, target, entry, compressed);
                    failure.status)
                    return failure;
            }
            // Example: without --compress, a 5000-byte file lets through any patch under 5000
            // bytes; with a 2000-byte compressed file, only patches under 2000 bytes.
            const qint64 limit = compressed >= 0 ? compressed : target.size();
            for (const std::string &folder : request.previous) {
                if (Failure failure = PatchFrom(request.files, folder, target, limit, entry);
                    failure.status)
                    return failure;
            }
        }
    }
    for (const std::string &given : request.given) {
        if (Failure failure = Given(request.files, given, entries); failure.status)
            return failure;
    }
    return {};
}
