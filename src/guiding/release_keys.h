#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <memory>
#include <vector>

// The Ed25519 public keys that may verify a release, and the check of a detached signature: 64
// bytes over the exact bytes of a file, made by any one of the keys.
class ReleaseKeys
{
public:
    // An Ed25519 signature's length.
    static constexpr int kSignatureBytes = 64;

    // A key file that was not taken, and why (a GuidingCode).
    struct SkippedKey {
        QString path;
        int code = 0;
    };

    ReleaseKeys();
    ~ReleaseKeys();
    ReleaseKeys(const ReleaseKeys &) = delete;
    ReleaseKeys &operator=(const ReleaseKeys &) = delete;

    // Adds the public key of the PEM file at path: 0, or GuidingCode::kKeyUnreadable,
    // kKeyNotPublic or kKeyNotEd25519, and the key is not added.
    int AddKeyFile(const QString &path);
    // Adds the key of every "*.pem" file in folder, in name order; the files that AddKeyFile
    // refuses are listed in Skipped(). A missing folder adds nothing. Returns how many keys were
    // added.
    int AddKeyFolder(const QString &folder);

    int Count() const;
    const QList<SkippedKey> &Skipped() const { return m_skipped; }

    // 0 when a key verifies signature over data; else GuidingCode::kNoReleaseKey (no key at
    // all), kSignatureLength (not 64 bytes) or kSignatureMismatch.
    int Verify(const QByteArray &data, const QByteArray &signature) const;
    // Verify of the file at path against the signature file at signaturePath. Also
    // GuidingCode::kNoSignature when the signature file is missing, kFileUnreadable, and
    // kFileTooLarge for a file above the guiding file's size limit.
    int VerifyFile(const QString &path, const QString &signaturePath) const;

private:
    struct Keys;
    std::unique_ptr<Keys> m_keys;
    QList<SkippedKey> m_skipped;
};
