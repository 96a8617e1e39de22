#pragma once

#include "guiding_content.h"

#include <QString>

class GuidingKey;

// Reads the guiding file at path, deciphering its enciphered elements with key, into content.
//
// The walk: the top-level elements in ascending id order; the first "UPV" gives the release
// (decimal, as QString::toInt takes it), the first "expires" the expiry, and every "file" one
// entry, whose first "remote", "local", "size" and "sha256" children (ascending id order) are
// taken. Elements with other names, and later ones of the same name, are passed over.
//
// Returns 0, or a GuidingCode: kNotLoaded (with EncryptedFileManager::Load's code in
// *loadCode when given), kNoRoot, kNoRelease, kBadRelease, kBadSize, kBadSha256, kBadExpires.
// On failure content is left empty.
int ReadGuidingFile(const QString &path, const GuidingKey &key, GuidingContent &content,
                    int *loadCode = nullptr);
