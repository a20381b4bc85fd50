#include "base/DAllocator.h"

#include <cstdlib>
#include <new>

namespace vosk {

DBlockPool::DBlockPool(uint32_t elementSize, uint32_t capacity)
    : elementSize_(elementSize), capacity_(capacity) {
    DSectionLock guard(lock_);
    uint64_t stride = 8 + ((uint64_t(elementSize) + 7) & ~uint64_t(7));
    uint64_t blockBytes = stride * capacity;
    uint64_t stackBytes = uint64_t(sizeof(uint64_t*)) * capacity;
    if (blockBytes > 0xFFFFFFFFu || stackBytes > 0xFFFFFFFFu) throw std::bad_alloc();
    stride_ = uint32_t(stride);
    blocks_ = static_cast<unsigned char*>(::operator new(blockBytes));
    try {
        freeStack_ = static_cast<uint64_t**>(::operator new(stackBytes));
    } catch (...) {
        ::operator delete(blocks_);
        throw;
    }
    for (uint32_t i = 0; i < capacity_; ++i) {
        auto* header = reinterpret_cast<uint64_t*>(blocks_ + uint64_t(i) * stride_);
        *header = kPoolFree;
        freeStack_[i] = header;
    }
}

DBlockPool::~DBlockPool() {
    ::operator delete(freeStack_);
    ::operator delete(blocks_);
}

uint64_t* DBlockPool::HeaderOf(const void* block) {
    return reinterpret_cast<uint64_t*>(const_cast<void*>(block)) - 1;
}

void* DBlockPool::Alloc(uint32_t size) {
    if (size == elementSize_) {
        DSectionLock guard(lock_);
        if (used_ < capacity_) {
            uint64_t* header = freeStack_[used_++];
            *header = kPoolBlock;
            return header + 1;
        }
    }
    uint64_t bytes = 8 + ((uint64_t(size) + 7) & ~uint64_t(7));
    auto* header = static_cast<uint64_t*>(::operator new(bytes));
    *header = kHeapBlock;
    return header + 1;
}

void DBlockPool::Free(void* block) {
    if (!block) return;
    uint64_t* header = HeaderOf(block);
    if (*header == kHeapBlock) {
        ::operator delete(header);
        return;
    }
    auto* p = reinterpret_cast<unsigned char*>(header);
    DSectionLock guard(lock_);
    // A block freed twice, or a header that is neither the heap's nor one of
    // this pool's blocks, means corrupt memory: stop rather than hand a block
    // out twice.
    if (*header != kPoolBlock || p < blocks_ || p >= blocks_ + uint64_t(stride_) * capacity_ ||
        uint64_t(p - blocks_) % stride_ != 0 || used_ == 0)
        std::abort();
    *header = kPoolFree;
    freeStack_[--used_] = header;
}

bool DBlockPool::IsPoolBlock(const void* block) {
    return *HeaderOf(block) != kHeapBlock;
}

uint32_t DBlockPool::GetUsed() {
    DSectionLock guard(lock_);
    return used_;
}

}  // namespace vosk
