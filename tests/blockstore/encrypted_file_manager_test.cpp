/*
 * Tests EncryptedFileManager, which loads an XML file into a DataBlock tree under a block named
 * ROOT with id 0, and saves such a tree back. Each element carries id and enc attributes, and
 * enciphered contents are stored as hex under the EncryptionParams given to Load or Save. Helpers
 * write and read files in a temporary folder, render trees as indented text and build elements and
 * nestings. A Converter subclass reaches the single-node conversions so that the inner code behind
 * Load's -277 or Save's -291 can be checked. The cases cover tolerated and rejected input, parse
 * failures, one load per manager until Clear, round trips for six cipher kinds, the hex form and
 * the hex helpers' codes.
 */
#include "encrypted_file_manager.h"

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <climits>
#include <memory>
#include <string>
#include <vector>

namespace {

// kKey with kIv make the guiding parameters that the fixture uses. kOtherKey differs from kKey, so
// a load under it must fail.
const QByteArray kKey = QByteArray::fromHex("00112233445566778899aabbccddeeff");
const QByteArray kIv = QByteArray::fromHex("0f1e2d3c4b5a69788796a5b4c3d2e1f0");
const QByteArray kOtherKey = QByteArray::fromHex("ffeeddccbbaa99887766554433221100");
// Key bytes for every kind: the longest key and IV, of which each kind takes its share.
const QByteArray kLongKey = QByteArray::fromHex(
    "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f"
    "202122232425262728292a2b2c2d2e2f3031323334353637");

// Key and IV lengths are passed apart from the bytes, so each kind can take a prefix of kLongKey,
// which is 56 bytes.
EncryptionParams Params(int kind, const QByteArray &key, int keyLength, const QByteArray &iv,
                        int ivLength)
{
    EncryptionParams params;
    params.SetCipherType(kind);
    params.SetKey(reinterpret_cast<const unsigned char *>(key.constData()));
    params.SetKeyLength(keyLength);
    params.SetIv(reinterpret_cast<const unsigned char *>(iv.constData()));
    params.SetIvLength(ivLength);
    return params;
}

EncryptionParams GuidingParams(const QByteArray &key = kKey)
{
    // Kind 0 with a 16-byte key and IV; the fixture's m_params and the wrong-key case are built
    // here.
    return Params(0, key, 16, kIv, 16);
}

// One line per block, in walk order: indentation, name#id, "*" when enciphered, =contents.
std::string Describe(DataBlock &block, int depth = 0)
{
    std::string name;
    std::string contents;
    block.GetName(name);
    block.GetContents(contents);
    // An empty leaf and a block with children both print without "="; only the indented lines
    // below tell them apart.
    std::string text = std::string(size_t(depth) * 2, ' ') + name + "#" +
                       std::to_string(block.GetId()) + (block.IsEncrypted() ? "*" : "") +
                       (block.HasContents() ? "=" + contents : "") + "\n";
    // Recursing through the walk gives each level in ascending id order, as loaded trees and built
    // trees both come out.
    for (DataBlock *child = block.GetFirstChild(); child; child = block.GetNextChild())
        text += Describe(*child, depth + 1);
    return text;
}

// Exposes the single-node conversions, so that the code behind a failed Load or Save shows.
class Converter : public EncryptedFileManager
{
public:
    using EncryptedFileManager::BlockToNode;
    using EncryptedFileManager::NodeToBlock;
};

class EncryptedFileManagerTest : public testing::Test
{
protected:
    // The file is truncated, so repeated calls with the default name reuse one path. Write("")
    // yields an empty file that Save overwrites.
    std::string Write(const QByteArray &contents, const char *name = "file.xml")
    {
        const QString path = m_dir.filePath(QString::fromLatin1(name));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(contents);
        return path.toStdString();
    }

    QByteArray Read(const std::string &path)
    {
        QFile file(QString::fromStdString(path));
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        return file.readAll();
    }

