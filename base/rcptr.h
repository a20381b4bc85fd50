#pragma once

#include "base/DAllocator.h"
#include "base/DObject.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>
#include <stdexcept>
#include <type_traits>
#include <utility>

namespace vosk {

// rcptr, the library's reference-counted handle to one object or an array,
// and the count block that every copy of a handle shares.

// The count block shared by every copy of one handle. It records the whole
// allocation (first element, element count and element size as allocated) and
// how to destroy it, so the last release destroys each element as the type it
// was made as, whatever the static type of the handle that releases it.
struct DRefCount {
    using Destroy = void (*)(void* allocation, uint32_t elements);

    DRefCount(void* a, uint32_t n, uint32_t size, Destroy d) noexcept
        : count(1), elements(n), allocation(a), destroy(d), stride(size) {}

    std::atomic<int32_t> count;
    uint32_t elements;
    void* allocation;
    Destroy destroy;
    uint32_t stride;
};

using DRefCountPool = DAllocator<DRefCount, 4096>;

namespace rcdetail {

// Largest allocation a handle may own, in bytes.
constexpr uint64_t kMaxBytes = 0xFFFFFFFFu;

inline DRefCount* NewCount(void* allocation, uint32_t n, uint32_t stride, DRefCount::Destroy d) {
    void* mem = DRefCountPool::Alloc();
    return new (mem) DRefCount(allocation, n, stride, d);
}

inline void FreeCount(DRefCount* b) noexcept {
    b->~DRefCount();
    DRefCountPool::Free(b);
}

inline void AddRef(DRefCount* b) noexcept {
    if (b) b->count.fetch_add(1, std::memory_order_relaxed);
}

inline void ReleaseCount(DRefCount* b) noexcept {
    if (b->count.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    if (b->allocation) b->destroy(b->allocation, b->elements);
    FreeCount(b);
}

template <class E>
void* AllocStorage(uint64_t bytes) {
    if constexpr (alignof(E) > __STDCPP_DEFAULT_NEW_ALIGNMENT__)
        return ::operator new(bytes, std::align_val_t(alignof(E)));
    else
        return ::operator new(bytes);
}

template <class E>
void FreeStorage(void* p) noexcept {
    if constexpr (alignof(E) > __STDCPP_DEFAULT_NEW_ALIGNMENT__)
        ::operator delete(p, std::align_val_t(alignof(E)));
    else
        ::operator delete(p);
}

// Destroys n elements, last first, then frees the memory. Instantiated with the
// type the array was made as.
template <class E>
void DestroyArray(void* allocation, uint32_t n) noexcept {
    using M = std::remove_cv_t<E>;
    M* p = static_cast<M*>(allocation);
    for (uint32_t i = n; i-- > 0;) p[i].~M();
    FreeStorage<E>(allocation);
}

template <class E>
void FreePlain(void* allocation, uint32_t) noexcept {
    FreeStorage<E>(allocation);
}

template <class E>
uint32_t CheckedBytes(uint64_t n) {
    if (n > kMaxBytes / sizeof(E)) throw std::bad_alloc();
    return uint32_t(n * sizeof(E));
}

}  // namespace rcdetail

// A shared-ownership handle: a count block and a pointer. A null count block
// makes an unowned handle (a literal text, memory owned elsewhere) that is
// copied and dropped without counting and never freed. Counts are atomic, so
// copies of one handle may live on different threads; the object itself is not
// made thread-safe by this.
//
// rcptr<T> and rcptr<T[]> are the same handle; the array form only documents
// that the handle owns several elements.
template <class T>
class rcptr {
public:
    using element_type = std::remove_extent_t<T>;

private:
    using E = element_type;
    using Ref = std::add_lvalue_reference_t<E>;

    // Element pointers convert as raw pointers do, but an array handle only
    // takes arrays of its own element type: indexing a derived array through
    // a base type would step by the wrong size.
    template <class U>
    static constexpr bool kConvertible =
        std::is_convertible_v<std::remove_extent_t<U>*, E*> &&
        (!std::is_array_v<T> ||
         std::is_same_v<std::remove_cv_t<std::remove_extent_t<U>>, std::remove_cv_t<E>>);

public:
    rcptr() noexcept = default;
    rcptr(std::nullptr_t) noexcept {}

    // An unowned handle to memory that outlives it.
    explicit rcptr(E* p) noexcept : ptr_(p) {}
    static rcptr Unowned(E* p) noexcept { return rcptr(p); }

    // Shares `owner`'s count but points at `p` (a record or member inside the
    // owner's allocation).
    template <class U>
    rcptr(const rcptr<U>& owner, E* p) noexcept : block_(owner.block_), ptr_(p) {
        rcdetail::AddRef(block_);
    }

