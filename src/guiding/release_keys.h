#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

// The Ed25519 public keys that may verify a release, and the check of a detached signature file:
// one or more 64-byte signatures, one after another, each over the exact bytes of a file. A
// threshold says how many different keys must each verify one of them, so that one stolen key
// alone signs nothing that is taken.
class ReleaseKeys
{
public:
    // An Ed25519 signature's length.
    static constexpr int kSignatureBytes = 64;
    // The most signatures one signature file may hold, and so the highest threshold.
    static constexpr int kMaxSignatures = 16;
    static constexpr int kMaxSignatureFileBytes = kSignatureBytes * kMaxSignatures;

    // A key file that was not taken, and why (a GuidingCode).
    struct SkippedKey {
        QString path;
        int code = 0;
    };

    // Which keys verified a signature file: how many different keys, and the files they were
    // read from, in the order they were added (a key read from two files names both).
    struct Verification {
        int keys = 0;
        QStringList files;
    };

    ReleaseKeys();
    ~ReleaseKeys();
    ReleaseKeys(const ReleaseKeys &) = delete;
    ReleaseKeys &operator=(const ReleaseKeys &) = delete;

    // Adds the public key of the PEM file at path: 0, or GuidingCode::kKeyUnreadable,
    // kKeyNotPublic or kKeyNotEd25519, and the key is not added.
    int AddKeyFile(const QString &path);
    // Adds the key of every "*.pem" file in folder, in name order; the files that AddKeyFile
    // refuses are listed in Skipped(). A missing folder adds nothing. Returns how many files
    // gave a key.
    int AddKeyFolder(const QString &folder);

    // How many different keys there are: one key read from two files counts once.
    int Count() const;
    // Count() of the keys read from files whose names (without folder) are not in fileNames.
    int CountExcept(const QStringList &fileNames) const;
    const QList<SkippedKey> &Skipped() const { return m_skipped; }

    // 0 when at least threshold different keys each verify one of signatures over data; else
    // GuidingCode::kNoReleaseKey (no key at all), kSignatureLength (not 1 to kMaxSignatures
    // whole signatures), kSignatureMismatch (no key verifies any of them) or kTooFewKeys (some
    // do, fewer than threshold). verification, when given, says which keys verified one.
    int Verify(const QByteArray &data, const QByteArray &signatures, int threshold = 1,
               Verification *verification = nullptr) const;
    // Verify of the file at path against the signature file at signaturePath. Also
    // GuidingCode::kNoSignature when the signature file is missing, kFileUnreadable, and
    // kFileTooLarge for a file above the guiding file's size limit.
    int VerifyFile(const QString &path, const QString &signaturePath, int threshold = 1,
                   Verification *verification = nullptr) const;

private:
    struct Key;
    std::vector<Key> m_keys;
    QList<SkippedKey> m_skipped;
};
