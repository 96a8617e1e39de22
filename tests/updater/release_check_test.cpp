// The release policy on its own: when a deployment verifies releases, how many keys must vouch
// for one, and what a release may do to the keys that verify the next.
#include "guiding_key.h"
#include "guiding_writer.h"
#include "kiv.h"
#include "kiv_update_config.h"
#include "release_check.h"
#include "release_signer.h"
#include "settings_sandbox.h"
#include "stdout_capture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

namespace {

// Base settings for every case; UseSettings appends the case's extra lines to them.
const QByteArray kSettings = "[Update]\ngateway_host=127.0.0.1\naccount_name=a@example.com\n"
                             "account_password=7fa653e7f0e852d40cf1e9f2b9f1b138\n"
                             "guiding_key=00112233445566778899aabbccddeeff\n"
                             "guiding_iv=0f1e2d3c4b5a69788796a5b4c3d2e1f0\n";

struct Outcome {
    // Starts at 1 so that a check which never sets the code cannot pass for success (0).
    int code = 1;
    QByteArray refusal;
    QByteArray output; // the check's console lines
};

class ReleaseCheckTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // Four key pairs are generated per test into the temporary folder; "stranger" is never
        // copied into the trusted folder.
        ASSERT_TRUE(m_keys.isValid());
        for (const char *name : {"a", "b", "c", "stranger"})
            ASSERT_EQ(ReleaseSigner::GenerateKeyPair(KeyPath(name, ".key"), KeyPath(name, ".pem")),
                      0);
        UseSettings("");
    }

    void UseSettings(const QByteArray &extra)
    {
        // The old sandbox is destroyed before the new one is made, so the two never exist at the
        // same time.
        m_settings.reset();
        m_settings = std::make_unique<SettingsSandbox>(kSettings + extra, 0600);
    }

    QString KeyPath(const char *name, const char *suffix) const
    {
        return m_keys.filePath(QString::fromLatin1(name) + QLatin1String(suffix));
    }

    // The refusal and warning texts expected below name this folder, so the check reads keys from
    // it.
    static QString KeyFolder() { return Kiv::DataFolder() + QStringLiteral("/certificates/release-keys"); }

    // The deployment trusts key name, under file (name.pem unless given).
    void Trust(const char *name, const QString &file = QString())
    {
        ASSERT_TRUE(QDir().mkpath(KeyFolder()));
        const QString target = KeyFolder() + QLatin1Char('/') +
                               (file.isEmpty() ? QString::fromLatin1(name) + QStringLiteral(".pem") : file);
        // QFile::copy does not overwrite an existing file, so the tests clear the folder before
        // trusting keys again.
        ASSERT_TRUE(QFile::copy(KeyPath(name, ".pem"), target));
    }

    // A guiding file of release 2 with one entry per local, each with a size and a digest.
    QByteArray Release(const QStringList &locals)
    {
        // Each local becomes an entry with remote "r/" plus its last path part (for example
        // "_PROGRAM_FOLDER/x.dll" gives "r/x.dll"), size 1 and a 32-byte digest of 0x01 bytes.
        GuidingContent content;
        content.release = 2;
        for (const QString &local : locals)
            content.entries.append({QStringLiteral("r/") + local.section(QLatin1Char('/'), -1),
                                    local, 1, QByteArray(32, '\x01')});
        const QString path = m_keys.filePath(QStringLiteral("current.xml"));
        EXPECT_EQ(WriteGuidingFile(path, content, {}, GuidingKey()), 0);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        return file.readAll();
    }

    QByteArray SignedBy(const QByteArray &bytes, const std::vector<const char *> &names)
    {
        ReleaseSigner signer;
        // Every listed name adds its private key once, so listing a name twice makes the same key
        // sign twice.
        for (const char *name : names)
            EXPECT_EQ(signer.AddPrivateKey(KeyPath(name, ".key")), 0);
        QByteArray signatures;
        EXPECT_EQ(signer.Sign(bytes, signatures), 0);
        return signatures;
    }

    static Outcome Accept(const QByteArray &bytes, const std::optional<QByteArray> &signatures)
    {
        Outcome outcome;
        StdoutCapture capture;
        // The config and check are built anew on each call, so they see the settings in force at
        // that moment.
        const KivUpdateConfig config;
        const ReleaseCheck check(config);
        std::optional<VerifiedRelease> release;
        outcome.code = check.Accept(QStringLiteral("./tmp/current.xml"), bytes, signatures,
                                    QDateTime::currentDateTimeUtc(), release, outcome.refusal);
        outcome.output = capture.Finish();
        // A release is handed out exactly when the code is 0, and it is marked verified exactly
        // when the check verifies.
        EXPECT_EQ(release.has_value(), outcome.code == 0);
        if (release)
            EXPECT_EQ(release->IsVerified(), check.Verifies());
        return outcome;
    }

    std::unique_ptr<SettingsSandbox> m_settings;
    QTemporaryDir m_keys;
};

