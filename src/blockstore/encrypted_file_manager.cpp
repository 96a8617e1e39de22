/*
 * Converts between a TinyXML-2 document and a DataBlock tree. Loading parses a file or buffer,
 * then BuildTree resets the node counters and recurses through NodeToBlock, which dispatches to
 * the document, element and text handlers; AddChildNode links each converted child and treats -266
 * as a skipped node. Each handler builds into a unique_ptr and hands it to the caller only on
 * success, so a failure frees what was built. Saving runs the other way: BlockToNode builds
 * unlinked elements, enciphering and hex-encoding enc contents, and Save links them after a
 * declaration.
 */
#include "encrypted_file_manager.h"

#include "encryption_manager.h"
#include "kiv.h"

#include <tinyxml2.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using tinyxml2::XMLDocument;
using tinyxml2::XMLElement;
using tinyxml2::XMLNode;

namespace {

// Default-constructed params, handed to the cipher calls whenever the caller passes null.
const EncryptionParams kNoCipher;

const EncryptionParams &ParamsOr(const EncryptionParams *params)
{
    return params ? *params : kNoCipher;
}

// A length as the int that the cipher and hex operations take, or -1 when it does not fit, which
// they refuse as "no data".
int IntLength(size_t length)
{
    return length > static_cast<size_t>(INT_MAX) ? -1 : static_cast<int>(length);
}

struct FileClose {
    void operator()(FILE *file) const { std::fclose(file); }
};

// Parses a regular file of at most maxSize bytes. Opened without blocking, so that a FIFO in its
// place cannot hang the load; the size is taken from the open file, not from its name.
bool ParseFile(const char *fileName, long long maxSize, XMLDocument &document)
{
    if (!fileName)
        return false;
    // O_NONBLOCK keeps open() from waiting for a writer on a FIFO; it has no effect on reading a
    // regular file.
    const int fd = open(fileName, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    std::unique_ptr<FILE, FileClose> file(fdopen(fd, "rb"));
    // fdopen failed, so the descriptor is still ours and is closed here; once it succeeds, closing
    // the FILE closes fd too.
    if (!file) {
        close(fd);
        return false;
    }
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > maxSize)
        return false;
    return document.LoadFile(file.get()) == tinyxml2::XML_SUCCESS;
}

} // namespace

EncryptedFileManager::~EncryptedFileManager() = default;

int EncryptedFileManager::Load(const char *fileName, const EncryptionParams *params)
{
    if (m_loaded)
        return -274;
    XMLDocument document;
    if (!ParseFile(fileName, kMaxFileSize, document))
        return -265;
    return BuildTree(document, params);
}

int EncryptedFileManager::LoadBuffer(const char *data, size_t size, const EncryptionParams *params)
{
    if (m_loaded)
        return -274;
    XMLDocument document;
    // TinyXML-2 takes a size of (size_t)-1 as "up to the first NUL": the bound comes first.
    if (!data || size > static_cast<size_t>(kMaxFileSize) ||
        document.Parse(data, size) != tinyxml2::XML_SUCCESS)
        return -265;
    return BuildTree(document, params);
}

int EncryptedFileManager::BuildTree(const XMLDocument &document, const EncryptionParams *params)
{
    // The counters catch a second document or declaration within one conversion, so they restart
    // for each.
    m_document_count = 0;
    m_declaration_count = 0;
    DataBlock *root = nullptr;
    if (NodeToBlock(&document, &root, params, 0) != 0)
        return -277;
    // The tree is adopted only on success; after a failure the partial tree is already freed and
    // m_root stays null, as nothing was loaded.
    m_root.reset(root);
    m_loaded = true;
    return 0;
}

DataBlock *EncryptedFileManager::GetRoot()
{
    return m_root.get();
}

void EncryptedFileManager::Clear()
{
    m_root.reset();
    m_loaded = false;
    m_document_count = 0;
    m_declaration_count = 0;
}

