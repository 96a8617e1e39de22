#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <optional>

// What the release says of a file before it is fetched, and what a download made of it.
//
// With the size, a download fails as soon as the server announces another count (or sends a
// byte beyond it). With the size and the digest, a download that ends early keeps the bytes it
// has under the partial name, and the next download of that file asks only for the rest.
struct KivExpectedFile {
    std::optional<qint64> size;
    std::optional<QByteArray> sha256; // 32 bytes
    // Without a size: the most the file may hold. A server that announces more fails the
    // download at the size field, before a byte is written.
    std::optional<qint64> max_size;

    bool Resumable() const { return size && sha256 && *size > 0; }
};

struct KivDownloadedFile {
    // The SHA-256 of the whole file under its name (a kept part's bytes included); empty unless
    // the download succeeded.
    QByteArray sha256;
    // The bytes of the file that a part kept by an earlier download already held.
    qint64 resumed_from = 0;
    // The server announced another size than the expected one; nothing was kept.
    bool size_differs = false;
    // The server announced more than the most the file may hold; nothing was written.
    bool too_large = false;
};
