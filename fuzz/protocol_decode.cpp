// Decodes arbitrary bytes as a frame and as an ack, then checks that encoding the decoded values
// lays out the same fields again. The log goes to /dev/null: libFuzzer reports on stderr.
#include "kiv_ack.h"
#include "kiv_frame.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

using Decoder = QList<QVariant> (*)(const char *, int, char *, QList<QList<QVariant>> *);
using Encoder = int (*)(char *, const char *, int, const QList<QVariant> &);
using Counter = int (*)(int);

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

void DecodeAndReencode(const char *data, int length, Decoder decode, Encoder encode,
                       Counter headerFieldCount, Counter itemFieldCount)
{
    char sequence[KivMessageCodec::kSequenceSize];
    QList<QList<QVariant>> columns;
    const QList<QVariant> values = decode(data, length, sequence, &columns);

    int size = 0;
    int type = 0;
    KivFrame::ReadHeader(data, length, size, type, sequence);
    const int headerCount = headerFieldCount(type);
    const int itemCount = itemFieldCount(type);
    if (type < 1 || headerCount == 0) {
        Check(values.isEmpty());
        return;
    }
    if (itemCount > 0) {
        Check(columns.size() == itemCount);
        qsizetype inColumns = 0;
        for (const QList<QVariant> &column : columns)
            inColumns += column.size();
        Check(inColumns == std::max<qsizetype>(values.size() - headerCount, 0));
    }
    if (values.size() < headerCount)
        return;

    // Every decoded field lay within both the size field and the received bytes, so the
    // re-encoded message is no longer than either and decodes into values of the same types.
    std::vector<char> buffer(KivMessageCodec::kBufferSize);
    const int encoded = encode(buffer.data(), "fuzz", type, values);
    Check(encoded >= KivMessageCodec::kHeaderSize && encoded <= std::min(size, length));
    const QList<QVariant> again = decode(buffer.data(), encoded, sequence, nullptr);
    Check(again.size() == values.size());
    for (qsizetype i = 0; i < values.size(); ++i)
        Check(again[i].typeId() == values[i].typeId());
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0) {
        dup2(null, STDOUT_FILENO);
        close(null);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const char *bytes = reinterpret_cast<const char *>(data);
    const int length = static_cast<int>(std::min<size_t>(size, INT_MAX));
    DecodeAndReencode(bytes, length, KivFrame::Decode, KivFrame::Encode,
                      KivFrame::HeaderFieldCount, KivFrame::ItemFieldCount);
    DecodeAndReencode(bytes, length, KivAck::Decode, KivAck::Encode, KivAck::HeaderFieldCount,
                      KivAck::ItemFieldCount);
    return 0;
}
