// Runs the real kiv_release program.
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <vector>

namespace {

const QString kKey = QStringLiteral("00112233445566778899aabbccddeeff");
const QString kIv = QStringLiteral("0f1e2d3c4b5a69788796a5b4c3d2e1f0");

struct Outcome {
    int status = -1;
    QByteArray out;
    QByteArray err;
};

class ReleaseToolTest : public testing::Test
{
protected:
    Outcome Release(const QStringList &arguments)
    {
        QProcess process;
        process.setWorkingDirectory(m_dir.path());
        process.start(QStringLiteral(KIV_RELEASE_PATH), arguments);
        EXPECT_TRUE(process.waitForFinished(30000));
        Outcome run{process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
                process.readAllStandardOutput(), process.readAllStandardError()};
        for (const QByteArray &output : {run.out, run.err}) {
            for (const QString &secret : {kKey, kIv}) {
                EXPECT_FALSE(output.contains(secret.toLatin1())) << "a secret in the output";
                EXPECT_FALSE(output.contains(secret.toUpper().toLatin1()));
            }
        }
        return run;
    }

    QString Path(const char *name) const { return m_dir.filePath(QString::fromLatin1(name)); }

    // A complete deployment settings file holding the guiding key and IV.
    QString Settings(QFileDevice::Permissions permissions)
    {
        const QString path = Path("kivco.ini");
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write("[Update]\ngateway_host=127.0.0.1\naccount_name=publisher\n"
                   "account_password=7f04d2e9c1b85a63e0f7d41c9b2a6e58\nguiding_key=" +
                   kKey.toLatin1() + "\nguiding_iv=" + kIv.toLatin1() + "\n");
        file.close();
        EXPECT_TRUE(file.setPermissions(permissions));
        return path;
    }

    // A file that holds only the guiding key and IV, key by default.
    QStringList KeyFile(const QString &key = kKey)
    {
        const QString path = Path("guiding-key.ini");
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write("[Update]\nguiding_key=" + key.toLatin1() + "\nguiding_iv=" + kIv.toLatin1() +
                   "\n");
        file.close();
        EXPECT_TRUE(file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner));
        return {QStringLiteral("--settings"), path};
    }

    QByteArray FileText(const char *name)
    {
        QFile file(Path(name));
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        return file.readAll();
    }

    // A file below the temporary folder, its folders made as needed.
    void WriteFile(const char *name, const QByteArray &bytes)
    {
        const QString path = Path(name);
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        EXPECT_EQ(file.write(bytes), bytes.size());
    }

    QTemporaryDir m_dir;
};

const QByteArray kShown = "UPV id=1 enc=1: 42\n"
                          "file id=2 enc=0\n"
                          "  remote id=1 enc=1: updates/bin/kiv_client\n"
                          "  local id=2 enc=0: _PROGRAM_FOLDER/bin/kiv_client\n"
                          "file id=3 enc=0\n"
                          "  remote id=1 enc=1: updates/db/index.db\n"
                          "  local id=2 enc=0: _DATABASE_FOLDER/index.db\n";

const QStringList kBuild = {QStringLiteral("build"),
                            QStringLiteral("--release"),
                            QStringLiteral("42"),
                            QStringLiteral("--output=current.xml"),
                            QStringLiteral("--encrypt"),
                            QStringLiteral("UPV,remote"),
                            QStringLiteral("updates/bin/kiv_client=_PROGRAM_FOLDER/bin/kiv_client"),
                            QStringLiteral("updates/db/index.db=_DATABASE_FOLDER/index.db")};

