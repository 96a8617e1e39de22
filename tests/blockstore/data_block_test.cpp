/*
 * Tests DataBlock, a tree node that holds either text contents or children kept in ascending id
 * order. The helpers build named blocks on the heap and collect a parent's child ids by walking
 * with GetFirstChild and GetNextChild. That walk uses a cursor kept in the parent, so walks nested
 * over different blocks leave each other alone. The cases cover ordering, AddChild refusals and
 * their codes, the exclusion between contents and children, the walk's ends, the destruction of a
 * whole subtree and the text of Print.
 */
#include "data_block.h"
#include "stdout_capture.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// The default empty contents leave the block empty, so it can still take children. Callers release
// the result into AddChild, which keeps it on success; the refusal test instead keeps ownership
// with child.get().
std::unique_ptr<DataBlock> Block(const char *name, int id, const char *contents = "")
{
    auto block = std::make_unique<DataBlock>();
    block->SetName(name);
    block->SetId(id);
    block->SetContents(contents);
    return block;
}

// The loop ends when GetNextChild returns null past the last child.
std::vector<int> WalkIds(DataBlock &parent)
{
    std::vector<int> ids;
    for (DataBlock *child = parent.GetFirstChild(); child; child = parent.GetNextChild())
        ids.push_back(child->GetId());
    return ids;
}

// Children are added as 7, 2, 5 and grandchildren as 3, 1, yet each walk comes out ascending.
TEST(DataBlock, WalksChildrenInAscendingIdOrderAndNestsWalksOverDifferentBlocks)
{
    DataBlock parent;
    for (int id : {7, 2, 5}) {
        auto child = Block("c", id);
        for (int grandchildId : {3, 1})
            ASSERT_EQ(child->AddChild(Block("g", grandchildId).release()), 0);
        ASSERT_EQ(parent.AddChild(child.release()), 0);
    }
    EXPECT_EQ(parent.GetChildCount(), 3);
    EXPECT_EQ(WalkIds(parent), (std::vector<int>{2, 5, 7}));

    // The outer walk over parent runs while WalkIds walks each child, and each value is the
    // child's id times 10 plus the grandchild's id. For example, child 2 with grandchild 1 gives
    // 21, and the full list shows the parent's cursor survived every inner walk.
    std::vector<int> visited;
    for (DataBlock *child = parent.GetFirstChild(); child; child = parent.GetNextChild())
        for (int id : WalkIds(*child))
            visited.push_back(child->GetId() * 10 + id);
    EXPECT_EQ(visited, (std::vector<int>{21, 23, 51, 53, 71, 73}));
}

TEST(DataBlock, AddChildRefusalsLeaveBothBlocksAsTheyWere)
{
    struct Case {
        const char *what;
        const char *parentContents;
        int childId;
        int code;
    };
    // Codes as the cases expect them: id 0 gives -250, an id a sibling already has gives -251, and
    // a parent holding contents gives -252.
    const std::vector<Case> cases = {
        {"id 0", "", 0, -250},
        {"sibling with the same id", "", 2, -251},
        {"parent has contents", "x", 9, -252},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        auto parent = Block("p", 1, c.parentContents);
        // A parent with contents refuses children, so "first" is added only when contents are
        // empty; countBefore is then 1, otherwise 0.
        if (!*c.parentContents) {
            ASSERT_EQ(parent->AddChild(Block("first", 2).release()), 0);
        }
        const int countBefore = parent->GetChildCount();

        auto child = Block("second", c.childId);
        // The refused block stays owned by the unique_ptr and is freed at the end of the
        // iteration.
        EXPECT_EQ(parent->AddChild(child.get()), c.code);
        EXPECT_EQ(parent->GetChildCount(), countBefore);
        if (countBefore == 1) {
            std::string name;
            parent->GetFirstChild()->GetName(name);
            EXPECT_EQ(name, "first");
        } else {
            EXPECT_FALSE(parent->HasChildren());
            EXPECT_TRUE(parent->HasContents());
        }
    }
    DataBlock parent;
    // A null child gets the same code as id 0.
    EXPECT_EQ(parent.AddChild(nullptr), -250);
    EXPECT_FALSE(parent.HasChildren());
}

TEST(DataBlock, ContentsAndChildrenExcludeEachOther)
{
    DataBlock parent;
    EXPECT_TRUE(parent.IsEmpty());
    EXPECT_EQ(parent.SetContents(""), 0);
    EXPECT_TRUE(parent.IsEmpty()) << "empty contents leave the block empty";
    ASSERT_EQ(parent.AddChild(Block("c", 1).release()), 0);
    EXPECT_FALSE(parent.IsEmpty());
    // Once there are children, any contents are refused with -253, even empty ones.
    EXPECT_EQ(parent.SetContents("x"), -253);
    EXPECT_EQ(parent.SetContents(std::string()), -253);
    std::string contents = "stale";
    // The caller's string is overwritten with empty text rather than left as "stale".
    parent.GetContents(contents);
    EXPECT_EQ(contents, "");

    // After DeleteChildren the block takes contents again.
    EXPECT_EQ(parent.DeleteChildren(), 0);
    EXPECT_FALSE(parent.HasChildren());
    EXPECT_EQ(parent.GetChildCount(), 0);
    EXPECT_EQ(parent.SetContents("x"), 0);
    EXPECT_TRUE(parent.HasContents());
}

