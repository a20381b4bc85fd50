#include "platform/morContainer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/morMessage.h"
#include "platform/morThread.h"

// ---- allocation ----

void* morMemCheck(void* pointer) {
    if (!pointer) mor_detail::morOutOfMemory();
    return pointer;
}

namespace {

size_t normaliseAlignment(size_t alignment) {
    if (alignment == 0) return 16;
    if (alignment < sizeof(void*)) alignment = sizeof(void*);
    size_t a = sizeof(void*);
    while (a < alignment) a <<= 1;
    return a;
}

// Element count times size, or fatal on overflow.
size_t checkedBytes(uint64_t count, uint64_t size) {
    if (size != 0 && count > SIZE_MAX / size) mor_detail::morOutOfMemory();
    return static_cast<size_t>(count * size);
}

}  // namespace

void* morAlignedAlloc(size_t alignment, size_t size) {
    void* p = nullptr;
    if (posix_memalign(&p, normaliseAlignment(alignment), size ? size : 1) != 0) p = nullptr;
    return morMemCheck(p);
}

void morAlignedFree(void* pointer) {
    std::free(pointer);
}

void* morAllocatorAlloc(const morAllocator* allocator, size_t size) {
    if (allocator) return morMemCheck(allocator->alloc(allocator->user, size));
    return morMemCheck(std::malloc(size ? size : 1));
}

void morAllocatorFree(const morAllocator* allocator, void* pointer) {
    if (allocator)
        allocator->free(allocator->user, pointer);
    else
        std::free(pointer);
}

void morAllocatorFreeCallback(void* allocator, void* pointer) {
    morAllocatorFree(static_cast<const morAllocator*>(allocator), pointer);
}

// ---- array ----

void morArrayInit(morArray* array, uint32_t elementSize, uint32_t step,
                  const morAllocator* allocator) {
    array->elementSize = elementSize;
    array->step = step ? step : 1;
    array->allocator = allocator;
    array->size = 0;
    array->items = nullptr;
    array->capacity = 0;
}

void* morArrayResize(morArray* array, uint32_t n) {
    if (n > array->capacity || !array->items) {
        const uint32_t step = array->step ? array->step : 1;
        const uint64_t capacity = (static_cast<uint64_t>(n) + step - 1) / step * step;
        if (capacity > 0xFFFFFFFFu) mor_detail::morOutOfMemory();
        const uint32_t newCapacity = static_cast<uint32_t>(capacity ? capacity : step);
        if (newCapacity > array->capacity || !array->items) {
            const size_t bytes =
                checkedBytes(newCapacity, array->elementSize ? array->elementSize : 1);
            void* items = array->allocator ? array->allocator->realloc(array->allocator->user,
                                                                       array->items, bytes)
                                           : std::realloc(array->items, bytes);
            array->items = morMemCheck(items);
            array->capacity = newCapacity;
        }
    }
    array->size = n;
    return array->items;
}

void morArrayRelease(morArray* array) {
    if (!array->items) return;
    morAllocatorFree(array->allocator, array->items);
    array->items = nullptr;
}

// ---- pool ----

void morPoolInit(morPool* pool, uint32_t elementSize, uint32_t alignment, uint32_t perBlock,
                 const morAllocator* allocator) {
    pool->elementSize = elementSize ? elementSize : 1;
    pool->alignment = alignment;
    pool->perBlock = perBlock ? perBlock : 1;
    pool->allocator = allocator;
    morArrayInit(&pool->elements, sizeof(void*), pool->perBlock, allocator);
    pool->used = 0;
    morArrayInit(&pool->blocks, sizeof(void*), 8, allocator);
    pool->blockCount = 0;
}

