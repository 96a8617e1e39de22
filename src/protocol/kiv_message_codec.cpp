/*
 * Encodes and decodes messages of either direction. Encode and Decode walk a type's fields in wire
 * order through fieldAt, hand each value to KivFieldCodec, and write or read it at a running
 * offset after the 27-byte header. KivMessageKind supplies the dictionary and log word, so one
 * codec serves frames and acks. logFieldName opens each field's log line and the field codec
 * completes it, so the name must be logged just before each EncodeValue or DecodeValue call.
 */
#include "kiv_message_codec.h"

#include "kiv.h"
#include "kiv_byte_order.h"
#include "kiv_field_codec.h"

#include <algorithm>
#include <cstring>

namespace {

// Byte positions of the three header parts: 3 + 4 + 20 bytes make up kHeaderSize, 27.
constexpr int kSizeOffset = 0;
constexpr int kSizeBytes = 3;
constexpr int kTypeOffset = 3;
constexpr int kTypeBytes = 4;
constexpr int kSequenceOffset = 7;

struct Field
{
    QString name;
    int width;
    int type;
    int column; // the item field's position, -1 for a header field
};

// The index-th field of a message in wire order: the header fields, then the item fields
// cycled. An index past the header needs a type with an item group.
Field fieldAt(const KivMessageDefinition &definition, int index)
{
    const int headerCount = definition.HeaderFieldCount();
    if (index < headerCount)
        return {definition.m_header_names.value(index), definition.m_header_widths.at(index),
                definition.m_header_types.value(index), -1};
    // Example: with 3 header fields and 2 item fields, index 7 gives column (7 - 3) % 2 = 0, the
    // first field of the third item.
    const int column = (index - headerCount) % definition.ItemFieldCount();
    return {definition.m_item_names.value(column), definition.m_item_widths.at(column),
            definition.m_item_types.value(column), column};
}

// Encoding gives a field to every header field and to every value past the header when there
// is an item group to take them.
int encodedFieldCount(const KivMessageDefinition &definition, qsizetype valueCount)
{
    const int headerCount = definition.HeaderFieldCount();
    if (!definition.HasItems())
        return headerCount;
    // Example: with 3 header fields, 7 values give 7 fields. 2 values still give 3, and the third
    // is left zero.
    return static_cast<int>(std::max<qsizetype>(headerCount, valueCount));
}

QString prefix(const KivMessageKind &kind, const char *what)
{
    return QLatin1String(kind.word) + QLatin1String(what);
}

void logFieldName(const KivMessageKind &kind, const QString &name)
{
    // NoNewline keeps the line open, so the value that the field codec writes lands on the same
    // line.
    Kiv::Log(1, prefix(kind, " CONTENT[") + name + QStringLiteral("]: "), Kiv::NoNewline);
}

} // namespace

int KivMessageCodec::Encode(const KivMessageKind &kind, char *buffer, const char *sequence,
                            int type, const QList<QVariant> &values)
{
    Kiv::Log(1, QStringLiteral("ENCODING ") + QLatin1String(kind.word) + QStringLiteral("..."));
    // Zeroing first means a text shorter than its field ends in zero bytes on the wire, and any
    // field without a value reads as zero.
    std::memset(buffer, 0, kBufferSize);

    // A negative type is written as its two's complement, which ReadHeader reads back as the same
    // signed number.
    KivByteOrder::WriteLittleEndian(buffer + kTypeOffset, static_cast<quint32>(type), kTypeBytes);
    // strnlen bounds the copy to 20 bytes, so a longer sequence is cut there.
    std::memcpy(buffer + kSequenceOffset, sequence, strnlen(sequence, kSequenceSize));
    Kiv::Log(1, prefix(kind, " TYPE: ") + QString::number(type));
    // A sequence of the field's full 20 bytes has no zero byte after it.
    QString sequenceText;
    Kiv::TextFromField(sequenceText, sequence, kSequenceSize);
    Kiv::Log(1, prefix(kind, " SEQUENCE: ") + sequenceText);

    int size = kHeaderSize;
    const KivMessageDefinition *definition = kind.dictionary.Find(type);
    const int fieldCount = definition ? encodedFieldCount(*definition, values.size()) : 0;
    for (int index = 0; index < fieldCount; ++index) {
        const Field field = fieldAt(*definition, index);
        // Example: type 143 has 18 header bytes and 319 bytes per item, so 51 items end at 16314.
        // The next item's path needs 256 of the 70 bytes left, and encoding fails.
        if (field.width > kBufferSize - size) {
            Kiv::Log(4, prefix(kind, " WARNING: The field ") + field.name
                            + QStringLiteral(" does not fit in the ")
                            + QString::number(kBufferSize) + QStringLiteral("-byte buffer!"));
            // Only the written part needs clearing again, because the rest is still zero from the
            // start.
            std::memset(buffer, 0, static_cast<size_t>(size));
            return 0;
        }
        const QVariant value = values.value(index);
        logFieldName(kind, field.name);
        const QByteArray bytes =
            KivFieldCodec::EncodeValue(value, field.width, IsSecretField(field.name));
        // Checked after EncodeValue has closed the CONTENT line, so the warning gets a line of its
        // own. A missing value has type 0 and always warns, with an empty type name.
        if (value.typeId() != field.type)
            Kiv::Log(4, prefix(kind, " WARNING: A ") + KivFieldCodec::TypeName(value.typeId())
                            + QStringLiteral(" is being inserted in the field ") + field.name
                            + QLatin1Char('<') + KivFieldCodec::TypeName(field.type)
                            + QStringLiteral(">!"));
        // Texts may come back longer than width and are cut here. A shorter result leaves the
        // zeros from the memset.
        std::memcpy(buffer + size, bytes.constData(),
                    static_cast<size_t>(std::min<qsizetype>(bytes.size(), field.width)));
        size += field.width;
    }

    // Written last because only now is the total known; three bytes hold up to 16777215, well
    // above kBufferSize.
    KivByteOrder::WriteLittleEndian(buffer + kSizeOffset, static_cast<quint32>(size), kSizeBytes);
    Kiv::Log(1, prefix(kind, " SIZE: ") + QString::number(size));
    return size;
}

