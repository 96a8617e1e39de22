// The guiding file's reader and writer, on files in a temporary folder.
#include "data_block.h"
#include "guiding_codes.h"
#include "guiding_key.h"
#include "guiding_reader.h"
#include "guiding_writer.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <vector>

namespace {

const QString kKeyHex = QStringLiteral("00112233445566778899aabbccddeeff");
const QString kIvHex = QStringLiteral("0f1e2d3c4b5a69788796a5b4c3d2e1f0");

QByteArray Digest(char fill)
{
    return QByteArray(32, fill);
}

GuidingContent SampleContent()
{
    GuidingContent content;
    content.release = 42;
    content.expires = QDateTime(QDate(2027, 1, 31), QTime(12, 0), QTimeZone::utc());
    content.entries = {
        {QStringLiteral("updates/bin/kiv_client"), QStringLiteral("_PROGRAM_FOLDER/bin/kiv_client"),
         123456, Digest('\xab'),
         {{Digest('\x01'), QStringLiteral("updates/bin/kiv_client.0101010101010101.zst"), 812,
           Digest('\x02')},
          {std::nullopt, QStringLiteral("updates/bin/kiv_client.zst"), 40000, Digest('\x03')}}},
        {QStringLiteral("updates/db/index.db"), QStringLiteral("_DATABASE_FOLDER/index.db"), 0,
         Digest('\0'), {}},
        // An entry as an older release tool wrote it.
        {QStringLiteral("updates/notes.txt"), QStringLiteral("_PROGRAM_FOLDER/notes.txt"),
         std::nullopt, std::nullopt, {}},
    };
    return content;
}

void ExpectSameContent(const GuidingContent &read, const GuidingContent &written)
{
    EXPECT_EQ(read.release, written.release);
    EXPECT_EQ(read.expires, written.expires);
    ASSERT_EQ(read.entries.size(), written.entries.size());
    for (qsizetype i = 0; i < read.entries.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(read.entries[i].remote, written.entries[i].remote);
        EXPECT_EQ(read.entries[i].local, written.entries[i].local);
        EXPECT_EQ(read.entries[i].size, written.entries[i].size);
        EXPECT_EQ(read.entries[i].sha256, written.entries[i].sha256);
        ASSERT_EQ(read.entries[i].patches.size(), written.entries[i].patches.size());
        for (qsizetype j = 0; j < read.entries[i].patches.size(); ++j) {
            const GuidingPatch &got = read.entries[i].patches[j];
            const GuidingPatch &want = written.entries[i].patches[j];
            EXPECT_EQ(got.from, want.from);
            EXPECT_EQ(got.remote, want.remote);
            EXPECT_EQ(got.size, want.size);
            EXPECT_EQ(got.sha256, want.sha256);
        }
    }
}

class GuidingFileTest : public testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(m_key.SetHex(kKeyHex, kIvHex)); }

    QString Path(const char *name) const { return m_dir.filePath(QString::fromLatin1(name)); }

    QString WriteText(const QByteArray &text)
    {
        const QString path = Path("written.xml");
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text);
        return path;
    }

    QByteArray ReadText(const QString &path)
    {
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        return file.readAll();
    }

    QTemporaryDir m_dir;
    GuidingKey m_key;
};

TEST_F(GuidingFileTest, WrittenContentReadsBackForEveryChoiceOfEncipheredElements)
{
    const GuidingContent written = SampleContent();
    const std::vector<GuidingEncipher> choices = {
        {false, false, false}, {true, false, false}, {false, true, true}, {true, true, true}};
    for (const GuidingEncipher &encipher : choices) {
        SCOPED_TRACE(testing::Message() << encipher.release << encipher.remote << encipher.local);
        const QString path = Path("current.xml");
        ASSERT_EQ(WriteGuidingFile(path, written, encipher, m_key), 0);
        const QByteArray text = ReadText(path);
        EXPECT_EQ(text.contains("updates/bin/kiv_client"), !encipher.remote);
        EXPECT_EQ(text.contains("updates/bin/kiv_client.zst"), !encipher.remote)
            << "a patch's remote is enciphered with the entry's";
        EXPECT_TRUE(text.contains(">" + QByteArray(64, '0').replace("00", "01") + "</from>"));
        EXPECT_EQ(text.contains("_PROGRAM_FOLDER/bin/kiv_client"), !encipher.local);
        // The integrity elements are plain, in their written forms.
        EXPECT_TRUE(text.contains(">123456</size>")) << text.toStdString();
        EXPECT_TRUE(text.contains(">" + QByteArray(64, 'a').replace("aa", "ab") + "</sha256>"));
        EXPECT_TRUE(text.contains(">2027-01-31T12:00:00Z</expires>"));

        GuidingContent read;
        ASSERT_EQ(ReadGuidingFile(path, m_key, read), 0);
        ExpectSameContent(read, written);
    }
}