void morPoolExpand(morPool* pool) {
    const size_t bytes = checkedBytes(pool->perBlock, pool->elementSize);
    const size_t alignment = normaliseAlignment(pool->alignment);
    void* block =
        pool->allocator && pool->allocator->alignedAlloc
            ? morMemCheck(pool->allocator->alignedAlloc(pool->allocator->user, bytes, alignment))
            : morAlignedAlloc(alignment, bytes);
    if (pool->blockCount == 0xFFFFFFFFu || pool->elements.size > 0xFFFFFFFFu - pool->perBlock)
        mor_detail::morOutOfMemory();
    morArrayResize(&pool->blocks, pool->blockCount + 1);
    morArrayItems<void*>(&pool->blocks)[pool->blockCount++] = block;
    const uint32_t first = pool->elements.size;
    morArrayResize(&pool->elements, first + pool->perBlock);
    void** elements = morArrayItems<void*>(&pool->elements);
    char* p = static_cast<char*>(block);
    for (uint32_t i = 0; i < pool->perBlock; ++i)
        elements[first + i] = p + size_t(i) * pool->elementSize;
}

void* morPoolTake(morPool* pool) {
    if (pool->used == pool->elements.size) morPoolExpand(pool);
    return morArrayItems<void*>(&pool->elements)[pool->used++];
}

void morPoolFree(morPool* pool, void* element) {
    void** elements = morArrayItems<void*>(&pool->elements);
    for (uint32_t i = 0; i < pool->used; ++i) {
        if (elements[i] != element) continue;
        const uint32_t last = pool->used - 1;
        if (i != last) {
            elements[i] = elements[last];
            elements[last] = element;
        }
        pool->used = last;
        return;
    }
}

void mor_detail::morPoolFreeMany(morPool* pool, void** items, size_t n) {
    if (n == 0) return;
    std::sort(items, items + n);
    void** elements = morArrayItems<void*>(&pool->elements);
    for (uint32_t i = 0; i < pool->used;) {
        if (!std::binary_search(items, items + n, elements[i])) {
            ++i;
            continue;
        }
        const uint32_t last = pool->used - 1;
        std::swap(elements[i], elements[last]);
        pool->used = last;
    }
}

void morPoolTerm(morPool* pool) {
    void** blocks = morArrayItems<void*>(&pool->blocks);
    for (uint32_t i = 0; i < pool->blockCount; ++i) {
        if (pool->allocator && pool->allocator->alignedFree)
            pool->allocator->alignedFree(pool->allocator->user, blocks[i]);
        else
            morAlignedFree(blocks[i]);
    }
    pool->blockCount = 0;
    pool->used = 0;
    morArrayRelease(&pool->blocks);
    morArrayRelease(&pool->elements);
    pool->blocks.size = pool->blocks.capacity = 0;
    pool->elements.size = pool->elements.capacity = 0;
}

// ---- list ----

void morListInit(morList* list, uint32_t linkOffset, void (*freeCallback)(void*, void*),
                 void* user) {
    list->sentinel.next = list->sentinel.prev = &list->sentinel;
    list->offset = linkOffset;
    list->count = 0;
    list->freeCallback = freeCallback;
    list->user = user;
}

void morListInsertBefore(morList* list, morListLink* position, void* element) {
    morListLink* link = morListLinkOf(list, element);
    link->next = position;
    link->prev = position->prev;
    position->prev->next = link;
    position->prev = link;
    ++list->count;
}

void morListPushBack(morList* list, void* element) {
    morListInsertBefore(list, &list->sentinel, element);
}

void morListPushFront(morList* list, void* element) {
    morListInsertBefore(list, list->sentinel.next, element);
}

morListLink* morListRemove(morList* list, morListLink* link) {
    if (link == &list->sentinel) return link->next;
    if (!link->next || !link->prev) return nullptr;
    morListLink* next = link->next;
    link->prev->next = next;
    next->prev = link->prev;
    link->next = link->prev = nullptr;
    --list->count;
    if (list->freeCallback) list->freeCallback(list->user, morListElement(list, link));
    return next;
}

void morListClear(morList* list) {
    while (list->sentinel.next != &list->sentinel) morListRemove(list, list->sentinel.next);
}

// ---- hash ----

