/*
 * Plain accessors for EncryptionParams: each getter returns its field and each setter stores its
 * argument unchecked, so a wrong kind or length is only caught where
 * EncryptionManager::CheckParams compares lengths with the kind.
 */
#include "encryption_params.h"

int EncryptionParams::GetCipherType() const
{
    return m_cipher_type;
}

void EncryptionParams::SetCipherType(int cipherType)
{
    m_cipher_type = cipherType;
}

const unsigned char *EncryptionParams::GetKey() const
{
    return m_key;
}

void EncryptionParams::SetKey(const unsigned char *key)
{
    m_key = key;
}

const unsigned char *EncryptionParams::GetIv() const
{
    return m_iv;
}

void EncryptionParams::SetIv(const unsigned char *iv)
{
    m_iv = iv;
}

int EncryptionParams::GetKeyLength() const
{
    return m_key_length;
}

void EncryptionParams::SetKeyLength(int length)
{
    m_key_length = length;
}

int EncryptionParams::GetIvLength() const
{
    return m_iv_length;
}

void EncryptionParams::SetIvLength(int length)
{
    m_iv_length = length;
}
