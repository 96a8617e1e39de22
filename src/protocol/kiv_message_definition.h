#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <initializer_list>

// The layout of one message type: its header fields and, when m_item_widths is not empty, the
// fields of an item group that may repeat any number of times after the header. The widths count
// the fields; a name or type code missing at a field's position reads as "" or 0.
struct KivMessageDefinition
{
    QString m_type_name;
    int m_group = 0;
    QStringList m_header_names;
    QList<int> m_header_widths;
    QList<int> m_header_types;
    QStringList m_item_names;
    QList<int> m_item_widths;
    QList<int> m_item_types;

    // One entry as the dictionaries write it down: every list is a comma-separated text, the
    // widths and type codes decimal. An empty text is an empty list.
    struct Text
    {
        int type;
        const char *name;
        int group;
        const char *header_names;
        const char *header_widths;
        const char *header_types;
        const char *item_names = "";
        const char *item_widths = "";
        const char *item_types = "";
    };
    static KivMessageDefinition FromText(const Text &text);

    int HeaderFieldCount() const { return static_cast<int>(m_header_widths.size()); }
    int ItemFieldCount() const { return static_cast<int>(m_item_widths.size()); }
    bool HasItems() const { return !m_item_widths.isEmpty(); }
};

// A read-only map from type number to definition, one for each direction of the protocol.
class KivMessageDictionary
{
public:
    explicit KivMessageDictionary(std::initializer_list<KivMessageDefinition::Text> entries);

    // The type's definition, or null when the type is not in the dictionary.
    const KivMessageDefinition *Find(int type) const;
    // 0 for a type that is not in the dictionary.
    int Group(int type) const;
    int HeaderFieldCount(int type) const;
    int ItemFieldCount(int type) const;
    QList<int> Types() const;

private:
    QHash<int, KivMessageDefinition> m_entries;
};