TEST_F(GuidingFileTest, TreeHasTheIdsThatOlderReadersWalk)
{
    GuidingContent content = SampleContent();
    content.entries.resize(1);
    DataBlock root;
    ASSERT_EQ(BuildGuidingTree(content, {}, root), 0);
    std::vector<std::string> seen;
    std::string name;
    for (DataBlock *block = root.GetFirstChild(); block; block = root.GetNextChild()) {
        block->GetName(name);
        seen.push_back(name + "#" + std::to_string(block->GetId()));
        for (DataBlock *child = block->GetFirstChild(); child; child = block->GetNextChild()) {
            child->GetName(name);
            seen.push_back("  " + name + "#" + std::to_string(child->GetId()));
        }
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"UPV#1", "expires#2", "file#3", "  remote#1",
                                              "  local#2", "  size#3", "  sha256#4", "  patch#5",
                                              "  patch#6"}));
}

TEST_F(GuidingFileTest, PlainFileNeedsNoKeyButEncipheredOneDoes)
{
    const GuidingKey noKey;
    const GuidingContent content = SampleContent();
    EXPECT_NE(WriteGuidingFile(Path("x.xml"), content, {true, false, false}, noKey), 0);
    ASSERT_EQ(WriteGuidingFile(Path("plain.xml"), content, {}, noKey), 0);
    GuidingContent read;
    ASSERT_EQ(ReadGuidingFile(Path("plain.xml"), noKey, read), 0);
    ExpectSameContent(read, content);

    ASSERT_EQ(WriteGuidingFile(Path("enc.xml"), content, {true, true, true}, m_key), 0);
    int loadCode = 0;
    EXPECT_EQ(ReadGuidingFile(Path("enc.xml"), noKey, read, &loadCode), GuidingCode::kNotLoaded);
    EXPECT_NE(loadCode, 0);
    GuidingKey otherKey;
    ASSERT_TRUE(otherKey.SetHex(kIvHex, kKeyHex));
    EXPECT_EQ(ReadGuidingFile(Path("enc.xml"), otherKey, read, &loadCode),
              GuidingCode::kNotLoaded);
    EXPECT_EQ(loadCode, -277);
}

TEST_F(GuidingFileTest, KeyTakesExactly32HexDigitsEach)
{
    GuidingKey key;
    EXPECT_TRUE(key.SetHex(kKeyHex.toUpper(), kIvHex));
    EXPECT_TRUE(key.IsPresent());
    for (const auto &[keyHex, ivHex] : std::vector<std::pair<QString, QString>>{
             {kKeyHex.left(30), kIvHex},
             {kKeyHex, kIvHex + QStringLiteral("00")},
             {QStringLiteral("zz") + kKeyHex.mid(2), kIvHex},
             {QString(), QString()}}) {
        EXPECT_FALSE(key.SetHex(keyHex, ivHex));
        EXPECT_FALSE(key.IsPresent()) << "a refused key leaves no key, not the previous one";
        EXPECT_EQ(key.Params().GetCipherType(), EncryptionParams::kNoCipher);
    }
}

