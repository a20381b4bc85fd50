// Replaces the global operator new and delete of the one test program that
// includes it (in exactly one source file). A CountAllocations scope counts the
// heap allocations its own thread makes while it lives. Other threads are not
// counted, nor allocations made on behalf of the GL driver (a software
// rasterizer compiles its own shader variants with a C++ compiler library):
// those are found by the shared objects on the few innermost frames of the
// call.
#pragma once

#include <dlfcn.h>
#include <execinfo.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

namespace alloc_test {

inline thread_local uint64_t* active = nullptr;

inline bool DriverObject(const char* path) {
    return std::strstr(path, "/dri/") || std::strstr(path, "libLLVM") ||
           std::strstr(path, "libgallium") || std::strstr(path, "libGLX") ||
           std::strstr(path, "libEGL") || std::strstr(path, "libglapi");
}

// Whether one of the innermost callers lies in the GL driver.
__attribute__((noinline)) inline bool FromDriver() {
    void* frames[8];
    const int depth = backtrace(frames, 8);
    for (int i = 1; i < depth; ++i) {
        Dl_info info;
        if (dladdr(frames[i], &info) && info.dli_fname && DriverObject(info.dli_fname)) return true;
    }
    return false;
}

inline void* Counted(size_t n) {
    if (uint64_t* counter = active) {
        active = nullptr;  // backtrace may allocate the first time
        if (!FromDriver()) ++*counter;
        active = counter;
    }
    return std::malloc(n ? n : 1);
}

// Out of line, so that the compiler does not pair a new-expression with free.
__attribute__((noinline)) inline void Uncounted(void* p) {
    std::free(p);
}

class CountAllocations {
public:
    CountAllocations() : outer_(active) { active = &count_; }
    ~CountAllocations() { active = outer_; }
    CountAllocations(const CountAllocations&) = delete;
    CountAllocations& operator=(const CountAllocations&) = delete;
    uint64_t count() const { return count_; }

private:
    uint64_t count_ = 0;
    uint64_t* outer_;
};

}  // namespace alloc_test

void* operator new(size_t n) {
    if (void* p = alloc_test::Counted(n)) return p;
    throw std::bad_alloc();
}
void* operator new[](size_t n) {
    if (void* p = alloc_test::Counted(n)) return p;
    throw std::bad_alloc();
}
void* operator new(size_t n, const std::nothrow_t&) noexcept {
    return alloc_test::Counted(n);
}
void* operator new[](size_t n, const std::nothrow_t&) noexcept {
    return alloc_test::Counted(n);
}
void operator delete(void* p) noexcept {
    alloc_test::Uncounted(p);
}
void operator delete[](void* p) noexcept {
    alloc_test::Uncounted(p);
}
void operator delete(void* p, size_t) noexcept {
    alloc_test::Uncounted(p);
}
void operator delete[](void* p, size_t) noexcept {
    alloc_test::Uncounted(p);
}
