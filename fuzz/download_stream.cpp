// Feeds arbitrary bytes to a download as the server's stream, cut into pieces of arbitrary
// lengths, and checks the outcome against a plain reading of the protocol: the destination is
// either every announced byte or left as it was, and no partial file outlives the download.
//
// Input: one byte k (k % 8 piece lengths follow), the k piece lengths (each 0 to 255, used in
// turn, 0 meaning the rest), then the stream.
#include "kiv_download_sink.h"

#include <QByteArray>
#include <QDir>
#include <QFile>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

using State = KivDownloadSink::State;
using Failure = KivDownloadSink::Failure;

constexpr int kFieldLength = KivDownloadSink::kSizeFieldLength;

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

char g_folder[64];

void RemoveFolder()
{
    QDir(QString::fromLocal8Bit(g_folder)).removeRecursively();
}

// A folder for the destination, in memory where there is one; gone when the fuzzer exits.
QString Folder()
{
    static const QString folder = [] {
        const char *base = QDir(QStringLiteral("/dev/shm")).exists() ? "/dev/shm" : "/tmp";
        std::snprintf(g_folder, sizeof g_folder, "%s/fuzz_download_stream_XXXXXX", base);
        Check(mkdtemp(g_folder) != nullptr);
        std::atexit(RemoveFolder);
        return QString::fromLocal8Bit(g_folder);
    }();
    return folder;
}

QByteArray ReadAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// The announced count of a size field: digits, then zero bytes only; -1 when it is none.
qint64 AnnouncedCount(const QByteArray &field)
{
    qint64 count = 0;
    int i = 0;
    for (; i < kFieldLength && field[i] >= '0' && field[i] <= '9'; ++i)
        count = count * 10 + (field[i] - '0');
    if (i == 0 || count > 2147483647)
        return -1;
    for (; i < kFieldLength; ++i) {
        if (field[i] != '\0')
            return -1;
    }
    return count;
}

struct Expected {
    State state;
    Failure failure;
};

// What the protocol makes of the stream in these pieces: a piece that brings the count to the
// announced one completes the download, and later pieces are not taken.
Expected Expect(const QByteArray &stream, const std::vector<qsizetype> &ends)
{
    if (stream.size() < kFieldLength)
        return {State::Failed, Failure::EndedEarly};
    const qint64 count = AnnouncedCount(stream.left(kFieldLength));
    if (count < 0)
        return {State::Failed, Failure::InvalidSizeField};
    for (const qsizetype end : ends) {
        if (end < kFieldLength)
            continue;
        if (end - kFieldLength == count)
            return {State::Succeeded, Failure::None};
        if (end - kFieldLength > count)
            return {State::Failed, Failure::TooManyBytes};
    }
    return {State::Failed, Failure::EndedEarly};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const size_t lengthCount = data[0] % 8;
    if (size < 1 + lengthCount)
        return 0;
    const uint8_t *lengths = data + 1;
    const QByteArray stream(reinterpret_cast<const char *>(data + 1 + lengthCount),
                            static_cast<qsizetype>(size - 1 - lengthCount));

    // Where each piece ends.
    std::vector<qsizetype> ends;
    for (qsizetype at = 0, i = 0; at < stream.size(); ++i) {
        const qsizetype length = lengthCount == 0 ? 0 : lengths[i % lengthCount];
        at = length == 0 ? stream.size() : qMin(stream.size(), at + length);
        ends.push_back(at);
    }

    const QString destination = Folder() + QStringLiteral("/file.bin");
    const QString partial = KivDownloadSink::PartialPath(destination);
    {
        QFile old(destination);
        Check(old.open(QIODevice::WriteOnly | QIODevice::Truncate) && old.write("old") == 3);
    }

    const Expected expected = Expect(stream, ends);
    {
        KivDownloadSink sink(destination);
        qsizetype at = 0;
        for (const qsizetype end : ends) {
            if (sink.Feed(stream.constData() + at, end - at) != State::InProgress)
                break;
            // Mid-stream the destination is untouched.
            Check(ReadAll(destination) == "old");
            at = end;
        }
        if (sink.GetState() == State::InProgress)
            sink.Abandon();
        Check(sink.GetState() == expected.state);
        Check(sink.GetFailure() == expected.failure);
        Check(!QFile::exists(partial));
    }
    Check(!QFile::exists(partial));
    const QByteArray file = ReadAll(destination);
    if (expected.state == State::Succeeded)
        Check(file == stream.mid(kFieldLength, AnnouncedCount(stream.left(kFieldLength))));
    else
        Check(file == "old");
    return 0;
}
