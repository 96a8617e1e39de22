#pragma once

#include "encrypted_file_manager.h"
#include "encryption_params.h"

#include <QString>

#include <array>
#include <functional>

class DataBlock;
class KivUpdateConfig;

// One reading of a guiding file: its own manager and tree, loaded with the guiding-file cipher
// (AES-128-CBC with the deployment's key and IV), released when the reading ends.
class GuidingFile
{
public:
    explicit GuidingFile(const KivUpdateConfig &config);
    ~GuidingFile();
    GuidingFile(const GuidingFile &) = delete;
    GuidingFile &operator=(const GuidingFile &) = delete;

    // EncryptedFileManager::Load's code for the file at path.
    int Load(const QString &path);
    // The loaded tree's root, or null.
    DataBlock *Root() { return m_manager.GetRoot(); }

    // Walks the top-level "file" entries in ascending id order and hands visit the contents of
    // each one's first child named childName. Stops, false, at an entry without such a child or
    // when visit returns false; true when every entry was visited.
    bool ForEachFileEntry(const char *childName, const std::function<bool(const QString &)> &visit);

    // The first child of parent, in ascending id order, named exactly name; null when none.
    static DataBlock *FirstChildNamed(DataBlock *parent, const char *name);
    // A block's contents as text, byte for byte.
    static QString Contents(const DataBlock &block);

private:
    std::array<unsigned char, 16> m_key{};
    std::array<unsigned char, 16> m_iv{};
    EncryptionParams m_params;
    EncryptedFileManager m_manager;
};
