#include "platform/morContainer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/morMessage.h"

namespace {

// An allocator that counts what passes through it.
struct CountingHeap {
    int allocs = 0, frees = 0, reallocs = 0, alignedAllocs = 0, alignedFrees = 0;
    morAllocator record{};
    CountingHeap() {
        record.alloc = [](void* u, size_t n) {
            ++static_cast<CountingHeap*>(u)->allocs;
            return std::malloc(n);
        };
        record.free = [](void* u, void* p) {
            ++static_cast<CountingHeap*>(u)->frees;
            std::free(p);
        };
        record.realloc = [](void* u, void* p, size_t n) {
            ++static_cast<CountingHeap*>(u)->reallocs;
            return std::realloc(p, n);
        };
        record.alignedAlloc = [](void* u, size_t n, size_t a) -> void* {
            ++static_cast<CountingHeap*>(u)->alignedAllocs;
            void* p = nullptr;
            return posix_memalign(&p, a, n) == 0 ? p : nullptr;
        };
        record.alignedFree = [](void* u, void* p) {
            ++static_cast<CountingHeap*>(u)->alignedFrees;
            std::free(p);
        };
        record.user = this;
    }
};

// ---- array ----

TEST(MorArray, CapacityGrowsInWholeStepsAndNeverShrinks) {
    struct Case {
        uint32_t step;
        std::vector<uint32_t> sizes;
        std::vector<uint32_t> capacities;
    } cases[] = {
        {32, {33, 1, 64, 65}, {64, 64, 64, 96}},
        {128, {1, 128, 129, 0}, {128, 128, 256, 256}},
        {1, {3, 2, 7}, {3, 3, 7}},
    };
    for (const Case& c : cases) {
        morArray a;
        morArrayInit(&a, 4, c.step);
        for (size_t i = 0; i < c.sizes.size(); ++i) {
            morArrayResize(&a, c.sizes[i]);
            EXPECT_EQ(a.size, c.sizes[i]);
            EXPECT_EQ(a.capacity, c.capacities[i]) << "step " << c.step << " resize " << c.sizes[i];
            EXPECT_EQ(a.capacity % c.step, 0u);
        }
        morArrayRelease(&a);
        EXPECT_EQ(a.items, nullptr);
    }
}

TEST(MorArray, KeepsItemsAcrossGrowthAndUsesTheAllocator) {
    CountingHeap heap;
    morArray a;
    morArrayInit(&a, sizeof(uint32_t), 8, &heap.record);
    for (uint32_t n = 1; n <= 100; ++n) {
        morArrayResize(&a, n);
        morArrayItems<uint32_t>(&a)[n - 1] = n * 7;
    }
    for (uint32_t i = 0; i < 100; ++i) ASSERT_EQ(morArrayItems<uint32_t>(&a)[i], (i + 1) * 7);
    EXPECT_EQ(heap.reallocs, 13);  // 8, 16, ..., 104
    morArrayRelease(&a);
    EXPECT_EQ(heap.frees, 1);
}

// ---- pool ----

TEST(MorPool, FreeSwapsWithTheLastUsedAndTheNextTakeReusesIt) {
    morPool pool;
    morPoolInit(&pool, 24, 0, 4);
    void* e0 = morPoolTake(&pool);
    void* e1 = morPoolTake(&pool);
    void* e2 = morPoolTake(&pool);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(e0) % 16, 0u);
    morPoolFree(&pool, e0);
    void** elements = morArrayItems<void*>(&pool.elements);
    EXPECT_EQ(pool.used, 2u);
    EXPECT_EQ(elements[0], e2);
    EXPECT_EQ(elements[1], e1);
    EXPECT_EQ(morPoolTake(&pool), e0);
    // Not in use: nothing changes.
    morPoolFree(&pool, elements[3]);
    int outsider = 0;
    morPoolFree(&pool, &outsider);
    EXPECT_EQ(pool.used, 3u);
    morPoolTerm(&pool);
}

