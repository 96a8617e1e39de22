/*
 * Turns a GuidingContent into a DataBlock tree and saves it with a GuidingKey's cipher.
 * BuildGuidingTree numbers the top-level blocks in order and hands each entry to AddEntry, which
 * builds the file block and its patch blocks apart from the tree and attaches them only once they
 * are complete. A block passes to its parent only when AddChild reports success. Until then its
 * unique_ptr frees it on any error.
 */
#include "guiding_writer.h"

#include "data_block.h"
#include "encrypted_file_manager.h"
#include "guiding_fields.h"
#include "guiding_key.h"
#include "guiding_names.h"

#include <memory>

namespace {

std::unique_ptr<DataBlock> NewBlock(const char *name, int id, bool enciphered)
{
    auto block = std::make_unique<DataBlock>();
    block->SetName(name);
    block->SetId(id);
    block->SetEncrypted(enciphered);
    return block;
}

// Adds child to parent, which owns it from then on.
int Adopt(DataBlock &parent, std::unique_ptr<DataBlock> child)
{
    // On failure the child is still owned here and freed on return. On success, release hands it
    // to the parent without freeing it.
    const int code = parent.AddChild(child.get());
    if (code == 0)
        child.release();
    return code;
}

// Adds a block with text contents to parent.
int AddText(DataBlock &parent, const char *name, int id, const QString &text, bool enciphered)
{
    std::unique_ptr<DataBlock> block = NewBlock(name, id, enciphered);
    // Characters outside Latin-1 are not kept by toLatin1. A nonzero code leaves the block to be
    // freed here.
    if (const int code = block->SetContents(text.toLatin1().toStdString()))
        return code;
    return Adopt(parent, std::move(block));
}

int AddPatch(DataBlock &file, int id, const GuidingPatch &patch, const GuidingEncipher &encipher)
{
    std::unique_ptr<DataBlock> block = NewBlock(GuidingNames::kPatch, id, false);
    int code = 0;
    if (patch.from)
        code = AddText(*block, GuidingNames::kFrom, 1, GuidingFields::FormatSha256(*patch.from),
                       false);
    if (code == 0)
        code = AddText(*block, GuidingNames::kRemote, 2, patch.remote, encipher.remote);
    if (code == 0)
        code = AddText(*block, GuidingNames::kSize, 3, GuidingFields::FormatSize(patch.size), false);
    if (code == 0)
        code = AddText(*block, GuidingNames::kSha256, 4, GuidingFields::FormatSha256(patch.sha256),
                       false);
    // A patch block with a failed child is freed unattached, so the file block never holds a
    // partial patch.
    return code == 0 ? Adopt(file, std::move(block)) : code;
}

int AddEntry(DataBlock &root, int id, const GuidingEntry &entry, const GuidingEncipher &encipher)
{
    std::unique_ptr<DataBlock> file = NewBlock(GuidingNames::kFile, id, false);
    int code = 0;
    if (entry.remote)
        code = AddText(*file, GuidingNames::kRemote, 1, *entry.remote, encipher.remote);
    if (code == 0 && entry.local)
        code = AddText(*file, GuidingNames::kLocal, 2, *entry.local, encipher.local);
    if (code == 0 && entry.size)
        code = AddText(*file, GuidingNames::kSize, 3, GuidingFields::FormatSize(*entry.size), false);
    if (code == 0 && entry.sha256)
        code = AddText(*file, GuidingNames::kSha256, 4, GuidingFields::FormatSha256(*entry.sha256),
                       false);
    // Patch ids start at 5, after the four fixed child ids, so the first patch is 5 and the third
    // is 7. The loop stops at the first failing patch.
    for (qsizetype i = 0; code == 0 && i < entry.patches.size(); ++i)
        code = AddPatch(*file, 5 + static_cast<int>(i), entry.patches.at(i), encipher);
    return code == 0 ? Adopt(root, std::move(file)) : code;
}

} // namespace

int BuildGuidingTree(const GuidingContent &content, const GuidingEncipher &encipher,
                     DataBlock &root)
{
    // Ids follow the blocks actually added: with an expiry the first entry gets id 3, without one
    // it gets id 2.
    int id = 1;
    if (const int code = AddText(root, GuidingNames::kRelease, id++,
                                 QString::number(content.release), encipher.release))
        return code;
    if (content.expires) {
        if (const int code = AddText(root, GuidingNames::kExpires, id++,
                                     GuidingFields::FormatExpires(*content.expires), false))
            return code;
    }
    for (const GuidingEntry &entry : content.entries) {
        // An error returns at once, and root keeps the blocks added before it.
        if (const int code = AddEntry(root, id++, entry, encipher))
            return code;
    }
    return 0;
}

int WriteGuidingFile(const QString &path, const GuidingContent &content,
                     const GuidingEncipher &encipher, const GuidingKey &key)
{
    DataBlock root;
    if (const int code = BuildGuidingTree(content, encipher, root))
        return code;
    const EncryptionParams params = key.Params();
    // params points into key's buffers, which stay alive for this call because key is borrowed for
    // its length.
    return EncryptedFileManager().Save(path.toLatin1().constData(), &root, &params);
}
