// Where the entries of a release wait and go, and the names no two of them may share.
#include "entry_places.h"
#include "guiding_codes.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// remote is fixed. local is set only for a non-null argument, so a null argument builds an entry
// with no local at all.
GuidingEntry Entry(const char *local)
{
    GuidingEntry entry;
    entry.remote = QStringLiteral("server/name");
    if (local)
        entry.local = QString::fromLatin1(local);
    return entry;
}

// An entry with a patch for each base given (an empty one: the compressed whole file).
GuidingEntry Patched(const char *local, const std::vector<QByteArray> &bases)
{
    // A patch with an empty base gets no from value and stands for the compressed whole file.
    GuidingEntry entry = Entry(local);
    for (const QByteArray &base : bases) {
        GuidingPatch patch;
        if (!base.isEmpty())
            patch.from = base;
        patch.remote = QStringLiteral("server/patch");
        entry.patches.append(patch);
    }
    return entry;
}

// The two bases differ only in their first 8 bytes, which appear as hex in the patch names
// expected below.
const QByteArray kBaseA = QByteArray::fromHex("0123456789abcdef") + QByteArray(24, '\x11');
const QByteArray kBaseB = QByteArray::fromHex("fedcba9876543210") + QByteArray(24, '\x11');

} // namespace

TEST(PlaceEntries, EachEntryWaitsUnderItsLocalNameAndGoesBelowItsPrefixsFolder)
{
    QList<EntryPlace> places;
    PlacementProblem problem;
    // Three entries use the three folder prefixes, one relative path has no prefix, and one
    // carries the prefix twice.
    ASSERT_EQ(PlaceEntries({Entry("_PROGRAM_FOLDER/bin/a.exe"), Entry("_DATABASE_FOLDER/x.db"),
                            Entry("_CERTIFICATE_FOLDER/release-keys/k.pem"), Entry("lib/b.so"),
                            Entry("_PROGRAM_FOLDER/c_PROGRAM_FOLDER.dat")},
                           places, problem),
              0);
    ASSERT_EQ(places.size(), 5);
    const struct {
        const char *name;
        GuidingFolder folder;
        const char *path;
        bool prefixed;
    } expected[] = {
        {"a.exe", GuidingFolder::Program, "/bin/a.exe", true},
        {"x.db", GuidingFolder::Database, "/x.db", true},
        {"k.pem", GuidingFolder::Certificate, "/release-keys/k.pem", true},
        {"b.so", GuidingFolder::Program, "lib/b.so", false},
        // Every occurrence of the prefix goes, not only the first; the name in the temporary
        // folder is the entry's last component as written.
        {"c_PROGRAM_FOLDER.dat", GuidingFolder::Program, "/c.dat", true},
    };
    // A prefixed path keeps the slash after the removed prefix. An unprefixed path stays relative,
    // goes to the program folder and has prefixed false.
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(places[i].download_name, QLatin1String(expected[i].name));
        EXPECT_EQ(places[i].folder, expected[i].folder);
        EXPECT_EQ(places[i].path, QLatin1String(expected[i].path));
        EXPECT_EQ(places[i].prefixed, expected[i].prefixed);
    }
}

TEST(PlaceEntries, RefusesEntriesThatHaveNoPlaceOfTheirOwn)
{
    struct Case {
        const char *what;
        std::vector<const char *> locals; // null: no "local"
        int code;
        int entry;
        const char *name;
    };
    // For kBadLocal and kDestinationTaken the reported name is the local as written. For
    // kDownloadNameTaken it is the clashing download name. For kNoLocal the name is empty. entry
    // is the index of the offending entry.
    const Case cases[] = {
        {"no local", {"_PROGRAM_FOLDER/a", nullptr}, GuidingCode::kNoLocal, 1, ""},
        {"a folder, not a file", {"_PROGRAM_FOLDER/"}, GuidingCode::kBadLocal, 0, "_PROGRAM_FOLDER/"},
        {"dot dot as the name", {"_PROGRAM_FOLDER/sub/.."}, GuidingCode::kBadLocal, 0,
         "_PROGRAM_FOLDER/sub/.."},
        {"dot as the name", {"_DATABASE_FOLDER/."}, GuidingCode::kBadLocal, 0, "_DATABASE_FOLDER/."},
        {"absolute without a prefix", {"/etc/passwd"}, GuidingCode::kBadLocal, 0, "/etc/passwd"},
        {"two entries, one download name", {"_PROGRAM_FOLDER/a/x.dll", "_DATABASE_FOLDER/x.dll"},
         GuidingCode::kDownloadNameTaken, 1, "x.dll"},
        {"two entries, one destination", {"bin/x", "_PROGRAM_FOLDER//bin/./x"},
         GuidingCode::kDownloadNameTaken, 1, "x"},
        {"the guiding file's name", {"_PROGRAM_FOLDER/sub/current.xml"},
         GuidingCode::kDownloadNameTaken, 0, "current.xml"},
        {"its signature's name", {"_CERTIFICATE_FOLDER/current.xml.sig"},
         GuidingCode::kDownloadNameTaken, 0, "current.xml.sig"},
        {"a partial download of another", {"_PROGRAM_FOLDER/a.dll", "_PROGRAM_FOLDER/.a.dll.part"},
         GuidingCode::kDownloadNameTaken, 1, ".a.dll.part"},
        {"a partial download of the guiding file", {"_PROGRAM_FOLDER/.current.xml.part"},
         GuidingCode::kDownloadNameTaken, 0, ".current.xml.part"},
        {"a replacement of another, listed first",
         {"_DATABASE_FOLDER/.a.dll.kiv-new", "_PROGRAM_FOLDER/a.dll"},
         GuidingCode::kDownloadNameTaken, 0, ".a.dll.kiv-new"},
        {"a set-aside file of another", {"_PROGRAM_FOLDER/a.dll", "_PROGRAM_FOLDER/b/a.dll~"},
         GuidingCode::kDownloadNameTaken, 1, "a.dll~"},
        {"the installation journal", {"_PROGRAM_FOLDER/kiv_update.journal"},
         GuidingCode::kDestinationTaken, 0, "_PROGRAM_FOLDER/kiv_update.journal"},
        {"the journal's replacement", {"_PROGRAM_FOLDER/x", ".kiv_update.journal.kiv-new"},
         GuidingCode::kDestinationTaken, 1, ".kiv_update.journal.kiv-new"},
        {"the updater's state file", {"_PROGRAM_FOLDER/sub/../kiv_update.state"},
         GuidingCode::kDestinationTaken, 0, "_PROGRAM_FOLDER/sub/../kiv_update.state"},
        {"the state file's replacement", {"_PROGRAM_FOLDER/x", "./.kiv_update.state.kiv-new"},
         GuidingCode::kDestinationTaken, 1, "./.kiv_update.state.kiv-new"},
    };
    // Each case builds its own lists, so one case's places or problem cannot leak into the next.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QList<GuidingEntry> entries;
        for (const char *local : c.locals)
            entries.append(Entry(local));
        QList<EntryPlace> places;
        PlacementProblem problem;
        // The return value equals problem.code, and places stays empty whenever placement fails.
        EXPECT_EQ(PlaceEntries(entries, places, problem), c.code);
        EXPECT_EQ(problem.code, c.code);
        EXPECT_EQ(problem.entry, c.entry);
        EXPECT_EQ(problem.name, QLatin1String(c.name));
        EXPECT_TRUE(places.isEmpty());
    }
}