int EncryptedFileManager::Save(const char *fileName, DataBlock *root,
                               const EncryptionParams *params)
{
    if (!root)
        return -291;
    // Nodes that are never linked belong to the document all the same and go with it.
    XMLDocument document;
    if (!document.InsertEndChild(document.NewDeclaration("xml version=\"1.0\"")))
        return -278;
    // This walk uses root's position, and BlockToNode walks each descendant with its own, so the
    // recursion does not disturb this loop.
    for (DataBlock *child = root->GetFirstChild(); child; child = root->GetNextChild()) {
        XMLElement *element = nullptr;
        // On failure BlockToNode has already deleted its own element, so nothing of it stays in
        // the document.
        if (BlockToNode(child, document, &element, params) != 0)
            return -291;
        if (!document.InsertEndChild(element))
            return -292;
    }
    if (!fileName || document.SaveFile(fileName) != tinyxml2::XML_SUCCESS)
        return -293;
    return 0;
}

int EncryptedFileManager::NodeToBlock(const XMLNode *node, DataBlock **target,
                                      const EncryptionParams *params, int depth)
{
    // A comment or other unknown node falls through every test to -266, which AddChildNode skips.
    if (node->ToDocument())
        return DocumentToBlock(node, target, params);
    if (const XMLElement *element = node->ToElement())
        return ElementToBlock(element, target, params, depth);
    if (node->ToText())
        return TextToContents(node->Value(), *target, params);
    if (node->ToDeclaration()) {
        ++m_declaration_count;
        // The first declaration returns -266 and is skipped like a comment; any later one fails
        // the load with -270.
        return m_declaration_count > 1 ? -270 : -266;
    }
    return -266;
}

int EncryptedFileManager::DocumentToBlock(const XMLNode *document, DataBlock **target,
                                          const EncryptionParams *params)
{
    ++m_document_count;
    if (m_document_count > 1)
        return -267;
    if (document->NoChildren())
        return -268;
    auto root = std::make_unique<DataBlock>();
    root->SetName("ROOT");
    // Top-level text is skipped, since the root block holds no contents; top-level elements start
    // at depth 1.
    for (const XMLNode *child = document->FirstChild(); child; child = child->NextSibling()) {
        if (child->ToText())
            continue;
        const int result = AddChildNode(child, root.get(), params, 1);
        if (result != 0)
            return result;
    }
    *target = root.release();
    return 0;
}

int EncryptedFileManager::ElementToBlock(const XMLElement *element, DataBlock **target,
                                         const EncryptionParams *params, int depth)
{
    if (depth > kMaxDepth)
        return -277;
    const char *name = element->Name();
    // Presence is checked before the values are parsed, so a missing attribute gives -271 and an
    // unparsable one -272 or -273.
    if (!name || !*name || !element->Attribute("id") || !element->Attribute("enc"))
        return -271;
    if (element->NoChildren())
        return -275;
    int id = 0;
    if (element->QueryIntAttribute("id", &id) != tinyxml2::XML_SUCCESS)
        return -272;
    int enc = 0;
    if (element->QueryIntAttribute("enc", &enc) != tinyxml2::XML_SUCCESS)
        return -273;

    auto block = std::make_unique<DataBlock>();
    block->SetName(name);
    block->SetId(id);
    block->SetEncrypted(enc != 0);
    // Children are handled in document order: text before the first child element becomes
    // contents, and that child then fails with -252 from AddChild; text after a child is dropped.
    for (const XMLNode *child = element->FirstChild(); child; child = child->NextSibling()) {
        if (child->ToText()) {
            // Every TextToContents failure, bad hex or a cipher error alike, comes out of this
            // element as -276.
            if (TextToContents(child->Value(), block.get(), params) != 0)
                return -276;
            continue;
        }
        const int result = AddChildNode(child, block.get(), params, depth + 1);
        if (result != 0)
            return result;
    }
    *target = block.release();
    return 0;
}

int EncryptedFileManager::AddChildNode(const XMLNode *node, DataBlock *parent,
                                       const EncryptionParams *params, int depth)
{
    DataBlock *block = nullptr;
    const int converted = NodeToBlock(node, &block, params, depth);
    // -266 marks a node skipped on purpose, so it counts as success and nothing is added.
    if (converted == -266)
        return 0;
    if (converted != 0)
        return converted;
    const int added = parent->AddChild(block);
    // AddChild leaves ownership here on failure, so the block is freed before its code (-250, -251
    // or -252) goes up.
    if (added != 0)
        delete block;
    return added;
}

