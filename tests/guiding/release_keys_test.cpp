// Release keys: making them, signing with them, and verifying against one or several.
#include "guiding_codes.h"
#include "release_keys.h"
#include "release_signer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <vector>

namespace {

class ReleaseKeysTest : public testing::Test
{
protected:
    QString Path(const QString &name) const { return m_dir.filePath(name); }

    QString Write(const QString &name, const QByteArray &bytes)
    {
        const QString path = Path(name);
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        EXPECT_EQ(file.write(bytes), bytes.size());
        return path;
    }

    QByteArray Read(const QString &path)
    {
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        return file.readAll();
    }

    // A key pair named name.key and name.pem in the temporary folder.
    void MakePair(const QString &name)
    {
        ASSERT_EQ(ReleaseSigner::GenerateKeyPair(Path(name + QStringLiteral(".key")),
                                                 Path(name + QStringLiteral(".pem"))),
                  0);
    }

    // A key of another kind, as PEM: the public half, or the private one.
    static QByteArray OtherKindPem(bool privateHalf)
    {
        EVP_PKEY *key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
        BIO *bio = BIO_new(BIO_s_mem());
        if (privateHalf)
            PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
        else
            PEM_write_bio_PUBKEY(bio, key);
        char *data = nullptr;
        const long length = BIO_get_mem_data(bio, &data);
        const QByteArray pem(data, static_cast<qsizetype>(length));
        BIO_free(bio);
        EVP_PKEY_free(key);
        return pem;
    }

