// morLock against std::recursive_mutex, uncontended and with 2 to 4 threads
// contending for one lock around a short critical section.
#include <benchmark/benchmark.h>

#include <mutex>

#include "platform/morThread.h"

namespace {

morLock g_morLock;
std::recursive_mutex g_mutex;
uint64_t g_counter = 0;  // guarded by whichever lock the benchmark uses

void BM_MorLock(benchmark::State& state) {
    for (auto _ : state) {
        morLockEnter(&g_morLock);
        benchmark::DoNotOptimize(++g_counter);
        morLockLeave(&g_morLock);
    }
}
BENCHMARK(BM_MorLock)->DenseThreadRange(1, 4)->UseRealTime();

void BM_RecursiveMutex(benchmark::State& state) {
    for (auto _ : state) {
        g_mutex.lock();
        benchmark::DoNotOptimize(++g_counter);
        g_mutex.unlock();
    }
}
BENCHMARK(BM_RecursiveMutex)->DenseThreadRange(1, 4)->UseRealTime();

void BM_MorLockNested(benchmark::State& state) {
    for (auto _ : state) {
        morLockEnter(&g_morLock);
        morLockEnter(&g_morLock);
        benchmark::DoNotOptimize(++g_counter);
        morLockLeave(&g_morLock);
        morLockLeave(&g_morLock);
    }
}
BENCHMARK(BM_MorLockNested)->DenseThreadRange(1, 4)->UseRealTime();

void BM_RecursiveMutexNested(benchmark::State& state) {
    for (auto _ : state) {
        g_mutex.lock();
        g_mutex.lock();
        benchmark::DoNotOptimize(++g_counter);
        g_mutex.unlock();
        g_mutex.unlock();
    }
}
BENCHMARK(BM_RecursiveMutexNested)->DenseThreadRange(1, 4)->UseRealTime();

}  // namespace
