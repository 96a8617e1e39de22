#pragma once

#include "data_block.h"
#include "encryption_params.h"

#include <cstddef>
#include <memory>

namespace tinyxml2 {
class XMLDocument;
class XMLElement;
class XMLNode;
} // namespace tinyxml2

// Reads an XML block file into a DataBlock tree and writes a tree back.
//
// File form: an XML declaration, then one element per top-level block. Every element is one
// block: the tag is its name, attribute "id" its id (decimal, not 0, unique among siblings),
// attribute "enc" 1 when its text is enciphered (any nonzero integer counts when read), and its
// content either one text node or child elements; an element without any content is refused.
// Enciphered text is the cipher text of the contents (EncryptionManager, with the caller's
// EncryptionParams) as lowercase hex; either case is read. Deciphered contents end at their first
// NUL byte. A loaded tree hangs below a root block "ROOT" with id 0, which Save does not write:
// its children become the top-level elements, in ascending id order.
//
// Codes (besides those of DataBlock, -250..-253, and EncryptionManager, -254..-264):
//   Load     -265 file missing, not a regular file, over kMaxFileSize or not well-formed XML
//                  (TinyXML-2 also refuses a declaration after other content, and nesting
//                  deeper than it supports, here)
//            -274 a file is loaded already (Clear first)
//            -277 the tree could not be built; the codes below say why inside
//   inside   -266 node ignored (comment, unknown, first declaration), not an error
//            -267 second document node   -268 document without nodes
//            -270 second declaration
//            -271 tag, "id" or "enc" missing   -272 "id" not an integer   -273 "enc" not an
//                 integer   -275 element without content   -276 its text could not be read
//            -277 element nesting deeper than kMaxDepth
//            -294 enciphered text is not valid hex
//   Save     -278 declaration not linked   -291 a block could not be converted (also for a
//                  null root)   -292 element not linked   -293 file not written
//   BlockToNode -279 empty name   -280 id 0   -283 a child could not be converted
//            -289 text not linked   -290 child not linked
//   ToHex    -284 no data   -285 formatting failure (too long)
//   FromHex  -286 no text   -287 odd length   -288 a pair that is not hex
//
// A null EncryptionParams stands for kind 255: plain blocks load and save, enciphered ones fail.
class EncryptedFileManager
{
public:
    // Deepest element nesting that Load accepts, top-level elements being depth 1. It keeps the
    // recursive conversion well clear of the stack's end; guiding files nest two deep.
    static constexpr int kMaxDepth = 64;
    // Largest file that Load reads, far above any release's guiding file.
    static constexpr long long kMaxFileSize = 16LL * 1024 * 1024;

    EncryptedFileManager() = default;
    // Deletes the loaded tree.
    virtual ~EncryptedFileManager();
    EncryptedFileManager(const EncryptedFileManager &) = delete;
    EncryptedFileManager &operator=(const EncryptedFileManager &) = delete;

    // Reads the file into a new tree: 0, -265, -274 or -277. After a failure no tree exists.
    int Load(const char *fileName, const EncryptionParams *params);
    // Load of the size bytes at data, as a file holding exactly them would load: the same codes
    // (-265 also for more than kMaxFileSize bytes).
    int LoadBuffer(const char *data, size_t size, const EncryptionParams *params);
    // The loaded tree's root, or null. The manager keeps ownership: no block pointer may be kept
    // beyond Clear or the manager's life.
    DataBlock *GetRoot();
    // Writes the children of root (not root itself). Uses the child walks of root and its
    // descendants. Does not touch the loaded tree.
    int Save(const char *fileName, DataBlock *root, const EncryptionParams *params);
    // Deletes the tree so that another file can be loaded.
    void Clear();

    // The hex form of cipher text, with the codes above. out is replaced only on success: 2 *
    // length lowercase digits and a NUL for ToHex, length / 2 bytes for FromHex.
    static int ToHex(const unsigned char *data, int length, std::unique_ptr<char[]> &out,
                     int &outLength);
    static int FromHex(const char *text, int length, std::unique_ptr<unsigned char[]> &out,
                       int &outLength);

protected:
    // Converts one parsed node. A document or element node yields a new block in *target (the
    // caller owns it); a text node sets the contents of the existing block *target. Nothing the
    // call built survives a failure. depth is the nesting of node, the document being 0.
    int NodeToBlock(const tinyxml2::XMLNode *node, DataBlock **target,
                    const EncryptionParams *params, int depth);
    // Converts block and its subtree into a new, unlinked element of document.
    int BlockToNode(DataBlock *block, tinyxml2::XMLDocument &document,
                    tinyxml2::XMLElement **target, const EncryptionParams *params);

private:
    // The tree of a parsed document becomes the loaded tree: 0 or -277.
    int BuildTree(const tinyxml2::XMLDocument &document, const EncryptionParams *params);
    int DocumentToBlock(const tinyxml2::XMLNode *document, DataBlock **target,
                        const EncryptionParams *params);
    int ElementToBlock(const tinyxml2::XMLElement *element, DataBlock **target,
                       const EncryptionParams *params, int depth);
    int TextToContents(const char *text, DataBlock *target, const EncryptionParams *params);
    int AddChildNode(const tinyxml2::XMLNode *node, DataBlock *parent,
                     const EncryptionParams *params, int depth);

    std::unique_ptr<DataBlock> m_root;
    bool m_loaded = false;
    int m_document_count = 0;
    int m_declaration_count = 0;
};
