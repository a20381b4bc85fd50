#include "base/rcptr.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <new>
#include <stdexcept>
#include <thread>
#include <type_traits>
#include <vector>

using vosk::DObject;
using vosk::rcptr;

namespace {

// Counts constructions and destructions of every instance.
struct Counted {
    static inline int made = 0;
    static inline int destroyed = 0;
    static void Clear() { made = destroyed = 0; }
    static int Live() { return made - destroyed; }

    int value = 7;
    Counted() { ++made; }
    explicit Counted(int v) : value(v) { ++made; }
    Counted(const Counted& o) : value(o.value) { ++made; }
    Counted& operator=(const Counted&) = default;
    ~Counted() { ++destroyed; }
};

class CountedTest : public ::testing::Test {
protected:
    void SetUp() override { Counted::Clear(); }
    void TearDown() override { EXPECT_EQ(Counted::Live(), 0) << "an element outlived its handles"; }
};

using Lifetimes = CountedTest;

TEST_F(Lifetimes, NewCopyAssignRelease) {
    rcptr<Counted> a;
    a.New();
    EXPECT_EQ(a.UseCount(), 1);
    EXPECT_EQ(a->value, 7);
    {
        rcptr<Counted> b = a;
        EXPECT_EQ(a.UseCount(), 2);
        rcptr<Counted> c;
        c = b;
        EXPECT_EQ(a.UseCount(), 3);
        c = c;  // self-assignment keeps the count and the object
        EXPECT_EQ(a.UseCount(), 3);
        EXPECT_EQ(c->value, 7);
    }
    EXPECT_EQ(a.UseCount(), 1);
    EXPECT_EQ(Counted::Live(), 1);
    a.Release();
    EXPECT_EQ(Counted::destroyed, 1);
    EXPECT_FALSE(a);
    EXPECT_FALSE(a.IsOwned());
    a.Release();  // a second release sees an empty handle
    EXPECT_EQ(Counted::destroyed, 1);
}

TEST_F(Lifetimes, NewReplacesTheOldObjectFirst) {
    rcptr<Counted> a;
    a.New(1);
    rcptr<Counted> keep = a;
    a.New(2);  // not the last handle: the first object survives in `keep`
    EXPECT_EQ(Counted::Live(), 2);
    EXPECT_EQ(keep->value, 1);
    EXPECT_EQ(a->value, 2);
    keep.Reset();
    EXPECT_EQ(Counted::Live(), 1);
    a.New(3);  // the last handle: the old object goes before the new one is made
    EXPECT_EQ(Counted::destroyed, 2);
    EXPECT_EQ(a->value, 3);
}

TEST_F(Lifetimes, AttachTakesOverTheReference) {
    rcptr<Counted> source = rcptr<Counted>::Make(5);
    rcptr<Counted> target = rcptr<Counted>::Make(6);
    target.Attach(source);
    EXPECT_EQ(Counted::destroyed, 1) << "the target's old object is released";
    EXPECT_EQ(target.UseCount(), 1) << "no count added";
    EXPECT_FALSE(source) << "the source is left empty";
    EXPECT_EQ(target->value, 5);
    target.Attach(target);  // attaching to itself keeps the one reference
    EXPECT_EQ(target.UseCount(), 1);
    target.Release();
    EXPECT_EQ(Counted::destroyed, 2);
}

TEST_F(Lifetimes, AssigningAHandleOwnedByTheOldTarget) {
    struct Holder {
        rcptr<Counted> inner;
    };
    rcptr<Holder> h = rcptr<Holder>::Make();
    h->inner.New(9);
    rcptr<Counted> x;
    rcptr<Holder> outer = h;
    h.Reset();
    // Releasing `outer`'s holder frees the handle being copied: the copy must
    // be taken before the release.
    rcptr<Counted>& inner = outer->inner;
    x = inner;
    outer = rcptr<Holder>();
    EXPECT_EQ(x.UseCount(), 1);
    EXPECT_EQ(x->value, 9);
}

TEST_F(Lifetimes, ArraysAndElementHandlesShareOneCount) {
    rcptr<Counted[]> arr;
    arr.NewArray(4);
    EXPECT_EQ(Counted::made, 4);
    EXPECT_EQ(arr.GetCount(), 4u);
    rcptr<Counted> third = arr.Element(2);
    EXPECT_EQ(third.get(), arr.get() + 2);
    EXPECT_EQ(arr.UseCount(), 2);
    arr.Release();
    EXPECT_EQ(Counted::destroyed, 0) << "an element handle keeps the whole array";
    third->value = 3;
    third.Release();
    EXPECT_EQ(Counted::destroyed, 4);
}

TEST_F(Lifetimes, TextOffsetKeepsTheAllocation) {
    rcptr<char> text;
    text.Alloc(16);
    std::strcpy(text.get(), "0123456789");
    rcptr<char> tail = text + 5;
    EXPECT_STREQ(tail.get(), "56789");
    EXPECT_EQ(text.UseCount(), 2);
    text.Release();
    EXPECT_STREQ(tail.get(), "56789");
    // Releasing the advanced handle frees the allocation from its start; the
    // sanitizer build catches a free of the wrong address.
    tail.Release();
}

TEST_F(Lifetimes, OffsetsAreCheckedAgainstTheAllocation) {
    rcptr<char> text;
    text.Alloc(8);
    EXPECT_NO_THROW(text + 8);  // the end of the bytes
    EXPECT_THROW(text + 9, std::out_of_range);
    EXPECT_THROW(text - 1, std::out_of_range);

    rcptr<Counted[]> arr = rcptr<Counted[]>::MakeArray(3);
    EXPECT_NO_THROW(arr.Element(2));
    EXPECT_THROW(arr.Element(3), std::out_of_range) << "no handle of a record past the end";
    EXPECT_EQ(arr.UseCount(), 1) << "a failed offset leaves no extra count";
}

struct Base : DObject {
    static inline int destroyed = 0;
    int tag = 1;
    ~Base() override { ++destroyed; }
};

struct Derived : Base {
    static inline int destroyed = 0;
    Counted member;  // destroyed only when the derived destructor runs
    double extra[4] = {};
    ~Derived() override { ++destroyed; }
};

TEST_F(Lifetimes, PolymorphicArraysDestroyEachElementAsItsOwnType) {
    Base::destroyed = Derived::destroyed = 0;
    rcptr<Derived[]> arr;
    arr.NewArray(3);
    rcptr<Base> asBase = arr;  // shares the count
    EXPECT_EQ(asBase.UseCount(), 2);
    rcptr<DObject> asRoot = asBase;
    arr.Release();
    asBase.Release();
    EXPECT_EQ(Derived::destroyed, 0);
    asRoot.Release();
    EXPECT_EQ(Derived::destroyed, 3);
    EXPECT_EQ(Base::destroyed, 3);
    EXPECT_EQ(Counted::destroyed, 3);
}

TEST_F(Lifetimes, ElementArithmeticThroughABaseHandleIsRefused) {
    static_assert(std::is_convertible_v<rcptr<Derived[]>, rcptr<Base>>);
    static_assert(!std::is_convertible_v<rcptr<Derived[]>, rcptr<Base[]>>,
                  "an array handle takes only its own element type");
    static_assert(std::is_convertible_v<rcptr<Derived[]>, rcptr<Derived>>);
    rcptr<Derived[]> arr = rcptr<Derived[]>::MakeArray(2);
    rcptr<Base> asBase = arr;
    EXPECT_THROW(asBase + 1, std::logic_error) << "a base stride would land inside element 0";
    EXPECT_NO_THROW(arr + 1);
}

TEST_F(Lifetimes, CastsShareTheCount) {
    rcptr<DObject> root = rcptr<Derived>::Make();
    rcptr<Derived> back = vosk::rcptr_dynamic_cast<Derived>(root);
    ASSERT_TRUE(back);
    EXPECT_EQ(root.UseCount(), 2);
    EXPECT_FALSE(vosk::rcptr_dynamic_cast<Counted>(rcptr<Counted>()));
    struct Other : DObject {};
    EXPECT_FALSE(vosk::rcptr_dynamic_cast<Other>(root));
    rcptr<Base> b = vosk::rcptr_static_cast<Base>(root);
    EXPECT_EQ(root.UseCount(), 3);
    EXPECT_EQ(b->tag, 1);
}

// Throws from its fourth construction.
struct Fragile {
    static inline int made = 0;
    static inline int destroyed = 0;
    Fragile() {
        if (made == 3) throw std::runtime_error("fourth");
        ++made;
    }
    ~Fragile() { ++destroyed; }
};

TEST_F(Lifetimes, ConstructorFailureUndoesTheElementsMadeSoFar) {
    rcptr<Fragile[]> arr;
    EXPECT_THROW(arr.NewArray(5), std::runtime_error);
    EXPECT_FALSE(arr);
    EXPECT_EQ(Fragile::made, 3);
    EXPECT_EQ(Fragile::destroyed, 3);
}

TEST(Handles, UnownedHandlesAreNeverCounted) {
    static char literal[] = "literal";
    rcptr<char> a(literal);
    EXPECT_FALSE(a.IsOwned());
    EXPECT_EQ(a.UseCount(), 0);
    rcptr<char> b = a;
    rcptr<char> c;
    c = b;
    c = c;
    EXPECT_EQ(c.get(), literal);
    EXPECT_STREQ((a + 3).get(), "eral");
    b.Release();
    c.Release();
    a.Release();
    EXPECT_STREQ(literal, "literal");
}

TEST(Handles, AllocOfPlainElements) {
    rcptr<uint32_t[]> words;
    words.Alloc(0);
    EXPECT_FALSE(words);
    EXPECT_FALSE(words.IsOwned());
    words.Alloc(10);
    ASSERT_TRUE(words);
    EXPECT_EQ(words.GetCount(), 10u);
    for (uint32_t i = 0; i < 10; ++i) words[i] = i;
    EXPECT_EQ(words[9], 9u);
}

TEST(Handles, SizesPast32BitsFailAsOutOfMemory) {
    // Element counts whose byte size does not fit in 32 bits, the last one
    // wrapping even in 64 bits.
    const uint64_t sizes[] = {0xFFFFFFFFull / 4 + 1, 0x100000000ull, ~0ull / 4 + 1};
    for (uint64_t n : sizes) {
        rcptr<uint32_t[]> words;
        words.Alloc(4);
        EXPECT_THROW(words.Alloc(n), std::bad_alloc) << n;
        EXPECT_FALSE(words) << "the old array is released before the request";
    }
    rcptr<Counted[]> arr;
    EXPECT_THROW(arr.NewArray(0xFFFFFFFFu), std::bad_alloc);
}

TEST(Handles, ComparisonsAndConversions) {
    rcptr<int> a = rcptr<int>::Make(1);
    rcptr<int> b = a;
    rcptr<int> c = rcptr<int>::Make(1);
    EXPECT_TRUE(a == b);
    EXPECT_FALSE(a == c);
    EXPECT_TRUE(a != c);
    EXPECT_TRUE(rcptr<int>() == nullptr);
    EXPECT_FALSE(a == nullptr);
    rcptr<void> erased = a;
    EXPECT_EQ(erased.get(), a.get());
    EXPECT_EQ(a.UseCount(), 3);
    rcptr<int[]> asArray = a;
    EXPECT_EQ(asArray[0], 1);
}

TEST(Handles, CopiesOnTwoThreadsKeepAnExactCount) {
    Counted::Clear();
    rcptr<Counted> shared = rcptr<Counted>::Make();
    std::atomic<bool> go{false};
    auto work = [&] {
        while (!go.load())
            ;
        for (int i = 0; i < 200000; ++i) {
            rcptr<Counted> copy = shared;
            rcptr<Counted> moved = std::move(copy);
            moved.Release();
        }
    };
    std::thread t1(work), t2(work);
    go = true;
    t1.join();
    t2.join();
    EXPECT_EQ(shared.UseCount(), 1);
    EXPECT_EQ(Counted::destroyed, 0);
    shared.Release();
    EXPECT_EQ(Counted::destroyed, 1);
}

TEST(Handles, LastReleaseOnEitherThreadDestroysOnce) {
    Counted::Clear();
    for (int round = 0; round < 2000; ++round) {
        rcptr<Counted> a = rcptr<Counted>::Make();
        rcptr<Counted> b = a;
        std::thread t([h = std::move(b)]() mutable { h.Release(); });
        a.Release();
        t.join();
    }
    EXPECT_EQ(Counted::made, 2000);
    EXPECT_EQ(Counted::destroyed, 2000);
}

}  // namespace

