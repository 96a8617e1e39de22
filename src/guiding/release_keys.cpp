/*
 * Loads Ed25519 public keys from PEM files and checks detached signature files against them.
 * AddKeyFile and AddKeyFolder fill the key list and keep each key's raw bytes, so one key read
 * from several files counts once in Count, CountExcept and Verify. Verify tries each key against
 * each signature in the blob and counts the distinct keys that verified any of them. VerifyFile
 * reads the signature file and the data file within size limits and then hands both to Verify.
 */
#include "release_keys.h"

#include "encrypted_file_manager.h"
#include "file_bytes.h"
#include "guiding_codes.h"
#include "openssl_ptr.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>

#include <openssl/err.h>
#include <openssl/pem.h>

namespace {

// A PEM public key takes a few hundred bytes; anything far larger is not one.
constexpr qint64 kMaxKeyFileSize = 64 * 1024;
constexpr int kPublicKeyBytes = 32; // an Ed25519 public key, raw

bool VerifiesSignature(EVP_PKEY *key, const QByteArray &data, const char *signature)
{
    EvpDigestContextPtr context(EVP_MD_CTX_new());
    // Ed25519 signs the message itself, in one pass: no digest is named.
    const bool verified =
        context && EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key) == 1 &&
        EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char *>(signature),
                         ReleaseKeys::kSignatureBytes,
                         reinterpret_cast<const unsigned char *>(data.constData()),
                         static_cast<size_t>(data.size())) == 1;
    // Cleared whatever the result, because a failed verification queues errors that later OpenSSL
    // calls on this thread would see.
    ERR_clear_error();
    return verified;
}

} // namespace

struct ReleaseKeys::Key {
    QString path;
    // The raw public key: what tells two files of one key apart from two keys.
    QByteArray raw;
    EvpKeyPtr key;
};

ReleaseKeys::ReleaseKeys() = default;

ReleaseKeys::~ReleaseKeys() = default;

int ReleaseKeys::AddKeyFile(const QString &path)
{
    QByteArray pem;
    if (ReadFileBytes(path, kMaxKeyFileSize, pem) != 0)
        return GuidingCode::kKeyUnreadable;
    BioPtr bio(BIO_new_mem_buf(pem.constData(), static_cast<int>(pem.size())));
    // Without a bio the key stays null, and the check below reports kKeyNotPublic.
    EvpKeyPtr key(bio ? PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    // A failed parse leaves its reasons queued, where the next TLS step of this thread would
    // take them for its own.
    ERR_clear_error();
    if (!key)
        return GuidingCode::kKeyNotPublic;
    // The key parsed but is of another type, such as RSA; only Ed25519 keys are kept.
    if (EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519)
        return GuidingCode::kKeyNotEd25519;
    QByteArray raw(kPublicKeyBytes, '\0');
    size_t length = static_cast<size_t>(raw.size());
    if (EVP_PKEY_get_raw_public_key(key.get(), reinterpret_cast<unsigned char *>(raw.data()),
                                    &length) != 1) {
        ERR_clear_error();
        return GuidingCode::kKeyNotPublic;
    }
    // The buffer is sized for an Ed25519 key, and the call sets length to the bytes it wrote.
    raw.truncate(static_cast<qsizetype>(length));
    m_keys.push_back({path, raw, std::move(key)});
    return 0;
}

int ReleaseKeys::AddKeyFolder(const QString &folder)
{
    const QFileInfoList files =
        QDir(folder).entryInfoList({QStringLiteral("*.pem")}, QDir::Files, QDir::Name);
    int added = 0;
    for (const QFileInfo &file : files) {
        // A refused file is recorded and the loop goes on, so one bad file does not stop the
        // others.
        const int code = AddKeyFile(file.filePath());
        if (code == 0)
            ++added;
        else
            m_skipped.append({file.filePath(), code});
    }
    return added;
}

int ReleaseKeys::Count() const
{
    return CountExcept({});
}

int ReleaseKeys::CountExcept(const QStringList &fileNames) const
{
    QSet<QByteArray> different;
    for (const Key &key : m_keys)
        if (!fileNames.contains(QFileInfo(key.path).fileName()))
            different.insert(key.raw);
    // Two files of the same key add one raw value to the set, so three files holding two keys
    // count 2.
    return static_cast<int>(different.size());
}

int ReleaseKeys::Verify(const QByteArray &data, const QByteArray &signatures, int threshold,
                        Verification *verification) const
{
    if (verification)
        *verification = {};
    if (m_keys.empty())
        return GuidingCode::kNoReleaseKey;
    // A 128-byte blob gives a count of 2. 100 bytes fails the remainder test, and 1088 bytes (17
    // signatures) exceeds kMaxSignatures.
    const qsizetype count = signatures.size() / kSignatureBytes;
    if (signatures.isEmpty() || signatures.size() % kSignatureBytes != 0 ||
        count > kMaxSignatures)
        return GuidingCode::kSignatureLength;

    QSet<QByteArray> verifiedKeys;
    QStringList files;
    for (const Key &key : m_keys) {
        // The break moves on after a key's first match, so each key is counted once however many
        // signatures it verifies. A key read from two files still lands once in verifiedKeys but
        // adds both paths to files.
        for (qsizetype i = 0; i < count; ++i) {
            if (VerifiesSignature(key.key.get(), data,
                                  signatures.constData() + i * kSignatureBytes)) {
                verifiedKeys.insert(key.raw);
                files.append(key.path);
                break;
            }
        }
    }
    if (verification)
        *verification = {static_cast<int>(verifiedKeys.size()), files};
    if (verifiedKeys.isEmpty())
        return GuidingCode::kSignatureMismatch;
    // With threshold 2 and one key verifying, the result is kTooFewKeys. A threshold of 0 or less
    // passes once any key verifies.
    return verifiedKeys.size() >= threshold ? 0 : GuidingCode::kTooFewKeys;
}

int ReleaseKeys::VerifyFile(const QString &path, const QString &signaturePath, int threshold,
                            Verification *verification) const
{
    if (verification)
        *verification = {};
    if (m_keys.empty())
        return GuidingCode::kNoReleaseKey;
    // Checked first, so a missing signature file gets its own code instead of a read error.
    if (!QFileInfo::exists(signaturePath))
        return GuidingCode::kNoSignature;
    QByteArray signatures;
    // One byte more than the most signatures shows a longer file without reading all of it.
    const int signatureCode = ReadFileBytes(signaturePath, kMaxSignatureFileBytes, signatures);
    // An oversized signature file is reported as a signature length error rather than a file size
    // error.
    if (signatureCode == GuidingCode::kFileTooLarge)
        return GuidingCode::kSignatureLength;
    if (signatureCode != 0)
        return signatureCode;
    QByteArray data;
    if (const int code = ReadFileBytes(path, EncryptedFileManager::kMaxFileSize, data))
        return code;
    return Verify(data, signatures, threshold, verification);
}
