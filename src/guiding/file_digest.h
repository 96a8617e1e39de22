#pragma once

#include "guiding_content.h"

#include <QByteArray>
#include <QString>

#include <optional>

// The SHA-256 of the file at path, read in pieces so that memory does not grow with the file:
// 0 with the 32 bytes in digest, or GuidingCode::kFileUnreadable or kDigestFailed.
int Sha256OfFile(const QString &path, QByteArray &digest);

// Whether the file at path has the given length and digest: its length first (cheap, and
// enough to refuse a truncated download), then its digest, each only when given. Returns 0,
// GuidingCode::kFileUnreadable, kSizeMismatch, kDigestMismatch or kDigestFailed.
int CheckFileBytes(const QString &path, const std::optional<qint64> &size,
                   const std::optional<QByteArray> &sha256);

// CheckFileBytes with the entry's size and digest.
int CheckFileAgainstEntry(const QString &path, const GuidingEntry &entry);