    // The code with which the document's conversion fails (0 when it does not), checking that
    // nothing of the attempt is handed out.
    int InnerLoadCode(const QByteArray &xml, const EncryptionParams *params)
    {
        // NodeToBlock is called on the whole document at depth 0, skipping Load's file handling.
        tinyxml2::XMLDocument document;
        EXPECT_EQ(document.Parse(xml.constData()), tinyxml2::XML_SUCCESS);
        Converter converter;
        DataBlock *root = nullptr;
        const int code = converter.NodeToBlock(&document, &root, params, 0);
        // A failure must leave root null; the delete frees a root handed out on success.
        EXPECT_EQ(code == 0, root != nullptr);
        delete root;
        return code;
    }

    // Every file of a test lives here, and the folder goes with the fixture.
    QTemporaryDir m_dir;
    const EncryptionParams m_params = GuidingParams();
};

QByteArray Element(const char *name, int id, const QByteArray &content, int enc = 0)
{
    // Content is inserted unescaped, so callers pass text that is already escaped, hex or nested
    // elements.
    return QByteArray("<") + name + " id=\"" + QByteArray::number(id) + "\" enc=\"" +
           QByteArray::number(enc) + "\">" + content + "</" + name + ">";
}

QByteArray Nested(int depth)
{
    // Each round wraps the previous text in an "n" element with id 1. Nested(2), for example,
    // gives two "n" levels around "x".
    QByteArray xml = "x";
    for (int i = 0; i < depth; ++i)
        xml = Element("n", 1, xml);
    return xml;
}

TEST_F(EncryptedFileManagerTest, LoadsEveryElementUnderRootSkippingCommentsAndDeclaration)
{
    // "42" under the guiding key and IV, upper case on purpose (either case is read):
    //   printf 42 | openssl enc -aes-128-cbc -K 00112233445566778899aabbccddeeff
    //       -iv 0f1e2d3c4b5a69788796a5b4c3d2e1f0 -nosalt | xxd -p
    const QByteArray upvXml = "2C13F72A44B8E51021D9FEB72550035D";
    // Stored order is file#3, UPV#1, note#2, with local#2 before remote#1. The tree comes out
    // ascending at each level, "&amp;" reads back as "&", and UPV's hex is deciphered with
    // m_params.
    const std::string path = Write(
        "<?xml version=\"1.0\"?>\n<!-- release 42 -->\n" +
        Element("file", 3,
                "<!-- first entry -->" + Element("local", 2, "_PROGRAM_FOLDER/kiv") +
                    Element("remote", 1, "updates/kiv")) +
        "\n" + Element("UPV", 1, upvXml, 1) + Element("note", 2, "a &amp; b", 0) + "\n");
    EncryptedFileManager manager;
    ASSERT_EQ(manager.Load(path.c_str(), &m_params), 0);
    ASSERT_NE(manager.GetRoot(), nullptr);
    EXPECT_EQ(Describe(*manager.GetRoot()), "ROOT#0\n"
                                            "  UPV#1*=42\n"
                                            "  note#2=a & b\n"
                                            "  file#3\n"
                                            "    remote#1=updates/kiv\n"
                                            "    local#2=_PROGRAM_FOLDER/kiv\n");
}

TEST_F(EncryptedFileManagerTest, ToleratedOdditiesOfStoredFiles)
{
    struct Case {
        const char *what;
        QByteArray xml;
        std::string tree;
    };
    const std::vector<Case> cases = {
        {"text after a child is dropped", Element("a", 1, Element("b", 1, "x") + "tail"),
         "ROOT#0\n  a#1\n    b#1=x\n"},
        {"an element holding only a comment is an empty block", Element("a", 1, "<!--c-->"),
         "ROOT#0\n  a#1\n"},
        {"any nonzero enc counts as enciphered, negative ids are ids",
         Element("a", -3, Element("b", 1, "x"), 7), "ROOT#0\n  a#-3*\n    b#1=x\n"},
        {"a document of comments only is an empty tree", "<!--a--><!--b-->", "ROOT#0\n"},
    };
    // Each case overwrites the same file.xml, loads it and compares the rendered tree.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EncryptedFileManager manager;
        ASSERT_EQ(manager.Load(Write(c.xml).c_str(), &m_params), 0);
        EXPECT_EQ(Describe(*manager.GetRoot()), c.tree);
    }
}

