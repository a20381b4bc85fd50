#pragma once

#include "base/DSection.h"

#include <cstddef>
#include <cstdint>

namespace vosk {

// Pools of fixed-size blocks: DBlockPool, and DAllocator, one pool per
// element type and size (the count blocks of rcptr come from one).

// A fixed pool of equal blocks with a last-in, first-out free stack and a heap
// fallback. Each block is an 8-byte header word (0: heap block, 1: pool block
// handed out, 2: pool block on the free stack) followed by room for one
// element; callers see the address past the header.
class DBlockPool {
public:
    DBlockPool(uint32_t elementSize, uint32_t capacity);
    ~DBlockPool();

    DBlockPool(const DBlockPool&) = delete;
    DBlockPool& operator=(const DBlockPool&) = delete;

    // A block for an element of `size` bytes: from the pool while the size is
    // the pool's and a block is free, otherwise from the heap.
    void* Alloc(uint32_t size);

    // Returns a block made by this pool's Alloc: a heap block goes back to the
    // heap without taking the lock; a pool block goes back on top of the stack.
    void Free(void* block);

    // True when `block` came from the pool rather than the heap.
    static bool IsPoolBlock(const void* block);

    uint32_t GetUsed();
    uint32_t GetCapacity() const { return capacity_; }
    uint32_t GetElementSize() const { return elementSize_; }

private:
    static constexpr uint64_t kHeapBlock = 0;
    static constexpr uint64_t kPoolBlock = 1;
    static constexpr uint64_t kPoolFree = 2;

    static uint64_t* HeaderOf(const void* block);

    DSection lock_;
    unsigned char* blocks_ = nullptr;
    uint64_t** freeStack_ = nullptr;
    uint32_t elementSize_;
    uint32_t capacity_;
    uint32_t used_ = 0;
    uint32_t stride_;  // header plus element, in bytes (a multiple of 8)
};

// The pool of N blocks for elements of type T. The pool is built on first use
// and never destroyed, so handles may be made and released at any point of
// static construction or destruction.
template <class T, uint32_t N>
class DAllocator {
    static_assert(alignof(T) <= 8, "pool blocks are 8-byte aligned");
    static_assert(N > 0, "a pool holds at least one block");

public:
    using _POOL = DBlockPool;

    static _POOL& Pool() {
        static _POOL* const pool = new _POOL(sizeof(T), N);
        return *pool;
    }

    static void* Alloc() { return Pool().Alloc(sizeof(T)); }
    static void Free(void* block) { Pool().Free(block); }
    static bool IsPoolBlock(const void* block) { return DBlockPool::IsPoolBlock(block); }
    static uint32_t GetUsed() { return Pool().GetUsed(); }
    static constexpr uint32_t GetCapacity() { return N; }
};

}  // namespace vosk
