#include "base/DBuffer.h"

#include <gtest/gtest.h>

#include <new>

using vosk::DBuffer;
using vosk::rcptr;

namespace {

TEST(Buffer, CapacityGrowsInBlocksAndNeverShrinks) {
    struct Step {
        uint32_t reserve;
        uint32_t capacity;
    };
    const Step steps[] = {{0, 0},   {1, 32},  {32, 32}, {33, 64},
                          {10, 64}, {64, 64}, {65, 96}, {1000, 1024}};
    DBuffer<int, 32> b;
    for (const Step& s : steps) {
        b.Reserve(s.reserve);
        EXPECT_EQ(b.GetCapacity(), s.capacity) << "Reserve(" << s.reserve << ")";
        if (s.capacity) {
            EXPECT_EQ(b.GetHandle().GetCount(), s.capacity);
        }
    }
}

TEST(Buffer, GrowthCopiesEveryOldElement) {
    DBuffer<uint32_t, 32> b;
    b.Reserve(1);
    for (uint32_t i = 0; i < 32; ++i)
        b[i] = i * 3;  // the owner fills all 32, uses fewer: all are copied
    const uint32_t* before = b.GetData();
    b.Reserve(33);
    EXPECT_NE(b.GetData(), before);
    for (uint32_t i = 0; i < 32; ++i) EXPECT_EQ(b[i], i * 3) << i;
    EXPECT_EQ(b[32], 0u) << "new elements start value-initialised";
}

TEST(Buffer, HandlesInsideElementsAreCopiedWithCounting) {
    struct Entry {
        rcptr<int> handle;
        int n = 0;
    };
    rcptr<int> shared = rcptr<int>::Make(5);
    {
        DBuffer<Entry, 4> b;
        b.Reserve(2);
        b[0].handle = shared;
        b[0].n = 1;
        EXPECT_EQ(shared.UseCount(), 2);
        b.Reserve(5);
        EXPECT_EQ(shared.UseCount(), 2) << "the old array is released after the copy";
        EXPECT_EQ(b[0].handle, shared);
        EXPECT_EQ(b[0].n, 1);
    }
    EXPECT_EQ(shared.UseCount(), 1);
}

TEST(Buffer, FreeDataEmptiesTheBuffer) {
    DBuffer<unsigned int, 256> b;
    b.Reserve(300);
    EXPECT_EQ(b.GetCapacity(), 512u);
    b.FreeData();
    EXPECT_EQ(b.GetCapacity(), 0u);
    EXPECT_EQ(b.GetData(), nullptr);
    b.Reserve(1);  // allocates again rather than trusting a stale capacity
    ASSERT_NE(b.GetData(), nullptr);
    EXPECT_EQ(b.GetCapacity(), 256u);
    b[255] = 1;
}

TEST(Buffer, CapacityPast32BitsFailsAsOutOfMemory) {
    DBuffer<char, 32> b;
    EXPECT_THROW(b.Reserve(0xFFFFFFFFu), std::bad_alloc) << "rounding up would wrap to 0";
    EXPECT_EQ(b.GetCapacity(), 0u);
    DBuffer<char, 768> c;
    EXPECT_THROW(c.Reserve(0xFFFFFF01u), std::bad_alloc);
}

TEST(Buffer, CopyingABufferSharesItsArray) {
    DBuffer<int, 4> a;
    a.Reserve(4);
    a[0] = 11;
    DBuffer<int, 4> b = a;
    EXPECT_EQ(b.GetData(), a.GetData());
    EXPECT_EQ(b.GetCapacity(), 4u);
    EXPECT_EQ(a.GetHandle().UseCount(), 2);
}

TEST(SizedArray, ClearReleasesTheItems) {
    L3DSizedArray<float> s;
    s.items.Alloc(8);
    s.count = 8;
    s.extra = 3;
    rcptr<float[]> other = s.items;
    s.Clear();
    EXPECT_FALSE(s.items);
    EXPECT_EQ(s.count, 0u);
    EXPECT_EQ(s.extra, 0u);
    EXPECT_EQ(other.UseCount(), 1);
}

}  // namespace