// The walk: ascending ids, the first element of a name counts, unknown elements are passed
// over, and an entry may lack "remote" or "local" (which the caller judges).
TEST_F(GuidingFileTest, ReaderKeepsTheWalkRules)
{
    const QString path = WriteText(
        "<?xml version=\"1.0\"?>\n"
        "<file id=\"9\" enc=\"0\"><local id=\"1\" enc=\"0\">_PROGRAM_FOLDER/c</local></file>\n"
        "<note id=\"3\" enc=\"0\">passed over</note>\n"
        "<UPV id=\"5\" enc=\"0\">8</UPV>\n"
        "<UPV id=\"2\" enc=\"0\">7</UPV>\n"
        "<file id=\"4\" enc=\"0\">"
        "<remote id=\"7\" enc=\"0\">second/b</remote><extra id=\"2\" enc=\"0\">x</extra>"
        "<remote id=\"3\" enc=\"0\">first/b</remote><local id=\"5\" enc=\"0\">_PROGRAM_FOLDER/b</local>"
        "<size id=\"9\" enc=\"0\">not looked at</size><size id=\"8\" enc=\"0\">12</size></file>\n"
        "<file id=\"6\" enc=\"0\"><remote id=\"1\" enc=\"0\">u/a</remote></file>\n");
    GuidingContent content;
    ASSERT_EQ(ReadGuidingFile(path, m_key, content), 0);
    EXPECT_EQ(content.release, 7);
    EXPECT_FALSE(content.expires);
    ASSERT_EQ(content.entries.size(), 3);
    EXPECT_EQ(content.entries[0].remote, QStringLiteral("first/b"));
    EXPECT_EQ(content.entries[0].local, QStringLiteral("_PROGRAM_FOLDER/b"));
    EXPECT_EQ(content.entries[0].size, 12);
    EXPECT_FALSE(content.entries[0].sha256);
    EXPECT_EQ(content.entries[1].remote, QStringLiteral("u/a"));
    EXPECT_FALSE(content.entries[1].local);
    EXPECT_FALSE(content.entries[2].remote);
    EXPECT_EQ(content.entries[2].local, QStringLiteral("_PROGRAM_FOLDER/c"));
}

// Patches: enciphered or not, in ascending id order; one that lacks what it takes to fetch and
// check it is passed over, and so is every patch of an entry that could not check the result.
TEST_F(GuidingFileTest, ReaderTakesOnlyPatchesThatCanBeChecked)
{
    const QByteArray sha = QByteArray(64, 'a');
    const QByteArray from = QByteArray(64, 'b');
    auto patch = [](int id, const QByteArray &children) {
        return "<patch id=\"" + QByteArray::number(id) + "\" enc=\"0\">" + children + "</patch>";
    };
    const QByteArray whole = "<remote id=\"2\" enc=\"0\">p/whole.zst</remote>"
                             "<size id=\"3\" enc=\"0\">10</size><sha256 id=\"4\" enc=\"0\">" +
                             sha + "</sha256>";
    const QByteArray based = "<from id=\"1\" enc=\"0\">" + from + "</from>" + whole;
    const QString path = WriteText(
        "<?xml version=\"1.0\"?>\n<UPV id=\"1\" enc=\"0\">3</UPV>\n"
        "<file id=\"2\" enc=\"0\"><remote id=\"1\" enc=\"0\">u/a</remote>"
        "<size id=\"3\" enc=\"0\">5</size><sha256 id=\"4\" enc=\"0\">" + sha + "</sha256>" +
        patch(9, whole) + patch(6, based) +
        patch(7, "<size id=\"3\" enc=\"0\">10</size>") + // no remote, no digest
        patch(8, "<remote id=\"2\" enc=\"0\">p/x</remote><sha256 id=\"4\" enc=\"0\">" + sha +
                     "</sha256>") + // no size
        "</file>\n"
        "<file id=\"3\" enc=\"0\"><remote id=\"1\" enc=\"0\">u/b</remote>" + patch(5, based) +
        "</file>\n");
    GuidingContent content;
    ASSERT_EQ(ReadGuidingFile(path, m_key, content), 0);
    ASSERT_EQ(content.entries.size(), 2);
    const QList<GuidingPatch> &patches = content.entries[0].patches;
    ASSERT_EQ(patches.size(), 2);
    EXPECT_EQ(patches[0].from, QByteArray::fromHex(from));
    EXPECT_EQ(patches[0].remote, QStringLiteral("p/whole.zst"));
    EXPECT_EQ(patches[0].size, 10);
    EXPECT_EQ(patches[0].sha256, QByteArray::fromHex(sha));
    EXPECT_FALSE(patches[1].from);
    EXPECT_TRUE(content.entries[1].patches.isEmpty()) << "an entry without size and digest";
}

