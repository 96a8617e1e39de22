// What the SHA-256 check of a download costs: Sha256OfFile over a 1 GiB file, beside a plain
// read of the same file in the same pieces. Both read from the page cache after the first pass,
// so the difference is the digest itself; the download that precedes it is measured in
// bench_fts_download.
#include "file_digest.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <unistd.h>
#include <vector>

namespace {

constexpr qint64 kFileSize = qint64(1) << 30;
constexpr qint64 kPiece = 1 << 20;

// A 1 GiB scratch file of varied bytes, made once for the whole program.
class BigFile
{
public:
    BigFile()
    {
        char path[] = "/tmp/bench_file_digest_XXXXXX";
        const int fd = mkstemp(path);
        if (fd < 0)
            return;
        close(fd);
        m_path = QString::fromLocal8Bit(path);
        QFile file(m_path);
        if (!file.open(QIODevice::WriteOnly))
            return;
        QByteArray piece(static_cast<qsizetype>(kPiece), '\0');
        for (qint64 written = 0; written < kFileSize; written += kPiece) {
            for (qsizetype i = 0; i < piece.size(); i += 64)
                piece[i] = static_cast<char>(std::rand());
            if (file.write(piece) != piece.size())
                return;
        }
        m_ok = file.flush();
    }
    ~BigFile()
    {
        if (!m_path.isEmpty())
            QFile::remove(m_path);
    }
    bool Ok() const { return m_ok; }
    const QString &Path() const { return m_path; }

private:
    QString m_path;
    bool m_ok = false;
};

const BigFile &File()
{
    static const BigFile file;
    return file;
}

void BM_Sha256OfFile(benchmark::State &state)
{
    if (!File().Ok()) {
        state.SkipWithError("the 1 GiB scratch file could not be written");
        return;
    }
    for (auto _ : state) {
        QByteArray digest;
        if (Sha256OfFile(File().Path(), digest) != 0) {
            state.SkipWithError("digest failed");
            break;
        }
        benchmark::DoNotOptimize(digest.constData());
    }
    state.SetBytesProcessed(state.iterations() * kFileSize);
}
BENCHMARK(BM_Sha256OfFile)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

// The same reads without the digest: the part of the time that is not the check's own.
void BM_ReadFileOnly(benchmark::State &state)
{
    if (!File().Ok()) {
        state.SkipWithError("the 1 GiB scratch file could not be written");
        return;
    }
    std::vector<char> piece(static_cast<size_t>(kPiece));
    for (auto _ : state) {
        QFile file(File().Path());
        if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
            state.SkipWithError("open failed");
            break;
        }
        while (file.read(piece.data(), kPiece) > 0)
            benchmark::DoNotOptimize(piece.data());
    }
    state.SetBytesProcessed(state.iterations() * kFileSize);
}
BENCHMARK(BM_ReadFileOnly)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

} // namespace
