/*
 * Reads, writes and removes the one-line JSON record of a refused release, keyed by release
 * number, UTC rollback time in ISO form, and reason. Write goes through DurableFile with read
 * permission for all. Read tells a missing file apart from one that cannot be used.
 */
#include "refused_release.h"

#include "durable_file.h"
#include "file_bytes.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

// A record is one short line; anything far larger is not one.
constexpr qint64 kMaxRecordBytes = 64 * 1024;

const QLatin1String kRelease("refused_release");
const QLatin1String kAt("rolled_back_at");
const QLatin1String kReason("reason");

} // namespace

RefusedReleaseRecord::ReadResult RefusedReleaseRecord::Read(RefusedRelease &release) const
{
    // Reset first, so Absent and an unreadable file carry no earlier value; a parsed but rejected
    // record may still leave its time and reason filled.
    release = RefusedRelease{};
    if (!QFileInfo::exists(m_path))
        return ReadResult::Absent;
    QByteArray bytes;
    if (ReadFileBytes(m_path, kMaxRecordBytes, bytes) != 0)
        return ReadResult::Unreadable;
    // Malformed JSON gives an empty object, so every lookup below fails and the result is
    // Unreadable.
    const QJsonObject root = QJsonDocument::fromJson(bytes).object();
    const QJsonValue number = root.value(kRelease);
    release.rolled_back_at =
        QDateTime::fromString(root.value(kAt).toString(), Qt::ISODate).toUTC();
    release.reason = root.value(kReason).toString();
    // The number must be a JSON number and the time must parse; a missing reason is simply read as
    // an empty string.
    if (!number.isDouble() || !release.rolled_back_at.isValid())
        return ReadResult::Unreadable;
    release.number = number.toInt();
    return ReadResult::Read;
}

bool RefusedReleaseRecord::Write(const RefusedRelease &release) const
{
    const QJsonObject root{
        {kRelease, release.number},
        {kAt, release.rolled_back_at.toUTC().toString(Qt::ISODate)},
        {kReason, release.reason},
    };
    // Anyone may read which release was refused and why; only the updater writes it.
    return DurableFile::Write(m_path, QJsonDocument(root).toJson(QJsonDocument::Compact) + '\n',
                              DurableFile::kReadableByAll);
}

bool RefusedReleaseRecord::Remove() const
{
    return DurableFile::Remove(m_path);
}
