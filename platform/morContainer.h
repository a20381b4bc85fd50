// Plain containers of the platform layer: an optional allocator record, a growable
// array, a fixed-size block pool, an intrusive doubly linked list, a string-keyed
// hash table with a shared entry pool and a growable ring buffer.
//
// None of them locks (their owners do), except the hash-entry pool that all tables
// share. Every failed allocation is the fatal "Error: Out of memory.".
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/morResult.h"

// ---- allocation ----

struct morAllocator {
    void* (*alloc)(void* user, size_t size);
    void (*free)(void* user, void* pointer);
    void* (*realloc)(void* user, void* pointer, size_t size);
    void* (*alignedAlloc)(void* user, size_t size, size_t alignment);
    void (*alignedFree)(void* user, void* pointer);
    // Spare slot: an aligned reallocation; no container calls it.
    void* (*alignedRealloc)(void* user, void* pointer, size_t size, size_t alignment);
    void* user;
};

// Returns the pointer; null is the fatal out-of-memory message.
void* morMemCheck(void* pointer);
// Memory aligned to the given power of two (16 when 0); failure is fatal. Free it
// with morAlignedFree.
void* morAlignedAlloc(size_t alignment, size_t size);
void morAlignedFree(void* pointer);
// Through the record, or malloc (checked) and free when the record is null.
void* morAllocatorAlloc(const morAllocator* allocator, size_t size);
void morAllocatorFree(const morAllocator* allocator, void* pointer);
// morAllocatorFree shaped as a free callback whose user pointer is the allocator
// (null for the runtime heap): the value-free callback of tables of heap blocks.
void morAllocatorFreeCallback(void* allocator, void* pointer);

// ---- growable array ----

struct morArray {
    uint32_t elementSize;  // bytes
    uint32_t step;         // growth step in elements
    const morAllocator* allocator;
    uint32_t size;  // elements in use
    void* items;
    uint32_t capacity;  // elements, a multiple of step
};

void morArrayInit(morArray* array, uint32_t elementSize, uint32_t step,
                  const morAllocator* allocator = nullptr);
// Sets the size to n; beyond the capacity the capacity becomes step*ceil(n/step)
// and the items are reallocated. Returns the items.
void* morArrayResize(morArray* array, uint32_t n);
// Frees the storage and sets items to null; size and capacity are left as they
// are (this ends the array's use).
void morArrayRelease(morArray* array);

template <typename T>
inline T* morArrayItems(const morArray* array) {
    return static_cast<T*>(array->items);
}

// ---- fixed-size block pool ----

struct morPool {
    uint32_t elementSize;  // bytes
    uint32_t alignment;    // 0 means 16
    uint32_t perBlock;     // elements per block
    const morAllocator* allocator;
    morArray elements;  // void*: every element owned; the first `used` are handed out
    uint32_t used;
    morArray blocks;  // void*: block addresses
    uint32_t blockCount;
};

void morPoolInit(morPool* pool, uint32_t elementSize, uint32_t alignment, uint32_t perBlock,
                 const morAllocator* allocator = nullptr);
// Adds one block and its elements.
void morPoolExpand(morPool* pool);
// Hands out an element (expanding when every element is in use).
void* morPoolTake(morPool* pool);
// Returns an element: it swaps places with the last used one. An element that is
// not in use changes nothing.
void morPoolFree(morPool* pool, void* element);

namespace mor_detail {

// Returns n elements at once (the order of `items` is changed) in one pass over
// the pool, where n morPoolFree calls would search it n times.
void morPoolFreeMany(morPool* pool, void** items, size_t n);

}  // namespace mor_detail

// Frees every block and both arrays.
void morPoolTerm(morPool* pool);

// ---- intrusive doubly linked list ----

struct morListLink {
    morListLink* next;
    morListLink* prev;
};

struct morList {
    morListLink sentinel;
    uint32_t offset;  // of the link inside the element
    uint32_t count;
    void (*freeCallback)(void* user, void* element);  // when an element leaves
    void* user;
};

void morListInit(morList* list, uint32_t linkOffset,
                 void (*freeCallback)(void* user, void* element) = nullptr, void* user = nullptr);
inline morListLink* morListBegin(morList* list) {
    return list->sentinel.next;
}
inline morListLink* morListEnd(morList* list) {
    return &list->sentinel;
}
inline bool morListEmpty(const morList* list) {
    return list->count == 0;
}
inline void* morListElement(const morList* list, morListLink* link) {
    return reinterpret_cast<char*>(link) - list->offset;
}
inline morListLink* morListLinkOf(const morList* list, void* element) {
    return reinterpret_cast<morListLink*>(static_cast<char*>(element) + list->offset);
}
// Links an element that is in no list before `position` (a link of the list or
// its end).
void morListInsertBefore(morList* list, morListLink* position, void* element);
void morListPushBack(morList* list, void* element);
void morListPushFront(morList* list, void* element);
// Unlinks one element, calls the free callback and returns the link after it.
// The sentinel, or a link that is in no list, changes nothing (the sentinel's
// next link, or null, is returned).
morListLink* morListRemove(morList* list, morListLink* link);
// Unlinks every element from the front, calling the free callback for each.
void morListClear(morList* list);

// ---- string-keyed hash table ----

struct morHashEntry {
    uint32_t hash;
    const char16_t* key;  // the caller's pointer; keys are not copied
    void* value;
    morHashEntry* next;
};

struct morHash {
    morHashEntry** buckets;
    uint32_t bucketCount;
    uint32_t (*hashFunction)(void* user, const char16_t* key);
    bool (*compareFunction)(void* user, const char16_t* stored, const char16_t* key);
    void (*keyFree)(void* user, void* key);
    void (*valueFree)(void* user, void* value);
    void* user;
};

uint32_t _morHashString(void* user, const char16_t* key);
bool _morHashEqual(void* user, const char16_t* stored, const char16_t* key);

// Allocates bucketCount (at least 1) empty buckets and installs the string hash
// and exact comparison, no key-free callback and a null user pointer.
void morHashInit(morHash* table, uint32_t bucketCount,
                 void (*valueFree)(void* user, void* value) = nullptr);
void* morHashFind(const morHash* table, const char16_t* key);
// MOR_ERR_KEY when the key is present (the first value stays); else MOR_OK.
morResult morHashInsert(morHash* table, const char16_t* key, void* value);
// MOR_ERR_KEY when absent; else runs the key-free and value-free callbacks,
// drops the entry and returns MOR_OK.
morResult morHashRemove(morHash* table, const char16_t* key);
// Key-free for every entry, then value-free for every entry; returns the entries
// and frees the buckets.
void morHashTerm(morHash* table);

// The shared entry pool, set up and ended by the platform's start-up.
void _morHashInitPool();

namespace mor_detail {

void morHashTermPool();

}  // namespace mor_detail

// ---- growable ring buffer ----

struct morRing {
    uint32_t elementSize;
    uint32_t step;  // growth in slots; 0 means fixed size
    const morAllocator* allocator;
    void* storage;
    uint32_t slots;
    uint32_t read;
    uint32_t write;
};

// A ring of `slots` slots (at least 1); it holds at most slots-1 elements.
void morRingInit(morRing* ring, uint32_t elementSize, uint32_t slots, uint32_t step,
                 const morAllocator* allocator = nullptr);
void morRingTerm(morRing* ring);
// Appends up to n elements; returns the count written.
uint32_t morRingWrite(morRing* ring, const void* elements, uint32_t n);
// Takes up to n elements in order; returns the count read.
uint32_t morRingRead(morRing* ring, void* destination, uint32_t n);
uint32_t morRingCount(const morRing* ring);
