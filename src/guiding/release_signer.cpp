#include "release_signer.h"

#include "descriptor_io.h"
#include "encrypted_file_manager.h"
#include "file_bytes.h"
#include "guiding_codes.h"
#include "openssl_ptr.h"

#include <QFile>
#include <QSaveFile>

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/pem.h>

#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace {

// A private key file is a few hundred bytes.
constexpr qint64 kMaxKeyFileSize = 64 * 1024;

// Writes bytes to a new file at path, created with mode (O_EXCL: an existing file, or a link in
// its place, is never written through). Returns false, with no file left, on any failure.
bool WriteNewFile(const QString &path, int mode, const char *bytes, size_t length)
{
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0)
        return false;
    bool ok = DescriptorIo::WriteAll(fd, bytes, length);
    ok = ::fsync(fd) == 0 && ok;
    ok = ::close(fd) == 0 && ok;
    if (!ok)
        ::unlink(name.constData());
    return ok;
}

// The PEM text that write puts into a memory BIO, written to a new file.
template <typename Write>
bool WritePem(const QString &path, int mode, Write write)
{
    BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio || write(bio.get()) != 1)
        return false;
    char *data = nullptr;
    const long length = BIO_get_mem_data(bio.get(), &data);
    const bool ok = length > 0 && WriteNewFile(path, mode, data, static_cast<size_t>(length));
    // The private key's text must not stay behind in freed memory.
    OPENSSL_cleanse(data, static_cast<size_t>(length > 0 ? length : 0));
    return ok;
}

} // namespace

struct ReleaseSigner::Keys {
    std::vector<EvpKeyPtr> list;
};

ReleaseSigner::ReleaseSigner() : m_keys(std::make_unique<Keys>()) {}

ReleaseSigner::~ReleaseSigner() = default;

int ReleaseSigner::GenerateKeyPair(const QString &privatePath, const QString &publicPath)
{
    EvpKeyPtr key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
    if (!key) {
        ERR_clear_error();
        return GuidingCode::kKeyGenerationFailed;
    }
    if (QFile::exists(publicPath))
        return GuidingCode::kKeyFileNotWritten;
    const bool privateWritten = WritePem(privatePath, 0600, [&](BIO *bio) {
        return PEM_write_bio_PrivateKey(bio, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
    });
    const bool publicWritten = privateWritten && WritePem(publicPath, 0644, [&](BIO *bio) {
        return PEM_write_bio_PUBKEY(bio, key.get());
    });
    ERR_clear_error();
    if (!publicWritten) {
        if (privateWritten)
            QFile::remove(privatePath);
        return GuidingCode::kKeyFileNotWritten;
    }
    return 0;
}

int ReleaseSigner::AddPrivateKey(const QString &path)
{
    QByteArray pem;
    if (ReadFileBytes(path, kMaxKeyFileSize, pem) != 0)
        return GuidingCode::kPrivateKeyUnusable;
    BioPtr bio(BIO_new_mem_buf(pem.constData(), static_cast<int>(pem.size())));
    // A null pass phrase callback would prompt on the terminal for an enciphered key; an empty
    // pass phrase makes such a key fail here instead.
    char noPassphrase[] = "";
    EvpKeyPtr key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, noPassphrase)
                      : nullptr);
    ERR_clear_error();
    OPENSSL_cleanse(pem.data(), static_cast<size_t>(pem.size()));
    if (!key || EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519)
        return GuidingCode::kPrivateKeyUnusable;
    m_keys->list.push_back(std::move(key));
    return 0;
}

int ReleaseSigner::Sign(const QByteArray &data, QByteArray &signatures) const
{
    signatures.clear();
    if (m_keys->list.empty())
        return GuidingCode::kSigningFailed;
    QByteArray all;
    for (const EvpKeyPtr &key : m_keys->list) {
        EvpDigestContextPtr context(EVP_MD_CTX_new());
        unsigned char out[64];
        size_t length = sizeof out;
        // Ed25519 signs the message itself, in one pass: no digest is named.
        const bool signedOk =
            context &&
            EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
            EVP_DigestSign(context.get(), out, &length,
                           reinterpret_cast<const unsigned char *>(data.constData()),
                           static_cast<size_t>(data.size())) == 1 &&
            length == sizeof out;
        ERR_clear_error();
        if (!signedOk)
            return GuidingCode::kSigningFailed;
        all.append(reinterpret_cast<const char *>(out), static_cast<qsizetype>(length));
    }
    signatures = all;
    return 0;
}

int ReleaseSigner::SignFile(const QString &path, const QString &signaturePath) const
{
    QByteArray data;
    if (const int code = ReadFileBytes(path, EncryptedFileManager::kMaxFileSize, data))
        return code;
    QByteArray signatures;
    if (const int code = Sign(data, signatures))
        return code;
    QSaveFile file(signaturePath);
    if (!file.open(QIODevice::WriteOnly) || file.write(signatures) != signatures.size() ||
        !file.commit())
        return GuidingCode::kSignatureNotWritten;
    return 0;
}
