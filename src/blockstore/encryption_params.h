#pragma once

// The cipher kind, key and IV with which block contents are enciphered. A plain record: it
// points to the caller's key and IV bytes and owns neither, so they must outlive every use.
//
// Kinds (key and IV lengths in bytes):
//   0  AES-128-CBC  16 / 16        3  Blowfish-CBC  16 / 8
//   1  AES-192-CBC  24 / 16        4  Blowfish-CBC  32 / 8
//   2  AES-256-CBC  32 / 16        any other but 255: Blowfish-CBC  56 / 8
//   255 (the initial value): no cipher; every operation that needs one refuses it.
class EncryptionParams
{
public:
    static constexpr int kNoCipher = 255;

    EncryptionParams() = default;
    virtual ~EncryptionParams() = default;

    int GetCipherType() const;
    void SetCipherType(int cipherType);
    const unsigned char *GetKey() const;
    void SetKey(const unsigned char *key);
    const unsigned char *GetIv() const;
    void SetIv(const unsigned char *iv);
    int GetKeyLength() const;
    void SetKeyLength(int length);
    int GetIvLength() const;
    void SetIvLength(int length);

private:
    int m_cipher_type = kNoCipher;
    const unsigned char *m_key = nullptr;
    const unsigned char *m_iv = nullptr;
    int m_key_length = 0;
    int m_iv_length = 0;
};
