#pragma once

#include "guiding_content.h"

#include <QByteArray>
#include <QString>

// The SHA-256 of the file at path, read in pieces so that memory does not grow with the file:
// 0 with the 32 bytes in digest, or GuidingCode::kFileUnreadable or kDigestFailed.
int Sha256OfFile(const QString &path, QByteArray &digest);

// Whether the file at path is what entry says: its length first (cheap, and enough to refuse
// a truncated download), then its digest, each only when the entry has one. Returns 0,
// GuidingCode::kFileUnreadable, kSizeMismatch, kDigestMismatch or kDigestFailed.
int CheckFileAgainstEntry(const QString &path, const GuidingEntry &entry);