TEST(DataBlock, WalkWithoutStartOrPastTheEndGivesNull)
{
    DataBlock leaf;
    EXPECT_EQ(leaf.GetChildCount(), 0);
    EXPECT_FALSE(leaf.HasChildren());
    EXPECT_EQ(leaf.GetFirstChild(), nullptr);
    EXPECT_EQ(leaf.GetNextChild(), nullptr);

    DataBlock parent;
    ASSERT_EQ(parent.AddChild(Block("a", 1).release()), 0);
    ASSERT_EQ(parent.AddChild(Block("b", 2).release()), 0);
    // GetNextChild before any GetFirstChild gives null even though children exist.
    EXPECT_EQ(parent.GetNextChild(), nullptr) << "no walk started";
    ASSERT_NE(parent.GetFirstChild(), nullptr);
    ASSERT_NE(parent.GetNextChild(), nullptr);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(parent.GetNextChild(), nullptr) << "after the end, call " << i;
    // GetFirstChild resets the cursor to the lowest id.
    ASSERT_NE(parent.GetFirstChild(), nullptr);
    EXPECT_EQ(parent.GetFirstChild()->GetId(), 1) << "a new walk starts over";
}

// Counts destructions, so that a subtree left behind shows.
class CountedBlock : public DataBlock
{
public:
    // Holds a reference to the counter, so the counter must outlive every block built with it.
    explicit CountedBlock(int id, int &destroyed) : m_destroyed(destroyed) { SetId(id); }
    // The override marks DataBlock's destructor as virtual, so deleting through a DataBlock
    // pointer still counts.
    ~CountedBlock() override { ++m_destroyed; }

private:
    int &m_destroyed;
};

TEST(DataBlock, DeleteChildrenAndDestructorDestroyTheWholeSubtree)
{
    int destroyed = 0;
    // One parent, three children and three grandchildren: seven counted blocks in all.
    auto parent = std::make_unique<CountedBlock>(1, destroyed);
    for (int id = 1; id <= 3; ++id) {
        auto child = std::make_unique<CountedBlock>(id, destroyed);
        ASSERT_EQ(child->AddChild(new CountedBlock(1, destroyed)), 0);
        ASSERT_EQ(parent->AddChild(child.release()), 0);
    }
    EXPECT_EQ(parent->DeleteChildren(), 0);
    // Three children and their three grandchildren are destroyed, while the parent stays.
    EXPECT_EQ(destroyed, 6);
    EXPECT_EQ(parent->GetFirstChild(), nullptr);

    ASSERT_EQ(parent->AddChild(new CountedBlock(4, destroyed)), 0);
    parent.reset();
    // Resetting destroys child 4 and then the parent: 6 + 2 = 8.
    EXPECT_EQ(destroyed, 8);
}

TEST(DataBlock, PrintWritesTheSubtree)
{
    DataBlock root;
    auto file = Block("file", 2);
    ASSERT_EQ(file->AddChild(Block("", 1).release()), 0);
    auto secret = Block("local", 4, "a/b");
    secret->SetEncrypted(true);
    ASSERT_EQ(file->AddChild(secret.release()), 0);
    ASSERT_EQ(root.AddChild(file.release()), 0);
    ASSERT_EQ(root.AddChild(Block("UPV", 1, "7").release()), 0);

    StdoutCapture capture;
    root.Print();
    // UPV#1 prints before file#2 though it was added later, and an unnamed block prints as "(No
    // name)". A leaf with contents prints Encrypted and Contents lines, with its contents as
    // stored even when enciphered. A block with children prints CHILDREN without an Encrypted
    // line, an empty block prints [EMPTY], and every block closes with the arrow line.
    EXPECT_EQ(capture.Finish().toStdString(),
              "DataBlock (No name):--------------------->\nId: 0\nCHILDREN: \n"
              "DataBlock UPV:--------------------->\nId: 1\nEncrypted: 0\nContents: \n7\n"
              "<----------------------\n"
              "DataBlock file:--------------------->\nId: 2\nCHILDREN: \n"
              "DataBlock (No name):--------------------->\nId: 1\n[EMPTY]\n"
              "<----------------------\n"
              "DataBlock local:--------------------->\nId: 4\nEncrypted: 1\nContents: \na/b\n"
              "<----------------------\n"
              "<----------------------\n"
              "<----------------------\n");
}

} // namespace
