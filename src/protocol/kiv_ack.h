#pragma once

#include "kiv_message_codec.h"
#include "kiv_message_definition.h"
#include "kiv_object.h"

#include <QByteArray>
#include <QList>
#include <QVariant>

// Answers to frames (types 201 to 261, the frame's type plus 100): the ack dictionary and the
// ack codec. The message layout, the list of values and the bounds are those of
// KivMessageCodec; log lines begin with "ACK". Static only; never instantiated.
class KivAck : public KivObject
{
public:
    KivAck() = delete;
    ~KivAck() override;

    // Makes sure the ack dictionary is complete; it is, before main runs. Always true.
    static bool BuildDictionary();
    // The ack dictionary, read-only.
    static const KivMessageDictionary &Dictionary();

    // 0 for a type that is not in the dictionary (or, for ItemFieldCount, has no item group).
    static int Group(int type);
    static int HeaderFieldCount(int type);
    static int ItemFieldCount(int type);

    // See KivFieldCodec.
    static QByteArray EncodeValue(const QVariant &value, int width, bool secret);
    static QVariant DecodeValue(const char *data, int width, int type, bool secret);

    // See KivMessageCodec: buffer holds at least KivMessageCodec::kBufferSize bytes; 0 means
    // the ack could not be encoded.
    static int Encode(char *buffer, const char *sequence, int type, const QList<QVariant> &values);
    // length: the bytes received at data. sequence: at least 20 bytes.
    static QList<QVariant> Decode(const char *data, int length, char *sequence,
                                  QList<QList<QVariant>> *columns = nullptr);
    static void ReadHeader(const char *data, int length, int &size, int &type, char *sequence);
};