// Returning many elements at once: exactly those leave the used part (elements
// not in use and pointers from elsewhere change nothing), and every element
// is handed out again before the pool grows.
TEST(MorPool, FreeManyReturnsExactlyTheGivenElements) {
    morPool pool;
    morPoolInit(&pool, 8, 0, 16);
    std::vector<void*> taken;
    for (int i = 0; i < 100; ++i) taken.push_back(morPoolTake(&pool));
    const uint32_t blocks = pool.blockCount;
    std::vector<void*> back;
    for (int i = 0; i < 100; i += 3) back.push_back(taken[i]);
    int outsider = 0;
    back.push_back(&outsider);
    back.push_back(morArrayItems<void*>(&pool.elements)[pool.used]);  // not in use
    const size_t freed = back.size() - 2;
    mor_detail::morPoolFreeMany(&pool, back.data(), back.size());
    EXPECT_EQ(pool.used, 100u - freed);
    std::vector<void*> used(morArrayItems<void*>(&pool.elements),
                            morArrayItems<void*>(&pool.elements) + pool.used);
    for (int i = 0; i < 100; ++i) {
        const bool kept = std::find(used.begin(), used.end(), taken[i]) != used.end();
        EXPECT_EQ(kept, i % 3 != 0) << i;
    }
    std::vector<void*> again;
    for (size_t i = 0; i < freed; ++i) again.push_back(morPoolTake(&pool));
    EXPECT_EQ(pool.blockCount, blocks);
    for (int i = 0; i < 100; i += 3)
        EXPECT_NE(std::find(again.begin(), again.end(), taken[i]), again.end()) << i;
    mor_detail::morPoolFreeMany(&pool, nullptr, 0);
    EXPECT_EQ(pool.used, 100u);
    morPoolTerm(&pool);
}

TEST(MorPool, ExpandsBlockByBlockWithTheRequestedAlignment) {
    CountingHeap heap;
    morPool pool;
    morPoolInit(&pool, 40, 64, 3, &heap.record);
    std::vector<void*> taken;
    for (int i = 0; i < 7; ++i) taken.push_back(morPoolTake(&pool));
    EXPECT_EQ(pool.blockCount, 3u);
    EXPECT_EQ(pool.elements.size, 9u);
    EXPECT_EQ(heap.alignedAllocs, 3);
    for (size_t i = 0; i < taken.size(); i += 3)
        EXPECT_EQ(reinterpret_cast<uintptr_t>(taken[i]) % 64, 0u);
    // Every element distinct and 40 bytes usable.
    for (size_t i = 0; i < taken.size(); ++i) {
        std::memset(taken[i], int(i), 40);
        for (size_t j = 0; j < i; ++j) ASSERT_NE(taken[i], taken[j]);
    }
    morPoolTerm(&pool);
    EXPECT_EQ(heap.alignedFrees, 3);
}

// ---- list ----

struct Node {
    int value;
    morListLink link;
};

std::vector<int> values(morList* list) {
    std::vector<int> out;
    for (morListLink* l = morListBegin(list); l != morListEnd(list); l = l->next)
        out.push_back(static_cast<Node*>(morListElement(list, l))->value);
    return out;
}

TEST(MorList, InsertRemoveAndClearCallTheFreeCallback) {
    std::vector<int> freed;
    morList list;
    morListInit(
        &list, offsetof(Node, link),
        [](void* user, void* e) {
            static_cast<std::vector<int>*>(user)->push_back(static_cast<Node*>(e)->value);
        },
        &freed);
    Node n[5] = {{0, {}}, {1, {}}, {2, {}}, {3, {}}, {4, {}}};
    morListPushBack(&list, &n[1]);
    morListPushBack(&list, &n[2]);
    morListPushFront(&list, &n[0]);
    morListInsertBefore(&list, &n[2].link, &n[3]);
    EXPECT_EQ(values(&list), (std::vector<int>{0, 1, 3, 2}));
    EXPECT_EQ(list.count, 4u);

    EXPECT_EQ(morListRemove(&list, &n[1].link), &n[3].link);
    EXPECT_EQ(freed, std::vector<int>{1});
    // Removing again, or removing the sentinel, changes nothing.
    EXPECT_EQ(morListRemove(&list, &n[1].link), nullptr);
    EXPECT_EQ(morListRemove(&list, morListEnd(&list)), &n[0].link);
    EXPECT_EQ(list.count, 3u);
    EXPECT_EQ(freed.size(), 1u);

    morListClear(&list);
    EXPECT_EQ(freed, (std::vector<int>{1, 0, 3, 2}));
    EXPECT_TRUE(morListEmpty(&list));
    EXPECT_EQ(morListBegin(&list), morListEnd(&list));
}

TEST(MorList, TheFreeCallbackMayReleaseTheElement) {
    morList list;
    morListInit(&list, offsetof(Node, link), [](void*, void* e) { delete static_cast<Node*>(e); });
    for (int i = 0; i < 10; ++i) morListPushBack(&list, new Node{i, {}});
    morListLink* l = morListBegin(&list);
    while (l != morListEnd(&list)) l = morListRemove(&list, l);
    EXPECT_EQ(list.count, 0u);
}

// ---- hash ----

