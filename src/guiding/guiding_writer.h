#pragma once

#include "guiding_content.h"

#include <QString>

class DataBlock;
class GuidingKey;

// Which elements are enciphered with the guiding key; "size", "sha256", "from" and "expires" are
// always plain: they hide nothing, and a signature, not the cipher, vouches for them.
struct GuidingEncipher {
    bool release = false;
    bool remote = false;
    bool local = false;
};

// Adds content's blocks to root, which must have no children yet: "UPV" (id 1), "expires"
// (id 2, when there is one), then one "file" per entry in order (the following ids), each with
// "remote" (1), "local" (2), "size" (3) and "sha256" (4) as far as the entry has them, then its
// patches in order (ids 5 on), each with "from" (1, when it has a base), "remote" (2, enciphered
// with the entry's), "size" (3) and "sha256" (4). Text is stored as Latin-1. Returns 0 or the
// first DataBlock code.
int BuildGuidingTree(const GuidingContent &content, const GuidingEncipher &encipher,
                     DataBlock &root);

// Builds the tree and saves it to path with key's cipher: 0, a DataBlock code, or
// EncryptedFileManager::Save's code (which refuses enciphered elements without a key).
int WriteGuidingFile(const QString &path, const GuidingContent &content,
                     const GuidingEncipher &encipher, const GuidingKey &key);