    rcptr(const rcptr& o) noexcept : block_(o.block_), ptr_(o.ptr_) { rcdetail::AddRef(block_); }
    rcptr(rcptr&& o) noexcept : block_(o.block_), ptr_(o.ptr_) {
        o.block_ = nullptr;
        o.ptr_ = nullptr;
    }

    template <class U, std::enable_if_t<kConvertible<U>, int> = 0>
    rcptr(const rcptr<U>& o) noexcept : block_(o.block_), ptr_(o.ptr_) {
        rcdetail::AddRef(block_);
    }

    template <class U, std::enable_if_t<kConvertible<U>, int> = 0>
    rcptr(rcptr<U>&& o) noexcept : block_(o.block_), ptr_(o.ptr_) {
        o.block_ = nullptr;
        o.ptr_ = nullptr;
    }

    ~rcptr() {
        if (block_) rcdetail::ReleaseCount(block_);
    }

    // The source is counted before the old target is released, and the words
    // are copied before that release, so a = a and assigning a handle that the
    // old target owns are both safe.
    rcptr& operator=(const rcptr& o) noexcept {
        Assign(o.block_, o.ptr_);
        return *this;
    }

    template <class U, std::enable_if_t<kConvertible<U>, int> = 0>
    rcptr& operator=(const rcptr<U>& o) noexcept {
        Assign(o.block_, o.ptr_);
        return *this;
    }

    rcptr& operator=(rcptr&& o) noexcept {
        rcptr tmp(std::move(o));
        Swap(tmp);
        return *this;
    }

    template <class U, std::enable_if_t<kConvertible<U>, int> = 0>
    rcptr& operator=(rcptr<U>&& o) noexcept {
        rcptr tmp(std::move(o));
        Swap(tmp);
        return *this;
    }

    rcptr& operator=(std::nullptr_t) noexcept { return Reset(); }

    // Releases this handle, then takes over the reference that `source` held;
    // `source` is left empty.
    template <class U, std::enable_if_t<kConvertible<U>, int> = 0>
    rcptr& Attach(rcptr<U>& source) noexcept {
        if (static_cast<const void*>(&source) == static_cast<const void*>(this)) return *this;
        DRefCount* old = block_;
        block_ = source.block_;
        ptr_ = source.ptr_;
        source.block_ = nullptr;
        source.ptr_ = nullptr;
        if (old) rcdetail::ReleaseCount(old);
        return *this;
    }

    // Drops this handle's reference (destroying the allocation when it was the
    // last) and empties the handle. The handle is emptied before anything is
    // destroyed, so a destructor that reaches this handle sees it empty.
    void Release() noexcept {
        DRefCount* b = block_;
        block_ = nullptr;
        ptr_ = nullptr;
        if (b) rcdetail::ReleaseCount(b);
    }

    rcptr& Reset() noexcept {
        Release();
        return *this;
    }

    // Releases the handle, then makes one new element (value-initialised, or
    // built from `args`).
    template <class... A>
    rcptr& New(A&&... args) {
        Release();
        Create(1, std::forward<A>(args)...);
        return *this;
    }

    // Releases the handle, then makes n value-initialised elements sharing one
    // count. n = 0 leaves the handle empty.
    rcptr& NewArray(uint32_t n) {
        Release();
        if (n) Create(n);
        return *this;
    }

    // Releases the handle, then allocates n uninitialised elements of a plain
    // type. n = 0 leaves the handle empty; more than 32 bits of bytes fail as out
    // of memory.
    rcptr& Alloc(uint64_t n) {
        static_assert(std::is_trivially_copyable_v<E> && std::is_trivially_destructible_v<E>,
                      "Alloc is for plain element types; use NewArray");
        Release();
        if (!n) return *this;
        uint32_t bytes = rcdetail::CheckedBytes<E>(n);
        DRefCount* b = rcdetail::NewCount(nullptr, uint32_t(n), sizeof(E), &rcdetail::FreePlain<E>);
        void* mem;
        try {
            mem = rcdetail::AllocStorage<E>(bytes);
        } catch (...) {
            rcdetail::FreeCount(b);
            throw;
        }
        b->allocation = mem;
        block_ = b;
        ptr_ = static_cast<E*>(mem);
        return *this;
    }

    template <class... A>
    static rcptr Make(A&&... args) {
        rcptr r;
        r.Create(1, std::forward<A>(args)...);
        return r;
    }

    static rcptr MakeArray(uint32_t n) {
        rcptr r;
        r.NewArray(n);
        return r;
    }

    // A copy (count + 1) whose pointer is advanced by n elements: a text
    // offset, or the handle of element n of an array. The block still owns the
    // allocation the first handle was made with. An owned handle checks that
    // the result stays inside its allocation, and a handle of a class type that
    // its type is the one the array was made as.
    rcptr operator+(std::ptrdiff_t n) const {
        rcptr r(*this);
        r.ptr_ = Advance(n);
        return r;
    }