TEST_F(GuidingFileTest, EveryBadInputHasItsOwnCodeAndLeavesNoContent)
{
    const QByteArray head = "<?xml version=\"1.0\"?>\n";
    const QByteArray upv = "<UPV id=\"1\" enc=\"0\">3</UPV>\n";
    auto file = [](const QByteArray &children) {
        return "<file id=\"2\" enc=\"0\"><remote id=\"1\" enc=\"0\">u/a</remote>"
               "<local id=\"2\" enc=\"0\">_PROGRAM_FOLDER/a</local>" +
               children + "</file>\n";
    };
    const QByteArray goodSha = "<sha256 id=\"4\" enc=\"0\">" + QByteArray(64, 'f') + "</sha256>";
    struct Case {
        const char *what;
        QByteArray text;
        int code;
        int loadCode;
    };
    const std::vector<Case> cases = {
        {"not XML", "release 3", GuidingCode::kNotLoaded, -265},
        {"only a comment", head + "<!-- empty -->\n", GuidingCode::kNoRelease, 0},
        {"no UPV", head + file(""), GuidingCode::kNoRelease, 0},
        {"UPV starts with a letter", head + "<UPV id=\"1\" enc=\"0\">v3</UPV>\n" + file(""),
         GuidingCode::kBadRelease, 0},
        {"size not a number", head + upv + file("<size id=\"3\" enc=\"0\">12kB</size>"),
         GuidingCode::kBadSize, 0},
        {"size negative", head + upv + file("<size id=\"3\" enc=\"0\">-1</size>"),
         GuidingCode::kBadSize, 0},
        {"sha256 of 63 digits",
         head + upv + file("<sha256 id=\"4\" enc=\"0\">" + QByteArray(63, 'f') + "</sha256>"),
         GuidingCode::kBadSha256, 0},
        {"sha256 not hex",
         head + upv + file("<sha256 id=\"4\" enc=\"0\">" + QByteArray(64, 'x') + "</sha256>"),
         GuidingCode::kBadSha256, 0},
        {"expires not a time", head + upv + "<expires id=\"3\" enc=\"0\">soon</expires>\n" + file(goodSha),
         GuidingCode::kBadExpires, 0},
        {"expires local time",
         head + upv + "<expires id=\"3\" enc=\"0\">2027-01-31T12:00:00</expires>\n" + file(goodSha),
         GuidingCode::kBadExpires, 0},
        {"a patch's from of 63 digits",
         head + upv + file("<size id=\"3\" enc=\"0\">1</size>" + goodSha +
                           "<patch id=\"5\" enc=\"0\"><from id=\"1\" enc=\"0\">" +
                           QByteArray(63, 'f') + "</from></patch>"),
         GuidingCode::kBadSha256, 0},
        {"a patch's size not a number",
         head + upv + file("<size id=\"3\" enc=\"0\">1</size>" + goodSha +
                           "<patch id=\"5\" enc=\"0\"><size id=\"3\" enc=\"0\">x</size></patch>"),
         GuidingCode::kBadSize, 0},
        {"a bad entry after good ones",
         head + upv + file(goodSha) +
             "<file id=\"3\" enc=\"0\"><size id=\"1\" enc=\"0\">1,000</size></file>\n",
         GuidingCode::kBadSize, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        GuidingContent content;
        content.release = 99;
        content.entries.append(GuidingEntry{});
        int loadCode = 1;
        EXPECT_EQ(ReadGuidingFile(WriteText(c.text), m_key, content, &loadCode), c.code);
        EXPECT_EQ(loadCode, c.loadCode);
        EXPECT_EQ(content.release, 0);
        EXPECT_TRUE(content.entries.isEmpty());
        EXPECT_FALSE(content.expires);
    }
    GuidingContent content;
    EXPECT_EQ(ReadGuidingFile(Path("missing.xml"), m_key, content), GuidingCode::kNotLoaded);
}

} // namespace
