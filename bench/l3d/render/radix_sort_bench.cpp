// The renderer's float radix sort against std::sort on the same job: the
// permutation that orders random squared depths (indices sorted by key), for
// 256, 4,096 and 65,536 keys, side by side. A second peer, std::sort of the
// bare float keys, bounds what a comparison sort could do without the
// indirection.
#include "l3d/render/L3DRenderer.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <vector>

namespace {

std::vector<float> Keys(size_t n) {
    std::mt19937 rng{uint32_t(n)};
    std::uniform_real_distribution<float> d(-100.0f, 100.0f);
    std::vector<float> keys(n);
    for (float& k : keys) {
        const float x = d(rng), y = d(rng), z = d(rng);
        k = x * x + y * y + z * z;
    }
    return keys;
}

void BM_RadixSort(benchmark::State& state) {
    const std::vector<float> keys = Keys(size_t(state.range(0)));
    for (auto _ : state) {
        const uint32_t* order = l3dRadixSortFloat(uint32_t(keys.size()), keys.data());
        benchmark::DoNotOptimize(order);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
}

void BM_StdSortIndices(benchmark::State& state) {
    const std::vector<float> keys = Keys(size_t(state.range(0)));
    std::vector<uint32_t> order(keys.size());
    for (auto _ : state) {
        std::iota(order.begin(), order.end(), 0u);
        std::sort(order.begin(), order.end(),
                  [&](uint32_t a, uint32_t b) { return keys[a] < keys[b]; });
        benchmark::DoNotOptimize(order.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
}

void BM_StdSortFloats(benchmark::State& state) {
    const std::vector<float> keys = Keys(size_t(state.range(0)));
    std::vector<float> copy(keys.size());
    for (auto _ : state) {
        std::copy(keys.begin(), keys.end(), copy.begin());
        std::sort(copy.begin(), copy.end());
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
}

}  // namespace

BENCHMARK(BM_RadixSort)->Arg(256)->Arg(4096)->Arg(65536);
BENCHMARK(BM_StdSortIndices)->Arg(256)->Arg(4096)->Arg(65536);
BENCHMARK(BM_StdSortFloats)->Arg(256)->Arg(4096)->Arg(65536);
