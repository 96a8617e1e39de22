#include "guiding_fields.h"

#include <QRegularExpression>
#include <QTimeZone>

#include <cstring>

namespace GuidingFields {

namespace {

const char kExpiresFormat[] = "yyyy-MM-ddTHH:mm:ss";

bool AllOf(const QString &text, const char *allowed)
{
    for (const QChar c : text)
        if (c.unicode() > 0x7f || !std::strchr(allowed, static_cast<char>(c.unicode())))
            return false;
    return true;
}

} // namespace

bool ParseSize(const QString &text, qint64 &out)
{
    if (text.isEmpty() || text.size() > 18 || !AllOf(text, "0123456789"))
        return false;
    out = text.toLongLong();
    return true;
}

QString FormatSize(qint64 size)
{
    return QString::number(size);
}

bool ParseSha256(const QString &text, QByteArray &out)
{
    if (text.size() != 64 || !AllOf(text, "0123456789abcdefABCDEF"))
        return false;
    out = QByteArray::fromHex(text.toLatin1());
    return true;
}

QString FormatSha256(const QByteArray &digest)
{
    return QString::fromLatin1(digest.toHex());
}

bool ParseExpires(const QString &text, QDateTime &out)
{
    // The fixed form keeps out local times, offsets and fractions that a reader in another
    // place could take differently.
    static const QRegularExpression form(
        QStringLiteral("^\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}Z$"));
    if (!form.match(text).hasMatch())
        return false;
    // Date and time apart: read as one, the wall-clock time would be taken as local first, and a
    // time that local daylight saving skips would be lost.
    const QDate date = QDate::fromString(text.left(10), QStringLiteral("yyyy-MM-dd"));
    const QTime time = QTime::fromString(text.mid(11, 8), QStringLiteral("HH:mm:ss"));
    if (!date.isValid() || !time.isValid())
        return false;
    out = QDateTime(date, time, QTimeZone::utc());
    return true;
}

QString FormatExpires(const QDateTime &time)
{
    return time.toUTC().toString(QString::fromLatin1(kExpiresFormat)) + QLatin1Char('Z');
}

} // namespace GuidingFields
