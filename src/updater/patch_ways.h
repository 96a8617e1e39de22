#pragma once

#include "kiv_expected_file.h"
#include "patch_decoder.h"
#include "verified_release.h"

#include <QString>

#include <functional>

// How an entry's file came into the temporary folder, for the entry's console line.
enum class DownloadWay { AlreadyDownloaded, Patch, CompressedFile, WholeFile };

// "already downloaded", "patch", "compressed file", "whole file".
const char *DownloadWayText(DownloadWay way);

// What one entry's download did: the way that gave its file (on failure, the last one tried)
// and the bytes that came over the network for it, every file fetched whole counted.
struct EntryDownload {
    DownloadWay way = DownloadWay::WholeFile;
    qint64 fetched_bytes = 0;
};

// The ways to an entry's file that come before the whole file: first a patch made from exactly
// the installed file's bytes (its "from" is the SHA-256 of the entry's destination, streamed),
// then the whole file compressed (a patch without "from"). Each is fetched like any file,
// checked against its own size and digest, and decoded into the entry's download name, where
// only a result of the entry's size and digest arrives (ApplyPatch). Any failure prints one line
// that names the patch and what failed, and the next way is tried; the patch's file goes in
// every case.
class PatchWays
{
public:
    // Fetches the server's file remote into the file local, held to expected as it arrives:
    // 0, or the fetch's nonzero code; downloaded tells what came.
    using Fetch = std::function<int(const QString &remote, const QString &local,
                                    const KivExpectedFile &expected,
                                    KivDownloadedFile &downloaded)>;

    explicit PatchWays(Fetch fetch, int maxWindowLog = PatchDecoder::kMaxWindowLog);

    // True when a patch gave the entry's file under its download path, with report's way set;
    // false when the whole file must be fetched. report counts the bytes fetched either way.
    bool Take(const ReleaseEntry &entry, EntryDownload &report) const;

private:
    // Fetches, checks and applies one patch against base (empty: none): 0 or a failure, with
    // its reason.
    int Apply(const ReleaseEntry &entry, const ReleasePatch &patch, const QString &base,
              EntryDownload &report, QByteArray &reason) const;

    Fetch m_fetch;
    int m_max_window_log;
};
