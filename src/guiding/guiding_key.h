#pragma once

#include "encryption_params.h"

#include <QString>

// The guiding file's cipher: AES-128-CBC with a deployment's 16-byte key and IV. Without a key
// (the initial state) only plain elements can be read or written. The bytes are wiped when the
// object goes; it cannot be copied, so they live in one place only.
class GuidingKey
{
public:
    GuidingKey() = default;
    ~GuidingKey();
    GuidingKey(const GuidingKey &) = delete;
    GuidingKey &operator=(const GuidingKey &) = delete;

    // Takes the key and IV from 32 hex digits each (either case). False, and no key, when
    // either is not exactly that.
    bool SetHex(const QString &keyHex, const QString &ivHex);
    bool IsPresent() const { return m_present; }

    // The record that EncryptedFileManager takes: kind 0 with this key and IV, or no cipher.
    // It points into this object, which must outlive every use of it.
    EncryptionParams Params() const;

private:
    void Wipe();

    unsigned char m_key[16] = {};
    unsigned char m_iv[16] = {};
    bool m_present = false;
};
