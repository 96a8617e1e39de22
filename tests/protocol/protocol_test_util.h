#pragma once

#include <QByteArray>
#include <QRegularExpression>
#include <QString>

#include <cstdint>
#include <string>

// Helpers that spell expected wire bytes and log output independently of the code under test.
namespace protocol_test {

// width bytes of value, least significant first.
inline QByteArray Le(std::uint64_t value, int width)
{
    QByteArray bytes(width, '\0');
    for (int i = 0; i < width && i < 8; ++i)
        bytes[i] = static_cast<char>((value >> (8 * i)) & 0xff);
    return bytes;
}

// text cut or zero-filled to width bytes.
inline QByteArray Text(const QByteArray &text, int width)
{
    QByteArray bytes = text.left(width);
    bytes.append(QByteArray(width - bytes.size(), '\0'));
    return bytes;
}

// A message of the given type whose size field tells the true length of header plus fields,
// unless size says otherwise.
inline QByteArray Message(int type, const QByteArray &sequence, const QByteArray &fields,
                          int size = -1)
{
    const int length = 27 + static_cast<int>(fields.size());
    return Le(static_cast<std::uint64_t>(size < 0 ? length : size), 3)
           + Le(static_cast<std::uint32_t>(type), 4) + Text(sequence, 20) + fields;
}

// The captured log with the "hh:mm:ss " at the start of each line removed.
inline std::string WithoutTimes(const QByteArray &output)
{
    QString text = QString::fromLatin1(output);
    text.replace(QRegularExpression(QStringLiteral("(^|\\n)\\d\\d:\\d\\d:\\d\\d ")),
                 QStringLiteral("\\1"));
    return text.toLatin1().toStdString();
}

} // namespace protocol_test
