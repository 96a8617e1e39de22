#pragma once

#include "kiv_field_codec.h"
#include "kiv_message_codec.h"
#include "kiv_message_definition.h"
#include "kiv_object.h"

#include <QByteArray>
#include <QList>
#include <QVariant>

// What frames and acks share: one direction's dictionary and the codec of KivMessageCodec
// under that direction's log word. Family (KivFrame, KivAck) supplies Kind(): its dictionary,
// built during static initialisation and only read afterwards, and its word. Static only;
// never instantiated.
template <typename Family>
class KivMessageFamily : public KivObject
{
public:
    KivMessageFamily() = delete;

    // Makes sure the dictionary is complete; it is, before main runs. Always true.
    static bool BuildDictionary()
    {
        Family::Kind();
        return true;
    }
    // The dictionary, read-only.
    static const KivMessageDictionary &Dictionary() { return Family::Kind().dictionary; }

    // 0 for a type that is not in the dictionary (or, for ItemFieldCount, has no item group).
    static int Group(int type) { return Dictionary().Group(type); }
    static int HeaderFieldCount(int type) { return Dictionary().HeaderFieldCount(type); }
    static int ItemFieldCount(int type) { return Dictionary().ItemFieldCount(type); }

    // See KivFieldCodec.
    static QByteArray EncodeValue(const QVariant &value, int width, bool secret)
    {
        return KivFieldCodec::EncodeValue(value, width, secret);
    }
    static QVariant DecodeValue(const char *data, int width, int type, bool secret)
    {
        return KivFieldCodec::DecodeValue(data, width, type, secret);
    }

    // See KivMessageCodec: buffer holds at least KivMessageCodec::kBufferSize bytes; 0 means
    // the message could not be encoded.
    static int Encode(char *buffer, const char *sequence, int type, const QList<QVariant> &values)
    {
        return KivMessageCodec::Encode(Family::Kind(), buffer, sequence, type, values);
    }
    // length: the bytes received at data. sequence: at least 20 bytes.
    static QList<QVariant> Decode(const char *data, int length, char *sequence,
                                  QList<QList<QVariant>> *columns = nullptr)
    {
        return KivMessageCodec::Decode(Family::Kind(), data, length, sequence, columns);
    }
    static void ReadHeader(const char *data, int length, int &size, int &type, char *sequence)
    {
        KivMessageCodec::ReadHeader(data, length, size, type, sequence);
    }
};
