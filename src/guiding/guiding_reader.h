#pragma once

#include "guiding_content.h"

#include <QByteArray>
#include <QString>

class GuidingKey;

// Reads the guiding file held in bytes, deciphering its enciphered elements with key, into
// content.
//
// The walk: the top-level elements in ascending id order; the first "UPV" gives the release
// (decimal, as QString::toInt takes it), the first "expires" the expiry, and every "file" one
// entry, whose first "remote", "local", "size" and "sha256" children (ascending id order) are
// taken. Elements with other names, and later ones of the same name, are passed over. An entry
// with its own size and digest also takes every "patch" child, in ascending id order, with its
// first "from", "remote", "size" and "sha256"; a patch without a remote, a size or a digest is
// passed over, and so are the patches of an entry without a size or a digest.
//
// Returns 0, or a GuidingCode: kNotLoaded (with EncryptedFileManager::LoadBuffer's code in
// *loadCode when given), kNoRoot, kNoRelease, kBadRelease, kBadSize, kBadSha256 (also for a
// "from"), kBadExpires.
// On failure content is left empty.
int ReadGuidingBytes(const QByteArray &bytes, const GuidingKey &key, GuidingContent &content,
                     int *loadCode = nullptr);

// ReadGuidingBytes of the file at path, read once (a file that cannot be read, or is larger
// than EncryptedFileManager::kMaxFileSize, does not load).
int ReadGuidingFile(const QString &path, const GuidingKey &key, GuidingContent &content,
                    int *loadCode = nullptr);