namespace {

// Class arrays of n records with a handle to every record, released in a given order: each
// element handle adds to the array's one count, and the records go (all of them, once) exactly
// when the last handle to any record goes, whichever it is.
TEST_F(Lifetimes, ElementHandlesKeepTheArrayUntilTheLastGoes) {
    struct Case {
        uint32_t n;
        std::vector<int> releaseOrder;  // -1 is the array handle, i the handle of record i
    };
    const Case cases[] = {
        {1, {-1, 0}},
        {1, {0, -1}},
        {3, {-1, 2, 0, 1}},
        {3, {1, -1, 2, 0}},
        {5, {4, 3, 2, 1, 0, -1}},
        {5, {0, 4, -1, 2, 3, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.n);
        Counted::Clear();
        rcptr<Counted[]> array;
        array.NewArray(c.n);
        EXPECT_EQ(Counted::made, int(c.n)) << "one element constructor per record";
        std::vector<rcptr<Counted>> records;
        for (uint32_t i = 0; i < c.n; ++i) {
            records.push_back(array.Element(i));
            EXPECT_EQ(records.back().get(), array.get() + i);
            EXPECT_EQ(array.UseCount(), int(2 + i));
        }
        for (size_t k = 0; k < c.releaseOrder.size(); ++k) {
            EXPECT_EQ(Counted::destroyed, 0) << "released " << k << " of the handles";
            const int h = c.releaseOrder[k];
            if (h < 0)
                array.Release();
            else
                records[h].Release();
        }
        EXPECT_EQ(Counted::destroyed, int(c.n));
    }
    Counted::Clear();
}

// Allocating into a handle replaces what it held: a copy elsewhere keeps the old array, and the
// handle gets a fresh allocation of its own; n = 0 leaves it empty and uncounted.
TEST_F(Lifetimes, AllocationReplacesTheHeldArray) {
    for (uint32_t n : {0u, 1u, 300u}) {
        SCOPED_TRACE(n);
        rcptr<char[]> bytes;
        bytes.Alloc(4);
        std::memcpy(bytes.get(), "abc", 4);
        rcptr<char[]> kept = bytes;
        bytes.Alloc(n);
        EXPECT_STREQ(kept.get(), "abc");
        EXPECT_EQ(kept.UseCount(), 1);
        EXPECT_EQ(bytes.GetCount(), n);
        EXPECT_EQ(bool(bytes), n != 0);
        EXPECT_EQ(bytes.IsOwned(), n != 0);
        if (n) {
            EXPECT_NE(bytes.get(), kept.get());
            std::memset(bytes.get(), 'x', n);  // all n bytes are the handle's (ASan checks)
        }

        rcptr<Counted[]> records;
        records.NewArray(3);
        rcptr<Counted> second = records.Element(1);
        records.NewArray(n);
        EXPECT_EQ(Counted::Live(), 3 + int(n)) << "the element handle keeps the old records";
        EXPECT_EQ(records.GetCount(), n);
        second.Release();
        EXPECT_EQ(Counted::Live(), int(n));
        records.Release();
        Counted::Clear();
    }
}

}  // namespace
