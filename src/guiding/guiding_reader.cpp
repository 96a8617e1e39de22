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

// The parent's first "size" child into size, when it has one.
int ReadSize(DataBlock &parent, std::optional<qint64> &size)
{
    if (const std::optional<QString> text = FirstChildText(parent, GuidingNames::kSize)) {
        qint64 value = 0;
        if (!GuidingFields::ParseSize(*text, value))
            return GuidingCode::kBadSize;
        size = value;
    }
    return 0;
}

// The parent's first child named name (a "sha256" or a "from") into digest, when it has one.
int ReadDigest(DataBlock &parent, const char *name, std::optional<QByteArray> &digest)
{
    if (const std::optional<QString> text = FirstChildText(parent, name)) {
        QByteArray value;
        if (!GuidingFields::ParseSha256(*text, value))
            return GuidingCode::kBadSha256;
        digest = value;
    }
    return 0;
}

// One "patch" element; one without its remote, size or digest cannot be fetched and checked,
// and is passed over (patch stays empty).
int ReadPatch(DataBlock &block, std::optional<GuidingPatch> &patch)
{
    std::optional<QByteArray> from;
    std::optional<QString> remote = FirstChildText(block, GuidingNames::kRemote);
    std::optional<qint64> size;
    std::optional<QByteArray> sha256;
    if (const int code = ReadDigest(block, GuidingNames::kFrom, from))
        return code;
    if (const int code = ReadSize(block, size))
        return code;
    if (const int code = ReadDigest(block, GuidingNames::kSha256, sha256))
        return code;
    if (remote && !remote->isEmpty() && size && sha256)
        patch = GuidingPatch{from, *remote, *size, *sha256};
    return 0;
}

int ReadPatches(DataBlock &file, QList<GuidingPatch> &patches)
{
    std::string name;
    for (DataBlock *child = file.GetFirstChild(); child; child = file.GetNextChild()) {
        child->GetName(name);
        if (name != GuidingNames::kPatch)
            continue;
        std::optional<GuidingPatch> patch;
        if (const int code = ReadPatch(*child, patch))
            return code;
        if (patch)
            patches.append(*patch);
    }
    return 0;
}

int ReadEntry(DataBlock &file, GuidingEntry &entry)
{
    entry.remote = FirstChildText(file, GuidingNames::kRemote);
    entry.local = FirstChildText(file, GuidingNames::kLocal);
    if (const int code = ReadSize(file, entry.size))
        return code;
    if (const int code = ReadDigest(file, GuidingNames::kSha256, entry.sha256))
        return code;
    // Without the entry's own size and digest a patch's result could not be checked.
    if (entry.size && entry.sha256)
        return ReadPatches(file, entry.patches);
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
