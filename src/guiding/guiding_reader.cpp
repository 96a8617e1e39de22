#include "guiding_reader.h"

#include "data_block.h"
#include "file_bytes.h"
#include "encrypted_file_manager.h"
#include "guiding_codes.h"
#include "guiding_fields.h"
#include "guiding_key.h"
#include "guiding_names.h"

#include <string>

namespace {

// The block's contents as text, byte for byte.
QString Contents(const DataBlock &block)
{
    std::string contents;
    block.GetContents(contents);
    return QString::fromLatin1(contents.data(), static_cast<qsizetype>(contents.size()));
}

// The contents of parent's first child named name, in ascending id order.
std::optional<QString> FirstChildText(DataBlock &parent, const char *name)
{
    std::string childName;
    for (DataBlock *child = parent.GetFirstChild(); child; child = parent.GetNextChild()) {
        child->GetName(childName);
        if (childName == name)
            return Contents(*child);
    }
    return std::nullopt;
}

int ReadEntry(DataBlock &file, GuidingEntry &entry)
{
    entry.remote = FirstChildText(file, GuidingNames::kRemote);
    entry.local = FirstChildText(file, GuidingNames::kLocal);
    if (const std::optional<QString> size = FirstChildText(file, GuidingNames::kSize)) {
        qint64 value = 0;
        if (!GuidingFields::ParseSize(*size, value))
            return GuidingCode::kBadSize;
        entry.size = value;
    }
    if (const std::optional<QString> sha256 = FirstChildText(file, GuidingNames::kSha256)) {
        QByteArray digest;
        if (!GuidingFields::ParseSha256(*sha256, digest))
            return GuidingCode::kBadSha256;
        entry.sha256 = digest;
    }
    return 0;
}

int ReadTree(DataBlock &root, GuidingContent &content)
{
    const std::optional<QString> release = FirstChildText(root, GuidingNames::kRelease);
    if (!release)
        return GuidingCode::kNoRelease;
    bool ok = false;
    content.release = release->toInt(&ok, 10);
    if (!ok)
        return GuidingCode::kBadRelease;

    if (const std::optional<QString> expires = FirstChildText(root, GuidingNames::kExpires)) {
        QDateTime time;
        if (!GuidingFields::ParseExpires(*expires, time))
            return GuidingCode::kBadExpires;
        content.expires = time;
    }

    std::string name;
    for (DataBlock *block = root.GetFirstChild(); block; block = root.GetNextChild()) {
        block->GetName(name);
        if (name != GuidingNames::kFile)
            continue;
        GuidingEntry entry;
        // The entry's own walk uses its own iterator; the root's stays where it is.
        if (const int code = ReadEntry(*block, entry))
            return code;
        content.entries.append(entry);
    }
    return 0;
}

} // namespace

int ReadGuidingBytes(const QByteArray &bytes, const GuidingKey &key, GuidingContent &content,
                     int *loadCode)
{
    content = GuidingContent();
    const EncryptionParams params = key.Params();
    EncryptedFileManager manager;
    const int load =
        manager.LoadBuffer(bytes.constData(), static_cast<size_t>(bytes.size()), &params);
    if (loadCode)
        *loadCode = load;
    if (load != 0)
        return GuidingCode::kNotLoaded;
    DataBlock *root = manager.GetRoot();
    if (!root)
        return GuidingCode::kNoRoot;
    const int code = ReadTree(*root, content);
    if (code != 0)
        content = GuidingContent();
    return code;
}

int ReadGuidingFile(const QString &path, const GuidingKey &key, GuidingContent &content,
                    int *loadCode)
{
    QByteArray bytes;
    // A file that cannot be read leaves no bytes, which the loader refuses as it refuses a
    // missing file.
    ReadFileBytes(path, EncryptedFileManager::kMaxFileSize, bytes);
    return ReadGuidingBytes(bytes, key, content, loadCode);
}
