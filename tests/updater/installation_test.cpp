/*
 * Tests how KivUpdateController and Installation copy a verified release's files into place, roll
 * back on failure, recover a run that was cut short through the install journal, and refuse
 * destinations or journals that lead outside their folders. Each test runs in a temporary program
 * folder made current, with settings that hold the guiding key and IV. Release writes an
 * enciphered guiding file to tmp/current.xml with that key and IV and passes its bytes through
 * ReleaseCheck to get a VerifiedRelease. Install runs UpdateFiles on it and keeps the captured
 * console lines in m_output, which most tests compare word for word.
 */
#include "data_block.h"
#include "encrypted_file_manager.h"
#include "encryption_params.h"
#include "install_journal.h"
#include "kiv.h"
#include "kiv_update_config.h"
#include "kiv_update_controller.h"
#include "release_check.h"
#include "settings_sandbox.h"
#include "stdout_capture.h"
#include "update_paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Hex of the key and IV the guiding file is enciphered with; the settings sandbox below gives the
// same texts as guiding_key and guiding_iv, so the check can read what WriteGuidingFile writes.
const QByteArray kKeyHex = "00112233445566778899aabbccddeeff";
const QByteArray kIvHex = "0f1e2d3c4b5a69788796a5b4c3d2e1f0";

// remote is the name on the server, local the destination with its folder prefix such as
// _PROGRAM_FOLDER.
struct Entry {
    const char *remote; // null: no "remote" element
    const char *local;  // null: no "local" element
};

// Contents are set only when given, so "file" blocks carry nothing but their children.
DataBlock *NewBlock(const char *name, int id, const char *contents = nullptr, bool enciphered = false)
{
    auto *block = new DataBlock;
    block->SetName(name);
    block->SetId(id);
    block->SetEncrypted(enciphered);
    if (contents)
        block->SetContents(contents);
    return block;
}

// Writes a guiding file: "UPV" (enciphered) with release, then one "file" per entry with its
// "remote" in clear and its "local" enciphered.
void WriteGuidingFile(const QString &path, const char *release, const std::vector<Entry> &entries)
{
    const QByteArray key = QByteArray::fromHex(kKeyHex);
    const QByteArray iv = QByteArray::fromHex(kIvHex);
    EncryptionParams params;
    params.SetCipherType(0);
    params.SetKey(reinterpret_cast<const unsigned char *>(key.constData()));
    // Both lengths are 16 because fromHex turns each 32-digit hex text into 16 bytes.
    params.SetKeyLength(16);
    params.SetIv(reinterpret_cast<const unsigned char *>(iv.constData()));
    params.SetIvLength(16);

    DataBlock root;
    // Ids count up across the top level: with a release UPV is 1 and the files 2, 3 and so on,
    // while the two children of each file are numbered 1 and 2.
    int id = 1;
    // Without release no UPV element is written, which ReadVersion's -6 case relies on.
    if (release)
        root.AddChild(NewBlock("UPV", id++, release, true));
    for (const Entry &entry : entries) {
        DataBlock *file = NewBlock("file", id++);
        if (entry.remote)
            file->AddChild(NewBlock("remote", 1, entry.remote));
        if (entry.local)
            file->AddChild(NewBlock("local", 2, entry.local, true));
        root.AddChild(file);
    }
    EncryptedFileManager manager;
    // ASSERT_EQ in a void helper returns only from this helper, so the calling test goes on after
    // a failed save.
    ASSERT_EQ(manager.Save(path.toLatin1().constData(), &root, &params), 0);
}

void WriteFile(const QString &path, const QByteArray &contents)
{
    // The parent folders are created first, so paths such as tmp/sub or the data folder need no
    // setup; Truncate replaces earlier contents.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(contents);
}

QByteArray ReadFile(const QString &path)
{
    QFile file(path);
    // A missing or unreadable file reads as "<missing>", so a comparison with expected contents
    // fails with a readable value.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// The journal's entry for _PROGRAM_FOLDER/NAME, as an installation writes it.
InstallJournal::Entry JournalEntry(const char *name, bool hadOld)
{
    // For "one.dll" with hadOld true this gives {".///one.dll", ".///one.dll~", "./tmp/one.dll",
    // true, false}; the triple slash matches the paths the installation prints.
    const QString destination = QStringLiteral(".///") + QLatin1String(name);
    return {destination, destination + QLatin1Char('~'),
            QStringLiteral("./tmp/") + QLatin1String(name), hadOld, false};
}

// Each test works in a fresh program folder, which is also the current folder, with the
// deployment's settings (the guiding key) in place.
class InstallationTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_program.isValid());
        // The controller works with paths relative to the current folder, such as ./tmp and
        // ./kiv_update.journal; the previous folder is kept so TearDown can return to it.
        m_previous = QDir::currentPath();
        ASSERT_TRUE(QDir::setCurrent(m_program.path()));
        // tmp is where downloads wait and where Release writes the guiding file.
        ASSERT_TRUE(QDir().mkpath(QStringLiteral("tmp")));
        m_controller = std::make_unique<KivUpdateController>(20, 3, 0);
    }
    void TearDown() override { QDir::setCurrent(m_previous); }

    // The release of a guiding file with these entries, as the check accepts it; the guiding
    // file is also left where the check fetches it to.
    VerifiedRelease Release(const std::vector<Entry> &entries, const char *release = "8")
    {
        // The file is read back and its bytes handed to Accept, so the release carries those bytes
        // and not whatever the file holds later.
        WriteGuidingFile(QStringLiteral("tmp/current.xml"), release, entries);
        const QByteArray bytes = ReadFile(QStringLiteral("tmp/current.xml"));
        const KivUpdateConfig config;
        std::optional<VerifiedRelease> accepted;
        QByteArray refusal;
        StdoutCapture capture; // the warning that releases are not verified here
        // A nonzero code fails the test with the refusal text that Accept leaves in refusal.
        const int code = ReleaseCheck(config).Accept(QStringLiteral("./tmp/current.xml"), bytes,
                                                     std::nullopt, QDateTime::currentDateTimeUtc(),
                                                     accepted, refusal);
        capture.Finish();
        EXPECT_EQ(code, 0) << refusal.toStdString();
        // On refusal a release built from empty values is returned, so the caller gets a value
        // either way while the EXPECT above has already recorded the failure.
        return accepted.value_or(VerifiedRelease({}, 0, std::nullopt, false, {}));
    }

    // Installs a release of one entry, "r/NAME" to local, and returns its code; the console
    // lines land in m_output.
    int InstallOne(const QString &local)
    {
        // The download is expected under tmp by the last part of the local name, so the remote
        // name "r/entry" plays no part; the QByteArray keeps the Latin-1 text alive while the
        // entry points into it.
        const QByteArray entry = local.toLatin1();
        return Install(Release({{"r/entry", entry.constData()}}));
    }

    int Install(const VerifiedRelease &release)
    {
        // Only the console lines of UpdateFiles are kept; Finish ends the capture and returns
        // them.
        StdoutCapture capture;
        const int code = m_controller->UpdateFiles(release);
        m_output = capture.Finish();
        return code;
    }

    // Without a trial, the installation ends with the old files gone (see InstallationOnTrial).
    SettingsSandbox m_settings{"[Update]\ngateway_host=127.0.0.1\naccount_name=a@example.com\n"
                               "account_password=7fa653e7f0e852d40cf1e9f2b9f1b138\n"
                               "guiding_key=" + kKeyHex + "\nguiding_iv=" + kIvHex + "\n"
                               "health_seconds=0\n",
                               0600};
    // QTemporaryDir removes the program folder with all it holds when the test ends.
    QTemporaryDir m_program;
    QString m_previous;
    // Created in SetUp, after the current folder has changed and after the settings member is
    // already in place.
    std::unique_ptr<KivUpdateController> m_controller;
    QByteArray m_output;
};