namespace {

// The entry pool is shared by every table; constant-initialised so that tables
// work before the start-up has run.
morLock g_entryLock;
morPool g_entryPool = {sizeof(morHashEntry),
                       16,
                       128,
                       nullptr,
                       {sizeof(void*), 128, nullptr, 0, nullptr, 0},
                       0,
                       {sizeof(void*), 8, nullptr, 0, nullptr, 0},
                       0};

morHashEntry* takeEntry() {
    morLockGuard guard(&g_entryLock);
    return static_cast<morHashEntry*>(morPoolTake(&g_entryPool));
}

void returnEntry(morHashEntry* entry) {
    morLockGuard guard(&g_entryLock);
    morPoolFree(&g_entryPool, entry);
}

void returnEntries(std::vector<void*>& entries) {
    morLockGuard guard(&g_entryLock);
    mor_detail::morPoolFreeMany(&g_entryPool, entries.data(), entries.size());
}

}  // namespace

void _morHashInitPool() {
    morLockGuard guard(&g_entryLock);
    if (g_entryPool.blockCount == 0) morPoolInit(&g_entryPool, sizeof(morHashEntry), 16, 128);
}

void mor_detail::morHashTermPool() {
    morLockGuard guard(&g_entryLock);
    morPoolTerm(&g_entryPool);
}

uint32_t _morHashString(void*, const char16_t* key) {
    uint32_t h = 0x811C9DC5u;
    const uint32_t prime = 16777619u;
    for (; *key; ++key) {
        const uint32_t unit = *key;
        if (unit < 256) {
            h = (h * prime) ^ unit;
        } else {
            h = (h * prime) ^ (unit >> 8);
            h = (h * prime) ^ (unit & 0xFF);
        }
    }
    return h;
}

bool _morHashEqual(void*, const char16_t* stored, const char16_t* key) {
    if (stored == key) return true;
    while (*stored && *stored == *key) {
        ++stored;
        ++key;
    }
    return *stored == *key;
}

void morHashInit(morHash* table, uint32_t bucketCount, void (*valueFree)(void*, void*)) {
    table->bucketCount = bucketCount ? bucketCount : 1;
    table->buckets = static_cast<morHashEntry**>(
        morMemCheck(std::calloc(table->bucketCount, sizeof(morHashEntry*))));
    table->hashFunction = &_morHashString;
    table->compareFunction = &_morHashEqual;
    table->keyFree = nullptr;
    table->valueFree = valueFree;
    table->user = nullptr;
}

namespace {

morHashEntry** findSlot(const morHash* table, const char16_t* key, uint32_t hash) {
    morHashEntry** slot = &table->buckets[hash % table->bucketCount];
    for (; *slot; slot = &(*slot)->next) {
        if ((*slot)->hash == hash && table->compareFunction(table->user, (*slot)->key, key))
            return slot;
    }
    return slot;
}

}  // namespace

void* morHashFind(const morHash* table, const char16_t* key) {
    const uint32_t hash = table->hashFunction(table->user, key);
    morHashEntry* entry = *findSlot(table, key, hash);
    return entry ? entry->value : nullptr;
}

morResult morHashInsert(morHash* table, const char16_t* key, void* value) {
    const uint32_t hash = table->hashFunction(table->user, key);
    if (*findSlot(table, key, hash)) return MOR_ERR_KEY;
    morHashEntry* entry = takeEntry();
    morHashEntry** bucket = &table->buckets[hash % table->bucketCount];
    entry->hash = hash;
    entry->key = key;
    entry->value = value;
    entry->next = *bucket;
    *bucket = entry;
    return MOR_OK;
}

morResult morHashRemove(morHash* table, const char16_t* key) {
    const uint32_t hash = table->hashFunction(table->user, key);
    morHashEntry** slot = findSlot(table, key, hash);
    morHashEntry* entry = *slot;
    if (!entry) return MOR_ERR_KEY;
    *slot = entry->next;
    if (table->keyFree) table->keyFree(table->user, const_cast<char16_t*>(entry->key));
    if (table->valueFree) table->valueFree(table->user, entry->value);
    returnEntry(entry);
    return MOR_OK;
}