TEST(PlaceEntries, SameNameInOtherFoldersIsFineWhenTheDownloadNamesDiffer)
{
    QList<EntryPlace> places;
    PlacementProblem problem;
    // The journal's and the state file's names below a folder other than the program folder
    // are neither.
    EXPECT_EQ(PlaceEntries({Entry("_DATABASE_FOLDER/sub/kiv_update.journal"),
                            Entry("_CERTIFICATE_FOLDER/kiv_update.state"),
                            Entry("_PROGRAM_FOLDER/a.dll"), Entry("_PROGRAM_FOLDER/a.dll.bak")},
                           places, problem),
              0);
    EXPECT_EQ(places.size(), 4);
}

TEST(PlaceEntries, EachPatchIsFetchedUnderTheEntrysNameAndItsBasesDigest)
{
    QList<EntryPlace> places;
    PlacementProblem problem;
    // Patch names follow patch order: name.hex.zst for a patch with a base, name.zst for the whole
    // file.
    ASSERT_EQ(PlaceEntries({Patched("_PROGRAM_FOLDER/bin/a.exe", {kBaseA, QByteArray(), kBaseB}),
                            Entry("_DATABASE_FOLDER/x.db")},
                           places, problem),
              0);
    EXPECT_EQ(places[0].patch_names,
              (QList<QString>{QStringLiteral("a.exe.0123456789abcdef.zst"),
                              QStringLiteral("a.exe.zst"),
                              QStringLiteral("a.exe.fedcba9876543210.zst")}));
    EXPECT_TRUE(places[1].patch_names.isEmpty());
}

TEST(PlaceEntries, RefusesPatchesWithoutANameOfTheirOwn)
{
    struct Case {
        const char *what;
        QList<GuidingEntry> entries;
        int entry;
        const char *name;
    };
    // Patch names share one namespace with entry download names and their ".part" forms. In the
    // cross-entry cases the reported index is the later entry.
    const Case cases[] = {
        {"two patches from one base", {Patched("_PROGRAM_FOLDER/a", {kBaseA, kBaseA})}, 0,
         "a.0123456789abcdef.zst"},
        {"two compressed files", {Patched("_PROGRAM_FOLDER/a", {QByteArray(), QByteArray()})}, 0,
         "a.zst"},
        {"a patch on another entry's name",
         {Entry("_PROGRAM_FOLDER/a.zst"), Patched("_DATABASE_FOLDER/a", {QByteArray()})}, 1,
         "a.zst"},
        {"an entry on a patch's name",
         {Patched("_DATABASE_FOLDER/a", {QByteArray()}), Entry("_PROGRAM_FOLDER/a.zst")}, 1,
         "a.zst"},
        {"an entry on a patch's partial download",
         {Patched("_DATABASE_FOLDER/a", {QByteArray()}), Entry("_PROGRAM_FOLDER/.a.zst.part")}, 1,
         ".a.zst.part"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QList<EntryPlace> places;
        PlacementProblem problem;
        // Every case here fails with the download-name code and leaves places empty.
        EXPECT_EQ(PlaceEntries(c.entries, places, problem), GuidingCode::kDownloadNameTaken);
        EXPECT_EQ(problem.entry, c.entry);
        EXPECT_EQ(problem.name, QLatin1String(c.name));
        EXPECT_TRUE(places.isEmpty());
    }
}
