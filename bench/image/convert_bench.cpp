// The conversion families on whole images against memcpy of the destination's
// bytes (the memory-bandwidth limit of any row loop). Counters: items are
// pixels, bytes are destination bytes, so memcpy's items/s is the pixel rate
// of a plain copy of the same destination.
#include "image/DImage.h"
#include "image/DimgAlphaGreen.h"
#include "image/DimgConvert.h"
#include "image/DimgKeepAlpha.h"
#include "image/DimgSetAlpha.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using Dispatcher = void (*)(vosk::DImage&, vosk::DImage&, uint32_t, uint32_t, uint32_t, uint32_t,
                            uint8_t, uint8_t);

const char* const kFormatNames[8] = {"RGBA32",   "RGB24",    "BGRA32", "BGR24",
                                     "A1R5G5B5", "A4R4G4B4", "R5G6B5", "YCrCb24"};

void Fill(vosk::DImage& image) {
    std::mt19937 rng(7);
    char* p = image.GetBuffer();
    const size_t n = size_t(image.GetPitch()) * image.GetHeight();
    for (size_t i = 0; i < n; ++i) p[i] = char(rng());
}

// memcpy of side x side pixels of `bytes` bytes each.
void BM_Memcpy(benchmark::State& state, uint32_t side, uint32_t bytes) {
    const size_t n = size_t(side) * side * bytes;
    std::vector<char> src(n), dst(n);
    std::mt19937 rng(7);
    for (char& c : src) c = char(rng());
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), n);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * side * side);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(n));
}

// One dispatcher call from a srcSide image into a dstSide image.
void BM_Family(benchmark::State& state, Dispatcher run, DImageFormat d, DImageFormat s,
               uint32_t dstSide, uint32_t srcSide) {
    DimgInitYCrCbTables();
    vosk::DImage dst, src;
    if (!dst.Create(dstSide, dstSide, d) || !src.Create(srcSide, srcSide, s)) {
        state.SkipWithError("image creation failed");
        return;
    }
    Fill(dst);
    Fill(src);
    for (auto _ : state) {
        run(dst, src, dstSide, dstSide, srcSide, srcSide, 0xFF, 0);
        benchmark::DoNotOptimize(dst.GetBuffer());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * dstSide * dstSide);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(dst.GetPitch()) * dstSide);
}

struct Pair {
    const char* family;
    Dispatcher run;
    DImageFormat d, s;
};

const Pair kPairs[] = {
    {"plain", &DimgConvert, BGRA32, BGRA32},
    {"plain", &DimgConvert, BGRA32, RGBA32},
    {"plain", &DimgConvert, RGBA32, BGRA32},
    {"plain", &DimgConvert, BGRA32, RGB24},
    {"plain", &DimgConvert, RGBA32, RGB24},
    {"plain", &DimgConvert, BGR24, RGBA32},
    {"plain", &DimgConvert, RGB24, BGR24},
    {"plain", &DimgConvert, BGR24, RGB24},
    {"plain", &DimgConvert, A4R4G4B4, A1R5G5B5},
    {"plain", &DimgConvert, A1R5G5B5, A4R4G4B4},
    {"plain", &DimgConvert, R5G6B5, A1R5G5B5},
    {"plain", &DimgConvert, A1R5G5B5, R5G6B5},
    {"plain", &DimgConvert, A4R4G4B4, R5G6B5},
    {"plain", &DimgConvert, R5G6B5, A4R4G4B4},
    {"plain", &DimgConvert, R5G6B5, RGBA32},
    {"plain", &DimgConvert, BGRA32, R5G6B5},
    {"plain", &DimgConvert, RGBA32, YCrCb24},
    {"plain", &DimgConvert, YCrCb24, RGB24},
    {"keep_alpha", &DimgConvertKeepAlpha, BGRA32, RGBA32},
    {"keep_alpha", &DimgConvertKeepAlpha, BGRA32, RGB24},
    {"keep_alpha", &DimgConvertKeepAlpha, BGRA32, BGR24},
    {"keep_alpha", &DimgConvertKeepAlpha, A4R4G4B4, RGBA32},
    {"keep_alpha", &DimgConvertKeepAlpha, A1R5G5B5, A4R4G4B4},
    {"alpha_green", &DimgCopyAlphaFromGreen, BGRA32, RGBA32},
    {"alpha_green", &DimgCopyAlphaFromGreen, BGRA32, RGB24},
    {"alpha_green", &DimgCopyAlphaFromGreen, A4R4G4B4, RGB24},
    {"set_alpha", &DimgConvertSetAlpha, BGRA32, RGBA32},
    {"set_alpha", &DimgConvertSetAlpha, BGRA32, RGB24},
    {"set_alpha", &DimgConvertSetAlpha, BGRA32, BGR24},
    {"set_alpha", &DimgConvertSetAlpha, A4R4G4B4, RGBA32},
    {"set_alpha", &DimgConvertSetAlpha, A1R5G5B5, R5G6B5},
};

const int kRegistered = [] {
    for (uint32_t side : {1024u, 2048u}) {
        for (uint32_t bytes : {2u, 3u, 4u})
            benchmark::RegisterBenchmark(
                ("memcpy/" + std::to_string(bytes) + "B/" + std::to_string(side)).c_str(),
                BM_Memcpy, side, bytes);
        for (const Pair& p : kPairs) {
            const std::string name = std::string(p.family) + "/" + kFormatNames[p.d] + "<-" +
                                     kFormatNames[p.s] + "/" + std::to_string(side);
            benchmark::RegisterBenchmark(name.c_str(), BM_Family, p.run, p.d, p.s, side, side);
        }
    }
    // The nearest-neighbour loop, doubling and halving.
    benchmark::RegisterBenchmark("plain_nearest/BGRA32<-RGBA32/1024->2048", BM_Family,
                                 Dispatcher(&DimgConvert), BGRA32, RGBA32, 2048u, 1024u);
    benchmark::RegisterBenchmark("plain_nearest/BGRA32<-RGBA32/2048->1024", BM_Family,
                                 Dispatcher(&DimgConvert), BGRA32, RGBA32, 1024u, 2048u);
    return 0;
}();

}  // namespace