TEST_F(InstallationTest, NewFileIsCopiedInAndItsDownloadRemoved)
{
    WriteFile(QStringLiteral("tmp/a.exe"), "new");
    EXPECT_EQ(InstallOne(QStringLiteral("_PROGRAM_FOLDER/bin/a.exe")), 0);
    // No Renaming line because there was no old file; the bin folder is created for the copy.
    EXPECT_EQ(m_output, "Copying file .///bin/a.exe ... SUCCESSFULLY\n"
                        "Removing temporary file ... SUCCESSFULLY\n");
    EXPECT_EQ(ReadFile(QStringLiteral("bin/a.exe")), "new");
    EXPECT_FALSE(QFile::exists(QStringLiteral("tmp/a.exe")));
}

TEST_F(InstallationTest, ExistingFileIsSetAsideReplacedAndTheOldOneRemoved)
{
    WriteFile(QStringLiteral("tmp/a.dll"), "new");
    WriteFile(QStringLiteral("a.dll"), "old");
    EXPECT_EQ(InstallOne(QStringLiteral("_PROGRAM_FOLDER/a.dll")), 0);
    // The old file is set aside as a.dll~ before the copy and removed only after the copy
    // succeeded.
    EXPECT_EQ(m_output, "Renaming file .///a.dll ... SUCCESSFULLY\n"
                        "Copying file .///a.dll ... SUCCESSFULLY\n"
                        "Removing temporary renamed file ... SUCCESSFULLY\n"
                        "Removing temporary file ... SUCCESSFULLY\n");
    EXPECT_EQ(ReadFile(QStringLiteral("a.dll")), "new");
    EXPECT_FALSE(QFile::exists(QStringLiteral("a.dll~")));
}

TEST_F(InstallationTest, ReplacedProgramKeepsItsPermissions)
{
    WriteFile(QStringLiteral("tmp/tool"), "new");
    WriteFile(QStringLiteral("tool"), "old");
    const QFile::Permissions executable = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                          QFile::ReadUser | QFile::WriteUser | QFile::ExeUser;
    ASSERT_TRUE(QFile::setPermissions(QStringLiteral("tool"), executable));
    EXPECT_EQ(InstallOne(QStringLiteral("_PROGRAM_FOLDER/tool")), 0);
    EXPECT_EQ(ReadFile(QStringLiteral("tool")), "new");
    EXPECT_EQ(QFile::permissions(QStringLiteral("tool")), executable);
}

TEST_F(InstallationTest, LeftOverSetAsideFileStopsTheEntry)
{
    WriteFile(QStringLiteral("tmp/a.dll"), "new");
    WriteFile(QStringLiteral("a.dll"), "old");
    // A file already at the set-aside name is not overwritten: the rename fails, and the
    // destination, the leftover and the download all stay as they were.
    WriteFile(QStringLiteral("a.dll~"), "older");
    EXPECT_EQ(InstallOne(QStringLiteral("_PROGRAM_FOLDER/a.dll")), -20);
    EXPECT_EQ(m_output, "Renaming file .///a.dll ... ERROR\n"
                        "Rolling back the installation...\n");
    EXPECT_EQ(ReadFile(QStringLiteral("a.dll")), "old");
    EXPECT_EQ(ReadFile(QStringLiteral("a.dll~")), "older");
    EXPECT_EQ(ReadFile(QStringLiteral("tmp/a.dll")), "new");
}

TEST_F(InstallationTest, FailedCopyPutsTheOldFileBack)
{
    // No download lies in tmp, so the copy fails after the rename and the roll-back renames a.dll~
    // back.
    WriteFile(QStringLiteral("a.dll"), "old");
    EXPECT_EQ(InstallOne(QStringLiteral("_PROGRAM_FOLDER/a.dll")), -20);
    EXPECT_EQ(m_output, "Renaming file .///a.dll ... SUCCESSFULLY\n"
                        "Copying file .///a.dll ... ERROR\n"
                        "Rolling back the installation...\n"
                        "Restoring file .///a.dll ... SUCCESSFULLY\n");
    EXPECT_EQ(ReadFile(QStringLiteral("a.dll")), "old");
    // Restoring renames the set-aside file back, so no a.dll~ remains.
    EXPECT_FALSE(QFile::exists(QStringLiteral("a.dll~")));
}

TEST_F(InstallationTest, DatabaseEntryLandsInTheDataFolderCreatedOnDemand)
{
    WriteFile(QStringLiteral("tmp/x.db"), "rows");
    EXPECT_EQ(InstallOne(QStringLiteral("_DATABASE_FOLDER/x.db")), 0);
    // _DATABASE_FOLDER maps to datasources below Kiv::DataFolder(), which the installation creates
    // when it is missing.
    const QString database = Kiv::DataFolder() + QStringLiteral("/datasources");
    // The printed path joins folder and name with "//", while the file is read back with one
    // slash; both name the same file.
    EXPECT_EQ(m_output, "Copying file " + (database + QStringLiteral("//x.db")).toLatin1() +
                            " ... SUCCESSFULLY\nRemoving temporary file ... SUCCESSFULLY\n");
    EXPECT_EQ(ReadFile(database + QStringLiteral("/x.db")), "rows");
}

TEST_F(InstallationTest, EntryWithoutFolderFailsTheFolderTest)
{
    WriteFile(QStringLiteral("tmp/a.dll"), "new");
    EXPECT_EQ(InstallOne(QStringLiteral("a.dll")), -20);
    // A local name without a folder prefix leaves an empty destination folder, so nothing follows
    // "folder"; -9 is what CheckFolder returns when asked to create an empty path.
    EXPECT_EQ(m_output, "ERROR: Could not create destination folder , error code -9\n");
    EXPECT_FALSE(QFile::exists(QStringLiteral("a.dll")));
}

TEST_F(InstallationTest, DestinationsOutsideTheirFolderAreRefusedBeforeAnythingIsWritten)
{
    // The folder beside the program folder that the entries would reach; it must not exist
    // afterwards.
    const QString outside = QDir(m_program.path()).absoluteFilePath(QStringLiteral("../kiv_outside"));
    // The certificate entry stays inside the data folder yet leaves the certificate folder, and is
    // refused as well.
    const char *entries[] = {
        "_PROGRAM_FOLDER/../kiv_outside/a.dll",
        "_DATABASE_FOLDER/../../kiv_outside/a.dll",
        "_CERTIFICATE_FOLDER/../datasources/a.dll",
        "../kiv_outside/a.dll",
    };
    WriteFile(QStringLiteral("tmp/a.dll"), "new");
    for (const char *entry : entries) {
        SCOPED_TRACE(entry);
        EXPECT_EQ(InstallOne(QString::fromLatin1(entry)), -20);
        EXPECT_TRUE(m_output.startsWith("ERROR: Destination ")) << m_output.toStdString();
        EXPECT_TRUE(m_output.endsWith(", error code -26\n")) << m_output.toStdString();
    }
    EXPECT_FALSE(QFile::exists(outside));
    // Not even the data folder is created, so the refusal comes before any folder is made.
    EXPECT_FALSE(QFile::exists(Kiv::DataFolder()));
    EXPECT_EQ(ReadFile(QStringLiteral("tmp/a.dll")), "new");
    EXPECT_FALSE(QFile::exists(QStringLiteral("current.xml")));
}

