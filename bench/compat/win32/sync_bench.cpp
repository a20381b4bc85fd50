// Event ping-pong between two threads against a mutex and condition-variable
// pair doing the same hand-over; critical sections against std::recursive_mutex.
#include "compat/win32/win32_sync.h"

#include <benchmark/benchmark.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

void BM_EventPingPong(benchmark::State& state) {
    HANDLE ping = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    HANDLE pong = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    HANDLE quit = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    std::thread partner([&] {
        HANDLE both[2] = {quit, ping};
        while (WaitForMultipleObjects(2, both, FALSE, INFINITE) == WAIT_OBJECT_0 + 1)
            SetEvent(pong);
    });
    for (auto _ : state) {
        SetEvent(ping);
        WaitForSingleObject(pong, INFINITE);
    }
    SetEvent(quit);
    partner.join();
    CloseHandle(ping);
    CloseHandle(pong);
    CloseHandle(quit);
}
BENCHMARK(BM_EventPingPong)->UseRealTime();

// The peer: two auto-reset flags under one mutex, one condition variable each.
struct Flag {
    explicit Flag(std::mutex* mutex) : m(mutex) {}
    std::mutex* m;
    std::condition_variable cv;
    bool set = false;
    void signal() {
        std::lock_guard<std::mutex> lock(*m);
        set = true;
        cv.notify_one();
    }
    void wait() {
        std::unique_lock<std::mutex> lock(*m);
        cv.wait(lock, [&] { return set; });
        set = false;
    }
};

void BM_CondVarPingPong(benchmark::State& state) {
    std::mutex m;
    Flag ping(&m), pong(&m);
    bool quit = false;
    std::thread partner([&] {
        for (;;) {
            ping.wait();
            {
                std::lock_guard<std::mutex> lock(m);
                if (quit) return;
            }
            pong.signal();
        }
    });
    for (auto _ : state) {
        ping.signal();
        pong.wait();
    }
    {
        std::lock_guard<std::mutex> lock(m);
        quit = true;
    }
    ping.signal();
    partner.join();
}
BENCHMARK(BM_CondVarPingPong)->UseRealTime();

void BM_EventSetNoWaiter(benchmark::State& state) {
    HANDLE e = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    for (auto _ : state) {
        SetEvent(e);
        benchmark::DoNotOptimize(WaitForSingleObject(e, 0));
    }
    CloseHandle(e);
}
BENCHMARK(BM_EventSetNoWaiter);

CRITICAL_SECTION g_cs;
std::recursive_mutex g_rm;
int64_t g_counter = 0;

void BM_CriticalSection(benchmark::State& state) {
    if (state.thread_index() == 0) InitializeCriticalSectionAndSpinCount(&g_cs, 4096);
    for (auto _ : state) {
        EnterCriticalSection(&g_cs);
        ++g_counter;
        LeaveCriticalSection(&g_cs);
    }
}
BENCHMARK(BM_CriticalSection)->ThreadRange(1, 4)->UseRealTime();

void BM_RecursiveMutex(benchmark::State& state) {
    for (auto _ : state) {
        std::lock_guard<std::recursive_mutex> lock(g_rm);
        ++g_counter;
    }
}
BENCHMARK(BM_RecursiveMutex)->ThreadRange(1, 4)->UseRealTime();

}  // namespace
