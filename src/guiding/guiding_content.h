#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

// One "file" element: where the file is on the server and where it goes, and what its bytes
// must be. A missing child stays empty; whether that is acceptable is for the caller to say.
struct GuidingEntry {
    std::optional<QString> remote;
    std::optional<QString> local;
    std::optional<qint64> size;
    std::optional<QByteArray> sha256; // 32 bytes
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