TEST_F(InstallationTest, EveryEntryIsCheckedBeforeAnythingIsTouched)
{
    const VerifiedRelease release = Release({{"r/one.dll", "_PROGRAM_FOLDER/one.dll"},
                                             {"r/three.dll", "_PROGRAM_FOLDER/../three.dll"}});
    // The first entry is valid and its download is ready; only the second climbs out.
    WriteFile(QStringLiteral("current.xml"), "installed");
    WriteFile(QStringLiteral("tmp/one.dll"), "1");
    EXPECT_EQ(Install(release), -20);
    EXPECT_TRUE(m_output.startsWith("ERROR: Destination .///../three.dll is not a file inside ./"))
        << m_output.toStdString();
    // Only the one error line: the first entry was not copied either.
    EXPECT_EQ(m_output.count('\n'), 1);
    EXPECT_FALSE(QFile::exists(QStringLiteral("one.dll")));
    EXPECT_EQ(ReadFile(QStringLiteral("current.xml")), "installed");
    // All destinations are checked before the journal is written.
    EXPECT_FALSE(QFile::exists(QStringLiteral("kiv_update.journal")));
}

TEST_F(InstallationTest, FailedEntryRollsBackEveryEntryAndKeepsTheDownloads)
{
    const VerifiedRelease release = Release({{"r/one.dll", "_PROGRAM_FOLDER/one.dll"},
                                             {"r/two.dll", "_PROGRAM_FOLDER/sub/two.dll"},
                                             {"r/three.dll", "_PROGRAM_FOLDER/three.dll"}});
    WriteFile(QStringLiteral("current.xml"), "installed");
    WriteFile(QStringLiteral("one.dll"), "old 1");
    WriteFile(QStringLiteral("three.dll"), "old 3");
    WriteFile(QStringLiteral("tmp/one.dll"), "1");
    WriteFile(QStringLiteral("tmp/two.dll"), "2");
    // three.dll was never downloaded: its copy fails after the first two are in place.
    EXPECT_EQ(Install(release), -20);
    // The roll-back runs through the entries in reverse order, and an entry without an old file is
    // removed rather than restored.
    EXPECT_EQ(m_output, "Renaming file .///one.dll ... SUCCESSFULLY\n"
                        "Copying file .///one.dll ... SUCCESSFULLY\n"
                        "Copying file .///sub/two.dll ... SUCCESSFULLY\n"
                        "Renaming file .///three.dll ... SUCCESSFULLY\n"
                        "Copying file .///three.dll ... ERROR\n"
                        "Rolling back the installation...\n"
                        "Restoring file .///three.dll ... SUCCESSFULLY\n"
                        "Removing new file .///sub/two.dll ... SUCCESSFULLY\n"
                        "Restoring file .///one.dll ... SUCCESSFULLY\n");
    EXPECT_EQ(ReadFile(QStringLiteral("one.dll")), "old 1");
    EXPECT_FALSE(QFile::exists(QStringLiteral("sub/two.dll")));
    EXPECT_EQ(ReadFile(QStringLiteral("three.dll")), "old 3");
    EXPECT_EQ(ReadFile(QStringLiteral("current.xml")), "installed");
    // No set-aside "~" files and no hidden ".NAME.kiv-new" replacements are left over.
    EXPECT_EQ(QDir().entryList({QStringLiteral("*~"), QStringLiteral(".*kiv-new")},
                               QDir::Files | QDir::Hidden),
              QStringList());
    EXPECT_EQ(ReadFile(QStringLiteral("tmp/one.dll")), "1");
    EXPECT_EQ(ReadFile(QStringLiteral("tmp/two.dll")), "2");
    // The journal stays until the service runs again.
    EXPECT_TRUE(QFile::exists(QStringLiteral("kiv_update.journal")));
}

TEST_F(InstallationTest, LeftOverSetAsideFileOfALaterEntryRollsBackTheEarlierOnes)
{
    const VerifiedRelease release = Release({{"r/one.dll", "_PROGRAM_FOLDER/one.dll"},
                                             {"r/two.dll", "_PROGRAM_FOLDER/two.dll"}});
    WriteFile(QStringLiteral("current.xml"), "installed");
    WriteFile(QStringLiteral("one.dll"), "old 1");
    WriteFile(QStringLiteral("two.dll"), "old 2");
    // The leftover two.dll~ makes the set-aside of two.dll fail after one.dll was already
    // replaced.
    WriteFile(QStringLiteral("two.dll~"), "left over");
    WriteFile(QStringLiteral("tmp/one.dll"), "1");
    WriteFile(QStringLiteral("tmp/two.dll"), "2");
    EXPECT_EQ(Install(release), -20);
    // Only one.dll is restored; the leftover and the old two.dll stay as they were.
    EXPECT_TRUE(m_output.contains("Renaming file .///two.dll ... ERROR\nRolling back the installation...\n"
                                  "Restoring file .///one.dll ... SUCCESSFULLY\n"))
        << m_output.toStdString();
    EXPECT_EQ(ReadFile(QStringLiteral("one.dll")), "old 1");
    EXPECT_EQ(ReadFile(QStringLiteral("two.dll")), "old 2");
    EXPECT_EQ(ReadFile(QStringLiteral("two.dll~")), "left over");
}

TEST_F(InstallationTest, DestinationsStayInsideTheirFolderAlsoThroughSymbolicLinks)
{
    QTemporaryDir outside;
    ASSERT_TRUE(outside.isValid());
    // escape is a link in the program folder to a folder outside; destinations through it count as
    // outside although their text stays below the program folder.
    ASSERT_TRUE(QFile::link(outside.path(), QStringLiteral("escape")));
    WriteFile(QStringLiteral("tmp/a.dll"), "new");
    EXPECT_EQ(InstallOne(QStringLiteral("_PROGRAM_FOLDER/escape/a.dll")), -20);
    EXPECT_EQ(InstallOne(QStringLiteral("_PROGRAM_FOLDER/escape/deeper/a.dll")), -20);
    // Neither a.dll nor a deeper folder was made through the link.
    EXPECT_TRUE(QDir(outside.path()).isEmpty());

    // A link that stays inside the folder is fine.
    ASSERT_TRUE(QDir().mkpath(QStringLiteral("real")));
    ASSERT_TRUE(QFile::link(QStringLiteral("real"), QStringLiteral("inside")));
    EXPECT_EQ(InstallOne(QStringLiteral("_PROGRAM_FOLDER/inside/a.dll")), 0);
    EXPECT_EQ(ReadFile(QStringLiteral("real/a.dll")), "new");
}