    QTemporaryDir m_dir;
};

TEST_F(ReleaseKeysTest, PrivateKeyIsCreatedReadableByItsOwnerOnly)
{
    // With no umask to narrow it, the mode is the one the file was created with.
    const mode_t previous = umask(0);
    MakePair(QStringLiteral("release"));
    umask(previous);
    struct stat info {};
    ASSERT_EQ(stat(QFile::encodeName(Path(QStringLiteral("release.key"))).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    ASSERT_EQ(stat(QFile::encodeName(Path(QStringLiteral("release.pem"))).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0644u);
    EXPECT_TRUE(Read(Path(QStringLiteral("release.key"))).startsWith("-----BEGIN PRIVATE KEY-----"));
    EXPECT_TRUE(Read(Path(QStringLiteral("release.pem"))).startsWith("-----BEGIN PUBLIC KEY-----"));
}

TEST_F(ReleaseKeysTest, KeyPairNeverOverwritesAndLeavesNothingHalfMade)
{
    MakePair(QStringLiteral("first"));
    const QByteArray firstPrivate = Read(Path(QStringLiteral("first.key")));
    struct Case {
        const char *what;
        QString privatePath;
        QString publicPath;
        QString leftOver; // a file of the new pair that must not exist afterwards
    };
    const std::vector<Case> cases = {
        {"private key exists", Path(QStringLiteral("first.key")), Path(QStringLiteral("new.pem")),
         Path(QStringLiteral("new.pem"))},
        {"public key exists", Path(QStringLiteral("new.key")), Path(QStringLiteral("first.pem")),
         Path(QStringLiteral("new.key"))},
        {"public folder missing", Path(QStringLiteral("new.key")),
         Path(QStringLiteral("none/new.pem")), Path(QStringLiteral("new.key"))},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ReleaseSigner::GenerateKeyPair(c.privatePath, c.publicPath),
                  GuidingCode::kKeyFileNotWritten);
        EXPECT_FALSE(QFile::exists(c.leftOver));
    }
    EXPECT_EQ(Read(Path(QStringLiteral("first.key"))), firstPrivate);
}

TEST_F(ReleaseKeysTest, SignedFileVerifiesAndEveryChangeIsCaught)
{
    MakePair(QStringLiteral("release"));
    ReleaseSigner signer;
    ASSERT_EQ(signer.AddPrivateKey(Path(QStringLiteral("release.key"))), 0);
    const QByteArray bytes = "<?xml version=\"1.0\"?>\n<UPV id=\"1\" enc=\"0\">7</UPV>\n";
    const QString file = Write(QStringLiteral("current.xml"), bytes);
    const QString sig = Path(QStringLiteral("current.xml.sig"));
    ASSERT_EQ(signer.SignFile(file, sig), 0);
    const QByteArray signature = Read(sig);
    ASSERT_EQ(signature.size(), 64);

    ReleaseKeys keys;
    ASSERT_EQ(keys.AddKeyFile(Path(QStringLiteral("release.pem"))), 0);
    ASSERT_EQ(keys.VerifyFile(file, sig), 0);

    QByteArray oneByte = bytes;
    oneByte[oneByte.indexOf('7')] = '8';
    QByteArray flippedSignature = signature;
    flippedSignature[10] = static_cast<char>(flippedSignature[10] ^ 0x01);
    struct Case {
        const char *what;
        QByteArray file;
        QByteArray signature; // null: no signature file
        int code;
    };
    const std::vector<Case> cases = {
        {"as signed", bytes, signature, 0},
        {"one byte changed", oneByte, signature, GuidingCode::kSignatureMismatch},
        {"a byte added", bytes + "\n", signature, GuidingCode::kSignatureMismatch},
        {"signature changed", bytes, flippedSignature, GuidingCode::kSignatureMismatch},
        {"signature cut short", bytes, signature.left(63), GuidingCode::kSignatureLength},
        {"signature too long", bytes, signature + "\n", GuidingCode::kSignatureLength},
        {"signature empty", bytes, QByteArray(""), GuidingCode::kSignatureLength},
        {"signature as hex", bytes, signature.toHex(), GuidingCode::kSignatureMismatch},
        {"seventeen signatures", bytes, signature.repeated(17), GuidingCode::kSignatureLength},
        {"no signature", bytes, QByteArray(), GuidingCode::kNoSignature},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const QString path = Write(QStringLiteral("case.xml"), c.file);
        const QString casePath = Path(QStringLiteral("case.xml.sig"));
        QFile::remove(casePath);
        if (!c.signature.isNull())
            Write(QStringLiteral("case.xml.sig"), c.signature);
        EXPECT_EQ(keys.VerifyFile(path, casePath), c.code);
        EXPECT_EQ(ERR_peek_error(), 0u) << "no OpenSSL error left queued";
    }
    EXPECT_EQ(keys.VerifyFile(Path(QStringLiteral("missing.xml")), sig),
              GuidingCode::kFileUnreadable);
    EXPECT_EQ(ReleaseKeys().VerifyFile(file, sig), GuidingCode::kNoReleaseKey);
}

TEST_F(ReleaseKeysTest, AnyListedKeyMayVerifyAndUnusableKeyFilesAreSkipped)
{
    for (const char *name : {"old", "new", "stranger"})
        MakePair(QString::fromLatin1(name));
    ReleaseSigner newSigner;
    ASSERT_EQ(newSigner.AddPrivateKey(Path(QStringLiteral("new.key"))), 0);
    ReleaseSigner strangerSigner;
    ASSERT_EQ(strangerSigner.AddPrivateKey(Path(QStringLiteral("stranger.key"))), 0);
    const QByteArray data = "release 8";
    QByteArray byNew;
    QByteArray byStranger;
    ASSERT_EQ(newSigner.Sign(data, byNew), 0);
    ASSERT_EQ(strangerSigner.Sign(data, byStranger), 0);

    Write(QStringLiteral("keys/a-old.pem"), Read(Path(QStringLiteral("old.pem"))));
    Write(QStringLiteral("keys/b-private.pem"), Read(Path(QStringLiteral("old.key"))));
    Write(QStringLiteral("keys/c-ec.pem"), OtherKindPem(false));
    Write(QStringLiteral("keys/d-garbage.pem"), "not a key\n");
    Write(QStringLiteral("keys/e-new.pem"), Read(Path(QStringLiteral("new.pem"))));
    Write(QStringLiteral("keys/f-empty.pem"), QByteArray());
    Write(QStringLiteral("keys/stranger.pem.disabled"), Read(Path(QStringLiteral("stranger.pem"))));
    QDir().mkpath(Path(QStringLiteral("keys/g-folder.pem")));

    ReleaseKeys keys;
    EXPECT_EQ(keys.AddKeyFolder(Path(QStringLiteral("keys"))), 2);
    EXPECT_EQ(keys.Count(), 2);
    std::vector<std::pair<QString, int>> skipped;
    for (const ReleaseKeys::SkippedKey &key : keys.Skipped())
        skipped.emplace_back(QFileInfo(key.path).fileName(), key.code);
    EXPECT_EQ(skipped, (std::vector<std::pair<QString, int>>{
                           {QStringLiteral("b-private.pem"), GuidingCode::kKeyNotPublic},
                           {QStringLiteral("c-ec.pem"), GuidingCode::kKeyNotEd25519},
                           {QStringLiteral("d-garbage.pem"), GuidingCode::kKeyNotPublic},
                           {QStringLiteral("f-empty.pem"), GuidingCode::kKeyNotPublic}}));
    EXPECT_EQ(ERR_peek_error(), 0u);

    EXPECT_EQ(keys.Verify(data, byNew), 0) << "the second key of the list verifies";
    EXPECT_EQ(keys.Verify(data, byStranger), GuidingCode::kSignatureMismatch);

    ReleaseKeys none;
    EXPECT_EQ(none.AddKeyFolder(Path(QStringLiteral("no-such-folder"))), 0);
    EXPECT_TRUE(none.Skipped().isEmpty());
    EXPECT_EQ(none.Verify(data, byNew), GuidingCode::kNoReleaseKey);
    EXPECT_EQ(none.AddKeyFile(Path(QStringLiteral("missing.pem"))), GuidingCode::kKeyUnreadable);
    EXPECT_EQ(none.Count(), 0);
}

TEST_F(ReleaseKeysTest, ThresholdCountsDifferentKeysThatEachVerifyOneSignature)
{
    for (const char *name : {"a", "b", "c", "stranger"})
        MakePair(QString::fromLatin1(name));
    // c's key is also there under a second name: it is still one key.
    for (const char *name : {"a", "b", "c"})
        Write(QStringLiteral("keys/%1.pem").arg(QLatin1String(name)),
              Read(Path(QStringLiteral("%1.pem").arg(QLatin1String(name)))));
    Write(QStringLiteral("keys/c-again.pem"), Read(Path(QStringLiteral("c.pem"))));
    ReleaseKeys keys;
    ASSERT_EQ(keys.AddKeyFolder(Path(QStringLiteral("keys"))), 4);
    EXPECT_EQ(keys.Count(), 3);
    EXPECT_EQ(keys.CountExcept({QStringLiteral("c.pem")}), 3) << "c-again.pem keeps c's key";
    EXPECT_EQ(keys.CountExcept({QStringLiteral("a.pem"), QStringLiteral("b.pem")}), 1);

    const QByteArray data = "release 9";
    auto signedBy = [&](const QStringList &names) {
        ReleaseSigner signer;
        for (const QString &name : names)
            EXPECT_EQ(signer.AddPrivateKey(Path(name + QStringLiteral(".key"))), 0);
        QByteArray signatures;
        EXPECT_EQ(signer.Sign(data, signatures), 0);
        EXPECT_EQ(signatures.size(), 64 * names.size());
        return signatures;
    };
    struct Case {
        const char *what;
        QStringList signers;
        int code;
        int keys;
    };
    const std::vector<Case> cases = {
        {"one of two", {QStringLiteral("a")}, GuidingCode::kTooFewKeys, 1},
        {"two", {QStringLiteral("a"), QStringLiteral("b")}, 0, 2},
        {"three", {QStringLiteral("c"), QStringLiteral("b"), QStringLiteral("a")}, 0, 3},
        {"one key twice", {QStringLiteral("a"), QStringLiteral("a")}, GuidingCode::kTooFewKeys, 1},
        {"the key of two files", {QStringLiteral("c")}, GuidingCode::kTooFewKeys, 1},
        {"a stranger beside one", {QStringLiteral("stranger"), QStringLiteral("b")},
         GuidingCode::kTooFewKeys, 1},
        {"strangers only", {QStringLiteral("stranger")}, GuidingCode::kSignatureMismatch, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ReleaseKeys::Verification verification;
        EXPECT_EQ(keys.Verify(data, signedBy(c.signers), 2, &verification), c.code);
        EXPECT_EQ(verification.keys, c.keys);
    }
    ReleaseKeys::Verification verification;
    EXPECT_EQ(keys.Verify(data, signedBy({QStringLiteral("c")}), 1, &verification), 0);
    EXPECT_EQ(verification.files, (QStringList{Path(QStringLiteral("keys/c-again.pem")),
                                               Path(QStringLiteral("keys/c.pem"))}));
    // Sixteen signatures are the most a file holds, one more is no signature file.
    EXPECT_EQ(keys.Verify(data, signedBy({QStringLiteral("a")}).repeated(16), 1), 0);
    EXPECT_EQ(keys.Verify(data, signedBy({QStringLiteral("a")}).repeated(17), 1),
              GuidingCode::kSignatureLength);
}

TEST_F(ReleaseKeysTest, OnlyAnEd25519PrivateKeySigns)
{
    MakePair(QStringLiteral("release"));
    const std::vector<std::pair<const char *, QString>> unusable = {
        {"public key", Path(QStringLiteral("release.pem"))},
        {"other kind", Write(QStringLiteral("ec.key"), OtherKindPem(true))},
        {"garbage", Write(QStringLiteral("garbage.key"), "-----BEGIN PRIVATE KEY-----\nAAAA\n")},
        {"missing", Path(QStringLiteral("missing.key"))},
    };
    for (const auto &[what, path] : unusable) {
        SCOPED_TRACE(what);
        ReleaseSigner signer;
        EXPECT_EQ(signer.AddPrivateKey(path), GuidingCode::kPrivateKeyUnusable);
        QByteArray signature;
        EXPECT_EQ(signer.Sign("data", signature), GuidingCode::kSigningFailed);
        EXPECT_TRUE(signature.isEmpty());
        EXPECT_EQ(ERR_peek_error(), 0u);
    }
    ReleaseSigner signer;
    ASSERT_EQ(signer.AddPrivateKey(Path(QStringLiteral("release.key"))), 0);
    EXPECT_EQ(signer.SignFile(Path(QStringLiteral("missing.xml")), Path(QStringLiteral("m.sig"))),
              GuidingCode::kFileUnreadable);
    Write(QStringLiteral("x.xml"), "x");
    EXPECT_EQ(signer.SignFile(Path(QStringLiteral("x.xml")), Path(QStringLiteral("none/x.sig"))),
              GuidingCode::kSignatureNotWritten);
}

} // namespace
