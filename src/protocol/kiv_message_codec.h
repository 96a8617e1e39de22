#pragma once

#include "kiv_message_definition.h"

#include <QList>
#include <QVariant>

// What sets frames (requests) and acks (answers) apart: the dictionary of their direction and
// the word that begins their log lines ("FRAME", "ACK").
struct KivMessageKind
{
    const KivMessageDictionary &dictionary;
    const char *word;
};

// The message layout shared by frames and acks:
//   offset 0, 3 bytes   size of the whole message, these 27 header bytes included
//   offset 3, 4 bytes   type number, signed
//   offset 7, 20 bytes  sequence text, Latin-1, zero-filled
//   offset 27           the header fields of the type's definition, each exactly its width,
//                       then, for a type with an item group, zero or more items field by field
// Integers are least significant byte first. Nothing follows the last field.
//
// A message's content is a list of values in wire order: the header fields, then the items'
// fields one after the other. The number of items is never declared by the layout: the encoder
// cycles through the item fields for every value after the header, and the decoder reads item
// fields for as long as the next one fits. Fields whose names mark them secret are logged as a
// mask. Every operation logs its progress at level 1 and type mismatches at level 4.
class KivMessageCodec
{
public:
    static constexpr int kBufferSize = 16384;
    static constexpr int kHeaderSize = 27;
    static constexpr int kSequenceSize = 20;

    // Zeroes the first kBufferSize bytes of buffer and encodes the message at its start: the
    // sequence cut to 20 bytes, one field per header field (a missing value leaves the field
    // zero), then, when the type has an item group, every further value into the next item
    // field; without one, further values are ignored. A value of another type than its field's
    // is encoded by its own type after a warning; one longer than its field is cut. A type not
    // in the dictionary gives the bare 27-byte header. Returns the message's size, or 0 with the
    // buffer zeroed when the message would not fit in kBufferSize bytes.
    static int Encode(const KivMessageKind &kind, char *buffer, const char *sequence, int type,
                      const QList<QVariant> &values);

    // Decodes the message in the first length bytes of data, never reading past them. Copies
    // the 20 sequence bytes to sequence (no terminator added). Reads the fields of the type's
    // definition from offset 27 and stops at the first one that would end past the size field
    // or past length; a size field larger than length is logged as a warning. A type of 0 or
    // below or not in the dictionary gives an empty list. When columns is given and the type
    // has an item group, columns is reset to one list per item field and receives each item
    // field's values in item order.
    static QList<QVariant> Decode(const KivMessageKind &kind, const char *data, int length,
                                  char *sequence, QList<QList<QVariant>> *columns);

    // Reads size and type and copies the 20 sequence bytes as they stand, verifying and logging
    // nothing. Header bytes beyond length read as zero.
    static void ReadHeader(const char *data, int length, int &size, int &type, char *sequence);

    // Whether the field carries a password, pass phrase, key or ticket.
    static bool IsSecretField(const QString &name);
};