void morHashTerm(morHash* table) {
    if (!table->buckets) return;
    if (table->keyFree) {
        for (uint32_t b = 0; b < table->bucketCount; ++b)
            for (morHashEntry* e = table->buckets[b]; e; e = e->next)
                table->keyFree(table->user, const_cast<char16_t*>(e->key));
    }
    // The entries go back to the pool together: one by one, each return would
    // search the pool, and a large table would take quadratic time.
    std::vector<void*> entries;
    for (uint32_t b = 0; b < table->bucketCount; ++b) {
        morHashEntry* e = table->buckets[b];
        while (e) {
            morHashEntry* next = e->next;
            if (table->valueFree) table->valueFree(table->user, e->value);
            entries.push_back(e);
            e = next;
        }
        table->buckets[b] = nullptr;
    }
    returnEntries(entries);
    std::free(table->buckets);
    table->buckets = nullptr;
}

// ---- ring ----

void morRingInit(morRing* ring, uint32_t elementSize, uint32_t slots, uint32_t step,
                 const morAllocator* allocator) {
    ring->elementSize = elementSize ? elementSize : 1;
    ring->step = step;
    ring->allocator = allocator;
    ring->slots = slots ? slots : 1;
    ring->storage = morAllocatorAlloc(allocator, checkedBytes(ring->slots, ring->elementSize));
    ring->read = 0;
    ring->write = 0;
}

void morRingTerm(morRing* ring) {
    if (ring->storage) morAllocatorFree(ring->allocator, ring->storage);
    ring->storage = nullptr;
    ring->read = ring->write = 0;
}

uint32_t morRingCount(const morRing* ring) {
    return ring->write >= ring->read ? ring->write - ring->read
                                     : ring->slots - ring->read + ring->write;
}

namespace {

void growRing(morRing* ring) {
    if (ring->slots > 0xFFFFFFFFu - ring->step) mor_detail::morOutOfMemory();
    const uint32_t slots = ring->slots + ring->step;
    const size_t es = ring->elementSize;
    char* storage = static_cast<char*>(morAllocatorAlloc(ring->allocator, checkedBytes(slots, es)));
    const char* old = static_cast<const char*>(ring->storage);
    if (ring->write < ring->read) {
        const uint32_t tail = ring->slots - ring->read;
        std::memcpy(storage, old + size_t(ring->read) * es, size_t(tail) * es);
        std::memcpy(storage + size_t(tail) * es, old, size_t(ring->write) * es);
        ring->write += tail;
    } else {
        std::memcpy(storage, old + size_t(ring->read) * es, size_t(ring->write - ring->read) * es);
        ring->write -= ring->read;
    }
    ring->read = 0;
    morAllocatorFree(ring->allocator, ring->storage);
    ring->storage = storage;
    ring->slots = slots;
}

}  // namespace

uint32_t morRingWrite(morRing* ring, const void* elements, uint32_t n) {
    const char* src = static_cast<const char*>(elements);
    const size_t es = ring->elementSize;
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t next = ring->write + 1 == ring->slots ? 0 : ring->write + 1;
        if (next == ring->read) {
            if (ring->step == 0) return i;
            growRing(ring);
            next = ring->write + 1;
        }
        std::memcpy(static_cast<char*>(ring->storage) + size_t(ring->write) * es,
                    src + size_t(i) * es, es);
        ring->write = next;
    }
    return n;
}

uint32_t morRingRead(morRing* ring, void* destination, uint32_t n) {
    char* dst = static_cast<char*>(destination);
    const size_t es = ring->elementSize;
    for (uint32_t i = 0; i < n; ++i) {
        if (ring->read == ring->write) return i;
        std::memcpy(dst + size_t(i) * es,
                    static_cast<const char*>(ring->storage) + size_t(ring->read) * es, es);
        ring->read = ring->read + 1 == ring->slots ? 0 : ring->read + 1;
    }
    return n;
}
