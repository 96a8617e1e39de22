#include "encryption_manager.h"

#include "encryption_params.h"

#include <openssl/evp.h>
#include <openssl/provider.h>

#include <climits>
#include <memory>
#include <mutex>
#include <new>

namespace {

struct CipherKind {
    const char *name;
    int keyLength;
    int ivLength;
};

// Kinds 0 to 4; every other kind but 255 is Blowfish with the longest key.
constexpr CipherKind kKinds[] = {
    {"AES-128-CBC", 16, 16}, {"AES-192-CBC", 24, 16}, {"AES-256-CBC", 32, 16},
    {"BF-CBC", 16, 8},       {"BF-CBC", 32, 8},
};
constexpr CipherKind kOtherKind = {"BF-CBC", 56, 8};
constexpr int kKindCount = sizeof(kKinds) / sizeof(kKinds[0]);

const CipherKind &KindOf(int cipherType)
{
    return cipherType >= 0 && cipherType < kKindCount ? kKinds[cipherType] : kOtherKind;
}

// Blowfish lives in OpenSSL's legacy provider. Loading any provider explicitly stops the default
// one from loading on its own, so both are loaded, once per process, and the ciphers fetched
// once: they stay for the life of the process. A cipher that cannot be fetched stays null.
struct CipherTable {
    EVP_CIPHER *aes128 = nullptr;
    EVP_CIPHER *aes192 = nullptr;
    EVP_CIPHER *aes256 = nullptr;
    EVP_CIPHER *blowfish = nullptr;
};

const CipherTable &Ciphers()
{
    static CipherTable table;
    static std::once_flag once;
    std::call_once(once, [] {
        OSSL_PROVIDER_load(nullptr, "default");
        OSSL_PROVIDER_load(nullptr, "legacy");
        table.aes128 = EVP_CIPHER_fetch(nullptr, kKinds[0].name, nullptr);
        table.aes192 = EVP_CIPHER_fetch(nullptr, kKinds[1].name, nullptr);
        table.aes256 = EVP_CIPHER_fetch(nullptr, kKinds[2].name, nullptr);
        table.blowfish = EVP_CIPHER_fetch(nullptr, kOtherKind.name, nullptr);
    });
    return table;
}

const EVP_CIPHER *CipherOf(int cipherType)
{
    const CipherTable &table = Ciphers();
    switch (cipherType) {
    case 0:
        return table.aes128;
    case 1:
        return table.aes192;
    case 2:
        return table.aes256;
    default:
        return table.blowfish;
    }
}

struct ContextFree {
    void operator()(EVP_CIPHER_CTX *context) const { EVP_CIPHER_CTX_free(context); }
};
using Context = std::unique_ptr<EVP_CIPHER_CTX, ContextFree>;

// A context for the cipher with the key length set before key and IV, which Blowfish needs for
// any key but its default 16 bytes. Null on failure.
Context MakeContext(const EVP_CIPHER *cipher, int encrypt, const unsigned char *key,
                    int keyLength, const unsigned char *iv)
{
    Context context(EVP_CIPHER_CTX_new());
    if (!context
        || EVP_CipherInit_ex(context.get(), cipher, nullptr, nullptr, nullptr, encrypt) != 1
        || EVP_CIPHER_CTX_set_key_length(context.get(), keyLength) != 1
        || EVP_CipherInit_ex(context.get(), nullptr, nullptr, key, iv, encrypt) != 1)
        return nullptr;
    return context;
}

} // namespace

int EncryptionManager::CheckParams(const unsigned char *data, int length, int cipherType,
                                   const unsigned char *key, int keyLength,
                                   const unsigned char *iv, int ivLength) const
{
    if (cipherType == EncryptionParams::kNoCipher)
        return -254;
    if (!data || length < 1)
        return -255;
    if (!key)
        return -256;
    if (!iv)
        return -261;
    const CipherKind &kind = KindOf(cipherType);
    if (keyLength != kind.keyLength)
        return -257;
    if (ivLength != kind.ivLength)
        return -258;
    return 0;
}

int EncryptionManager::Encrypt(const unsigned char *data, int length, unsigned char **out,
                               int *outLength, int cipherType, const unsigned char *key,
                               int keyLength, const unsigned char *iv, int ivLength) const
{
    if (!out || !outLength)
        return -260;
    *out = nullptr;
    *outLength = 0;
    const int check = CheckParams(data, length, cipherType, key, keyLength, iv, ivLength);
    if (check != 0)
        return check;
    const EVP_CIPHER *cipher = CipherOf(cipherType);
    if (!cipher)
        return -259;

    const Context context = MakeContext(cipher, 1, key, keyLength, iv);
    if (!context)
        return -260;
    const int blockSize = EVP_CIPHER_CTX_get_block_size(context.get());
    if (blockSize < 1 || length / blockSize >= INT_MAX / blockSize)
        return -260;
    const int size = blockSize * (length / blockSize + 1);
    std::unique_ptr<unsigned char[]> buffer(new (std::nothrow) unsigned char[size]);
    if (!buffer)
        return -260;
    int updated = 0;
    int finished = 0;
    if (EVP_EncryptUpdate(context.get(), buffer.get(), &updated, data, length) != 1
        || EVP_EncryptFinal_ex(context.get(), buffer.get() + updated, &finished) != 1)
        return -260;
    *out = buffer.release();
    *outLength = updated + finished;
    return 0;
}

int EncryptionManager::Decrypt(const unsigned char *data, int length, unsigned char *out,
                               int *outLength, int cipherType, const unsigned char *key,
                               int keyLength, const unsigned char *iv, int ivLength) const
{
    const int check = CheckParams(data, length, cipherType, key, keyLength, iv, ivLength);
    if (check != 0)
        return check;
    if (!out || !outLength || *outLength != length)
        return -262;
    const EVP_CIPHER *cipher = CipherOf(cipherType);
    if (!cipher)
        return -263;

    *outLength = 0;
    const Context context = MakeContext(cipher, 0, key, keyLength, iv);
    if (!context)
        return -264;
    // One update over all of the data holds the last block back for the padding check, so
    // update and final together never write more than length - 1 bytes into out.
    int updated = 0;
    int finished = 0;
    if (EVP_DecryptUpdate(context.get(), out, &updated, data, length) != 1
        || EVP_DecryptFinal_ex(context.get(), out + updated, &finished) != 1)
        return -264;
    *outLength = updated + finished;
    return 0;
}
