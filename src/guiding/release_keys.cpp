#include "release_keys.h"

#include "encrypted_file_manager.h"
#include "file_bytes.h"
#include "guiding_codes.h"
#include "openssl_ptr.h"

#include <QDir>
#include <QFileInfo>

#include <openssl/err.h>
#include <openssl/pem.h>

namespace {

// A PEM public key takes a few hundred bytes; anything far larger is not one.
constexpr qint64 kMaxKeyFileSize = 64 * 1024;

} // namespace

struct ReleaseKeys::Keys {
    std::vector<EvpKeyPtr> list;
};

ReleaseKeys::ReleaseKeys() : m_keys(std::make_unique<Keys>()) {}

ReleaseKeys::~ReleaseKeys() = default;

int ReleaseKeys::AddKeyFile(const QString &path)
{
    QByteArray pem;
    if (ReadFileBytes(path, kMaxKeyFileSize, pem) != 0)
        return GuidingCode::kKeyUnreadable;
    BioPtr bio(BIO_new_mem_buf(pem.constData(), static_cast<int>(pem.size())));
    EvpKeyPtr key(bio ? PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    // A failed parse leaves its reasons queued, where the next TLS step of this thread would
    // take them for its own.
    ERR_clear_error();
    if (!key)
        return GuidingCode::kKeyNotPublic;
    if (EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519)
        return GuidingCode::kKeyNotEd25519;
    m_keys->list.push_back(std::move(key));
    return 0;
}

int ReleaseKeys::AddKeyFolder(const QString &folder)
{
    const QFileInfoList files =
        QDir(folder).entryInfoList({QStringLiteral("*.pem")}, QDir::Files,
                                   QDir::Name);
    int added = 0;
    for (const QFileInfo &file : files) {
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
    return static_cast<int>(m_keys->list.size());
}

int ReleaseKeys::Verify(const QByteArray &data, const QByteArray &signature) const
{
    if (m_keys->list.empty())
        return GuidingCode::kNoReleaseKey;
    if (signature.size() != kSignatureBytes)
        return GuidingCode::kSignatureLength;
    for (const EvpKeyPtr &key : m_keys->list) {
        EvpDigestContextPtr context(EVP_MD_CTX_new());
        // Ed25519 signs the message itself, in one pass: no digest is named.
        const bool verified =
            context &&
            EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
            EVP_DigestVerify(context.get(),
                             reinterpret_cast<const unsigned char *>(signature.constData()),
                             static_cast<size_t>(signature.size()),
                             reinterpret_cast<const unsigned char *>(data.constData()),
                             static_cast<size_t>(data.size())) == 1;
        ERR_clear_error();
        if (verified)
            return 0;
    }
    return GuidingCode::kSignatureMismatch;
}

int ReleaseKeys::VerifyFile(const QString &path, const QString &signaturePath) const
{
    if (m_keys->list.empty())
        return GuidingCode::kNoReleaseKey;
    if (!QFileInfo::exists(signaturePath))
        return GuidingCode::kNoSignature;
    QByteArray signature;
    // One byte more than a signature shows a longer file without reading all of it.
    const int signatureCode = ReadFileBytes(signaturePath, kSignatureBytes, signature);
    if (signatureCode == GuidingCode::kFileTooLarge)
        return GuidingCode::kSignatureLength;
    if (signatureCode != 0)
        return signatureCode;
    QByteArray data;
    if (const int code = ReadFileBytes(path, EncryptedFileManager::kMaxFileSize, data))
        return code;
    return Verify(data, signature);
}
