// The codec calls of one gateway request: encoding frame 160 and decoding ack 260. Each runs
// twice: with the log sent to /dev/null, which leaves the codec and the composing of its log
// lines, and with the log written to standard output as the program does.
#include "kiv_ack.h"
#include "kiv_frame.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

namespace {

// Points standard output at /dev/null for its lifetime.
class DiscardedStdout
{
public:
    DiscardedStdout()
    {
        std::fflush(stdout);
        m_saved = dup(STDOUT_FILENO);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        close(null);
    }
    ~DiscardedStdout()
    {
        std::fflush(stdout);
        dup2(m_saved, STDOUT_FILENO);
        close(m_saved);
    }
    DiscardedStdout(const DiscardedStdout &) = delete;
    DiscardedStdout &operator=(const DiscardedStdout &) = delete;

private:
    int m_saved = -1;
};

const QList<QVariant> kFrame160 = {QStringLiteral("backup-user"),
                                   QStringLiteral("5f4dcc3b5aa765d61d8327deb882cf99"),
                                   QStringLiteral("update.xml"), 0};

void EncodeFrame160(benchmark::State &state)
{
    std::vector<char> buffer(KivMessageCodec::kBufferSize);
    for (auto _ : state) {
        const int size = KivFrame::Encode(buffer.data(), "1234567", 160, kFrame160);
        benchmark::DoNotOptimize(size);
    }
}

void DecodeAck260(benchmark::State &state)
{
    std::vector<char> buffer(KivMessageCodec::kBufferSize);
    const QList<QVariant> values = {qulonglong(42), 18042,
                                    QStringLiteral("fedcba9876543210fedcba9876543210"), 0};
    {
        DiscardedStdout quiet;
        KivAck::Encode(buffer.data(), "1234567", 260, values);
    }
    char sequence[KivMessageCodec::kSequenceSize];
    for (auto _ : state) {
        // The gateway hands over the whole receive buffer and the count of bytes received.
        QList<QVariant> decoded = KivAck::Decode(buffer.data(), 75, sequence, nullptr);
        benchmark::DoNotOptimize(decoded);
    }
}

void BM_EncodeFrame160_LogDiscarded(benchmark::State &state)
{
    DiscardedStdout quiet;
    EncodeFrame160(state);
}

void BM_EncodeFrame160_LogToStdout(benchmark::State &state)
{
    EncodeFrame160(state);
}

void BM_DecodeAck260_LogDiscarded(benchmark::State &state)
{
    DiscardedStdout quiet;
    DecodeAck260(state);
}

void BM_DecodeAck260_LogToStdout(benchmark::State &state)
{
    DecodeAck260(state);
}

BENCHMARK(BM_EncodeFrame160_LogDiscarded);
BENCHMARK(BM_EncodeFrame160_LogToStdout);
BENCHMARK(BM_DecodeAck260_LogDiscarded);
BENCHMARK(BM_DecodeAck260_LogToStdout);

} // namespace
