#pragma once

#include <QByteArray>
#include <QString>

#include <memory>

// The publisher's side of a release signature: making an Ed25519 key pair, and signing the exact
// bytes of a file with one or more private keys, one signature per key, one after another.
class ReleaseSigner
{
public:
    ReleaseSigner();
    ~ReleaseSigner();
    ReleaseSigner(const ReleaseSigner &) = delete;
    ReleaseSigner &operator=(const ReleaseSigner &) = delete;

    // Writes a new key pair: the private key (PKCS #8 PEM, not enciphered) to privatePath and the
    // public key (PEM) to publicPath. Neither file may exist. The private key's file is created
    // with mode 0600, so it is never readable by others, not even while it is written. Returns
    // 0, GuidingCode::kKeyGenerationFailed or kKeyFileNotWritten (and then neither file is left).
    static int GenerateKeyPair(const QString &privatePath, const QString &publicPath);

    // Takes one more Ed25519 private key, from the PEM file at path: 0 or
    // GuidingCode::kPrivateKeyUnusable (and the key is not taken).
    int AddPrivateKey(const QString &path);

    // The 64-byte signature over data of each key taken, in the order taken: 0, or
    // GuidingCode::kSigningFailed (also when no key was taken).
    int Sign(const QByteArray &data, QByteArray &signatures) const;
    // Signs the file at path and writes the signatures to signaturePath, replacing it as a
    // whole. Returns 0, Sign's code, ReadFileBytes' codes (the guiding file's size limit
    // applies) or GuidingCode::kSignatureNotWritten.
    int SignFile(const QString &path, const QString &signaturePath) const;

private:
    struct Keys;
    std::unique_ptr<Keys> m_keys;
};