TEST_F(EncryptedFileManagerTest, MalformedTreesFailTheLoadWithTheirInnerCode)
{
    const QByteArray oddHex = Element("a", 1, "abc", 1);
    const QByteArray notHex = Element("a", 1, "zz00", 1);
    struct Case {
        const char *what;
        QByteArray xml;
        int inner;
    };
    // The structural codes -250, -251 and -252 are the ones AddChild returns in the DataBlock
    // tests. Bad hex, empty enciphered text and a wrong key share -276.
    const std::vector<Case> cases = {
        {"second declaration", "<?xml version=\"1.0\"?><?xml version=\"1.0\"?>" +
                                   Element("a", 1, "x"), -270},
        {"duplicate top-level ids", Element("a", 1, "x") + Element("b", 1, "y"), -251},
        {"duplicate child ids", Element("a", 1, Element("b", 4, "x") + Element("c", 4, "y")),
         -251},
        {"id 0", Element("a", 0, "x"), -250},
        {"child id 0", Element("a", 1, Element("b", 0, "x")), -250},
        {"text before a child", Element("a", 1, "x" + Element("b", 1, "y")), -252},
        {"no id", "<a enc=\"0\">x</a>", -271},
        {"no enc", "<a id=\"1\">x</a>", -271},
        {"id not a number", "<a id=\"one\" enc=\"0\">x</a>", -272},
        {"empty id", "<a id=\"\" enc=\"0\">x</a>", -272},
        {"enc not a number", "<a id=\"1\" enc=\"yes\">x</a>", -273},
        {"empty tag", "<a id=\"1\" enc=\"0\"/>", -275},
        {"white space only", "<a id=\"1\" enc=\"0\">  \n </a>", -275},
        {"nested empty tag", Element("a", 1, "<b id=\"1\" enc=\"0\"></b>"), -275},
        {"odd number of hex digits", oddHex, -276},
        {"not hex", notHex, -276},
        {"enciphered text is empty", Element("a", 1, "<![CDATA[]]>", 1), -276},
        {"wrong key", Element("a", 1, "6bd1b2a6d2fbe5e0cab6f2e7b4d1c3a9", 1), -276},
        {"deeper than the limit", Nested(EncryptedFileManager::kMaxDepth + 1), -277},
        {"far deeper than the limit", Nested(98), -277},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case is checked twice: NodeToBlock gives the inner code, while Load reports every
        // one of them as -277 and keeps no root.
        EXPECT_EQ(InnerLoadCode(c.xml, &m_params), c.inner);
        EncryptedFileManager manager;
        EXPECT_EQ(manager.Load(Write(c.xml).c_str(), &m_params), -277);
        EXPECT_EQ(manager.GetRoot(), nullptr);
    }
    // The depth limit is inclusive: kMaxDepth levels convert with code 0.
    EXPECT_EQ(InnerLoadCode(Nested(EncryptedFileManager::kMaxDepth), &m_params), 0);
}

