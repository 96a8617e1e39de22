/*
 * Implements the block tree: each block owns its children through a map keyed by id, so destroying
 * a block or calling DeleteChildren frees the whole subtree. SetContents and AddChild check each
 * other's state to keep contents and children apart, and the child walk keeps one map iterator per
 * block, with a flag that stops it from stepping past the map's end.
 */
#include "data_block.h"

#include <cassert>
#include <iostream>

DataBlock::DataBlock() = default;

DataBlock::~DataBlock()
{
    [[maybe_unused]] const int result = DeleteChildren();
    assert(result == 0);
}

void DataBlock::GetName(std::string &out) const
{
    out = m_name;
}

void DataBlock::SetName(const char *name)
{
    m_name = name ? name : "";
}

int DataBlock::GetId() const
{
    return m_id;
}

void DataBlock::SetId(int id)
{
    m_id = id;
}

bool DataBlock::IsEncrypted() const
{
    return m_encrypted;
}

void DataBlock::SetEncrypted(bool value)
{
    m_encrypted = value;
}

void DataBlock::GetContents(std::string &out) const
{
    out = m_contents;
}

int DataBlock::SetContents(const std::string &contents)
{
    // Tests whether the map exists rather than its size; only DeleteChildren removes it, after
    // which the block accepts contents again.
    if (m_children)
        return -253;
    m_contents = contents;
    return 0;
}

int DataBlock::SetContents(const char *contents)
{
    return SetContents(std::string(contents ? contents : ""));
}

int DataBlock::AddChild(DataBlock *child)
{
    if (!child || child->m_id == 0)
        return -250;
    if (!m_contents.empty())
        return -252;
    // The map is made on the first accepted child, so a block that never had children keeps a null
    // map and still counts as empty.
    if (!m_children)
        m_children = std::make_unique<ChildMap>();
    if (m_children->count(child->m_id) != 0)
        return -251;
    // Ownership passes only here, after every check, which is why a failing call leaves the child
    // with the caller.
    m_children->emplace(child->m_id, std::unique_ptr<DataBlock>(child));
    return 0;
}

int DataBlock::GetChildCount() const
{
    return m_children ? static_cast<int>(m_children->size()) : 0;
}

bool DataBlock::HasChildren() const
{
    return m_children != nullptr;
}

bool DataBlock::HasContents() const
{
    return !m_contents.empty();
}

bool DataBlock::IsEmpty() const
{
    return m_contents.empty() && !m_children;
}

DataBlock *DataBlock::GetFirstChild()
{
    // The flag is cleared first so that a walk over a block without children leaves GetNextChild
    // returning null.
    m_child_it_valid = false;
    if (!m_children)
        return nullptr;
    m_child_it = m_children->begin();
    if (m_child_it == m_children->end())
        return nullptr;
    m_child_it_valid = true;
    return m_child_it->second.get();
}

DataBlock *DataBlock::GetNextChild()
{
    // Without the flag the iterator could be stepped past end(), which is undefined.
    if (!m_children || !m_child_it_valid)
        return nullptr;
    ++m_child_it;
    if (m_child_it == m_children->end()) {
        m_child_it_valid = false;
        return nullptr;
    }
    return m_child_it->second.get();
}

int DataBlock::DeleteChildren()
{
    if (!m_children)
        return 0;
    // One child at a time, so the map never holds a block that is being destroyed.
    while (!m_children->empty()) {
        // The child is moved out and its entry erased before it is destroyed at the end of the
        // iteration; its own destructor then frees its subtree.
        std::unique_ptr<DataBlock> child = std::move(m_children->begin()->second);
        m_children->erase(m_children->begin());
    }
    m_children.reset();
    m_child_it_valid = false;
    return 0;
}

void DataBlock::Print() const
{
    std::cout << "DataBlock " << (m_name.empty() ? "(No name)" : m_name)
              << ":--------------------->" << std::endl;
    std::cout << "Id: " << m_id << std::endl;
    if (IsEmpty()) {
        std::cout << "[EMPTY]" << std::endl;
    } else if (HasContents()) {
        std::cout << "Encrypted: " << (m_encrypted ? 1 : 0) << std::endl;
        std::cout << "Contents: " << std::endl;
        std::cout << m_contents << std::endl;
    } else {
        std::cout << "CHILDREN: " << std::endl;
        // Iterates the map directly rather than through the child walk, so printing stays const
        // and leaves every walk position alone.
        for (const auto &entry : *m_children)
            entry.second->Print();
    }
    std::cout << "<----------------------" << std::endl;
}
