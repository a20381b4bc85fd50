// rcptr against std::shared_ptr: creation and last release, copy and release,
// with one thread and with two threads contending for the count pool (and, for
// the peer, for the allocator and the shared count).

#include "base/rcptr.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace {

struct Payload {
    int32_t a = 1;
    int32_t b = 2;
    float c[6] = {};
};

void BM_RcptrCreateRelease(benchmark::State& state) {
    for (auto _ : state) {
        vosk::rcptr<Payload> p = vosk::rcptr<Payload>::Make();
        benchmark::DoNotOptimize(p.get());
    }
}
BENCHMARK(BM_RcptrCreateRelease)->Threads(1)->Threads(2);

void BM_SharedMakeSharedRelease(benchmark::State& state) {
    for (auto _ : state) {
        std::shared_ptr<Payload> p = std::make_shared<Payload>();
        benchmark::DoNotOptimize(p.get());
    }
}
BENCHMARK(BM_SharedMakeSharedRelease)->Threads(1)->Threads(2);

// Separate count and object allocations, as rcptr makes them.
void BM_SharedNewRelease(benchmark::State& state) {
    for (auto _ : state) {
        std::shared_ptr<Payload> p(new Payload);
        benchmark::DoNotOptimize(p.get());
    }
}
BENCHMARK(BM_SharedNewRelease)->Threads(1)->Threads(2);

// Copies of one handle per thread.
void BM_RcptrCopyRelease(benchmark::State& state) {
    vosk::rcptr<Payload> p = vosk::rcptr<Payload>::Make();
    for (auto _ : state) {
        vosk::rcptr<Payload> q = p;
        benchmark::DoNotOptimize(q.get());
    }
}
BENCHMARK(BM_RcptrCopyRelease)->Threads(1)->Threads(2);

void BM_SharedCopyRelease(benchmark::State& state) {
    std::shared_ptr<Payload> p = std::make_shared<Payload>();
    for (auto _ : state) {
        std::shared_ptr<Payload> q = p;
        benchmark::DoNotOptimize(q.get());
    }
}
BENCHMARK(BM_SharedCopyRelease)->Threads(1)->Threads(2);

// Copies of one handle shared by both threads: the count's cache line bounces.
vosk::rcptr<Payload> g_rc = vosk::rcptr<Payload>::Make();
std::shared_ptr<Payload> g_sp = std::make_shared<Payload>();

void BM_RcptrCopySharedHandle(benchmark::State& state) {
    for (auto _ : state) {
        vosk::rcptr<Payload> q = g_rc;
        benchmark::DoNotOptimize(q.get());
    }
}
BENCHMARK(BM_RcptrCopySharedHandle)->Threads(1)->Threads(2);

void BM_SharedCopySharedHandle(benchmark::State& state) {
    for (auto _ : state) {
        std::shared_ptr<Payload> q = g_sp;
        benchmark::DoNotOptimize(q.get());
    }
}
BENCHMARK(BM_SharedCopySharedHandle)->Threads(1)->Threads(2);

}  // namespace
