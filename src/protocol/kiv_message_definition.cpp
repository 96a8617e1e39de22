/*
 * Builds message definitions from the comma-separated texts of the dictionary tables and looks
 * them up by type. Each text is split once, when the dictionary is constructed, so lookups do no
 * parsing. The count and group queries all go through Find and give 0 for an unknown type.
 */
#include "kiv_message_definition.h"

#include <algorithm>

namespace {

QStringList splitNames(const char *text)
{
    const QString names = QString::fromLatin1(text);
    // An empty text gives an empty list rather than one empty name, which keeps HasItems false for
    // types without an item group.
    return names.isEmpty() ? QStringList() : names.split(QLatin1Char(','));
}

QList<int> splitNumbers(const char *text)
{
    QList<int> numbers;
    const QStringList parts = splitNames(text);
    numbers.reserve(parts.size());
    for (const QString &part : parts)
        numbers.append(part.toInt());
    return numbers;
}

} // namespace

KivMessageDefinition KivMessageDefinition::FromText(const Text &text)
{
    KivMessageDefinition definition;
    definition.m_type_name = QString::fromLatin1(text.name);
    definition.m_group = text.group;
    definition.m_header_names = splitNames(text.header_names);
    definition.m_header_widths = splitNumbers(text.header_widths);
    definition.m_header_types = splitNumbers(text.header_types);
    definition.m_item_names = splitNames(text.item_names);
    definition.m_item_widths = splitNumbers(text.item_widths);
    definition.m_item_types = splitNumbers(text.item_types);
    return definition;
}

KivMessageDictionary::KivMessageDictionary(
    std::initializer_list<KivMessageDefinition::Text> entries)
{
    m_entries.reserve(static_cast<qsizetype>(entries.size()));
    for (const KivMessageDefinition::Text &entry : entries)
        m_entries.insert(entry.type, KivMessageDefinition::FromText(entry));
}

const KivMessageDefinition *KivMessageDictionary::Find(int type) const
{
    const auto it = m_entries.constFind(type);
    // The pointer points into the hash, and nothing changes m_entries after construction, so it
    // stays valid as long as the dictionary does.
    return it == m_entries.constEnd() ? nullptr : &it.value();
}

int KivMessageDictionary::Group(int type) const
{
    const KivMessageDefinition *definition = Find(type);
    return definition ? definition->m_group : 0;
}

int KivMessageDictionary::HeaderFieldCount(int type) const
{
    const KivMessageDefinition *definition = Find(type);
    return definition ? definition->HeaderFieldCount() : 0;
}

int KivMessageDictionary::ItemFieldCount(int type) const
{
    const KivMessageDefinition *definition = Find(type);
    return definition ? definition->ItemFieldCount() : 0;
}

QList<int> KivMessageDictionary::Types() const
{
    QList<int> types = m_entries.keys();
    // Sorted because QHash::keys returns the types in no defined order.
    std::sort(types.begin(), types.end());
    return types;
}
