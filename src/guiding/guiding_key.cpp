/*
 * Turns hex key and IV text into a GuidingKey's fixed 16-byte buffers and lends them to the cipher
 * record on request. The bytes are wiped on a failed set and on destruction.
 */
#include "guiding_key.h"

#include "kiv.h"

#include <openssl/crypto.h>

#include <cstring>
#include <memory>

namespace {

constexpr int kAes128Cbc = 0;

bool DecodeHex16(const QString &hex, unsigned char (&out)[16])
{
    const QByteArray text = hex.toLatin1();
    // The length is checked before decoding, so text other than 32 hex digits never reaches the
    // decoder.
    if (text.size() != 2 * static_cast<int>(sizeof out))
        return false;
    std::unique_ptr<unsigned char[]> bytes;
    int length = 0;
    if (Kiv::FromHex(text.constData(), static_cast<int>(text.size()), bytes, length) != 0 ||
        length != static_cast<int>(sizeof out))
        return false;
    std::memcpy(out, bytes.get(), sizeof out);
    // The decoded copy is wiped before it is freed, so the key bytes remain only in out.
    OPENSSL_cleanse(bytes.get(), sizeof out);
    return true;
}

} // namespace

GuidingKey::~GuidingKey()
{
    Wipe();
}

bool GuidingKey::SetHex(const QString &keyHex, const QString &ivHex)
{
    // The IV is decoded only when the key succeeds. Both buffers are wiped on either failure,
    // because the key may already have been written.
    m_present = DecodeHex16(keyHex, m_key) && DecodeHex16(ivHex, m_iv);
    if (!m_present)
        Wipe();
    return m_present;
}

EncryptionParams GuidingKey::Params() const
{
    EncryptionParams params;
    if (m_present) {
        params.SetCipherType(kAes128Cbc);
        params.SetKey(m_key);
        params.SetKeyLength(static_cast<int>(sizeof m_key));
        params.SetIv(m_iv);
        params.SetIvLength(static_cast<int>(sizeof m_iv));
    }
    return params;
}

void GuidingKey::Wipe()
{
    OPENSSL_cleanse(m_key, sizeof m_key);
    OPENSSL_cleanse(m_iv, sizeof m_iv);
    m_present = false;
}