TEST_F(InstallationTest, InstallsEverythingThenTheGuidingFileFromTheReleasesOwnBytes)
{
    const VerifiedRelease release = Release({{"r/one.dll", "_PROGRAM_FOLDER/one.dll"},
                                             {"r/key.kpem", "_CERTIFICATE_FOLDER/key.kpem"}});
    // Whatever lies in the temporary folder now is not what was accepted.
    WriteFile(QStringLiteral("tmp/current.xml"), "swapped after the check");
    WriteFile(QStringLiteral("tmp/one.dll"), "1");
    WriteFile(QStringLiteral("tmp/key.kpem"), "k");
    EXPECT_EQ(Install(release), 0);
    EXPECT_EQ(ReadFile(QStringLiteral("one.dll")), "1");
    EXPECT_EQ(ReadFile(Kiv::DataFolder() + QStringLiteral("/certificates/key.kpem")), "k");
    // current.xml holds exactly the bytes the check accepted, not the swapped file in tmp.
    EXPECT_EQ(ReadFile(QStringLiteral("current.xml")), release.Bytes());
    // The new guiding file gets mode 0644, owner read-write and read for all others.
    EXPECT_EQ(QFile::permissions(QStringLiteral("current.xml")),
              QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser |
                  QFile::ReadGroup | QFile::ReadOther);
    EXPECT_FALSE(QFile::exists(QStringLiteral("tmp/current.xml")));
    // The ".*" pattern also catches any hidden ".NAME.kiv-new" file.
    EXPECT_EQ(QDir().entryList({QStringLiteral("*~"), QStringLiteral(".*")},
                               QDir::Files | QDir::Hidden),
              QStringList());
    // Complete: only the service start is missing, which the run does next.
    InstallJournal::Record record;
    ASSERT_EQ(InstallJournal(QStringLiteral("./kiv_update.journal")).Read(record),
              InstallJournal::ReadResult::Read);
    EXPECT_EQ(record.stage, InstallJournal::Stage::Installed);
    // Three entries: one.dll, key.kpem and the guiding file itself.
    EXPECT_EQ(record.entries.size(), 3);
}

TEST_F(InstallationTest, EntryIsDownloadedAndInstalledUnderItsLocalName)
{
    // The server's name ends otherwise: the download waits under the name it is installed as.
    const VerifiedRelease release = Release({{"r/build-7/tool.bin", "_PROGRAM_FOLDER/bin/tool"}});
    ASSERT_EQ(release.Entries().size(), 1);
    // The download path takes the last part of the local name, "tool", not the server's
    // "tool.bin".
    EXPECT_EQ(release.Entries().at(0).download_path, QStringLiteral("./tmp/tool"));
    WriteFile(QStringLiteral("tmp/tool"), "new");
    EXPECT_EQ(Install(release), 0);
    EXPECT_EQ(ReadFile(QStringLiteral("bin/tool")), "new");
}

TEST_F(InstallationTest, ReadVersionTakesTheFirstUpvAsADecimalNumber)
{
    struct Case {
        const char *release; // null: no "UPV"
        int code;
        int version;
    };
    // Signed whole numbers count, so "-3" reads as -3; "x7" and "7.5" give -7 with version 0, and
    // a missing UPV gives -6.
    const Case cases[] = {{"7", 0, 7}, {"-3", 0, -3}, {"x7", -7, 0}, {"7.5", -7, 0}, {nullptr, -6, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.release ? c.release : "(none)");
        WriteGuidingFile(QStringLiteral("guide.xml"), c.release, {{"r/a", "_PROGRAM_FOLDER/a"}});
        // Starting at 99 shows that each failing case sets version to 0.
        int version = 99;
        EXPECT_EQ(m_controller->ReadVersion(QStringLiteral("guide.xml"), &version), c.code);
        EXPECT_EQ(version, c.version);
    }
    int version = 99;
    EXPECT_EQ(m_controller->ReadVersion(QStringLiteral("missing.xml"), &version), -4);
    EXPECT_EQ(version, 0);
    // A null version pointer gives -3 even for a readable file.
    EXPECT_EQ(m_controller->ReadVersion(QStringLiteral("guide.xml"), nullptr), -3);
}

TEST_F(InstallationTest, CheckFolderTestsAndCreates)
{
    bool exists = true;
    // With create false a missing folder is reported through exists, not as an error.
    EXPECT_EQ(UpdatePaths::CheckFolder(QStringLiteral("a/b/c"), &exists, false), 0);
    EXPECT_FALSE(exists);
    EXPECT_EQ(UpdatePaths::CheckFolder(QStringLiteral("a/b/c"), &exists, true), 0);
    EXPECT_TRUE(exists);
    EXPECT_TRUE(QFileInfo(QStringLiteral("a/b/c")).isDir());
    EXPECT_EQ(UpdatePaths::CheckFolder(QStringLiteral("tmp"), &exists, false), 0);
    EXPECT_TRUE(exists);

    WriteFile(QStringLiteral("plain"), "x");
    EXPECT_EQ(UpdatePaths::CheckFolder(QStringLiteral("plain/sub"), &exists, true), -9);
    EXPECT_FALSE(exists);
    // An empty path counts as missing, and creating it fails with -9.
    EXPECT_EQ(UpdatePaths::CheckFolder(QString(), &exists, false), 0);
    EXPECT_FALSE(exists);
    EXPECT_EQ(UpdatePaths::CheckFolder(QString(), &exists, true), -9);
    // A null exists pointer gives -8 even with create set.
    EXPECT_EQ(UpdatePaths::CheckFolder(QStringLiteral("tmp"), nullptr, true), -8);
}

TEST_F(InstallationTest, ReplaceGuidingFileWritesTheReleasesBytesAndDropsTheDownload)
{
    const VerifiedRelease release = Release({{"r/a", "_PROGRAM_FOLDER/a"}});
    WriteFile(QStringLiteral("current.xml"), "old");
    // The old guiding file is set to 0600 so the test can show that the new one keeps that mode.
    ASSERT_TRUE(QFile::setPermissions(QStringLiteral("current.xml"),
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser |
                                          QFile::WriteUser));
    WriteFile(QStringLiteral("tmp/current.xml"), "swapped after the check");
    EXPECT_EQ(m_controller->ReplaceGuidingFile(release), 0);
    EXPECT_EQ(ReadFile(QStringLiteral("current.xml")), release.Bytes());
    EXPECT_EQ(QFile::permissions(QStringLiteral("current.xml")),
              QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);
    EXPECT_FALSE(QFile::exists(QStringLiteral("tmp/current.xml")));
}

// What a run killed during the installation leaves behind, and what the next run makes of it.
TEST_F(InstallationTest, RecoveryRollsBackAnInterruptedInstallationOnceAndForAll)
{
    // Killed after one.dll was copied in and the guiding file's turn had not come.
    WriteFile(QStringLiteral("one.dll"), "1");
    // Files as a killed run leaves them: one.dll is new with its old version set aside, two.dll is
    // new, and three.dll's copy stopped in its hidden replacement file.
    WriteFile(QStringLiteral("one.dll~"), "old 1");
    WriteFile(QStringLiteral("two.dll"), "2");
    WriteFile(QStringLiteral(".three.dll.kiv-new"), "cut short");
    WriteFile(QStringLiteral("current.xml"), "installed");
    WriteFile(QStringLiteral("tmp/one.dll"), "1");
    InstallJournal::Record record;
    // Entries in installation order with the guiding file last; stage and service_stopped keep
    // their defaults, which the recovery treats as an interrupted installation with the service
    // not stopped.
    record.entries = {JournalEntry("one.dll", true), JournalEntry("two.dll", false),
                      JournalEntry("three.dll", false),
                      {QStringLiteral(".//current.xml"), QStringLiteral(".//current.xml~"),
                       QStringLiteral("./tmp/current.xml"), true, false}};
    const InstallJournal journal(QStringLiteral("./kiv_update.journal"));
    // Written through InstallJournal, so the file has the form the recovery reads.
    ASSERT_TRUE(journal.Write(record));

    // The second run finds no journal and must print nothing and change nothing.
    for (int run = 0; run < 2; ++run) {
        StdoutCapture capture;
        m_controller->RecoverInstallation();
        const QByteArray output = capture.Finish();
        if (run == 0)
            EXPECT_EQ(output, "INFO: The last installation was interrupted, rolling it back\n"
                              "Removing new file .///two.dll ... SUCCESSFULLY\n"
                              "Restoring file .///one.dll ... SUCCESSFULLY\n");
        else
            EXPECT_EQ(output, "");
        EXPECT_EQ(ReadFile(QStringLiteral("one.dll")), "old 1");
        EXPECT_FALSE(QFile::exists(QStringLiteral("one.dll~")));
        EXPECT_FALSE(QFile::exists(QStringLiteral("two.dll")));
        // The hidden replacement of three.dll is removed without a console line.
        EXPECT_FALSE(QFile::exists(QStringLiteral(".three.dll.kiv-new")));
        EXPECT_EQ(ReadFile(QStringLiteral("current.xml")), "installed");
        EXPECT_EQ(ReadFile(QStringLiteral("tmp/one.dll")), "1");
        // The service was not stopped by that run, so nothing is left to do.
        EXPECT_FALSE(QFile::exists(journal.Path()));
    }
}