int EncryptedFileManager::TextToContents(const char *text, DataBlock *target,
                                         const EncryptionParams *params)
{
    // Text beside children is refused by the block and dropped: files rely on trailing text
    // after a child being harmless.
    if (!target->IsEncrypted()) {
        target->SetContents(text);
        return 0;
    }
    std::unique_ptr<unsigned char[]> cipherText;
    int cipherLength = 0;
    if (FromHex(text, IntLength(std::strlen(text)), cipherText, cipherLength) != 0)
        return -294;

    // The extra byte holds the NUL written after the plain text, which SetContents then takes as a
    // C string.
    std::unique_ptr<unsigned char[]> plain(new (std::nothrow) unsigned char[cipherLength + 1]);
    if (!plain)
        return -264;
    int plainLength = cipherLength;
    const EncryptionParams &p = ParamsOr(params);
    const int result = EncryptionManager().Decrypt(
        cipherText.get(), cipherLength, plain.get(), &plainLength, p.GetCipherType(),
        p.GetKey(), p.GetKeyLength(), p.GetIv(), p.GetIvLength());
    if (result == 0) {
        plain[plainLength] = '\0';
        target->SetContents(reinterpret_cast<const char *>(plain.get()));
    }
    // On failure the block's contents are left as they were and Decrypt's code is returned
    // unchanged.
    return result;
}

int EncryptedFileManager::BlockToNode(DataBlock *block, XMLDocument &document,
                                      XMLElement **target, const EncryptionParams *params)
{
    std::string name;
    block->GetName(name);
    if (name.empty())
        return -279;
    if (block->GetId() == 0)
        return -280;

    XMLElement *element = document.NewElement(name.c_str());
    element->SetAttribute("id", block->GetId());
    element->SetAttribute("enc", block->IsEncrypted() ? 1 : 0);
    // A block with a children map is written as child elements only; its contents are not read.
    if (block->HasChildren()) {
        for (DataBlock *child = block->GetFirstChild(); child; child = block->GetNextChild()) {
            XMLElement *childElement = nullptr;
            if (BlockToNode(child, document, &childElement, params) != 0) {
                // The element is unlinked, so it has to be deleted from the document explicitly;
                // DeleteNode also frees the child elements already inserted into it.
                document.DeleteNode(element);
                return -283;
            }
            if (!element->InsertEndChild(childElement)) {
                document.DeleteNode(element);
                return -290;
            }
        }
        *target = element;
        return 0;
    }

    std::string contents;
    block->GetContents(contents);
    if (block->IsEncrypted()) {
        const EncryptionParams &p = ParamsOr(params);
        unsigned char *cipherText = nullptr;
        int cipherLength = 0;
        const int encrypted = EncryptionManager().Encrypt(
            reinterpret_cast<const unsigned char *>(contents.data()), IntLength(contents.size()),
            &cipherText, &cipherLength, p.GetCipherType(), p.GetKey(), p.GetKeyLength(),
            p.GetIv(), p.GetIvLength());
        // Taking ownership before the result is checked frees the cipher text on every path.
        const std::unique_ptr<unsigned char[]> owned(cipherText);
        if (encrypted != 0) {
            document.DeleteNode(element);
            return encrypted;
        }
        std::unique_ptr<char[]> hex;
        int hexLength = 0;
        const int converted = ToHex(owned.get(), cipherLength, hex, hexLength);
        if (converted != 0) {
            document.DeleteNode(element);
            return converted;
        }
        // For enciphered blocks the hex digits replace the contents as the element's text.
        contents.assign(hex.get(), static_cast<size_t>(hexLength));
    }
    if (!element->InsertEndChild(document.NewText(contents.c_str()))) {
        document.DeleteNode(element);
        return -289;
    }
    *target = element;
    return 0;
}

int EncryptedFileManager::ToHex(const unsigned char *data, int length, std::unique_ptr<char[]> &out,
                                int &outLength)
{
    // An empty input or the -1 that IntLength gives for an over-long one is refused here as -284,
    // before Kiv is called.
    if (!data || length < 1)
        return -284;
    return Kiv::ToHex(data, length, out, outLength) == 0 ? 0 : -285;
}

int EncryptedFileManager::FromHex(const char *text, int length,
                                  std::unique_ptr<unsigned char[]> &out, int &outLength)
{
    switch (Kiv::FromHex(text, length, out, outLength)) {
    case 0:
        return 0;
    case -1:
        return -286;
    case -2:
        return -287;
    default:
        return -288;
    }
}