TEST(MorHash, StringHashIsFnv1OverTheUnitsOctets) {
    const uint32_t basis = 0x811C9DC5u, prime = 16777619u;
    struct Case {
        const char16_t* key;
        uint32_t hash;
    } cases[] = {
        {u"", basis},
        {u"a", (basis * prime) ^ 0x61u},
        {u"\u3042", (((basis * prime) ^ 0x30u) * prime) ^ 0x42u},
        {u"\u00FF", (basis * prime) ^ 0xFFu},
        {u"\u0100", (((basis * prime) ^ 0x01u) * prime) ^ 0x00u},
        {u"ab", (((basis * prime) ^ 0x61u) * prime) ^ 0x62u},
    };
    for (const Case& c : cases) EXPECT_EQ(_morHashString(nullptr, c.key), c.hash);
}

TEST(MorHash, InsertFindRemoveAndDuplicateKeys) {
    morHash table;
    morHashInit(&table, 7);
    int v[4] = {10, 20, 30, 40};
    const char16_t* keys[] = {u"alpha", u"beta", u"gamma", u"\u65e5\u672c"};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(morHashInsert(&table, keys[i], &v[i]), MOR_OK);
    // Equal text under another pointer is the same key.
    std::u16string copy = u"beta";
    EXPECT_EQ(morHashFind(&table, copy.c_str()), &v[1]);
    int other = 99;
    EXPECT_EQ(morHashInsert(&table, copy.c_str(), &other), MOR_ERR_KEY);
    EXPECT_EQ(morHashFind(&table, u"beta"), &v[1]);
    EXPECT_EQ(morHashFind(&table, u"\u65e5\u672c"), &v[3]);
    EXPECT_EQ(morHashFind(&table, u"Alpha"), nullptr);
    EXPECT_EQ(morHashRemove(&table, u"alpha"), MOR_OK);
    EXPECT_EQ(morHashRemove(&table, u"alpha"), MOR_ERR_KEY);
    EXPECT_EQ(morHashFind(&table, u"alpha"), nullptr);
    EXPECT_EQ(morHashFind(&table, u"gamma"), &v[2]);
    morHashTerm(&table);
}

TEST(MorHash, TermFreesAllKeysBeforeAnyValue) {
    std::vector<std::string> events;
    morHash table;
    morHashInit(&table, 3);
    table.user = &events;
    table.keyFree = [](void* u, void* k) {
        static_cast<std::vector<std::string>*>(u)->push_back("key");
        std::free(k);
    };
    table.valueFree = [](void* u, void* v) {
        static_cast<std::vector<std::string>*>(u)->push_back("value");
        std::free(v);
    };
    for (int i = 0; i < 5; ++i) {
        char16_t* key = static_cast<char16_t*>(std::malloc(4 * sizeof(char16_t)));
        key[0] = u'k';
        key[1] = static_cast<char16_t>(u'0' + i);
        key[2] = 0;
        ASSERT_EQ(morHashInsert(&table, key, std::malloc(8)), MOR_OK);
    }
    events.clear();
    morHashTerm(&table);
    ASSERT_EQ(events.size(), 10u);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(events[i], "key");
    for (int i = 5; i < 10; ++i) EXPECT_EQ(events[i], "value");
}

TEST(MorHash, RemoveRunsBothCallbacksAndHeapValuesFreeThroughTheAllocator) {
    CountingHeap heap;
    morHash table;
    morHashInit(&table, 16, &morAllocatorFreeCallback);
    table.user = &heap.record;
    ASSERT_EQ(morHashInsert(&table, u"one", morAllocatorAlloc(&heap.record, 32)), MOR_OK);
    ASSERT_EQ(morHashInsert(&table, u"two", morAllocatorAlloc(&heap.record, 32)), MOR_OK);
    EXPECT_EQ(morHashRemove(&table, u"one"), MOR_OK);
    EXPECT_EQ(heap.frees, 1);
    morHashTerm(&table);
    EXPECT_EQ(heap.frees, 2);
}

TEST(MorHash, TablesOnDifferentThreadsShareTheEntryPool) {
    _morHashInitPool();
    constexpr int kThreads = 4, kKeys = 300;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &failures] {
            std::vector<std::u16string> keys;
            for (int i = 0; i < kKeys; ++i)
                keys.push_back(u"t" + std::u16string(1, char16_t(u'a' + t)) + u"_" +
                               std::u16string(1, char16_t(0x4E00 + i)));
            morHash table;
            morHashInit(&table, 31);
            for (int round = 0; round < 5; ++round) {
                for (int i = 0; i < kKeys; ++i)
                    if (morHashInsert(&table, keys[i].c_str(), &keys[i]) != MOR_OK) ++failures;
                for (int i = 0; i < kKeys; ++i)
                    if (morHashFind(&table, keys[i].c_str()) != &keys[i]) ++failures;
                for (int i = 0; i < kKeys; i += 2)
                    if (morHashRemove(&table, keys[i].c_str()) != MOR_OK) ++failures;
                for (int i = 1; i < kKeys; i += 2)
                    if (morHashRemove(&table, keys[i].c_str()) != MOR_OK) ++failures;
            }
            morHashTerm(&table);
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(failures.load(), 0);
    mor_detail::morHashTermPool();
}