TEST_F(EncryptedFileManagerTest, FilesThatDoNotParseFailWith265)
{
    struct Case {
        const char *what;
        QByteArray xml;
    };
    // Nested(98) parses and fails only the conversion's depth check, while Nested(99) fails the
    // parse itself.
    const std::vector<Case> cases = {
        {"not XML", "hello"},
        {"unclosed element", "<a id=\"1\" enc=\"0\">x"},
        {"empty file", ""},
        {"declaration after an element", Element("a", 1, "x") + "<?xml version=\"1.0\"?>"},
        {"deeper than TinyXML-2 accepts", Nested(99)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EncryptedFileManager manager;
        EXPECT_EQ(manager.Load(Write(c.xml).c_str(), &m_params), -265);
        EXPECT_EQ(manager.GetRoot(), nullptr);
    }

    EncryptedFileManager manager;
    // A missing file, a folder and a null path all fail like unparsable text.
    EXPECT_EQ(manager.Load(m_dir.filePath("missing.xml").toLatin1().constData(), &m_params),
              -265);
    EXPECT_EQ(manager.Load(m_dir.path().toLatin1().constData(), &m_params), -265)
        << "a folder";
    EXPECT_EQ(manager.Load(nullptr, &m_params), -265);

    const std::string huge = Write(Element("a", 1, "x"), "huge.xml");
    QFile file(QString::fromStdString(huge));
    // Extending pads a valid element with zero bytes to one byte past kMaxFileSize, so the size
    // alone is what is refused.
    ASSERT_TRUE(file.resize(EncryptedFileManager::kMaxFileSize + 1));
    EXPECT_EQ(manager.Load(huge.c_str(), &m_params), -265);
}

TEST_F(EncryptedFileManagerTest, OneLoadPerManagerUntilClear)
{
    const std::string good = Write(Element("a", 1, "x"), "good.xml");
    const std::string bad = Write(Element("a", 0, "x"), "bad.xml");
    EncryptedFileManager manager;
    // The failed load leaves the manager empty, so the next Load succeeds.
    EXPECT_EQ(manager.Load(bad.c_str(), &m_params), -277);
    ASSERT_EQ(manager.Load(good.c_str(), &m_params), 0) << "a failed load leaves no trace";
    DataBlock *first = manager.GetRoot();
    // A second Load while a tree is held gives -274 and keeps the first root.
    EXPECT_EQ(manager.Load(good.c_str(), &m_params), -274);
    EXPECT_EQ(manager.GetRoot(), first);

    // Clear drops the held tree, after which Load works again.
    manager.Clear();
    EXPECT_EQ(manager.GetRoot(), nullptr);
    ASSERT_EQ(manager.Load(good.c_str(), &m_params), 0);
    EXPECT_EQ(Describe(*manager.GetRoot()), "ROOT#0\n  a#1=x\n");
}

TEST_F(EncryptedFileManagerTest, EncipheredBlocksNeedTheRightKeyAndACipher)
{
    DataBlock root;
    auto *secret = new DataBlock;
    secret->SetName("remote");
    secret->SetId(1);
    secret->SetEncrypted(true);
    secret->SetContents("updates/kiv");
    ASSERT_EQ(root.AddChild(secret), 0);
    const std::string path = Write("");
    ASSERT_EQ(EncryptedFileManager().Save(path.c_str(), &root, &m_params), 0);

    const EncryptionParams wrongKey = GuidingParams(kOtherKey);
    // The cast gives the braced list a single element type; a null params fails like the wrong
    // key.
    for (const EncryptionParams *params : {&wrongKey, static_cast<const EncryptionParams *>(nullptr)}) {
        EncryptedFileManager manager;
        EXPECT_EQ(manager.Load(path.c_str(), params), -277);
        EXPECT_EQ(manager.GetRoot(), nullptr);
    }
    EncryptedFileManager manager;
    ASSERT_EQ(manager.Load(path.c_str(), &m_params), 0);
    EXPECT_EQ(Describe(*manager.GetRoot()), "ROOT#0\n  remote#1*=updates/kiv\n");
    // The saved file must not hold the plain contents of the enciphered block.
    EXPECT_FALSE(Read(path).contains("updates/kiv"));
}

// Builds the tree "UPV#1, file#2 {remote#1, local#2}, note#5" with the given blocks enciphered.
std::unique_ptr<DataBlock> SampleTree(bool encipherUpv, bool encipherEntries)
{
    auto make = [](const char *name, int id, const char *contents, bool enc) {
        auto *block = new DataBlock;
        block->SetName(name);
        block->SetId(id);
        block->SetEncrypted(enc);
        block->SetContents(contents);
        return block;
    };
    // Naming the root ROOT makes its rendering match the loaded root. Children are added out of id
    // order, and the note holds characters XML must escape plus UTF-8 bytes. The AddChild results
    // are unchecked; ids are distinct at each level and file has no contents, so every add is
    // accepted.
    auto root = std::make_unique<DataBlock>();
    root->SetName("ROOT");
    DataBlock *file = make("file", 2, "", false);
    file->AddChild(make("local", 2, "_PROGRAM_FOLDER/bin/kiv client", encipherEntries));
    file->AddChild(make("remote", 1, "updates/bin/kiv client", encipherEntries));
    root->AddChild(make("note", 5, "<&> \"quoted\" caf\xc3\xa9", false));
    root->AddChild(file);
    root->AddChild(make("UPV", 1, "42", encipherUpv));
    return root;
}

TEST_F(EncryptedFileManagerTest, SaveThenLoadReproducesTheTreeForEveryKind)
{
    // Each kind comes with the key length it is given here. The IV is kIv, taken as 16 bytes for
    // kinds below 3 and as 8 bytes otherwise.
    const std::vector<std::pair<int, int>> kinds = {{0, 16}, {1, 24}, {2, 32},
                                                     {3, 16}, {4, 32}, {5, 56}};
    for (const auto &[kind, keyLength] : kinds) {
        SCOPED_TRACE(kind);
        const EncryptionParams params =
            Params(kind, kLongKey, keyLength, kIv, kind < 3 ? 16 : 8);
        const std::unique_ptr<DataBlock> tree = SampleTree(true, true);
        const std::string path = Write("");
        ASSERT_EQ(EncryptedFileManager().Save(path.c_str(), tree.get(), &params), 0);

        const QByteArray text = Read(path);
        EXPECT_TRUE(text.startsWith("<?xml version=\"1.0\"?>\n")) << text.toStdString();
        EXPECT_FALSE(text.contains("kiv client")) << "enciphered contents stay out of the file";
        // UTF-8 text is written as its bytes, not as character references.
        EXPECT_TRUE(text.contains("caf\xc3\xa9"));

        EncryptedFileManager manager;
        ASSERT_EQ(manager.Load(path.c_str(), &params), 0);
        DataBlock *root = manager.GetRoot();
        // Both sides render in ascending id order, so the comparison covers names, ids, enc flags
        // and contents.
        EXPECT_EQ(Describe(*root), Describe(*tree));
    }
}

TEST_F(EncryptedFileManagerTest, SixteenBytesWithKindZeroGiveSixtyFourLowercaseHexDigits)
{
    DataBlock root;
    auto *block = new DataBlock;
    block->SetName("UPV");
    block->SetId(1);
    block->SetEncrypted(true);
    block->SetContents("0123456789abcdef");
    ASSERT_EQ(root.AddChild(block), 0);
    const std::string path = Write("");
    ASSERT_EQ(EncryptedFileManager().Save(path.c_str(), &root, &m_params), 0);

    tinyxml2::XMLDocument document;
    ASSERT_EQ(document.LoadFile(path.c_str()), tinyxml2::XML_SUCCESS);
    // Saved top-level blocks sit directly under the document, with no element for ROOT; Load
    // supplies that block itself.
    const tinyxml2::XMLElement *element = document.FirstChildElement("UPV");
    ASSERT_NE(element, nullptr);
    const std::string hex = element->GetText();
    // 64 hex digits are 32 bytes, twice the 16 bytes of contents.
    EXPECT_EQ(hex.size(), 64u);
    EXPECT_EQ(hex.find_first_not_of("0123456789abcdef"), std::string::npos) << hex;
    EXPECT_STREQ(element->Attribute("id"), "1");
    EXPECT_STREQ(element->Attribute("enc"), "1");
}

TEST_F(EncryptedFileManagerTest, DecipheredContentsEndAtTheirFirstNulByte)
{
    DataBlock root;
    auto *block = new DataBlock;
    block->SetName("a");
    block->SetId(1);
    block->SetEncrypted(true);
    block->SetContents(std::string("ab\0cd", 5));
    ASSERT_EQ(root.AddChild(block), 0);
    const std::string path = Write("");
    ASSERT_EQ(EncryptedFileManager().Save(path.c_str(), &root, &m_params), 0);
    EncryptedFileManager manager;
    ASSERT_EQ(manager.Load(path.c_str(), &m_params), 0);
    // The five stored bytes come back cut at the NUL, as "ab".
    EXPECT_EQ(Describe(*manager.GetRoot()), "ROOT#0\n  a#1*=ab\n");
}

TEST_F(EncryptedFileManagerTest, UnsavableTreesFailWithTheirInnerCode)
{
    struct Case {
        const char *what;
        const char *name;
        int id;
        bool enc;
        const char *contents;
        bool nest;
        int inner;
    };
    const std::vector<Case> cases = {
        {"enciphered empty contents", "a", 1, true, "", false, -255},
        {"empty name", "", 1, false, "x", false, -279},
        {"id 0", "a", 0, false, "x", false, -280},
        {"a child that cannot be converted", "a", 1, true, "", true, -283},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        auto block = std::make_unique<DataBlock>();
        block->SetName(c.name);
        block->SetId(c.id);
        block->SetEncrypted(c.enc);
        block->SetContents(c.contents);
        if (c.nest) {
            auto parent = std::make_unique<DataBlock>();
            parent->SetName("parent");
            parent->SetId(3);
            ASSERT_EQ(parent->AddChild(block.release()), 0);
            // The nested case wraps the block that cannot be converted (enciphered, empty
            // contents) in a convertible parent, so the parent's own conversion reports -283.
            block = std::move(parent);
        }
        tinyxml2::XMLDocument document;
        tinyxml2::XMLElement *element = nullptr;
        EXPECT_EQ(Converter().BlockToNode(block.get(), document, &element, &m_params), c.inner);
        // No element is handed out on any failure.
        EXPECT_EQ(element, nullptr);
        // A block with id 0 is no child, so only the others reach Save.
        if (c.id != 0) {
            DataBlock root;
            ASSERT_EQ(root.AddChild(block.release()), 0);
            // Save reports every inner failure as -291.
            EXPECT_EQ(EncryptedFileManager().Save(Write("").c_str(), &root, &m_params), -291);
        }
    }
}

TEST_F(EncryptedFileManagerTest, SaveRefusesNoRootAndUnwritableFiles)
{
    // Only UPV is enciphered, so a null params fails on that block alone.
    const std::unique_ptr<DataBlock> tree = SampleTree(true, false);
    EncryptedFileManager manager;
    EXPECT_EQ(manager.Save(Write("").c_str(), nullptr, &m_params), -291);
    // A path in a folder that does not exist and a null path both fail to open with -293.
    EXPECT_EQ(manager.Save(m_dir.filePath("no/such/folder.xml").toLatin1().constData(),
                           tree.get(), &m_params),
              -293);
    EXPECT_EQ(manager.Save(nullptr, tree.get(), &m_params), -293);
    EXPECT_EQ(manager.Save(Write("").c_str(), tree.get(), nullptr), -291)
        << "an enciphered block needs a cipher";
}

TEST(EncryptedFileManagerHex, CodesOfTheHexForm)
{
    const unsigned char bytes[] = {0x00, 0x9f, 0xff};
    std::unique_ptr<char[]> hex;
    int hexLength = 0;
    ASSERT_EQ(EncryptedFileManager::ToHex(bytes, 3, hex, hexLength), 0);
    // Digits come out lowercase and NUL-terminated, two per byte: three bytes give length 6.
    EXPECT_STREQ(hex.get(), "009fff");
    EXPECT_EQ(hexLength, 6);
    EXPECT_EQ(EncryptedFileManager::ToHex(nullptr, 3, hex, hexLength), -284);
    EXPECT_EQ(EncryptedFileManager::ToHex(bytes, 0, hex, hexLength), -284);
    // The length alone is refused, since 2 × INT_MAX digits exceed an int, although the buffer
    // holds only three bytes.
    EXPECT_EQ(EncryptedFileManager::ToHex(bytes, INT_MAX, hex, hexLength), -285)
        << "more digits than an int counts";

    struct Case {
        const char *text;
        int length;
        int code;
    };
    const std::vector<Case> cases = {
        {"009FfF", 6, 0}, {nullptr, 2, -286}, {"", 0, -286},  {"00", -1, -286},
        {"009", 3, -287}, {"0g", 2, -288},    {"00 1", 4, -288},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text ? c.text : "(null)");
        std::unique_ptr<unsigned char[]> out;
        int outLength = -1;
        EXPECT_EQ(EncryptedFileManager::FromHex(c.text, c.length, out, outLength), c.code);
        if (c.code == 0) {
            ASSERT_EQ(outLength, 3);
            EXPECT_EQ(std::vector<unsigned char>(out.get(), out.get() + 3),
                      std::vector<unsigned char>(bytes, bytes + 3));
        } else {
            // On failure nothing is handed out; outLength starts at -1 so that a success must set
            // it.
            EXPECT_EQ(out, nullptr);
        }
    }
}

} // namespace
