#pragma once

#include "base/DObject.h"
#include "base/rcptr.h"

#include <cstdint>
#include <new>
#include <type_traits>

namespace vosk {

// A growable array whose capacity is 0 or a multiple of N. It never shrinks;
// the owner keeps the number of elements in use. Copying a buffer shares its
// array (the handle is copied with counting), as copying any record of
// handles does.
template <class T, uint32_t N>
class DBuffer : public DObject {
    static_assert(N > 0, "the block size must be positive");

public:
    DBuffer() = default;
    DBuffer(const DBuffer&) = default;
    DBuffer& operator=(const DBuffer&) = default;
    ~DBuffer() override { FreeData(); }

    // Grows the capacity to at least n, rounded up to a multiple of N, copying
    // every old element (class elements by assignment, so handles inside them
    // are counted). A capacity past 32 bits fails as out of memory.
    void Reserve(uint32_t n) {
        if (capacity_ >= n) return;
        uint64_t c = (uint64_t(n) + N - 1) / N * N;
        if (c > 0xFFFFFFFFu) throw std::bad_alloc();
        rcptr<T[]> fresh;
        fresh.NewArray(uint32_t(c));
        T* to = fresh.get();
        const T* from = data_.get();
        for (uint32_t i = 0; i < capacity_; ++i) to[i] = from[i];
        data_ = std::move(fresh);
        capacity_ = uint32_t(c);
    }

    // Releases the array; the capacity becomes 0 with it, so a later Reserve
    // allocates again.
    void FreeData() {
        data_.Release();
        capacity_ = 0;
    }

    T& operator[](uint32_t i) { return data_.get()[i]; }
    const T& operator[](uint32_t i) const { return data_.get()[i]; }
    T* GetData() { return data_.get(); }
    const T* GetData() const { return data_.get(); }
    const rcptr<T[]>& GetHandle() const { return data_; }
    uint32_t GetCapacity() const { return capacity_; }

private:
    rcptr<T[]> data_;
    uint32_t capacity_ = 0;
};

}  // namespace vosk

// An array handle with its element count and one more word whose meaning
// belongs to the owner.
template <class T>
struct L3DSizedArray {
    vosk::rcptr<T[]> items;
    uint32_t count = 0;
    uint32_t extra = 0;

    void Clear() {
        items.Release();
        count = 0;
        extra = 0;
    }
};