// ---- ring ----

std::vector<int> drain(morRing* ring) {
    std::vector<int> out;
    int v;
    while (morRingRead(ring, &v, 1) == 1) out.push_back(v);
    return out;
}

TEST(MorRing, FixedRingHoldsOneLessThanItsSlots) {
    morRing ring;
    morRingInit(&ring, sizeof(int), 4, 0);
    const int in[5] = {1, 2, 3, 4, 5};
    EXPECT_EQ(morRingWrite(&ring, in, 5), 3u);
    EXPECT_EQ(morRingCount(&ring), 3u);
    int out[5] = {};
    EXPECT_EQ(morRingRead(&ring, out, 2), 2u);
    EXPECT_EQ(out[0], 1);
    EXPECT_EQ(out[1], 2);
    // Wraps around the end.
    EXPECT_EQ(morRingWrite(&ring, in + 3, 2), 2u);
    EXPECT_EQ(morRingWrite(&ring, in, 1), 0u);
    EXPECT_EQ(drain(&ring), (std::vector<int>{3, 4, 5}));
    EXPECT_EQ(morRingRead(&ring, out, 1), 0u);
    morRingTerm(&ring);
}

TEST(MorRing, GrowingKeepsOrderWhetherOrNotTheContentsWrapped) {
    struct Case {
        int readFirst;   // elements read before the growth, which moves the read index
        uint32_t slots;  // after holding 9 - readFirst elements
    } cases[] = {{0, 12}, {1, 12}, {2, 8}, {3, 8}};
    for (const Case& c : cases) {
        morRing ring;
        morRingInit(&ring, sizeof(int), 4, 4);
        std::vector<int> expected;
        int next = 0;
        for (int i = 0; i < 3; ++i, ++next) ASSERT_EQ(morRingWrite(&ring, &next, 1), 1u);
        for (int i = 0; i < c.readFirst; ++i) {
            int v;
            ASSERT_EQ(morRingRead(&ring, &v, 1), 1u);
        }
        for (int i = c.readFirst; i < 3; ++i) expected.push_back(i);
        // Fill up to the point of growth and beyond.
        for (int i = 0; i < 6; ++i, ++next) {
            ASSERT_EQ(morRingWrite(&ring, &next, 1), 1u);
            expected.push_back(next);
        }
        EXPECT_EQ(ring.slots, c.slots) << "read first " << c.readFirst;
        EXPECT_EQ(drain(&ring), expected) << "read first " << c.readFirst;
        morRingTerm(&ring);
    }
}

TEST(MorRing, ElementsOfAnySizeRoundTrip) {
    struct Rec {
        char bytes[13];
    };
    morRing ring;
    morRingInit(&ring, sizeof(Rec), 2, 3);
    std::vector<Rec> in(20);
    for (size_t i = 0; i < in.size(); ++i) std::memset(in[i].bytes, int(i + 1), sizeof(Rec));
    EXPECT_EQ(morRingWrite(&ring, in.data(), 20), 20u);
    std::vector<Rec> out(20);
    EXPECT_EQ(morRingRead(&ring, out.data(), 25), 20u);
    for (size_t i = 0; i < in.size(); ++i) EXPECT_EQ(std::memcmp(&in[i], &out[i], sizeof(Rec)), 0);
    morRingTerm(&ring);
}

// ---- out of memory ----

TEST(MorMemCheckDeathTest, NullIsTheFatalOutOfMemoryMessage) {
    EXPECT_EXIT(morMemCheck(nullptr), testing::ExitedWithCode(1), "Error: Out of memory\\.");
}

TEST(MorMemCheckDeathTest, AnAllocatorThatFailsIsFatal) {
    morAllocator failing{};
    failing.alloc = [](void*, size_t) -> void* { return nullptr; };
    failing.realloc = [](void*, void*, size_t) -> void* { return nullptr; };
    failing.alignedAlloc = [](void*, size_t, size_t) -> void* { return nullptr; };
    morArray a;
    morArrayInit(&a, 4, 8, &failing);
    EXPECT_EXIT(morArrayResize(&a, 1), testing::ExitedWithCode(1), "Out of memory");
    morPool pool;
    morPoolInit(&pool, 16, 0, 4, &failing);
    EXPECT_EXIT(morPoolTake(&pool), testing::ExitedWithCode(1), "Out of memory");
    morRing ring;
    EXPECT_EXIT(morRingInit(&ring, 4, 4, 0, &failing), testing::ExitedWithCode(1), "Out of memory");
}

}  // namespace
