#include "base/DAllocator.h"
#include "base/rcptr.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <thread>
#include <vector>

using vosk::DAllocator;
using vosk::DRefCountPool;
using vosk::rcptr;

namespace {

// A handle made and released around main: the pool must exist before the first
// static constructor that needs it and after the last static destructor.
struct StaticHolder {
    rcptr<int> early;
    StaticHolder() { early.New(42); }
    ~StaticHolder() { early.Release(); }
};
StaticHolder g_holder;

TEST(CountPool, IsUsableDuringStaticConstruction) {
    ASSERT_TRUE(g_holder.early);
    EXPECT_EQ(*g_holder.early, 42);
    EXPECT_TRUE(DRefCountPool::IsPoolBlock(g_holder.early.GetRefCount()));
}

struct Small {
    uint32_t a, b;
};
using SmallPool = DAllocator<Small, 8>;

// Exhaustion, heap fallback and last-in, first-out reuse on a pool of its own.
TEST(BlockPool, ExhaustionFallbackAndReuse) {
    EXPECT_EQ(SmallPool::GetUsed(), 0u);
    std::vector<void*> blocks;
    for (int i = 0; i < 8; ++i) {
        void* b = SmallPool::Alloc();
        EXPECT_TRUE(SmallPool::IsPoolBlock(b)) << i;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % 8, 0u)
            << "header word keeps blocks 8-byte aligned";
        blocks.push_back(b);
    }
    EXPECT_EQ(SmallPool::GetUsed(), 8u);

    void* heap = SmallPool::Alloc();
    EXPECT_FALSE(SmallPool::IsPoolBlock(heap));
    EXPECT_EQ(SmallPool::GetUsed(), 8u);
    static_cast<Small*>(heap)->a = 1;  // usable memory
    SmallPool::Free(heap);
    EXPECT_EQ(SmallPool::GetUsed(), 8u) << "a heap block does not touch the pool";

    // Freed pool blocks come back last in, first out.
    SmallPool::Free(blocks[2]);
    SmallPool::Free(blocks[5]);
    EXPECT_EQ(SmallPool::GetUsed(), 6u);
    EXPECT_EQ(SmallPool::Alloc(), blocks[5]);
    EXPECT_EQ(SmallPool::Alloc(), blocks[2]);
    EXPECT_EQ(SmallPool::GetUsed(), 8u);

    for (void* b : blocks) SmallPool::Free(b);
    EXPECT_EQ(SmallPool::GetUsed(), 0u);
}

TEST(BlockPool, OtherSizesComeFromTheHeap) {
    void* b = SmallPool::Pool().Alloc(sizeof(Small) + 1);
    EXPECT_FALSE(SmallPool::IsPoolBlock(b));
    EXPECT_EQ(SmallPool::GetUsed(), 0u);
    SmallPool::Free(b);
}

TEST(BlockPool, FreeingAPoolBlockTwiceStops) {
    void* kept = SmallPool::Alloc();  // other blocks in use do not hide it
    void* b = SmallPool::Alloc();
    SmallPool::Free(b);
    EXPECT_DEATH(SmallPool::Free(b), "");
    SmallPool::Free(kept);
}

// The handles' pool: with every block in use, count blocks come from the heap,
// and a freed pool block is the next one handed out.
TEST(CountPool, HandlesFallBackToTheHeapWhenThePoolIsFull) {
    const uint32_t start = DRefCountPool::GetUsed();
    std::vector<rcptr<int>> held;
    while (DRefCountPool::GetUsed() < DRefCountPool::GetCapacity())
        held.push_back(rcptr<int>::Make(int(held.size())));
    EXPECT_EQ(held.size(), size_t(DRefCountPool::GetCapacity() - start));
    for (const rcptr<int>& h : held) EXPECT_TRUE(DRefCountPool::IsPoolBlock(h.GetRefCount()));

    rcptr<int> overflow = rcptr<int>::Make(-1);
    EXPECT_FALSE(DRefCountPool::IsPoolBlock(overflow.GetRefCount()));
    overflow.Release();
    EXPECT_EQ(DRefCountPool::GetUsed(), DRefCountPool::GetCapacity());

    vosk::DRefCount* freed = held[100].GetRefCount();
    held[100].Release();
    rcptr<int> again = rcptr<int>::Make(0);
    EXPECT_EQ(again.GetRefCount(), freed);

    again.Release();
    held.clear();
    EXPECT_EQ(DRefCountPool::GetUsed(), start);
}

TEST(CountPool, TwoThreadsMakingAndReleasingHandles) {
    const uint32_t start = DRefCountPool::GetUsed();
    auto work = [] {
        std::vector<rcptr<int>> live;
        for (int round = 0; round < 50; ++round) {
            for (int i = 0; i < 3000; ++i)  // together more than the pool holds
                live.push_back(rcptr<int>::Make(i));
            live.clear();
        }
    };
    std::thread a(work), b(work);
    a.join();
    b.join();
    EXPECT_EQ(DRefCountPool::GetUsed(), start);
}

}  // namespace