// Only the first case, with no key folder and no require setting, runs unverified and returns 0
// with a warning; every other layout returns -39.
TEST_F(ReleaseCheckTest, OnlyADeploymentWithoutKeyFolderAndSettingRunsUnverified)
{
    const QByteArray folder = KeyFolder().toLatin1();
    const QByteArray unverified =
        "WARNING: Releases are not verified: no release key in " + folder + "\n";
    struct Case {
        const char *what;
        QByteArray settings;
        std::function<void()> lay_out;
        int code;
        QByteArray refusal;
        QByteArray output;
    };
    const QByteArray none = "0 usable release key(s) in " + folder + ", 1 needed";
    const std::vector<Case> cases = {
        {"no folder", "", [] {}, 0, "", unverified},
        {"no folder, verification required", "require_signed_releases=true\n", [] {}, -39, none, ""},
        {"an empty folder", "", [] { QDir().mkpath(KeyFolder()); }, -39, none, ""},
        {"a key file turned to garbage", "",
         [&] {
             Trust("a");
             QFile key(KeyFolder() + QStringLiteral("/a.pem"));
             ASSERT_TRUE(key.open(QIODevice::WriteOnly | QIODevice::Truncate));
             key.write("garbage\n");
         },
         -39, none,
         "WARNING: Release key " + folder +
             "/a.pem skipped: the key file holds no PEM public key\n"},
        {"a file in the folder's place", "",
         [] { QFile file(KeyFolder()); QDir().mkpath(QFileInfo(KeyFolder()).path());
              ASSERT_TRUE(file.open(QIODevice::WriteOnly)); },
         -39, none, ""},
        {"a link that leads nowhere in the folder's place", "",
         [] { QDir().mkpath(QFileInfo(KeyFolder()).path());
              ASSERT_TRUE(QFile::link(QStringLiteral("/nonexistent/kiv-keys"), KeyFolder())); },
         -39, none, ""},
        {"one key for a threshold of two", "release_keys_threshold=2\n", [&] { Trust("a"); }, -39,
         "1 usable release key(s) in " + folder + ", 2 needed", ""},
        {"one key under two names for a threshold of two", "release_keys_threshold=2\n",
         [&] { Trust("a"); Trust("a", QStringLiteral("a-copy.pem")); }, -39,
         "1 usable release key(s) in " + folder + ", 2 needed", ""},
    };
    const QByteArray bytes = Release({QStringLiteral("_PROGRAM_FOLDER/x.dll")});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Both are removed because a case may leave a folder, or a plain file or link, in the
        // folder's place.
        QDir(KeyFolder()).removeRecursively();
        QFile::remove(KeyFolder());
        UseSettings(c.settings);
        c.lay_out();
        // Whatever signature comes with it: a key that went bad never turns the check off.
        const Outcome outcome = Accept(bytes, SignedBy(bytes, {"a"}));
        EXPECT_EQ(outcome.code, c.code);
        EXPECT_EQ(outcome.refusal, c.refusal);
        EXPECT_EQ(outcome.output, c.output);

        StdoutCapture capture;
        const KivUpdateConfig config;
        QByteArray problem;
        // CanAccept must reach the same code and problem text without any release bytes.
        EXPECT_EQ(ReleaseCheck(config).CanAccept(problem), c.code);
        capture.Finish();
        EXPECT_EQ(problem, c.refusal);
    }
}

