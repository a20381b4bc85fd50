#include "base/DList.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

using vosk::DList;
using vosk::DRefCountPool;
using vosk::rcptr;

namespace {

struct Item {
    static inline int destroyed = 0;
    int id;
    explicit Item(int i = 0) : id(i) {}
    ~Item() { ++destroyed; }
};

rcptr<Item> MakeItem(int id) {
    return rcptr<Item>::Make(id);
}

std::vector<int> Ids(const DList<Item>& list) {
    std::vector<int> ids;
    for (auto it = list.Begin(); it != list.End(); ++it) ids.push_back(it->id);
    return ids;
}

class ListTest : public ::testing::Test {
protected:
    void SetUp() override {
        Item::destroyed = 0;
        blocksAtStart_ = DRefCountPool::GetUsed();
    }
    // Every node (the sentinel too) and every element handle returns its count
    // block once the list and the test's handles are gone.
    void ExpectNothingLeft() { EXPECT_EQ(DRefCountPool::GetUsed(), blocksAtStart_); }

private:
    uint32_t blocksAtStart_ = 0;
};

TEST_F(ListTest, NewListBeginIsEnd) {
    {
        DList<Item> list;
        EXPECT_TRUE(list.Begin() == list.End());
        EXPECT_EQ(list.GetCount(), 0u);
        EXPECT_FALSE(list.GetHead());
        EXPECT_TRUE(list.Remove(list.End()) == list.End());
        EXPECT_EQ(list.GetCount(), 0u);
    }
    ExpectNothingLeft();
}

TEST_F(ListTest, InsertAddAndOrder) {
    {
        DList<Item> list;
        auto two = list.Add(MakeItem(2));
        list.Add(MakeItem(4));
        list.Insert(two, MakeItem(1));
        list.Insert(two.Next(), MakeItem(3));
        list.Insert(DList<Item>::Iterator(), MakeItem(5));  // an empty position is the end
        EXPECT_EQ(Ids(list), (std::vector<int>{1, 2, 3, 4, 5}));
        EXPECT_EQ(list.GetCount(), 5u);
        EXPECT_EQ(list.GetHead()->id, 1);
        std::vector<int> seen;
        for (rcptr<Item> v : list) seen.push_back(v->id);
        EXPECT_EQ(seen, Ids(list));
    }
    EXPECT_EQ(Item::destroyed, 5);
    ExpectNothingLeft();
}

TEST_F(ListTest, IteratorsSurviveRemoval) {
    {
        DList<Item> list;
        for (int i = 1; i <= 4; ++i) list.Add(MakeItem(i));
        auto second = list.Begin().Next();
        auto held = second;  // another iterator on the node being removed
        auto after = list.Remove(second);
        EXPECT_EQ(after->id, 3);
        EXPECT_EQ(list.GetCount(), 3u);
        EXPECT_EQ(Ids(list), (std::vector<int>{1, 3, 4}));

        // The removed node's value is gone, never a dangling handle.
        EXPECT_FALSE(*held);
        EXPECT_EQ(held.operator->(), nullptr);
        // It still steps on to the node that followed it.
        ++held;
        EXPECT_EQ(held->id, 3);

        // Removing it again changes nothing.
        auto removedAgain = second;
        EXPECT_EQ(list.Remove(removedAgain)->id, 3);
        EXPECT_EQ(list.GetCount(), 3u);
        EXPECT_EQ(Ids(list), (std::vector<int>{1, 3, 4}));

        // Inserting before it is refused rather than corrupting the links.
        EXPECT_THROW(list.Insert(removedAgain, MakeItem(9)), std::logic_error);
        EXPECT_EQ(Ids(list), (std::vector<int>{1, 3, 4}));
    }
    ExpectNothingLeft();
}

TEST_F(ListTest, RemovingWhileIterating) {
    {
        DList<Item> list;
        for (int i = 0; i < 10; ++i) list.Add(MakeItem(i));
        for (auto it = list.Begin(); it != list.End();)
            it = (it->id % 3 == 0) ? list.Remove(it) : it.Next();
        EXPECT_EQ(Ids(list), (std::vector<int>{1, 2, 4, 5, 7, 8}));
    }
    ExpectNothingLeft();
}

TEST_F(ListTest, RemovalDestroysAnElementOnlyWithItsLastHandle) {
    {
        DList<Item> list;
        rcptr<Item> kept = MakeItem(1);
        list.Add(kept);
        list.Add(MakeItem(2));
        list.Remove(list.Begin());
        EXPECT_EQ(Item::destroyed, 0) << "another handle still holds it";
        list.Remove(list.Begin());
        EXPECT_EQ(Item::destroyed, 1) << "the list held the last handle";
        EXPECT_EQ(kept->id, 1);
    }
    ExpectNothingLeft();
}

TEST_F(ListTest, DestroyingAListFreesItsNodesAndElements) {
    rcptr<Item> outside = MakeItem(100);
    {
        DList<Item> list;
        list.Add(outside);
        for (int i = 0; i < 50; ++i) list.Add(MakeItem(i));
    }
    EXPECT_EQ(Item::destroyed, 50);
    EXPECT_EQ(outside.UseCount(), 1);
    outside.Release();
    ExpectNothingLeft();
}

TEST_F(ListTest, AnIteratorMayOutliveItsList) {
    DList<Item>::Iterator it;
    {
        DList<Item> list;
        list.Add(MakeItem(1));
        list.Add(MakeItem(2));
        it = list.Begin();
    }
    EXPECT_FALSE(*it);
    ++it;
    EXPECT_FALSE(*it);
    it = DList<Item>::Iterator();
    ExpectNothingLeft();
}

// An element whose destructor removes another element of the same list.
struct Linked {
    DList<Linked>* list = nullptr;
    DList<Linked>::Iterator partner;
    ~Linked() {
        if (list) list->Remove(partner);
    }
};

TEST_F(ListTest, ElementDestructorMayChangeTheList) {
    {
        DList<Linked> list;
        auto a = list.Add(rcptr<Linked>::Make());
        auto b = list.Add(rcptr<Linked>::Make());
        list.Add(rcptr<Linked>::Make());
        a->list = &list;
        a->partner = b;
        auto after = list.Remove(a);
        EXPECT_EQ(list.GetCount(), 1u);
        EXPECT_FALSE(*after) << "the node that followed was removed by the destructor";
        ++after;
        EXPECT_EQ(after, list.Begin()) << "and still steps on";
    }
    ExpectNothingLeft();
}

// A held iterator keeps every node removed after it; freeing that chain must
// not recurse once per node.
TEST_F(ListTest, LongChainsOfRemovedNodesAreFreedWithoutDeepRecursion) {
    {
        DList<int> list;
        for (int i = 0; i < 300000; ++i) list.Add(rcptr<int>::Make(i));
        auto first = list.Begin();
        auto last = list.End().GetNode()->prev;
        DList<int>::Iterator tail(last);
        list.RemoveAll();
        EXPECT_EQ(list.GetCount(), 0u);
        first = DList<int>::Iterator();
        tail = DList<int>::Iterator();
    }
    ExpectNothingLeft();
}

}  // namespace
