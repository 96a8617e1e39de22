// Feeds arbitrary bytes to a download as the server's stream, cut into pieces of arbitrary
// lengths, and checks the outcome against a plain reading of the protocol: the destination is
// either every announced byte or left as it was, its digest is that of its bytes, and no partial
// file outlives the download, but the part of a resumable download that ended early.
//
// Input: one byte m (m % 8 piece lengths follow; m & 8 makes the download resume a part), the
// piece lengths (each 0 to 255, used in turn, 0 meaning the rest); when resuming, one byte p
// (the part's length), one byte r (the release's size is p + r) and the p bytes of the part;
// then the stream.
#include "kiv_download_sink.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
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

// A part kept by an earlier download, and the release's size; none for a plain download.
struct Resume {
    QByteArray part;
    qint64 size = 0;
};

struct Expected {
    State state;
    Failure failure;
    QByteArray file;              // the destination afterwards
    std::optional<QByteArray> part; // the partial file afterwards
};

// What the protocol makes of the stream in these pieces: a piece that brings the count to the
// announced one completes the download, and later pieces are not taken. A resumed download goes
// on from its part when the server announces what is left of the release's size, starts afresh
// when it announces the whole size, and fails on any other; when it ends early, what it has
// stays as the part.
Expected Expect(const QByteArray &stream, const std::vector<qsizetype> &ends,
                const std::optional<Resume> &resume)
{
    const qint64 offset = resume && resume->size > 0 ? resume->part.size() : 0;
    const auto endedEarly = [&](const QByteArray &kept) {
        return Expected{State::Failed, Failure::EndedEarly, "old",
                        resume && resume->size > 0 && !kept.isEmpty()
                            ? std::optional<QByteArray>(kept)
                            : std::nullopt};
    };
    if (stream.size() < kFieldLength)
        return endedEarly(resume ? resume->part.left(offset) : QByteArray());
    const qint64 count = AnnouncedCount(stream.left(kFieldLength));
    if (count < 0)
        return {State::Failed, Failure::InvalidSizeField, "old", std::nullopt};
    const bool resumed = offset > 0 && count == resume->size - offset;
    if (resume && !resumed && count != resume->size)
        return {State::Failed, Failure::SizeDiffers, "old", std::nullopt};
    const QByteArray before = resumed ? resume->part : QByteArray();
    for (const qsizetype end : ends) {
        if (end < kFieldLength)
            continue;
        if (end - kFieldLength == count)
            return {State::Succeeded, Failure::None, before + stream.mid(kFieldLength, count),
                    std::nullopt};
        if (end - kFieldLength > count)
            return {State::Failed, Failure::TooManyBytes, "old", std::nullopt};
    }
    return endedEarly(before + stream.mid(kFieldLength));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const size_t lengthCount = data[0] % 8;
    const bool resuming = (data[0] & 8) != 0;
    size_t at = 1 + lengthCount;
    if (size < at + (resuming ? 2 : 0))
        return 0;
    const uint8_t *lengths = data + 1;
    std::optional<Resume> resume;
    if (resuming) {
        const size_t partLength = data[at];
        const qint64 rest = data[at + 1];
        at += 2;
        if (size < at + partLength)
            return 0;
        resume = Resume{QByteArray(reinterpret_cast<const char *>(data + at),
                                   static_cast<qsizetype>(partLength)),
                        qint64(partLength) + rest};
        at += partLength;
    }
    const QByteArray stream(reinterpret_cast<const char *>(data + at),
                            static_cast<qsizetype>(size - at));

    // Where each piece ends.
    std::vector<qsizetype> ends;
    for (qsizetype end = 0, i = 0; end < stream.size(); ++i) {
        const qsizetype length = lengthCount == 0 ? 0 : lengths[i % lengthCount];
        end = length == 0 ? stream.size() : qMin(stream.size(), end + length);
        ends.push_back(end);
    }

    const QString destination = Folder() + QStringLiteral("/file.bin");
    const QString partial = KivDownloadSink::PartialPath(destination);
    {
        QFile old(destination);
        Check(old.open(QIODevice::WriteOnly | QIODevice::Truncate) && old.write("old") == 3);
    }
    QFile::remove(partial);
    KivExpectedFile expected;
    if (resume) {
        QFile part(partial);
        Check(part.open(QIODevice::WriteOnly)
              && part.write(resume->part) == resume->part.size());
        // The sink does not judge the digest; any will do.
        expected = {resume->size, QByteArray(32, '\0')};
    }

    const Expected outcome = Expect(stream, ends, resume);
    {
        KivDownloadSink sink(destination, expected);
        sink.PrepareResume();
        qsizetype from = 0;
        for (const qsizetype end : ends) {
            if (sink.Feed(stream.constData() + from, end - from) != State::InProgress)
                break;
            // Mid-stream the destination is untouched.
            Check(ReadAll(destination) == "old");
            from = end;
        }
        if (sink.GetState() == State::InProgress)
            sink.Abandon();
        Check(sink.GetState() == outcome.state);
        Check(sink.GetFailure() == outcome.failure);
        Check(sink.Sha256()
              == (outcome.state == State::Succeeded
                      ? QCryptographicHash::hash(outcome.file, QCryptographicHash::Sha256)
                      : QByteArray()));
    }
    Check(ReadAll(destination) == outcome.file);
    Check(outcome.part ? ReadAll(partial) == *outcome.part : !QFile::exists(partial));
    return 0;
}