TEST_F(InstallationTest, RecoveryFinishesACompleteInstallationAndStartsTheService)
{
    // Killed after every file and the guiding file were in place, before the service start.
    WriteFile(QStringLiteral("one.dll"), "1");
    WriteFile(QStringLiteral("one.dll~"), "old 1");
    WriteFile(QStringLiteral("tmp/one.dll"), "1");
    InstallJournal::Record record;
    // Installed with the service stopped: the recovery finishes the installation instead of
    // rolling it back.
    record.stage = InstallJournal::Stage::Installed;
    record.service_stopped = true;
    record.entries = {JournalEntry("one.dll", true)};
    const InstallJournal journal(QStringLiteral("./kiv_update.journal"));
    ASSERT_TRUE(journal.Write(record));

    // No system bus here: the start fails, and the journal stays for the next run to try again.
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/kiv-test-bus");
    StdoutCapture capture;
    m_controller->RecoverInstallation();
    const QByteArray output = capture.Finish();
    // The set-aside one.dll~ and the download are removed before the service start is tried.
    EXPECT_TRUE(output.startsWith("INFO: The last installation is complete but was not finished, "
                                  "finishing it\n"
                                  "Removing temporary renamed file ... SUCCESSFULLY\n"
                                  "Removing temporary file ... SUCCESSFULLY\n"
                                  "Restarting service...\n"))
        << output.toStdString();
    EXPECT_TRUE(output.contains("ERROR: Error starting service, error code -3\n"));
    EXPECT_EQ(ReadFile(QStringLiteral("one.dll")), "1");
    EXPECT_FALSE(QFile::exists(QStringLiteral("one.dll~")));
    EXPECT_FALSE(QFile::exists(QStringLiteral("tmp/one.dll")));
    EXPECT_TRUE(QFile::exists(journal.Path()));
}

// A release installed on trial, as the installation of this run and of the run after it see it.
class InstallationOnTrial : public InstallationTest
{
protected:
    void SetUp() override
    {
        // Each trial test starts here: a release of two entries installed on trial over an old
        // one.dll and guiding file, with two.dll new.
        InstallationTest::SetUp();
        WriteFile(QStringLiteral("current.xml"), "installed");
        WriteFile(QStringLiteral("one.dll"), "old 1");
        WriteFile(QStringLiteral("tmp/one.dll"), "1");
        WriteFile(QStringLiteral("tmp/two.dll"), "2");
        m_release.emplace(Release({{"r/one.dll", "_PROGRAM_FOLDER/one.dll"},
                                   {"r/two.dll", "_PROGRAM_FOLDER/two.dll"}}));
        StdoutCapture capture;
        // true installs on trial, which keeps the set-aside files until Commit or RollBackTrial.
        ASSERT_EQ(m_installation.Install(*m_release, true), 0);
        m_output = capture.Finish();
    }

    // Reads the journal afresh on each call, so a test sees what lies on disk after each step.
    InstallJournal::Record Journal() const
    {
        InstallJournal::Record record;
        EXPECT_EQ(InstallJournal(QStringLiteral("./kiv_update.journal")).Read(record),
                  InstallJournal::ReadResult::Read);
        return record;
    }

    // The state before the trial install: the old one.dll and guiding file, no two.dll, and no "~"
    // or hidden files left behind.
    void ExpectPreviousReleaseBack()
    {
        EXPECT_EQ(ReadFile(QStringLiteral("one.dll")), "old 1");
        EXPECT_FALSE(QFile::exists(QStringLiteral("two.dll")));
        EXPECT_EQ(ReadFile(QStringLiteral("current.xml")), "installed");
        EXPECT_EQ(QDir().entryList({QStringLiteral("*~"), QStringLiteral(".*")},
                                   QDir::Files | QDir::Hidden),
                  QStringList());
    }

    static Installation NewInstallation()
    {
        JournalRules rules;
        // Rules covering only the program folder "./" with downloads in ./tmp; a fresh
        // Installation from them acts as the next run.
        rules.folders = {QStringLiteral("./")};
        rules.temporary_folder = QStringLiteral("./tmp");
        rules.journal_path = QStringLiteral("./kiv_update.journal");
        return Installation(rules, QStringLiteral(".//current.xml"),
                            QStringLiteral("./tmp/current.xml"));
    }

    Installation m_installation = NewInstallation();
    std::optional<VerifiedRelease> m_release;
};

TEST_F(InstallationOnTrial, KeepsTheOldFilesUntilTheReleaseIsCommitted)
{
    // On trial the old files are kept: only the downloads are removed, and the set-aside files
    // stay.
    EXPECT_EQ(m_output, "Renaming file .///one.dll ... SUCCESSFULLY\n"
                        "Copying file .///one.dll ... SUCCESSFULLY\n"
                        "Copying file .///two.dll ... SUCCESSFULLY\n"
                        "Removing temporary file ... SUCCESSFULLY\n"
                        "Removing temporary file ... SUCCESSFULLY\n");
    // The new bytes are in place, with the old one.dll and guiding file kept under their "~"
    // names.
    EXPECT_EQ(ReadFile(QStringLiteral("one.dll")), "1");
    EXPECT_EQ(ReadFile(QStringLiteral("one.dll~")), "old 1");
    EXPECT_EQ(ReadFile(QStringLiteral("current.xml")), m_release->Bytes());
    EXPECT_EQ(ReadFile(QStringLiteral("current.xml~")), "installed");
    EXPECT_EQ(Journal().stage, InstallJournal::Stage::Trial);
    // 8 is the UPV that Release writes by default.
    EXPECT_EQ(Journal().release, 8);

    StdoutCapture capture;
    ASSERT_TRUE(m_installation.Commit());
    // Commit removes the two set-aside files, one.dll~ and current.xml~.
    EXPECT_EQ(capture.Finish(), "Removing temporary renamed file ... SUCCESSFULLY\n"
                                "Removing temporary renamed file ... SUCCESSFULLY\n");
    EXPECT_EQ(Journal().stage, InstallJournal::Stage::Installed);
    EXPECT_FALSE(QFile::exists(QStringLiteral("one.dll~")));
    EXPECT_FALSE(QFile::exists(QStringLiteral("current.xml~")));
    EXPECT_EQ(ReadFile(QStringLiteral("two.dll")), "2");
    // Finish ends the installation by removing the journal.
    m_installation.Finish();
    EXPECT_FALSE(QFile::exists(QStringLiteral("kiv_update.journal")));
}

