#pragma once

// Enciphers and deciphers block contents with the kinds of EncryptionParams, in CBC mode with
// PKCS #7 padding. Stateless: any number may exist, on any thread.
//
// Codes:
//   -254  no cipher chosen (kind 255)        -257  key length is not the kind's
//   -255  no data (null, or length below 1)  -258  IV length is not the kind's
//   -256  no key                             -261  no IV
//   -259  Encrypt: cipher unavailable        -260  Encrypt: cipher engine failure
//   -262  Decrypt: output buffer or its length wrong
//   -263  Decrypt: cipher unavailable        -264  Decrypt: cipher engine failure, which is
//                                                  also how a wrong key or damaged data ends
class EncryptionManager
{
public:
    EncryptionManager() = default;
    virtual ~EncryptionManager() = default;

    // The checks that Encrypt and Decrypt make first, in this order: kind 255 (-254), data
    // (-255), key (-256), IV (-261), key length (-257), IV length (-258). Returns 0 when all pass.
    int CheckParams(const unsigned char *data, int length, int cipherType,
                    const unsigned char *key, int keyLength, const unsigned char *iv,
                    int ivLength) const;

    // On 0, *out is a new[] buffer that the caller releases with delete[], holding *outLength
    // bytes of cipher text: the padded length, a whole number of blocks and always longer than
    // the plain text. On failure *out is null and *outLength 0 (when they can be written: null
    // out or outLength gives -260).
    int Encrypt(const unsigned char *data, int length, unsigned char **out, int *outLength,
                int cipherType, const unsigned char *key, int keyLength,
                const unsigned char *iv, int ivLength) const;

    // Deciphers into the caller's buffer out, which holds at least length bytes; on entry
    // *outLength must equal length (else -262). On return *outLength is the plain text's
    // length, always below length, or 0 on failure.
    int Decrypt(const unsigned char *data, int length, unsigned char *out, int *outLength,
                int cipherType, const unsigned char *key, int keyLength,
                const unsigned char *iv, int ivLength) const;
};
