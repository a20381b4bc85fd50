// The cost of a frame share timer around a small unit of work (a 64-step integer mix, about the
// size of the cheapest timed call in the battle frame), against the peer: the same work without
// a timer. Off (no profile installed) the timer must cost next to nothing; on, it reads the
// clock twice.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "base/FrameProfile.h"

namespace {

__attribute__((noinline)) uint64_t Work(uint64_t x) {
    for (int i = 0; i < 64; ++i) x = x * 6364136223846793005ull + 1442695040888963407ull;
    return x;
}

void BM_WorkWithoutTimer(benchmark::State& state) {
    uint64_t x = 1;
    for (auto _ : state) {
        x = Work(x);
        benchmark::DoNotOptimize(x);
    }
}
BENCHMARK(BM_WorkWithoutTimer);

void BM_WorkWithTimerOff(benchmark::State& state) {
    frame_detail::frameProfileInstall(nullptr);
    uint64_t x = 1;
    for (auto _ : state) {
        const frame_detail::FrameShareScope share(frame_detail::FrameShare::Script);
        x = Work(x);
        benchmark::DoNotOptimize(x);
    }
}
BENCHMARK(BM_WorkWithTimerOff);

void BM_WorkWithTimerOn(benchmark::State& state) {
    frame_detail::FrameProfile profile;
    frame_detail::frameProfileInstall(&profile);
    uint64_t x = 1;
    for (auto _ : state) {
        const frame_detail::FrameShareScope share(frame_detail::FrameShare::Script);
        x = Work(x);
        benchmark::DoNotOptimize(x);
    }
    frame_detail::frameProfileInstall(nullptr);
    state.counters["timers"] = static_cast<double>(
        profile.entries[static_cast<uint32_t>(frame_detail::FrameShare::Script)]);
}
BENCHMARK(BM_WorkWithTimerOn);

}  // namespace
