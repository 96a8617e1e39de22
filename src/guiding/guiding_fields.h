#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

// The text forms of the "size", "sha256" and "expires" elements. Each parser takes the whole
// text, without surrounding blanks, and returns false (leaving out unchanged) for anything else.
namespace GuidingFields {

// Decimal digits only, at most 18 of them (so that every value fits in 64 bits).
bool ParseSize(const QString &text, qint64 &out);
QString FormatSize(qint64 size);

// Exactly 64 hex digits, either case, to the 32 bytes they stand for.
bool ParseSha256(const QString &text, QByteArray &out);
// 64 lowercase hex digits.
QString FormatSha256(const QByteArray &digest);

// yyyy-MM-ddTHH:mm:ssZ, a valid UTC time.
bool ParseExpires(const QString &text, QDateTime &out);
QString FormatExpires(const QDateTime &time);

} // namespace GuidingFields
