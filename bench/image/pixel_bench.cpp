// Pixel codecs and the DIB conversion, each against memcpy of the same bytes
// (the memory-bandwidth limit of a row loop).
#include "image/DImage.h"
#include "image/DimgDib.h"
#include "image/DimgPixel.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

namespace {

constexpr uint32_t kPixels = 1024 * 1024;

std::vector<char> Noise(size_t n) {
    std::vector<char> v(n);
    std::mt19937 rng(7);
    for (char& c : v) c = char(rng());
    return v;
}

void BM_Memcpy(benchmark::State& state) {
    const size_t bytes = size_t(state.range(0)) * kPixels;
    const std::vector<char> src = Noise(bytes);
    std::vector<char> dst(bytes);
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), bytes);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}
BENCHMARK(BM_Memcpy)->Arg(3)->Arg(4);

// One row loop of a pair, written as the conversion families write theirs.
template <DImageFormat D, DImageFormat S>
void BM_Pair(benchmark::State& state) {
    DimgInitYCrCbTables();
    const std::vector<char> src = Noise(size_t(DimgCodec<S>::kBytes) * kPixels);
    std::vector<char> dst(size_t(DimgCodec<D>::kBytes) * kPixels);
    for (auto _ : state) {
        const char* s = src.data();
        char* d = dst.data();
        for (uint32_t i = 0; i < kPixels; ++i, s += DimgCodec<S>::kBytes, d += DimgCodec<D>::kBytes)
            DimgPixel<D, S>(s, d);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(dst.size()));
}
BENCHMARK(BM_Pair<BGRA32, BGRA32>);
BENCHMARK(BM_Pair<BGRA32, RGBA32>);
BENCHMARK(BM_Pair<BGRA32, RGB24>);
BENCHMARK(BM_Pair<BGRA32, R5G6B5>);
BENCHMARK(BM_Pair<A4R4G4B4, A1R5G5B5>);
BENCHMARK(BM_Pair<RGBA32, YCrCb24>);
BENCHMARK(BM_Pair<YCrCb24, RGB24>);

// A 1024 x 1024 DIB into a fresh BGR24 image; bytes counted as output.
void BM_Dib(benchmark::State& state) {
    const uint16_t bits = uint16_t(state.range(0));
    const uint32_t side = 1024;
    std::vector<uint8_t> info(40 + 256 * 4, 0);
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) info[at + i] = uint8_t(v >> (8 * i));
    };
    put32(0, 40);
    put32(4, side);
    put32(8, side);
    info[12] = 1;
    info[14] = uint8_t(bits);
    const std::vector<char> noise = Noise(4 * 256);
    std::memcpy(info.data() + 40, noise.data(), 4 * 256);
    const size_t stride = (size_t(bits) * side + 31) / 32 * 4;
    const std::vector<char> data = Noise(stride * side);
    for (auto _ : state) {
        vosk::DImage image;
        benchmark::DoNotOptimize(
            DimgDibToBgr24(image, info.data(), info.size(), data.data(), data.size()));
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(3 * side * side));
}
BENCHMARK(BM_Dib)->Arg(8)->Arg(16)->Arg(24)->Arg(32);

}  // namespace