QList<QVariant> KivMessageCodec::Decode(const KivMessageKind &kind, const char *data, int length,
                                        char *sequence, QList<QList<QVariant>> *columns)
{
    Kiv::Log(1, QStringLiteral("DECODING ") + QLatin1String(kind.word) + QStringLiteral("..."));
    QList<QVariant> values;

    int size = 0;
    int type = 0;
    ReadHeader(data, length, size, type, sequence);
    QString sequenceText;
    Kiv::TextFromField(sequenceText, sequence, kSequenceSize);
    Kiv::Log(1, prefix(kind, " TYPE: ") + QString::number(type));
    Kiv::Log(1, prefix(kind, " SEQUENCE: ") + sequenceText);

    // A negative length counts as nothing received.
    const int received = std::max(length, 0);
    if (size > received)
        Kiv::Log(4, prefix(kind, " WARNING: The size field says ") + QString::number(size)
                        + QStringLiteral(" bytes but only ") + QString::number(received)
                        + QStringLiteral(" were received!"));
    const int end = std::min(size, received);

    const KivMessageDefinition *definition = type >= 1 ? kind.dictionary.Find(type) : nullptr;
    if (definition) {
        if (columns && definition->HasItems())
            *columns = QList<QList<QVariant>>(definition->ItemFieldCount());
        int offset = kHeaderSize;
        // With an item group the loop ends only at the break below. Without one it stops after the
        // header fields.
        for (int index = 0; definition->HasItems() || index < definition->HeaderFieldCount();
             ++index) {
            const Field field = fieldAt(*definition, index);
            // A header field that does not fit also ends the loop. Example for type 142 (10 header
            // bytes, 137 per item) with size 194: the first item yields 3 fields, the second only
            // its 8-byte and 1-byte fields, because 128 > 11 bytes left. That makes 7 values in
            // all.
            if (field.width > end - offset)
                break;
            logFieldName(kind, field.name);
            const QVariant value = KivFieldCodec::DecodeValue(data + offset, field.width,
                                                              field.type,
                                                              IsSecretField(field.name));
            values.append(value);
            if (columns && field.column >= 0)
                (*columns)[field.column].append(value);
            offset += field.width;
        }
    }

    Kiv::Log(1, prefix(kind, " SIZE: ") + QString::number(size));
    return values;
}

void KivMessageCodec::ReadHeader(const char *data, int length, int &size, int &type,
                                 char *sequence)
{
    // Zero-initialised so header bytes past length read as 0, and copying into this local keeps
    // every read within length.
    char header[kHeaderSize] = {};
    // Nothing received may come as a null pointer.
    if (length > 0)
        std::memcpy(header, data, static_cast<size_t>(std::min(length, kHeaderSize)));
    size = static_cast<int>(KivByteOrder::ReadLittleEndian(header + kSizeOffset, kSizeBytes));
    // The four bytes are read unsigned and cast to qint32, so a set top bit gives a negative type,
    // which Decode treats as unknown.
    type = static_cast<qint32>(KivByteOrder::ReadLittleEndian(header + kTypeOffset, kTypeBytes));
    std::memcpy(sequence, header + kSequenceOffset, kSequenceSize);
}

bool KivMessageCodec::IsSecretField(const QString &name)
{
    static const char *const secretNames[] = {"password",   "password_enc", "old_password",
                                              "new_password", "passphrase", "enc_key",
                                              "ticket"};
    // Names match only whole and with the same case, so a field named passphrase_id would not
    // count as secret.
    return std::any_of(std::begin(secretNames), std::end(secretNames),
                       [&name](const char *secret) { return name == QLatin1String(secret); });
}