    rcptr operator-(std::ptrdiff_t n) const { return *this + (-n); }

    rcptr Element(uint32_t i) const { return *this + std::ptrdiff_t(i); }

    E* get() const noexcept { return ptr_; }
    E* Get() const noexcept { return ptr_; }
    Ref operator*() const noexcept { return *ptr_; }
    E* operator->() const noexcept { return ptr_; }

    template <class I, class V = E>
    std::add_lvalue_reference_t<V> operator[](I i) const noexcept {
        return ptr_[i];
    }

    explicit operator bool() const noexcept { return ptr_ != nullptr; }

    // True when the handle holds a count (false for empty and unowned handles).
    bool IsOwned() const noexcept { return block_ != nullptr; }
    int32_t UseCount() const noexcept {
        return block_ ? block_->count.load(std::memory_order_relaxed) : 0;
    }
    // Number of elements in the owned allocation (0 when not owned).
    uint32_t GetCount() const noexcept { return block_ ? block_->elements : 0; }
    DRefCount* GetRefCount() const noexcept { return block_; }

    void Swap(rcptr& o) noexcept {
        std::swap(block_, o.block_);
        std::swap(ptr_, o.ptr_);
    }

private:
    template <class U>
    friend class rcptr;

    void Assign(DRefCount* b, E* p) noexcept {
        rcdetail::AddRef(b);
        DRefCount* old = block_;
        block_ = b;
        ptr_ = p;
        if (old) rcdetail::ReleaseCount(old);
    }

    template <class... A>
    void Create(uint32_t n, A&&... args) {
        using M = std::remove_cv_t<E>;
        uint32_t bytes = rcdetail::CheckedBytes<M>(n);
        DRefCount* b = rcdetail::NewCount(nullptr, n, sizeof(M), &rcdetail::DestroyArray<M>);
        void* mem = nullptr;
        uint32_t made = 0;
        try {
            mem = rcdetail::AllocStorage<M>(bytes);
            M* p = static_cast<M*>(mem);
            for (; made < n; ++made)
                ::new (static_cast<void*>(p + made)) M(std::forward<A>(args)...);
        } catch (...) {
            if (mem) {
                M* p = static_cast<M*>(mem);
                while (made-- > 0) p[made].~M();
                rcdetail::FreeStorage<M>(mem);
            }
            rcdetail::FreeCount(b);
            throw;
        }
        b->allocation = mem;
        block_ = b;
        ptr_ = static_cast<E*>(mem);
    }

    E* Advance(std::ptrdiff_t n) const {
        if constexpr (std::is_void_v<E>) {
            static_assert(!std::is_void_v<E>, "no arithmetic on rcptr<void>");
            return ptr_;
        } else {
            if (!block_) return ptr_ + n;
            if constexpr (std::is_class_v<E>) {
                if (block_->stride != sizeof(E))
                    throw std::logic_error(
                        "rcptr: element arithmetic through a handle of another type");
            }
            const uintptr_t base = reinterpret_cast<uintptr_t>(block_->allocation);
            const uint64_t bytes = uint64_t(block_->elements) * block_->stride;
            const uintptr_t at = reinterpret_cast<uintptr_t>(ptr_) + uintptr_t(n) * sizeof(E);
            // One past the end is allowed for plain elements (the end of a text),
            // never for records.
            const uint64_t limit = std::is_class_v<E> ? bytes : bytes + 1;
            if (at < base || uint64_t(at - base) >= limit)
                throw std::out_of_range("rcptr: offset outside the allocation");
            return reinterpret_cast<E*>(at);
        }
    }

    DRefCount* block_ = nullptr;
    E* ptr_ = nullptr;
};

template <class A, class B>
bool operator==(const rcptr<A>& a, const rcptr<B>& b) noexcept {
    return a.get() == b.get();
}

template <class A>
bool operator==(const rcptr<A>& a, std::nullptr_t) noexcept {
    return a.get() == nullptr;
}

// Handles of another type sharing the same count.
template <class U, class T>
rcptr<U> rcptr_static_cast(const rcptr<T>& p) noexcept {
    return rcptr<U>(p, static_cast<std::remove_extent_t<U>*>(p.get()));
}

template <class U, class T>
rcptr<U> rcptr_dynamic_cast(const rcptr<T>& p) noexcept {
    auto* q = dynamic_cast<std::remove_extent_t<U>*>(p.get());
    return q ? rcptr<U>(p, q) : rcptr<U>();
}

template <class U, class T>
rcptr<U> rcptr_reinterpret_cast(const rcptr<T>& p) noexcept {
    return rcptr<U>(p, reinterpret_cast<std::remove_extent_t<U>*>(p.get()));
}

}  // namespace vosk
