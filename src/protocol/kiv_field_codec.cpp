/*
 * Converts single message fields between QVariant values and fixed-width wire bytes, and logs each
 * value as text, or as the secret mask. EncodeValue chooses the encoding from the variant's own
 * type, while DecodeValue is given the expected QMetaType id. Integers and doubles go least
 * significant byte first, cut or zero-padded to the width. Text goes as Latin-1, and date-times as
 * yyyyMMddhhmmss text.
 */
#include "kiv_field_codec.h"

#include "kiv.h"
#include "kiv_byte_order.h"

#include <QChar>
#include <QDateTime>
#include <QMetaType>

#include <algorithm>
#include <cstring>

namespace {

QString dateTimeFormat()
{
    return QStringLiteral("yyyyMMddhhmmss");
}

// The width low-order bytes of value, least significant first.
QByteArray littleEndian(quint64 value, int width)
{
    QByteArray bytes(std::max(width, 0), '\0');
    KivByteOrder::WriteLittleEndian(bytes.data(), value, static_cast<int>(bytes.size()));
    return bytes;
}

// At most the field's width and the value's size, so that nothing past the field is read.
quint64 readLittleEndian(const char *data, int width, int size)
{
    // Example: an Int field of width 2 with bytes 34 12 reads only those two bytes and gives
    // 0x1234, with the upper bytes zero.
    return KivByteOrder::ReadLittleEndian(data, std::min(width, size));
}

QByteArray latin1Bytes(const QString &text)
{
    QByteArray bytes(text.size(), '\0');
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t code = text.at(i).unicode();
        // Characters above U+00FF become zero bytes instead of being dropped, so the byte count
        // always equals the character count.
        bytes[i] = code <= 0xff ? static_cast<char>(code) : '\0';
    }
    return bytes;
}

QString textOfField(const char *data, int width)
{
    QString text;
    Kiv::TextFromField(text, data, static_cast<unsigned>(std::max(width, 0)));
    return text;
}

QString boolText(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

QString doubleText(double value)
{
    return QString::number(value, 'g', 6);
}

void logValue(const QString &text, bool secret)
{
    Kiv::Log(1, secret ? KivFieldCodec::SecretMask() : text, Kiv::NoTime | Kiv::NoTag);
}

} // namespace

QByteArray KivFieldCodec::EncodeValue(const QVariant &value, int width, bool secret)
{
    QByteArray bytes;
    QString text;
    switch (value.typeId()) {
    case QMetaType::Bool:
        bytes = QByteArray(1, value.toBool() ? '\1' : '\0');
        text = boolText(value.toBool());
        break;
    case QMetaType::Int:
        // The int is widened through quint32, so a negative value fills only four bytes: -1 at
        // width 8 gives ff ff ff ff 00 00 00 00.
        bytes = littleEndian(static_cast<quint32>(value.toInt()), width);
        text = QString::number(value.toInt());
        break;
    case QMetaType::UInt:
        bytes = littleEndian(value.toUInt(), width);
        text = QString::number(value.toUInt());
        break;
    case QMetaType::LongLong:
        bytes = littleEndian(static_cast<quint64>(value.toLongLong()), width);
        text = QString::number(value.toLongLong());
        break;
    case QMetaType::ULongLong:
        bytes = littleEndian(value.toULongLong(), width);
        text = QString::number(value.toULongLong());
        break;
    case QMetaType::Double: {
        const double number = value.toDouble();
        quint64 bits = 0;
        // The double's bit pattern is sent as an integer, so a width under 8 keeps only its
        // low-order bytes.
        std::memcpy(&bits, &number, sizeof bits);
        bytes = littleEndian(bits, width);
        text = doubleText(number);
        break;
    }
    case QMetaType::QChar: {
        const QChar character = value.toChar();
        bytes = latin1Bytes(QString(character));
        text = QString(character);
        break;
    }
    // Text, byte-array and date-time bytes are not cut or padded to the width here.
    case QMetaType::QString:
        text = value.toString();
        bytes = latin1Bytes(text);
        break;
    case QMetaType::QByteArray: {
        const QByteArray array = value.toByteArray();
        // A byte array is cut at its first zero byte, so nothing after an embedded NUL is sent.
        const qsizetype end = array.indexOf('\0');
        bytes = end < 0 ? array : array.left(end);
        text = QString::fromLatin1(bytes);
        break;
    }
    case QMetaType::QDateTime:
        text = value.toDateTime().toString(dateTimeFormat());
        bytes = text.toLatin1();
        break;
    default:
        break;
    }
    logValue(text, secret);
    return bytes;
}

QVariant KivFieldCodec::DecodeValue(const char *data, int width, int type, bool secret)
{
    QVariant value;
    QString text;
    switch (type) {
    case QMetaType::Bool: {
        const bool flag = readLittleEndian(data, width, 1) != 0;
        value = flag;
        text = boolText(flag);
        break;
    }
    case QMetaType::Int: {
        // Example: bytes ff ff ff ff at width 4 give -1, but ff ff at width 2 give 65535, because
        // nothing is sign-extended below 32 bits.
        const int number = static_cast<qint32>(readLittleEndian(data, width, 4));
        value = number;
        text = QString::number(number);
        break;
    }
    case QMetaType::UInt: {
        const uint number = static_cast<quint32>(readLittleEndian(data, width, 4));
        value = number;
        text = QString::number(number);
        break;
    }
    case QMetaType::LongLong: {
        const qlonglong number = static_cast<qint64>(readLittleEndian(data, width, 8));
        value = number;
        text = QString::number(number);
        break;
    }
    case QMetaType::ULongLong: {
        const qulonglong number = readLittleEndian(data, width, 8);
        value = number;
        text = QString::number(number);
        break;
    }
    case QMetaType::Double: {
        const quint64 bits = readLittleEndian(data, width, 8);
        double number = 0;
        std::memcpy(&number, &bits, sizeof number);
        value = number;
        text = doubleText(number);
        break;
    }
    case QMetaType::QChar: {
        // The wire keeps one byte of a character field; it comes back as a small signed number.
        const auto byte = static_cast<quint8>(readLittleEndian(data, width, 1));
        value = static_cast<int>(static_cast<qint8>(byte));
        // The value is signed while the logged text uses the unsigned byte: 0xe9 gives the value
        // -23 and the text "é".
        text = QString(QChar(byte));
        break;
    }
    case QMetaType::QString:
        text = textOfField(data, width);
        value = text;
        break;
    case QMetaType::QByteArray:
        // The value keeps all width bytes, zeros included; only the logged text goes through
        // Kiv::TextFromField.
        value = QByteArray(data, std::max(width, 0));
        text = textOfField(data, width);
        break;
    case QMetaType::QDateTime:
        text = textOfField(data, width);
        // Text that does not match the format gives an invalid QDateTime rather than an error.
        value = QDateTime::fromString(text, dateTimeFormat());
        break;
    default:
        // An unknown type gives an invalid QVariant and logs an empty line, or the mask when
        // secret.
        break;
    }
    logValue(text, secret);
    return value;
}

QString KivFieldCodec::TypeName(int type)
{
    return QString::fromLatin1(QMetaType(type).name());
}

QString KivFieldCodec::SecretMask()
{
    return QStringLiteral("********");
}