TEST_F(ReleaseToolTest, BuildThenShowRoundTripWithAKeyFileOrSettingsFile)
{
    const QString settings = Settings(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    const std::vector<QStringList> keys = {KeyFile(), {QStringLiteral("--settings"), settings}};
    for (const QStringList &buildKey : keys) {
        const Outcome build = Release(kBuild + buildKey);
        ASSERT_EQ(build.status, 0) << build.err.toStdString();
        EXPECT_TRUE(build.err.isEmpty());
        const QByteArray text = FileText("current.xml");
        EXPECT_FALSE(text.contains("updates/bin")) << "remote is enciphered";
        EXPECT_TRUE(text.contains(">_PROGRAM_FOLDER/bin/kiv_client<")) << "local is not";

        for (const QStringList &showKey : keys) {
            const Outcome show = Release(QStringList{QStringLiteral("show")} + showKey +
                                     QStringList{QStringLiteral("current.xml")});
            EXPECT_EQ(show.status, 0) << show.err.toStdString();
            EXPECT_EQ(show.out, kShown);
        }
    }
}

TEST_F(ReleaseToolTest, PlainGuidingFileNeedsNoKey)
{
    const Outcome build = Release({QStringLiteral("build"), QStringLiteral("--release"),
                               QStringLiteral("007"), QStringLiteral("--output"),
                               QStringLiteral("plain.xml"), QStringLiteral("a/x=_PROGRAM_FOLDER/x")});
    ASSERT_EQ(build.status, 0) << build.err.toStdString();
    const Outcome show = Release({QStringLiteral("show"), QStringLiteral("plain.xml")});
    EXPECT_EQ(show.status, 0);
    EXPECT_EQ(show.out, "UPV id=1 enc=0: 7\nfile id=2 enc=0\n  remote id=1 enc=0: a/x\n"
                        "  local id=2 enc=0: _PROGRAM_FOLDER/x\n");
}

TEST_F(ReleaseToolTest, EveryFailureIsOneLineAndANonzeroStatus)
{
    ASSERT_EQ(Release(kBuild + KeyFile()).status, 0);
    const QString openSettings = Settings(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                          QFileDevice::ReadOther);
    const QStringList build = {QStringLiteral("build"), QStringLiteral("--release"),
                               QStringLiteral("5"), QStringLiteral("--output"),
                               QStringLiteral("new.xml")};
    const QString pair = QStringLiteral("u/a.bin=_PROGRAM_FOLDER/a.bin");
    const QStringList encrypt = {QStringLiteral("--encrypt"), QStringLiteral("all")};
    const QStringList keyFile = KeyFile();
    const QString wrongKeyFile = Path("wrong-key.ini");
    ASSERT_TRUE(QFile::copy(keyFile.at(1), wrongKeyFile));
    {
        QFile wrong(wrongKeyFile);
        ASSERT_TRUE(wrong.open(QIODevice::WriteOnly | QIODevice::Truncate));
        wrong.write("[Update]\nguiding_key=ffeeddccbbaa99887766554433221100\nguiding_iv=" +
                    kIv.toLatin1() + "\n");
    }
    const QString refusedOnTheCommandLine = QStringLiteral(
        "--key and --iv are not taken, as every local user can read a command line: put "
        "guiding_key and guiding_iv in group [Update] of a file that only you can read (chmod "
        "600) and give it with --settings FILE");
    QStringList seventeenKeys;
    for (int i = 0; i < 17; ++i)
        seventeenKeys << QStringLiteral("--sign") << Path("kivco.ini");
    struct Case {
        const char *what;
        QStringList arguments;
        int status;
        std::string fragment;
    };
    const std::vector<Case> cases = {
        {"no command", {}, 2, "no command"},
        {"unknown command", {QStringLiteral("publish")}, 2, "unknown command publish"},
        {"unknown option", build + QStringList{QStringLiteral("--force"), pair}, 2,
         "unknown option --force"},
        {"option without value", build + QStringList{pair, QStringLiteral("--encrypt")}, 2,
         "needs a value"},
        {"no release", {QStringLiteral("build"), QStringLiteral("--output=x.xml"), pair}, 2,
         "--release"},
        {"release not a number",
         {QStringLiteral("build"), QStringLiteral("--release=4x"), QStringLiteral("--output=x.xml"),
          pair},
         2, "--release"},
        {"no output", {QStringLiteral("build"), QStringLiteral("--release=4"), pair}, 2,
         "--output"},
        {"no pair", build, 2, "REMOTE=LOCAL"},
        {"pair without '='", build + QStringList{QStringLiteral("u/a.bin")}, 2, "REMOTE=LOCAL"},
        {"empty side", build + QStringList{QStringLiteral("=_PROGRAM_FOLDER/a")}, 2, "empty side"},
        {"folder only", build + QStringList{QStringLiteral("u/=_PROGRAM_FOLDER/")}, 2,
         "does not end in a file name"},
        {"two entries downloaded under one name",
         build + QStringList{QStringLiteral("u/a.bin=_PROGRAM_FOLDER/a.bin"),
                             QStringLiteral("v/a.bin=_DATABASE_FOLDER/a.bin")},
         2, "\"v/a.bin=_DATABASE_FOLDER/a.bin\" cannot be installed: its name in the temporary folder"},
        {"entry stored under the installation journal's name",
         build + QStringList{QStringLiteral("u/j=_PROGRAM_FOLDER/kiv_update.journal")}, 2,
         "its destination is another entry's, the installed guiding file's, the installation "
         "journal's"},
        {"not ASCII", build + QStringList{QStringLiteral("u/\u00e9=_PROGRAM_FOLDER/\u00e9")}, 2,
         "printable ASCII"},
        {"unknown element to encipher",
         build + QStringList{QStringLiteral("--encrypt=file"), pair} + keyFile, 2, "--encrypt"},
        {"encipher without key", build + encrypt + QStringList{pair}, 2, "needs the key"},
        {"key on the command line",
         build + encrypt + QStringList{pair, QStringLiteral("--key"), kKey, QStringLiteral("--iv"), kIv},
         2, refusedOnTheCommandLine.toStdString()},
        {"IV on the command line beside a key file",
         build + encrypt + keyFile + QStringList{pair, QStringLiteral("--iv"), kIv}, 2,
         refusedOnTheCommandLine.toStdString()},
        {"show with a key on the command line",
         {QStringLiteral("show"), QStringLiteral("--key"), kKey, QStringLiteral("--iv"), kIv,
          QStringLiteral("current.xml")},
         2, refusedOnTheCommandLine.toStdString()},
        {"settings readable by others",
         build + encrypt + QStringList{pair, QStringLiteral("--settings"), openSettings}, 1,
         "readable by group or others"},
        {"missing settings",
         build + encrypt + QStringList{pair, QStringLiteral("--settings"), Path("none.ini")}, 1,
         "is missing"},
        {"output folder missing",
         {QStringLiteral("build"), QStringLiteral("--release=4"),
          QStringLiteral("--output=no/such/dir.xml"), pair},
         1, "cannot write"},
        {"show of a missing file", {QStringLiteral("show"), QStringLiteral("none.xml")}, 1,
         "cannot read none.xml"},
        {"show without a file", {QStringLiteral("show")}, 2, "exactly one FILE"},
        {"show with a wrong key",
         {QStringLiteral("show"), QStringLiteral("--settings"), wrongKeyFile,
          QStringLiteral("current.xml")},
         1, "another key"},
        {"show of enciphered elements without key",
         {QStringLiteral("show"), QStringLiteral("current.xml")}, 1, "no key was given"},
        {"entry stored under the guiding file's name",
         build + QStringList{QStringLiteral("u/current.xml=_PROGRAM_FOLDER/current.xml")}, 2,
         "its name in the temporary folder is another entry's, the guiding file's"},
        {"entry stored under the signature's name",
         build + QStringList{QStringLiteral("current.xml.sig=_PROGRAM_FOLDER/current.xml.sig")}, 2,
         "(current.xml.sig)"},
        {"expires not a UTC time",
         build + QStringList{QStringLiteral("--expires=2027-01-31T12:00:00+01:00"), pair}, 2,
         "--expires must be a UTC time"},
        {"release file missing below --files",
         build + QStringList{QStringLiteral("--files"), m_dir.path(), pair}, 1,
         "cannot read " + m_dir.path().toStdString() + "/u/a.bin for its size and digest"},
        {"sign with a file that is no private key",
         build + QStringList{QStringLiteral("--sign"), Path("kivco.ini"), pair}, 1,
         "cannot sign with"},
        {"sign without a key file", build + QStringList{QStringLiteral("--sign="), pair}, 2,
         "--sign needs"},
        {"more signatures than a file holds", build + seventeenKeys + QStringList{pair}, 2,
         "--sign may be given at most 16 times"},
        {"verify with a threshold of none",
         {QStringLiteral("verify"), QStringLiteral("--key"), Path("kivco.ini"),
          QStringLiteral("--threshold=0"), QStringLiteral("current.xml")},
         2, "--threshold must be a whole number from 1 to 16"},
        {"verify without a key", {QStringLiteral("verify"), QStringLiteral("current.xml")}, 2,
         "needs --key"},
        {"verify without a file",
         {QStringLiteral("verify"), QStringLiteral("--key"), Path("kivco.ini")}, 2,
         "exactly one FILE"},
        {"keygen without a folder", {QStringLiteral("keygen")}, 2, "--out DIR"},
        {"keygen with a path for a name",
         {QStringLiteral("keygen"), QStringLiteral("--out=keys"), QStringLiteral("--name=a/b")}, 2,
         "plain file name"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome run = Release(c.arguments);
        EXPECT_EQ(run.status, c.status);
        EXPECT_TRUE(run.out.isEmpty()) << run.out.toStdString();
        EXPECT_TRUE(run.err.startsWith("kiv_release: ")) << run.err.toStdString();
        EXPECT_EQ(run.err.count('\n'), 1) << run.err.toStdString();
        EXPECT_TRUE(run.err.contains(c.fragment.c_str())) << run.err.toStdString();
    }
    EXPECT_FALSE(QFile::exists(Path("new.xml"))) << "no failing build writes its output";
}

TEST_F(ReleaseToolTest, HelpDescribesBothCommands)
{
    const Outcome run = Release({QStringLiteral("--help")});
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(run.out.contains("kiv_release build --release N --output FILE"));
    EXPECT_TRUE(run.out.contains("kiv_release show [--settings FILE] FILE"));
    EXPECT_TRUE(run.err.isEmpty());
}

TEST_F(ReleaseToolTest, KeygenWritesAPairWhosePrivateHalfOnlyItsOwnerReads)
{
    const Outcome run = Release({QStringLiteral("keygen"), QStringLiteral("--out"),
                                 QStringLiteral("keys")});
    ASSERT_EQ(run.status, 0) << run.err.toStdString();
    EXPECT_TRUE(run.err.isEmpty());
    EXPECT_TRUE(run.out.contains("keys/release.key (private key")) << run.out.toStdString();
    EXPECT_TRUE(run.out.contains("keys/release.pem (public key")) << run.out.toStdString();
    struct stat info {};
    ASSERT_EQ(stat(QFile::encodeName(Path("keys/release.key")).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 077, 0u) << "neither group nor others may read the private key";
    const QByteArray privateKey = FileText("keys/release.key");
    EXPECT_TRUE(privateKey.startsWith("-----BEGIN PRIVATE KEY-----"));
    EXPECT_FALSE(run.out.contains(privateKey.mid(28, 20))) << "the private key is not shown";

    const Outcome again = Release({QStringLiteral("keygen"), QStringLiteral("--out=keys")});
    EXPECT_EQ(again.status, 1);
    EXPECT_TRUE(again.err.contains("cannot write the key pair")) << again.err.toStdString();
    EXPECT_EQ(FileText("keys/release.key"), privateKey) << "an existing key is never replaced";

    const Outcome named = Release({QStringLiteral("keygen"), QStringLiteral("--out=keys"),
                                   QStringLiteral("--name=release-2027")});
    EXPECT_EQ(named.status, 0) << named.err.toStdString();
    EXPECT_TRUE(QFile::exists(Path("keys/release-2027.pem")));
}

TEST_F(ReleaseToolTest, FilesFolderGivesEveryEntryItsSizeAndDigest)
{
    const QByteArray client(70000, 'c');
    const QByteArray index = "index";
    WriteFile("release/updates/bin/kiv_client", client);
    WriteFile("release/updates/db/index.db", index);
    const Outcome build = Release(kBuild + KeyFile() +
                                  QStringList{QStringLiteral("--files"), Path("release"),
                                              QStringLiteral("--expires=2027-01-31T12:00:00Z")});
    ASSERT_EQ(build.status, 0) << build.err.toStdString();
    EXPECT_EQ(build.out, "wrote current.xml: release 42, 2 file(s) with sizes and SHA-256 "
                         "digests, expires 2027-01-31T12:00:00Z\n");

    auto sha = [](const QByteArray &bytes) {
        return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
    };
    const Outcome show = Release(QStringList{QStringLiteral("show")} + KeyFile() +
                                 QStringList{QStringLiteral("current.xml")});
    EXPECT_EQ(show.status, 0) << show.err.toStdString();
    EXPECT_EQ(show.out, "UPV id=1 enc=1: 42\n"
                        "expires id=2 enc=0: 2027-01-31T12:00:00Z\n"
                        "file id=3 enc=0\n"
                        "  remote id=1 enc=1: updates/bin/kiv_client\n"
                        "  local id=2 enc=0: _PROGRAM_FOLDER/bin/kiv_client\n"
                        "  size id=3 enc=0: 70000\n"
                        "  sha256 id=4 enc=0: " + sha(client) + "\n"
                        "file id=4 enc=0\n"
                        "  remote id=1 enc=1: updates/db/index.db\n"
                        "  local id=2 enc=0: _DATABASE_FOLDER/index.db\n"
                        "  size id=3 enc=0: 5\n"
                        "  sha256 id=4 enc=0: " + sha(index) + "\n");
}

TEST_F(ReleaseToolTest, SignedBuildVerifiesAndEveryTamperingIsNamed)
{
    for (const char *name : {"release", "other", "third"})
        ASSERT_EQ(Release({QStringLiteral("keygen"), QStringLiteral("--out=keys"),
                           QStringLiteral("--name"), QString::fromLatin1(name)})
                      .status,
                  0);
    const Outcome build = Release(kBuild + KeyFile() +
                                  QStringList{QStringLiteral("--sign"), Path("keys/release.key")});
    ASSERT_EQ(build.status, 0) << build.err.toStdString();
    EXPECT_TRUE(build.out.endsWith("\nsigned current.xml: current.xml.sig\n"))
        << build.out.toStdString();
    const QByteArray signedBytes = FileText("current.xml");
    const QByteArray signature = FileText("current.xml.sig");
    ASSERT_EQ(signature.size(), 64);
    // Signed by two keys: their signatures one after the other, in the order given.
    ASSERT_EQ(Release(kBuild + KeyFile() +
                      QStringList{QStringLiteral("--sign"), Path("keys/other.key"),
                                  QStringLiteral("--sign"), Path("keys/release.key")})
                  .status,
              0);
    ASSERT_EQ(FileText("current.xml"), signedBytes) << "the same release, built again";
    const QByteArray twoSignatures = FileText("current.xml.sig");
    ASSERT_EQ(twoSignatures.size(), 128);
    EXPECT_EQ(twoSignatures.mid(64), signature) << "Ed25519 signatures are deterministic";

    const QString releaseKey = Path("keys/release.pem");
    const QString otherKey = Path("keys/other.pem");
    const QString thirdKey = Path("keys/third.pem");
    const QByteArray byRelease = "current.xml: verified by " + releaseKey.toLatin1() + "\n";
    const QByteArray byOther = "current.xml: verified by " + otherKey.toLatin1() + "\n";
    QByteArray changed = signedBytes;
    changed[changed.indexOf("<local") + 30] = 'X';
    struct Case {
        const char *what;
        QByteArray file;
        QByteArray signature; // null: none
        QStringList keys;
        const char *threshold; // null: not given
        int status;
        QByteArray line; // on standard output for status 0, else on standard error; null: any
                         // "bad key" line
    };
    const std::vector<Case> cases = {
        {"as signed", signedBytes, signature, {releaseKey}, nullptr, 0,
         byRelease + "current.xml: verified\n"},
        {"either of two keys", signedBytes, signature, {otherKey, releaseKey}, nullptr, 0,
         byRelease + "current.xml: verified\n"},
        {"two of three", signedBytes, twoSignatures, {releaseKey, otherKey, thirdKey}, "2", 0,
         byRelease + byOther + "current.xml: verified\n"},
        {"one of the two needed", signedBytes, signature, {releaseKey, otherKey, thirdKey}, "2",
         3,
         "kiv_release: current.xml: verified by 1 key(s), 2 needed (" + releaseKey.toLatin1() +
             ") in current.xml.sig\n"},
        {"one key given twice", signedBytes, signature, {releaseKey, releaseKey}, "2", 3,
         "kiv_release: current.xml: verified by 1 key(s), 2 needed (" + releaseKey.toLatin1() +
             ", " + releaseKey.toLatin1() + ") in current.xml.sig\n"},
        {"another key", signedBytes, signature, {otherKey}, nullptr, 3,
         "kiv_release: current.xml: bad signature in current.xml.sig\n"},
        {"one byte changed", changed, twoSignatures, {releaseKey}, nullptr, 3,
         "kiv_release: current.xml: bad signature in current.xml.sig\n"},
        {"signature cut", signedBytes, signature.left(60), {releaseKey}, nullptr, 3,
         "kiv_release: current.xml: bad signature: not 1 to 16 signatures of 64 bytes in "
         "current.xml.sig\n"},
        {"no signature", signedBytes, QByteArray(), {releaseKey}, nullptr, 4,
         "kiv_release: current.xml: no signature (current.xml.sig is missing)\n"},
        {"private key given as public", signedBytes, signature, {Path("keys/release.key")},
         nullptr, 5, QByteArray()},
        {"no such key", signedBytes, signature, {Path("keys/none.pem")}, nullptr, 5, QByteArray()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile("current.xml", c.file);
        QFile::remove(Path("current.xml.sig"));
        if (!c.signature.isNull())
            WriteFile("current.xml.sig", c.signature);
        QStringList arguments = {QStringLiteral("verify")};
        for (const QString &key : c.keys)
            arguments << QStringLiteral("--key") << key;
        if (c.threshold)
            arguments << QStringLiteral("--threshold") << QString::fromLatin1(c.threshold);
        const Outcome run = Release(arguments << QStringLiteral("current.xml"));
        EXPECT_EQ(run.status, c.status);
        if (c.status == 0) {
            EXPECT_EQ(run.out, c.line);
            EXPECT_TRUE(run.err.isEmpty());
        } else {
            EXPECT_TRUE(run.out.isEmpty());
            if (!c.line.isNull())
                EXPECT_EQ(run.err, c.line);
            else
                EXPECT_TRUE(run.err.startsWith("kiv_release: bad key ")) << run.err.toStdString();
        }
    }

    // A rebuild without --sign takes the old signature away with the old bytes.
    WriteFile("current.xml.sig", signature);
    ASSERT_EQ(Release(kBuild + KeyFile()).status, 0);
    EXPECT_FALSE(QFile::exists(Path("current.xml.sig")));
}

} // namespace

namespace {

// Text of which two releases differ in a few lines only.
QByteArray ClientText(int release)
{
    QByteArray text;
    for (int i = 1; i <= 2000; ++i) {
        text += "client line " + QByteArray::number(i);
        if (i % 499 == 0)
            text += " of release " + QByteArray::number(release);
        text += '\n';
    }
    return text;
}

} // namespace

// Patches from two earlier releases and a compressed file, listed, shown, and applied with the
// standard zstd command line.
TEST_F(ReleaseToolTest, PreviousReleasesAndCompressGiveListedPatchesThatApply)
{
    const QString zstd = QStandardPaths::findExecutable(QStringLiteral("zstd"));
    ASSERT_FALSE(zstd.isEmpty()) << "scripts/install-deps installs zstd";
    const QByteArray client = ClientText(3);
    WriteFile("release/updates/bin/kiv_client", client);
    WriteFile("release/updates/db/index.db", "index");
    WriteFile("one/updates/bin/kiv_client", ClientText(1));
    WriteFile("two/updates/bin/kiv_client", ClientText(2));
    WriteFile("two/updates/db/index.db", "index"); // the same, and too small to gain
    WriteFile("same/updates/bin/kiv_client", client); // unchanged: a patch of a few bytes
    const Outcome build = Release(
        kBuild + KeyFile() +
        QStringList{QStringLiteral("--files"), Path("release"), QStringLiteral("--previous"),
                    Path("one"), QStringLiteral("--previous=") + Path("two"),
                    QStringLiteral("--previous"), Path("same"), QStringLiteral("--compress")});
    ASSERT_EQ(build.status, 0) << build.err.toStdString();

    auto sha = [](const QByteArray &bytes) {
        return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
    };
    struct Made {
        QByteArray remote;
        QByteArray base; // empty: compressed alone
    };
    const Made made[] = {
        {"updates/bin/kiv_client.zst", {}},
        {"updates/bin/kiv_client." + sha(ClientText(1)).left(16) + ".zst", ClientText(1)},
        {"updates/bin/kiv_client." + sha(ClientText(2)).left(16) + ".zst", ClientText(2)},
        {"updates/bin/kiv_client." + sha(client).left(16) + ".zst", client},
    };
    const Outcome show = Release(QStringList{QStringLiteral("show")} + KeyFile() +
                                 QStringList{QStringLiteral("current.xml")});
    EXPECT_EQ(show.status, 0) << show.err.toStdString();
    int id = 5;
    for (const Made &patch : made) {
        SCOPED_TRACE(patch.remote.toStdString());
        const QByteArray frame = FileText(("release/" + patch.remote).constData());
        EXPECT_LT(frame.size(), client.size());
        QByteArray shown = "  patch id=" + QByteArray::number(id++) + " enc=0\n";
        if (!patch.base.isEmpty())
            shown += "    from id=1 enc=0: " + sha(patch.base) + "\n";
        shown += "    remote id=2 enc=1: " + patch.remote + "\n    size id=3 enc=0: " +
                 QByteArray::number(frame.size()) + "\n    sha256 id=4 enc=0: " + sha(frame) +
                 "\n";
        EXPECT_TRUE(show.out.contains(shown)) << show.out.toStdString();

        WriteFile("base", patch.base);
        QStringList arguments = {QStringLiteral("-d"), QStringLiteral("-q"), QStringLiteral("-f")};
        if (!patch.base.isEmpty())
            arguments << QStringLiteral("--patch-from=") + Path("base");
        arguments << Path(("release/" + patch.remote).constData()) << QStringLiteral("-o")
                  << Path("applied");
        ASSERT_EQ(QProcess::execute(zstd, arguments), 0);
        EXPECT_EQ(FileText("applied"), client);
    }
    EXPECT_EQ(show.out.count("patch id="), 4) << "the database is too small to gain";
    EXPECT_LT(FileText(("release/" + made[3].remote).constData()).size(), 100);
    EXPECT_FALSE(QFile::exists(Path("release/updates/db/index.db.zst")));
    EXPECT_TRUE(build.out.contains("no compressed file for updates/db/index.db: "));
    EXPECT_TRUE(build.out.endsWith(", 4 patch(es)\n")) << build.out.toStdString();

    // Bytes without a pattern gain nothing: the patch would be larger than the file.
    auto noise = [](int size) {
        QByteArray bytes(size, Qt::Uninitialized);
        QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(bytes.data()),
                                              size / 4);
        return bytes;
    };
    WriteFile("noise/updates/bin/kiv_client", noise(20000));
    WriteFile("noise/updates/db/index.db", "index");
    WriteFile("three/updates/bin/kiv_client", noise(20000));
    const Outcome unrelated =
        Release(kBuild + KeyFile() +
                QStringList{QStringLiteral("--files"), Path("noise"), QStringLiteral("--previous"),
                            Path("three")});
    ASSERT_EQ(unrelated.status, 0) << unrelated.err.toStdString();
    EXPECT_TRUE(unrelated.out.contains("no patch for updates/bin/kiv_client from "))
        << unrelated.out.toStdString();
    EXPECT_FALSE(unrelated.out.contains("patch(es)"));
    EXPECT_EQ(QDir(Path("noise/updates/bin")).entryList(QDir::Files),
              QStringList{QStringLiteral("kiv_client")});
}

TEST_F(ReleaseToolTest, PatchOptionsNeedTheFilesAndAKnownEntry)
{
    WriteFile("release/updates/bin/kiv_client", "client");
    WriteFile("release/updates/db/index.db", "index");
    const QStringList files = {QStringLiteral("--files"), Path("release")};
    struct Case {
        const char *what;
        QStringList arguments;
        int status;
        const char *message;
    };
    const Case cases[] = {
        {"--compress without --files", {QStringLiteral("--compress")}, 2,
         "--previous, --compress and --patch need --files"},
        {"--compress with a value", files + QStringList{QStringLiteral("--compress=yes")}, 2,
         "option --compress takes no value"},
        {"--patch of no entry", files + QStringList{QStringLiteral("--patch=x,y")}, 2,
         "--patch names x, which is no REMOTE of this release"},
        {"--patch without a frame", files + QStringList{QStringLiteral("--patch=updates/db/index.db")},
         2, "--patch takes REMOTE,PATCH or REMOTE,PATCH,BASE"},
        {"--patch of a missing frame",
         files + QStringList{QStringLiteral("--patch=updates/db/index.db,missing.zst")}, 1,
         "missing.zst: the file cannot be read"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome build = Release(kBuild + KeyFile() + c.arguments);
        EXPECT_EQ(build.status, c.status);
        EXPECT_TRUE(build.err.contains(c.message)) << build.err.toStdString();
        EXPECT_EQ(build.err.count('\n'), 1);
    }
}