// With a, b and c trusted and a threshold of 2, only signatures from two different trusted keys
// pass.
TEST_F(ReleaseCheckTest, ThresholdOfDifferentKeysEachVerifyingOneSignature)
{
    UseSettings("release_keys_threshold=2\n");
    for (const char *name : {"a", "b", "c"})
        Trust(name);
    const QByteArray bytes = Release({QStringLiteral("_PROGRAM_FOLDER/x.dll")});
    struct Case {
        const char *what;
        std::optional<QByteArray> signatures;
        int code;
        QByteArray refusal;
    };
    // Duplicate signatures from one key count once, and a stranger's counts for nothing. A
    // stranger's alone gives -32, and cutting one byte off two 64-byte signatures (128 to 127)
    // breaks the size rule, also -32.
    const std::vector<Case> cases = {
        {"one valid signature", SignedBy(bytes, {"a"}), -43, "verified by 1 release key(s), 2 needed"},
        {"two", SignedBy(bytes, {"b", "a"}), 0, ""},
        {"three", SignedBy(bytes, {"a", "b", "c"}), 0, ""},
        {"one key's signature twice", SignedBy(bytes, {"c", "c"}), -43,
         "verified by 1 release key(s), 2 needed"},
        {"one valid and a stranger's", SignedBy(bytes, {"stranger", "a"}), -43,
         "verified by 1 release key(s), 2 needed"},
        {"a stranger's only", SignedBy(bytes, {"stranger"}), -32, "bad signature"},
        {"a signature cut short", SignedBy(bytes, {"a", "b"}).chopped(1), -32,
         "bad signature: not 1 to 16 signatures of 64 bytes"},
        {"none", std::nullopt, -31, "no signature"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome outcome = Accept(bytes, c.signatures);
        EXPECT_EQ(outcome.code, c.code);
        EXPECT_EQ(outcome.refusal, c.refusal);
    }
}

TEST_F(ReleaseCheckTest, ReleaseMustLeaveEnoughKeysItDoesNotReplace)
{
    const QByteArray folder = KeyFolder().toLatin1();
    // Builds the expected refusal from the number of usable keys left untouched and the number
    // needed.
    auto refusal = [&](int left, int needed) {
        return "it writes into " + folder + " and would leave " +
               QByteArray::number(left) + " usable release key(s) there that it does not " +
               "replace, " + QByteArray::number(needed) + " needed";
    };
    struct Case {
        const char *what;
        // Each letter picks a name from kNames, for example 'c' - 'a' is 2, giving "c".
        const char *trusted; // key names, one letter each
        int threshold;
        QStringList locals;
        int code;
        QByteArray refusal;
    };
    const QString keys = QStringLiteral("_CERTIFICATE_FOLDER/release-keys/");
    // Paths are compared after resolving doubled slashes and the keys-link link. A file below the
    // folder, such as old/a.pem, replaces no key, while a deployment with no keys refuses anything
    // written into the folder.
    const std::vector<Case> cases = {
        {"a key added beside the only one", "a", 1, {keys + QStringLiteral("b.pem")}, 0, ""},
        {"the only key replaced", "a", 1, {keys + QStringLiteral("a.pem")}, -42, refusal(0, 1)},
        {"the only key replaced, written another way", "a", 1,
         {QStringLiteral("_CERTIFICATE_FOLDER//release-keys//a.pem")}, -42, refusal(0, 1)},
        {"something below the folder, no key replaced", "a", 1,
         {keys + QStringLiteral("old/a.pem")}, 0, ""},
        {"a file elsewhere", "a", 1, {QStringLiteral("_CERTIFICATE_FOLDER/a.pem")}, 0, ""},
        {"the only key replaced through a link to the folder", "a", 1,
         {QStringLiteral("_CERTIFICATE_FOLDER/keys-link/a.pem")}, -42, refusal(0, 1)},
        {"one of three replaced, threshold two", "abc", 2, {keys + QStringLiteral("c.pem")}, 0, ""},
        {"two of three replaced, threshold two", "abc", 2,
         {keys + QStringLiteral("c.pem"), keys + QStringLiteral("b.pem")}, -42, refusal(1, 2)},
        {"keys shipped to a deployment without any", "", 1, {keys + QStringLiteral("a.pem")}, -42,
         refusal(0, 1)},
        {"anything shipped into the folder of a deployment without any", "", 1,
         {keys + QStringLiteral("README")}, -42, refusal(0, 1)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QDir(KeyFolder()).removeRecursively();
        UseSettings("release_keys_threshold=" + QByteArray::number(c.threshold) + "\n");
        std::vector<const char *> signers;
        static const char *const kNames[] = {"a", "b", "c"};
        for (const char *name = c.trusted; *name; ++name) {
            Trust(kNames[*name - 'a']);
            signers.push_back(kNames[*name - 'a']);
        }
        // The relative target resolves inside the certificates folder. The link lies outside
        // KeyFolder, so later iterations keep it, and their failing QFile::link calls are ignored.
        QFile::link(QStringLiteral("release-keys"),
                    Kiv::DataFolder() + QStringLiteral("/certificates/keys-link"));
        const QByteArray bytes = Release(c.locals);
        const Outcome outcome =
            Accept(bytes, signers.empty() ? std::nullopt
                                          : std::optional<QByteArray>(SignedBy(bytes, signers)));
        EXPECT_EQ(outcome.code, c.code);
        EXPECT_EQ(outcome.refusal, c.refusal);
    }
}

} // namespace
