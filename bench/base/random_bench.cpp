// DRandom against std::mt19937 (the same algorithm): one output at a time,
// and the [0, 1) and range scalings on top of it. Square roots by the table
// against the sqrtss instruction.

#include "base/DMathTable.h"
#include "base/DRandom.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

void BM_DRandomU32(benchmark::State& state) {
    vosk::DRandom r;
    for (auto _ : state) benchmark::DoNotOptimize(r.GetU32());
}
BENCHMARK(BM_DRandomU32);

void BM_StdMt19937(benchmark::State& state) {
    std::mt19937 m(4357);
    for (auto _ : state) benchmark::DoNotOptimize(m());
}
BENCHMARK(BM_StdMt19937);

void BM_DRandomRange(benchmark::State& state) {
    vosk::DRandom r;
    for (auto _ : state) benchmark::DoNotOptimize(r.GetRange(-50, 50));
}
BENCHMARK(BM_DRandomRange);

void BM_StdUniformInt(benchmark::State& state) {
    std::mt19937 m(4357);
    std::uniform_int_distribution<int32_t> d(-50, 50);
    for (auto _ : state) benchmark::DoNotOptimize(d(m));
}
BENCHMARK(BM_StdUniformInt);

std::vector<float> Inputs() {
    std::vector<float> v(4096);
    std::mt19937 g(1);
    for (float& x : v) x = std::uniform_real_distribution<float>(0.001f, 1000.0f)(g);
    return v;
}

void BM_SqrtTable(benchmark::State& state) {
    vosk::DmathInit();
    const std::vector<float> in = Inputs();
    for (auto _ : state) {
        float sum = 0;
        for (float x : in) sum += vosk::DmathSqrt(x);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * int64_t(in.size()));
}
BENCHMARK(BM_SqrtTable);

void BM_SqrtInstruction(benchmark::State& state) {
    const std::vector<float> in = Inputs();
    for (auto _ : state) {
        float sum = 0;
        for (float x : in) sum += std::sqrt(x);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * int64_t(in.size()));
}
BENCHMARK(BM_SqrtInstruction);

}  // namespace