TEST_F(InstallationOnTrial, FailedTrialBringsThePreviousReleaseBackByteForByte)
{
    StdoutCapture capture;
    ASSERT_TRUE(m_installation.RollBackTrial(QStringLiteral("the service is failed")));
    // The guiding file goes back first, then the entries in reverse order.
    EXPECT_EQ(capture.Finish(), "Rolling back the installation...\n"
                                "Restoring file .//current.xml ... SUCCESSFULLY\n"
                                "Removing new file .///two.dll ... SUCCESSFULLY\n"
                                "Restoring file .///one.dll ... SUCCESSFULLY\n");
    ExpectPreviousReleaseBack();
    // The stage falls back to Installing with the failure recorded, so a roll-back cut short can
    // be finished by the next run.
    EXPECT_EQ(Journal().stage, InstallJournal::Stage::Installing);
    EXPECT_EQ(Journal().trial_failure, QStringLiteral("the service is failed"));
}

// What the next run makes of a run killed during the trial, or while it rolled back.
TEST_F(InstallationOnTrial, NextRunFinishesTheTrialOrTheRollBack)
{
    using Trial = Installation::Recovery::Trial;
    {
        StdoutCapture capture;
        // A fresh Installation over the same files acts as the next run.
        const Installation::Recovery recovery = NewInstallation().Recover();
        EXPECT_EQ(capture.Finish(), "INFO: The last run ended before release 8 finished its "
                                    "trial, trying it again\n");
        // Trial::Release tells the caller to run the trial of release 8 again.
        EXPECT_EQ(recovery.trial, Trial::Release);
        EXPECT_EQ(recovery.release, 8);
        EXPECT_TRUE(recovery.start_service);
        // Nothing is touched: the trial decides.
        EXPECT_EQ(ReadFile(QStringLiteral("one.dll")), "1");
        EXPECT_EQ(ReadFile(QStringLiteral("one.dll~")), "old 1");
        EXPECT_EQ(Journal().stage, InstallJournal::Stage::Trial);
    }

    // Killed after the first entry of the roll-back was put back.
    InstallJournal::Record record = Journal();
    record.stage = InstallJournal::Stage::Installing;
    record.trial_failure = QStringLiteral("the service is failed");
    ASSERT_TRUE(InstallJournal(QStringLiteral("./kiv_update.journal")).Write(record));
    ASSERT_TRUE(QFile::remove(QStringLiteral("current.xml")));
    ASSERT_TRUE(QFile::rename(QStringLiteral("current.xml~"), QStringLiteral("current.xml")));
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        StdoutCapture capture;
        const Installation::Recovery recovery = NewInstallation().Recover();
        const QByteArray output = capture.Finish();
        EXPECT_TRUE(output.startsWith("INFO: The last run was rolling back release 8 after its "
                                      "failed trial, finishing that\n"))
            << output.toStdString();
        // Only the first run still has one.dll to restore; the second finds the roll-back done but
        // reports the same outcome.
        EXPECT_EQ(output.contains("Restoring file .///one.dll"), run == 0);
        // Previous, with the release and its failure text kept, while ExpectPreviousReleaseBack
        // shows the old files are in place.
        EXPECT_EQ(recovery.trial, Trial::Previous);
        EXPECT_EQ(recovery.release, 8);
        EXPECT_EQ(recovery.trial_failure, QStringLiteral("the service is failed"));
        EXPECT_TRUE(recovery.start_service);
        ExpectPreviousReleaseBack();
    }
}

TEST_F(InstallationTest, JournalThatCannotBeReadIsReportedAndTheServiceStarted)
{
    // An empty file, broken JSON, an unknown stage, an entry without fields and an array instead
    // of an object each count as unreadable.
    const char *contents[] = {"", "{", "{\"stage\":\"unknown\",\"entries\":[]}",
                              "{\"stage\":\"installing\",\"entries\":[{}]}", "[]"};
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/kiv-test-bus");
    for (const char *text : contents) {
        SCOPED_TRACE(text);
        WriteFile(QStringLiteral("kiv_update.journal"), text);
        // Owner-only mode, because the journal rules refuse a journal that group or others may
        // write.
        ASSERT_TRUE(QFile::setPermissions(QStringLiteral("kiv_update.journal"),
                                          QFile::ReadOwner | QFile::WriteOwner));
        InstallJournal::Record record;
        EXPECT_EQ(InstallJournal(QStringLiteral("kiv_update.journal")).Read(record),
                  InstallJournal::ReadResult::Unreadable);
        StdoutCapture capture;
        m_controller->RecoverInstallation();
        const QByteArray output = capture.Finish();
        EXPECT_TRUE(output.startsWith("ERROR: Installation journal ./kiv_update.journal cannot be "
                                      "read, starting the service\nRestarting service...\n"))
            << output.toStdString();
    }
}

// The mode bits of path itself, a link not followed.
mode_t ModeOf(const QString &path)
{
    struct stat info {};
    // Keeps the permission, set-id and sticky bits; a path that cannot be examined gives 0.
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 07777 : 0;
}

bool IsLink(const QString &path)
{
    return QFileInfo(path).isSymLink();
}

TEST_F(InstallationTest, NewFilesAreReadableByAllAndCertificatesByTheirOwnerOnly)
{
    // _CERTIFICATE_FOLDER maps to certificates below Kiv::DataFolder().
    const QString certificates = Kiv::DataFolder() + QStringLiteral("/certificates");
    const VerifiedRelease release = Release({{"r/tool", "_PROGRAM_FOLDER/bin/tool"},
                                             {"r/client.kpem", "_CERTIFICATE_FOLDER/client.kpem"},
                                             {"r/partner.kpem", "_CERTIFICATE_FOLDER/partner.kpem"}});
    WriteFile(QStringLiteral("tmp/tool"), "new");
    WriteFile(QStringLiteral("tmp/client.kpem"), "new key");
    WriteFile(QStringLiteral("tmp/partner.kpem"), "new partner");
    // A download's own mode says nothing about the file it becomes.
    ASSERT_EQ(::chmod("tmp/tool", 0700), 0);
    ASSERT_EQ(::chmod("tmp/partner.kpem", 0666), 0);
    WriteFile(certificates + QStringLiteral("/client.kpem"), "old key");
    // The existing certificate is 0644 so the test can show its replacement ends at 0600 all the
    // same.
    ASSERT_EQ(::chmod(QFile::encodeName(certificates + QStringLiteral("/client.kpem")).constData(),
                      0644),
              0);
    ASSERT_EQ(Install(release), 0) << m_output.toStdString();
    // 0644 although the download was 0700.
    EXPECT_EQ(ModeOf(QStringLiteral("bin/tool")), 0644u);
    // Certificates end at 0600 whether they replace a 0644 file or come new from a 0666 download.
    EXPECT_EQ(ModeOf(certificates + QStringLiteral("/client.kpem")), 0600u);
    EXPECT_EQ(ModeOf(certificates + QStringLiteral("/partner.kpem")), 0600u);
    EXPECT_EQ(ReadFile(certificates + QStringLiteral("/client.kpem")), "new key");
}

