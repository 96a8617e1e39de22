#pragma once

#include <map>
#include <memory>
#include <string>

// One node of a tree of named, numbered blocks. A block holds either text contents or child
// blocks, never both; children are kept in ascending id order and sibling ids are unique. The
// tree always holds plain text: IsEncrypted only says how the contents are stored in a file.
//
// Failing calls leave the block unchanged and return:
//   -250  AddChild: the child's id is 0
//   -251  AddChild: a sibling with the same id exists
//   -252  AddChild: this block has contents
//   -253  SetContents: this block has a children map
class DataBlock
{
public:
    DataBlock();
    // Destroys the whole subtree.
    virtual ~DataBlock();
    DataBlock(const DataBlock &) = delete;
    DataBlock &operator=(const DataBlock &) = delete;

    void GetName(std::string &out) const;
    void SetName(const char *name);
    int GetId() const;
    void SetId(int id);
    bool IsEncrypted() const;
    void SetEncrypted(bool value);
    void GetContents(std::string &out) const;

    // -253 once the block has a children map (even an empty one), else 0. Empty contents leave
    // the block empty, so it still accepts children.
    int SetContents(const std::string &contents);
    int SetContents(const char *contents);

    // On 0 the block owns the child; on failure the caller keeps it. The child is filed under
    // its id at the time of the call. A null child is refused like one with id 0.
    int AddChild(DataBlock *child);

    int GetChildCount() const;
    // True once the children map exists, even when it is empty again.
    bool HasChildren() const;
    bool HasContents() const;
    // No contents and no children map.
    bool IsEmpty() const;

    // The child walk, in ascending id order. Each block has one walk position of its own, so
    // walks over different blocks nest but two walks over the same block do not; adding or
    // deleting children during a walk is not supported. Both return null past the last child,
    // and GetNextChild keeps returning null until the next GetFirstChild.
    DataBlock *GetFirstChild();
    DataBlock *GetNextChild();

    // Destroys every child and the children map. Returns 0.
    int DeleteChildren();

    // Writes the subtree to standard output, a debugging aid. Contents are printed in clear.
    void Print() const;

private:
    using ChildMap = std::map<int, std::unique_ptr<DataBlock>>;

    std::unique_ptr<ChildMap> m_children;
    std::string m_name;
    int m_id = 0;
    bool m_encrypted = false;
    std::string m_contents;
    ChildMap::iterator m_child_it;
    bool m_child_it_valid = false;
};
