#pragma once

#include <QByteArray>
#include <QString>
#include <QVariant>

// Turns one value into the bytes of one fixed-width field and back. Type codes are QMetaType
// ids (1 bool, 2 int, 3 uint, 4 qlonglong, 5 qulonglong, 6 double, 7 QChar, 10 QString,
// 12 QByteArray, 16 QDateTime); every 8-bit text is Latin-1, a character above U+00FF being the
// byte 0. Multi-byte numbers are least significant byte first.
//
// Both operations complete the log line that the message codec opened for the field: they write
// the value's text at level 1 without time or tag, and a line end. For a secret field they write
// SecretMask() instead, whatever the value.
class KivFieldCodec
{
public:
    // Encodes by the value's own type. Numbers give exactly width bytes (their low-order bytes,
    // zero-filled when the field is wider than the number); bool and QChar one byte; texts and
    // date-times ("yyyyMMddhhmmss") their own bytes, which may exceed width; a byte array its
    // bytes before the first zero byte. Any other type, an invalid value and an invalid
    // date-time give no bytes and an empty text.
    static QByteArray EncodeValue(const QVariant &value, int width, bool secret);

    // Decodes the width bytes at data by the field's type code. Integers read at most their own
    // size without sign extension; code 7 gives an Int from the first byte taken as signed; a
    // text ends at the first zero byte; a byte array keeps all width bytes; a date-time that
    // does not match gives an invalid QDateTime; an unknown code gives an invalid variant.
    // Nothing outside [data, data + width) is read.
    static QVariant DecodeValue(const char *data, int width, int type, bool secret);

    // The type code's name ("int", "QString", ...), empty for an invalid value's code 0 or a
    // code that is no type.
    static QString TypeName(int type);

    // What the log shows in place of a secret field's value; the same for every value.
    static QString SecretMask();
};