TEST_F(InstallationTest, LinksPlantedAtTheUpdatersOwnNamesAreNeverFollowed)
{
    QTemporaryDir outside;
    ASSERT_TRUE(outside.isValid());
    const QString target = outside.filePath(QStringLiteral("target"));
    // nowhere is never created, so links to it dangle.
    const QString nowhere = outside.filePath(QStringLiteral("made-through-the-link"));
    struct Case {
        const char *what;
        const char *local;   // the release's one entry
        const char *planted; // a link to the file outside (to nowhere when dangling)
        bool dangling;
        bool installs; // else refused at the set-aside, the link left alone
    };
    // Links at the hidden replacement names and at the guiding file's and journal's names are
    // replaced by real files; a link at the entry's own set-aside name stops the entry instead.
    const Case cases[] = {
        {"replacement of a file", "_PROGRAM_FOLDER/a.dll", ".a.dll.kiv-new", false, true},
        {"replacement of a new file", "_PROGRAM_FOLDER/sub/b.dll", "sub/.b.dll.kiv-new", false, true},
        {"replacement, leading nowhere", "_PROGRAM_FOLDER/a.dll", ".a.dll.kiv-new", true, true},
        {"set-aside name", "_PROGRAM_FOLDER/a.dll", "a.dll~", false, false},
        {"set-aside name, leading nowhere", "_PROGRAM_FOLDER/a.dll", "a.dll~", true, false},
        {"replacement of the guiding file", "_PROGRAM_FOLDER/c.dll", ".current.xml.kiv-new", false,
         true},
        {"set-aside name of the guiding file", "_PROGRAM_FOLDER/c.dll", "current.xml~", false, true},
        {"replacement of the journal", "_PROGRAM_FOLDER/c.dll", ".kiv_update.journal.kiv-new",
         false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QDir(QStringLiteral("sub")).removeRecursively();
        // Each case starts clean: the last case's leftovers, its planted link included, are
        // removed.
        for (const char *name : {"a.dll", "a.dll~", ".a.dll.kiv-new", "c.dll", "current.xml",
                                 "current.xml~", ".current.xml.kiv-new", "kiv_update.journal",
                                 ".kiv_update.journal.kiv-new"})
            QFile::remove(QString::fromLatin1(name));
        WriteFile(target, "outside");
        // The target's mode is checked afterwards, to show that no chmod went through the link.
        ASSERT_EQ(::chmod(QFile::encodeName(target).constData(), 0640), 0);
        WriteFile(QStringLiteral("a.dll"), "old");
        WriteFile(QStringLiteral("current.xml"), "installed");
        QDir().mkpath(QStringLiteral("sub"));
        // A dangling link points at nowhere, which must still not exist after the run.
        ASSERT_TRUE(QFile::link(c.dangling ? nowhere : target, QString::fromLatin1(c.planted)));
        const QString local = QString::fromLatin1(c.local);
        // The download lies under the last part of the local name, a.dll, b.dll or c.dll.
        const QString name = local.section(QLatin1Char('/'), -1);
        // The destination relative to the program folder: the local name without its folder
        // prefix.
        const QString destination = local.mid(local.indexOf(QLatin1Char('/')) + 1);
        const VerifiedRelease release = Release({{"r/x", c.local}});
        WriteFile(QStringLiteral("tmp/") + name, "new");

        const int code = Install(release);
        // Whatever the case, the file outside keeps its contents and mode, and nothing is created
        // through a dangling link.
        EXPECT_EQ(ReadFile(target), "outside");
        EXPECT_EQ(ModeOf(target), 0640u);
        EXPECT_FALSE(QFileInfo::exists(nowhere));
        if (c.installs) {
            EXPECT_EQ(code, 0) << m_output.toStdString();
            EXPECT_EQ(ReadFile(destination), "new");
            // The planted link was replaced by the real file, not written through.
            EXPECT_FALSE(IsLink(QString::fromLatin1(c.planted)));
        } else {
            EXPECT_EQ(code, -20);
            // Refused at the rename of a.dll onto its set-aside name, which holds the link.
            EXPECT_TRUE(m_output.startsWith("Renaming file .///a.dll ... ERROR\n"))
                << m_output.toStdString();
            EXPECT_EQ(ReadFile(QStringLiteral("a.dll")), "old");
            EXPECT_TRUE(IsLink(QString::fromLatin1(c.planted))) << "the set-aside name is not ours";
        }
    }
}

TEST_F(InstallationTest, DestinationsAreResolvedOneComponentAtATime)
{
    QTemporaryDir outside;
    ASSERT_TRUE(outside.isValid());
    WriteFile(outside.filePath(QStringLiteral("file")), "outside");
    ASSERT_TRUE(QFile::link(outside.path(), QStringLiteral("lnk")));
    ASSERT_TRUE(QDir().mkpath(QStringLiteral("real")));
    ASSERT_TRUE(QFile::link(QStringLiteral("real"), QStringLiteral("in")));
    ASSERT_TRUE(QFile::link(outside.filePath(QStringLiteral("file")), QStringLiteral("out.dll")));
    ASSERT_TRUE(QFile::link(outside.filePath(QStringLiteral("none")), QStringLiteral("nowhere")));
    struct Case {
        const char *local;
        bool installs;
    };
    // Only in/pwned installs, since in leads to real inside the folder; every other entry is
    // refused, including ones whose text stays inside.
    const Case cases[] = {
        // Cleaned as text, "lnk/.." is the program folder; on the file system it is outside.
        {"_PROGRAM_FOLDER/lnk/../pwned", false},
        {"_PROGRAM_FOLDER/in/../pwned", false},
        {"_PROGRAM_FOLDER/real/./pwned", false},
        {"lnk/../pwned", false},
        {"_PROGRAM_FOLDER/lnk/pwned", false},
        {"_PROGRAM_FOLDER/out.dll", false},
        {"_PROGRAM_FOLDER/nowhere/pwned", false},
        {"_PROGRAM_FOLDER/in/pwned", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.local);
        const QString local = QString::fromLatin1(c.local);
        // Each case's download lies under the last part of its local name, pwned or out.dll.
        WriteFile(QStringLiteral("tmp/") + local.section(QLatin1Char('/'), -1), "new");
        const int code = InstallOne(local);
        if (c.installs) {
            EXPECT_EQ(code, 0) << m_output.toStdString();
            continue;
        }
        EXPECT_EQ(code, -20);
        // Refusals print _PROGRAM_FOLDER, 15 characters, as ".//" before the rest, so
        // "_PROGRAM_FOLDER/lnk/pwned" prints as ".///lnk/pwned"; an entry without prefix prints as
        // given.
        const QString destination = local.startsWith(QLatin1String("_PROGRAM_FOLDER"))
                                        ? QStringLiteral(".//") + local.mid(15)
                                        : local;
        EXPECT_EQ(m_output, "ERROR: Destination " + destination.toLatin1() +
                                " is not a file inside ./, error code -26\n");
    }
    // Nothing new appeared in the outside folder, hidden files included.
    EXPECT_EQ(QDir(outside.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList{QStringLiteral("file")});
    EXPECT_EQ(ReadFile(outside.filePath(QStringLiteral("file"))), "outside");
    EXPECT_FALSE(QFileInfo::exists(QDir(m_program.path()).absoluteFilePath(QStringLiteral("../pwned"))));
    // Only the accepted case wrote a file, through the in link into real.
    EXPECT_EQ(ReadFile(QStringLiteral("real/pwned")), "new");
}

TEST_F(InstallationTest, JournalThatBreaksTheRulesIsNotActedOnButKept)
{
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/kiv-test-bus");
    QTemporaryDir outside;
    ASSERT_TRUE(outside.isValid());
    const QString victim = outside.filePath(QStringLiteral("victim"));
    const QString journalPath = QStringLiteral("kiv_update.journal");
    using Record = InstallJournal::Record;
    using Entry = InstallJournal::Entry;
    // Were the journal acted on, its first entry would put one.dll~ back over one.dll, and the
    // second would restore, remove or overwrite what it names.
    auto interrupted = [](const Entry &entry, InstallJournal::Stage stage = InstallJournal::Stage::Installing) {
        // Each record pairs a well-formed one.dll entry with the case's entry, so the refusal
        // covers the whole journal and not only the bad entry.
        Record record;
        record.stage = stage;
        record.service_stopped = true;
        record.entries = {JournalEntry("one.dll", true), entry};
        return record;
    };
    auto entry = [](const QString &destination, const QString &setAside, const QString &source) {
        return Entry{destination, setAside, source, true, false};
    };
    // A journal that passes the entry rules, so the file-level cases test only what spoil does to
    // the file.
    const Record valid = interrupted(JournalEntry("keep.dll", true));
    const QString outsideFolder = QStringLiteral(" is not a file inside the program, database or certificate folder");
    struct Case {
        const char *what;
        Record record;
        // Runs after the journal is written, to change the file rather than its contents.
        std::function<void()> spoil; // what is done to the journal file once written
        QString why;
    };
    const std::vector<Case> cases = {
        {"a destination outside the folders",
         interrupted(entry(victim, victim + QLatin1Char('~'), QStringLiteral("./tmp/victim"))), {},
         QStringLiteral("destination ") + victim + outsideFolder},
        {"a destination that climbs out",
         interrupted(entry(QStringLiteral(".///tmp/../../victim"), QStringLiteral(".///tmp/../../victim~"),
                           QStringLiteral("./tmp/victim"))), {},
         QStringLiteral("destination .///tmp/../../victim") + outsideFolder},
        {"a destination through a link that leads out",
         interrupted(entry(QStringLiteral(".///lnk/victim"), QStringLiteral(".///lnk/victim~"),
                           QStringLiteral("./tmp/victim"))), {},
         QStringLiteral("destination .///lnk/victim") + outsideFolder},
        {"the journal as a destination",
         interrupted(entry(QStringLiteral(".///kiv_update.journal"),
                           QStringLiteral(".///kiv_update.journal~"),
                           QStringLiteral("./tmp/kiv_update.journal"))), {},
         QStringLiteral("destination .///kiv_update.journal is the journal itself")},
        {"a set-aside that is not the destination's",
         interrupted(entry(QStringLiteral(".///keep.dll"), QStringLiteral(".///evil"),
                           QStringLiteral("./tmp/keep.dll"))), {},
         QStringLiteral("set-aside file .///evil is not .///keep.dll~")},
        {"a source outside ./tmp",
         interrupted(entry(QStringLiteral(".///one.dll"), QStringLiteral(".///one.dll~"),
                           QStringLiteral("./keep.dll")), InstallJournal::Stage::Installed), {},
         QStringLiteral("source ./keep.dll is not a file name in ./tmp")},
        {"a source in a folder below ./tmp",
         interrupted(entry(QStringLiteral(".///one.dll"), QStringLiteral(".///one.dll~"),
                           QStringLiteral("./tmp/sub/../../keep.dll")), InstallJournal::Stage::Installed), {},
         QStringLiteral("source ./tmp/sub/../../keep.dll is not a file name in ./tmp")},
        {"a journal group may write", valid,
         [&] { ASSERT_EQ(::chmod("kiv_update.journal", 0620), 0); },
         QStringLiteral("it is writable by group or others")},
        {"a journal others may write", valid,
         [&] { ASSERT_EQ(::chmod("kiv_update.journal", 0602), 0); },
         QStringLiteral("it is writable by group or others")},
        {"a journal that is a link", valid,
         [&] {
             const QString real = outside.filePath(QStringLiteral("journal"));
             QFile::remove(real);
             ASSERT_TRUE(QFile::rename(journalPath, real));
             // The journal's contents move outside and a link takes its place, so only its being a
             // link is wrong.
             ASSERT_TRUE(QFile::link(real, journalPath));
         },
         QStringLiteral("it is a link")},
        {"a FIFO in the journal's place", valid,
         [&] {
             QFile::remove(journalPath);
             // A FIFO takes the journal's name, so the only thing wrong is the kind of file.
             ASSERT_EQ(::mkfifo("kiv_update.journal", 0600), 0);
         },
         QStringLiteral("it is not a regular file")},
    };
    std::vector<Case> all = cases;
    // Only root can give a file away.
    if (::geteuid() == 0)
        all.push_back({"another user's journal", valid,
                       [&] { ASSERT_EQ(::chown("kiv_update.journal", 1, 1), 0); },
                       QStringLiteral("it is owned by another user")});
    // lnk leads to the outside folder for the case whose destination goes through it.
    ASSERT_TRUE(QFile::link(outside.path(), QStringLiteral("lnk")));
    for (const Case &c : all) {
        SCOPED_TRACE(c.what);
        // Each case rebuilds every file its journal names, so the checks below show that none was
        // restored, removed or overwritten.
        QFile::remove(journalPath);
        WriteFile(QStringLiteral("one.dll"), "1");
        WriteFile(QStringLiteral("one.dll~"), "old 1");
        WriteFile(QStringLiteral("keep.dll"), "keep");
        WriteFile(QStringLiteral("keep.dll~"), "old keep");
        WriteFile(QStringLiteral("evil"), "evil");
        WriteFile(QStringLiteral("tmp/one.dll"), "download");
        WriteFile(victim, "victim");
        WriteFile(victim + QLatin1Char('~'), "planted");
        // The journal is written through InstallJournal, so its form is valid; only the case's
        // record or spoil makes it refused.
        ASSERT_TRUE(InstallJournal(QStringLiteral("./kiv_update.journal")).Write(c.record));
        if (c.spoil)
            c.spoil();

        // Two runs, both refused with -44: a refused journal is kept and refused again, never
        // acted on the second time.
        for (int run = 0; run < 2; ++run) {
            StdoutCapture capture;
            EXPECT_EQ(m_controller->Run(), -44);
            const QByteArray output = capture.Finish();
            // The refusal names the reason, and the service is restarted even so.
            EXPECT_TRUE(output.startsWith(
                "ERROR: Installation journal ./kiv_update.journal is not acted on: " +
                c.why.toLatin1() + "; it is kept for a person to look at, error code -44\n"
                                   "Restarting service...\n"))
                << output.toStdString();
        }
        EXPECT_EQ(ReadFile(QStringLiteral("one.dll")), "1");
        EXPECT_EQ(ReadFile(QStringLiteral("one.dll~")), "old 1");
        EXPECT_EQ(ReadFile(QStringLiteral("keep.dll")), "keep");
        EXPECT_EQ(ReadFile(QStringLiteral("keep.dll~")), "old keep");
        EXPECT_EQ(ReadFile(QStringLiteral("evil")), "evil");
        EXPECT_EQ(ReadFile(QStringLiteral("tmp/one.dll")), "download");
        EXPECT_EQ(ReadFile(victim), "victim");
        EXPECT_EQ(ReadFile(victim + QLatin1Char('~')), "planted");
        struct stat journal {};
        // lstat rather than stat, so a link left in the journal's place still counts as kept.
        EXPECT_EQ(::lstat("kiv_update.journal", &journal), 0) << "the journal is kept";
    }
}

} // namespace
