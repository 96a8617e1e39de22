#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

// One "patch" of a "file" element: a zstd frame on the file-transfer server that gives the
// entry's file, either against a base file (the bytes whose SHA-256 is "from") or, without a
// base, as the whole file compressed.
struct GuidingPatch {
    std::optional<QByteArray> from; // 32 bytes; none for a compressed whole file
    QString remote;                 // the frame's name on the file-transfer server
    qint64 size = 0;                // the frame's own length
    QByteArray sha256;              // and its digest, 32 bytes
};

// One "file" element: where the file is on the server and where it goes, and what its bytes
// must be. A missing child stays empty; whether that is acceptable is for the caller to say.
struct GuidingEntry {
    std::optional<QString> remote;
    std::optional<QString> local;
    std::optional<qint64> size;
    std::optional<QByteArray> sha256; // 32 bytes
    // Other ways to the same bytes, in ascending id order; only an entry with its own size and
    // digest has any, since only those can tell a patch's result good from bad.
    QList<GuidingPatch> patches;
};

// What a guiding file says: its release, its entries in ascending id order, and the time after
// which it must no longer be used, if it names one (UTC).
struct GuidingContent {
    int release = 0;
    QList<GuidingEntry> entries;
    std::optional<QDateTime> expires;
};

// 0 while now (in any time spec) is before content's expiry, or when it names none;
// GuidingCode::kExpired from the expiry on.
int CheckNotExpired(const GuidingContent &content, const QDateTime &now);
