// Filtered resize and the half-size mip chain of a 2048 x 2048 texture, in
// megapixels of destination per second, next to memcpy of the same bytes.
#include "image/DImage.h"
#include "image/DimgYCrCb.h"
#include "image/resample/DimgResample.h"
#include "image/resample/DimgResizeHalf.h"
#include "image/resample/DimgTextureRoad.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

namespace {

constexpr uint32_t kSide = 2048;

std::unique_ptr<vosk::DImage> Filled(uint32_t w, uint32_t h, DImageFormat f) {
    auto img = std::make_unique<vosk::DImage>();
    img->Create(w, h, f);
    std::mt19937 rng(1);
    char* p = img->GetBuffer();
    for (size_t i = 0, n = size_t(img->GetPitch()) * h; i < n; ++i) p[i] = char(rng());
    return img;
}

void SetPixels(benchmark::State& state, uint64_t pixels) {
    state.counters["Mpixel/s"] = benchmark::Counter(
        double(pixels) * double(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
}

// Peer: copying one 2048 x 2048 32-bit level.
void BM_MemcpyLevel(benchmark::State& state) {
    const size_t bytes = size_t(kSide) * kSide * 4;
    std::vector<char> a(bytes, 1), b(bytes);
    for (auto _ : state) {
        std::memcpy(b.data(), a.data(), bytes);
        benchmark::DoNotOptimize(b.data());
        benchmark::ClobberMemory();
    }
    SetPixels(state, uint64_t(kSide) * kSide);
}
BENCHMARK(BM_MemcpyLevel);

// Level 0 of a 2048 texture from an image of another size (args: source side).
void BM_ResizeFiltered(benchmark::State& state) {
    const uint32_t side = uint32_t(state.range(0));
    auto src = Filled(side, side, RGBA32);
    auto dst = Filled(kSide, kSide, BGRA32);
    for (auto _ : state) {
        DimgResizeFiltered(*dst, *src, kSide, kSide, side, side, 0, 0);
        benchmark::ClobberMemory();
    }
    SetPixels(state, uint64_t(kSide) * kSide);
}
BENCHMARK(BM_ResizeFiltered)->Arg(1500)->Arg(3000)->Unit(benchmark::kMillisecond);

// Levels 1 to 11 from a 2048 x 2048 BGRA32 level 0.
void BM_ResizeHalfChain(benchmark::State& state) {
    const uint32_t count = DimgMipLevelCount(kSide, kSide);
    std::vector<std::unique_ptr<vosk::DImage>> levels;
    levels.push_back(Filled(kSide, kSide, BGRA32));
    uint64_t pixels = 0;
    for (uint32_t i = 1; i < count; ++i) {
        levels.push_back(Filled(DimgMipSide(kSide, i), DimgMipSide(kSide, i), BGRA32));
        pixels += uint64_t(DimgMipSide(kSide, i)) * DimgMipSide(kSide, i);
    }
    for (auto _ : state) {
        for (uint32_t i = 1; i < count; ++i)
            DimgResizeHalf(*levels[i], *levels[i - 1], levels[i]->GetWidth(),
                           levels[i]->GetHeight(), levels[i - 1]->GetWidth(),
                           levels[i - 1]->GetHeight(), 0, 0);
        benchmark::ClobberMemory();
    }
    SetPixels(state, pixels);
}
BENCHMARK(BM_ResizeHalfChain)->Unit(benchmark::kMillisecond);

// One half-size step of each format, 2048 x 2048 into 1024 x 1024 of the same
// format, next to memcpy of the source level's bytes (args: the format).
void BM_ResizeHalfFormat(benchmark::State& state) {
    DimgInitYCrCbTables();
    const DImageFormat f = DImageFormat(state.range(0));
    auto src = Filled(kSide, kSide, f);
    auto dst = Filled(kSide / 2, kSide / 2, f);
    for (auto _ : state) {
        DimgResizeHalf(*dst, *src, kSide / 2, kSide / 2, kSide, kSide, 0, 0);
        benchmark::ClobberMemory();
    }
    SetPixels(state, uint64_t(kSide / 2) * (kSide / 2));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(src->GetPitch()) * kSide);
}
BENCHMARK(BM_ResizeHalfFormat)->DenseRange(0, 7)->Unit(benchmark::kMicrosecond);

// Peer: memcpy of a 2048 x 2048 level of 2, 3 or 4 bytes per pixel (args: bytes).
void BM_MemcpySourceLevel(benchmark::State& state) {
    const size_t bytes = size_t(kSide) * kSide * size_t(state.range(0));
    std::vector<char> a(bytes, 1), b(bytes);
    for (auto _ : state) {
        std::memcpy(b.data(), a.data(), bytes);
        benchmark::DoNotOptimize(b.data());
        benchmark::ClobberMemory();
    }
    SetPixels(state, uint64_t(kSide / 2) * (kSide / 2));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}
BENCHMARK(BM_MemcpySourceLevel)->DenseRange(2, 4)->Unit(benchmark::kMicrosecond);

}  // namespace
