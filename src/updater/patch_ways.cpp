/*
 * Tries the cheaper ways to a release entry's file before the caller falls back to fetching it
 * whole. WaysOf picks at most two ways: the first patch whose "from" equals the SHA-256 of the
 * installed destination, then the first patch without "from". Take walks that list in order. Apply
 * fetches each patch through the injected Fetch, checks the fetched digest and decodes it with
 * ApplyPatch into the entry's download path. A failed way prints one warning that names the next
 * way, and the patch file is removed once its fetch has succeeded.
 */
#include "patch_ways.h"

#include "delta_codes.h"
#include "file_digest.h"
#include "guiding_codes.h"
#include "patch_application.h"
#include "update_paths.h"

#include <QFile>
#include <QFileInfo>

#include <cstdio>
#include <optional>

namespace {

// A chosen patch and how it is used; patch points into entry.patches, so a Way must not outlive
// the entry it came from.
struct Way {
    const ReleasePatch *patch;
    DownloadWay way;
};

// The patch that applies to the installed file, then the compressed whole file, as far as the
// entry has them.
QList<Way> WaysOf(const ReleaseEntry &entry)
{
    const ReleasePatch *fromInstalled = nullptr;
    const ReleasePatch *compressed = nullptr;
    // Hashed lazily and at most once, and only when some patch has a "from"; entries with only
    // compressed patches never read the installed file.
    std::optional<QByteArray> installed;
    for (const ReleasePatch &patch : entry.patches) {
        if (!patch.listed.from) {
            // Only the first patch without a "from" is kept; any later ones are ignored.
            if (!compressed)
                compressed = &patch;
            continue;
        }
        // The installed file's digest only when a patch could use it; a missing or unreadable
        // file leaves it empty, which no "from" equals.
        if (!installed) {
            installed.emplace();
            if (QFileInfo(entry.destination).isFile())
                Sha256OfFile(entry.destination, *installed);
        }
        if (!fromInstalled && *patch.listed.from == *installed)
            fromInstalled = &patch;
    }
    QList<Way> ways;
    // The order appended here is the order Take tries the ways in.
    if (fromInstalled)
        ways.append({fromInstalled, DownloadWay::Patch});
    if (compressed)
        ways.append({compressed, DownloadWay::CompressedFile});
    return ways;
}

} // namespace

const char *DownloadWayText(DownloadWay way)
{
    switch (way) {
    case DownloadWay::AlreadyDownloaded: return "already downloaded";
    case DownloadWay::Patch: return "patch";
    case DownloadWay::CompressedFile: return "compressed file";
    case DownloadWay::WholeFile: return "whole file";
    }
    // Reached only for a value outside the enum, for example one cast from an integer.
    return "";
}

PatchWays::PatchWays(Fetch fetch, int maxWindowLog)
    : m_fetch(std::move(fetch)), m_max_window_log(maxWindowLog)
{
}

bool PatchWays::Take(const ReleaseEntry &entry, EntryDownload &report) const
{
    // ApplyPatch is handed *size and *sha256, so both must be listed; without them no patch is
    // tried and the whole file is fetched.
    if (!entry.listed.size || !entry.listed.sha256)
        return false;
    const QList<Way> ways = WaysOf(entry);
    for (qsizetype i = 0; i < ways.size(); ++i) {
        const Way &way = ways.at(i);
        report.way = way.way;
        // A patch decodes against the installed file, while the compressed file decodes with no
        // base, so its base is empty.
        const QString base = way.way == DownloadWay::Patch ? entry.destination : QString();
        QByteArray reason;
        // report.way is set before each try, so when every way fails it names the last one tried.
        if (Apply(entry, *way.patch, base, report, reason) == 0)
            return true;
        // With both ways listed, a failed patch names "compressed file" as the next way; the last
        // failure names "whole file", which the caller fetches after Take returns false.
        const DownloadWay next = i + 1 < ways.size() ? ways.at(i + 1).way : DownloadWay::WholeFile;
        std::printf("WARNING: Patch %s cannot be used: %s; falling back to the %s\n",
                    UpdatePaths::Ascii(way.patch->listed.remote).constData(), reason.constData(),
                    DownloadWayText(next));
    }
    return false;
}

int PatchWays::Apply(const ReleaseEntry &entry, const ReleasePatch &patch, const QString &base,
                     EntryDownload &report, QByteArray &reason) const
{
    const QString &frame = patch.download_path;
    KivDownloadedFile downloaded;
    const int fetched =
        m_fetch(patch.listed.remote, frame, {patch.listed.size, patch.listed.sha256}, downloaded);
    // A size mismatch is checked before the fetch's code, so it is the reason reported even when
    // the fetch also returned nonzero.
    if (downloaded.size_differs) {
        reason = GuidingCodeText(GuidingCode::kSizeMismatch);
        return GuidingCode::kSizeMismatch;
    }
    if (fetched != 0) {
        // A part that came stays for the next run to go on from.
        reason = "its transfer failed with code " + QByteArray::number(fetched);
        return fetched;
    }
    // Counts only what came in this fetch: a 1000-byte frame resumed from byte 600 adds 400.
    report.fetched_bytes += QFileInfo(frame).size() - downloaded.resumed_from;
    int code = 0;
    if (downloaded.sha256 != patch.listed.sha256) {
        code = GuidingCode::kDigestMismatch;
        reason = GuidingCodeText(code);
    } else {
        code = ApplyPatch(frame, base, entry.download_path,
                          {*entry.listed.size, *entry.listed.sha256}, m_max_window_log);
        if (code != 0)
            reason = DeltaCodeText(code);
    }
    // Removed whether the digest matched and decoding succeeded or not.
    QFile::remove(frame);
    return code;
}
