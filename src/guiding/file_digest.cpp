/*
 * Computes a file's SHA-256 with OpenSSL's EVP interface, reading 1 MiB pieces, and checks a file
 * against an expected size and digest. CheckFileBytes compares the size QFileInfo reports before
 * reading anything, and only then calls Sha256OfFile.
 */
#include "file_digest.h"

#include "guiding_codes.h"
#include "openssl_ptr.h"

#include <QFile>
#include <QFileInfo>

#include <openssl/evp.h>

#include <vector>

namespace {

// Large enough that the digest, not the read calls, sets the pace.
constexpr qint64 kPieceSize = 1 << 20;

} // namespace

int Sha256OfFile(const QString &path, QByteArray &digest)
{
    digest.clear();
    QFile file(path);
    // Opened unbuffered since every read already asks for a whole piece.
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return GuidingCode::kFileUnreadable;
    // On any early return digest stays empty, as it was cleared above.
    EvpDigestContextPtr context(EVP_MD_CTX_new());
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1)
        return GuidingCode::kDigestFailed;
    std::vector<char> piece(static_cast<size_t>(kPieceSize));
    for (;;) {
        // read returns 0 at end of file and a negative count on a read error.
        const qint64 count = file.read(piece.data(), kPieceSize);
        if (count < 0)
            return GuidingCode::kFileUnreadable;
        if (count == 0)
            break;
        if (EVP_DigestUpdate(context.get(), piece.data(), static_cast<size_t>(count)) != 1)
            return GuidingCode::kDigestFailed;
    }
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // length is set to the digest's size, which is 32 bytes for SHA-256.
    if (EVP_DigestFinal_ex(context.get(), out, &length) != 1)
        return GuidingCode::kDigestFailed;
    digest = QByteArray(reinterpret_cast<const char *>(out), static_cast<qsizetype>(length));
    return 0;
}

int CheckFileBytes(const QString &path, const std::optional<qint64> &size,
                   const std::optional<QByteArray> &sha256)
{
    const QFileInfo info(path);
    if (!info.isFile())
        return GuidingCode::kFileUnreadable;
    if (size && info.size() != *size)
        return GuidingCode::kSizeMismatch;
    if (!sha256)
        return 0;
    QByteArray digest;
    if (const int code = Sha256OfFile(path, digest))
        return code;
    // The comparison is on raw bytes, so sha256 must hold the 32 bytes themselves, not hex text.
    return digest == *sha256 ? 0 : GuidingCode::kDigestMismatch;
}

int CheckFileAgainstEntry(const QString &path, const GuidingEntry &entry)
{
    return CheckFileBytes(path, entry.size, entry.sha256);
}
