// Replaces the global operator new and delete of the one benchmark program that
// includes it (in exactly one source file): heap allocations are counted while
// `bench_alloc::counting` is on.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace bench_alloc {

inline std::atomic<bool> counting{true};
inline std::atomic<uint64_t> count{0};

inline void* Counted(size_t n) {
    if (counting.load(std::memory_order_relaxed)) count.fetch_add(1, std::memory_order_relaxed);
    return std::malloc(n ? n : 1);
}

// Out of line, so that the compiler does not pair a new-expression with free.
__attribute__((noinline)) inline void Uncounted(void* p) {
    std::free(p);
}

}  // namespace bench_alloc

void* operator new(size_t n) {
    if (void* p = bench_alloc::Counted(n)) return p;
    throw std::bad_alloc();
}
void* operator new[](size_t n) {
    if (void* p = bench_alloc::Counted(n)) return p;
    throw std::bad_alloc();
}
void* operator new(size_t n, const std::nothrow_t&) noexcept {
    return bench_alloc::Counted(n);
}
void* operator new[](size_t n, const std::nothrow_t&) noexcept {
    return bench_alloc::Counted(n);
}
void operator delete(void* p) noexcept {
    bench_alloc::Uncounted(p);
}
void operator delete[](void* p) noexcept {
    bench_alloc::Uncounted(p);
}
void operator delete(void* p, size_t) noexcept {
    bench_alloc::Uncounted(p);
}
void operator delete[](void* p, size_t) noexcept {
    bench_alloc::Uncounted(p);
}
