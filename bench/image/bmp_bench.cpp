// The BMP reader on a 1024 x 1024 picture held in memory, 8-bit with a full
// palette and 24-bit, against two peers on the same bytes: a plain loop doing
// the same conversion from a buffer (the reader's own cost is the file layer
// and the row reads around it) and memcpy of the output (the memory limit).
#include "image/DimgBmp.h"

#include "tests/support/imgread_fixture.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace {

constexpr uint32_t kSide = 1024;

const std::string& Bitmap(uint16_t depth) {
    static std::string cache[2];
    std::string& out = cache[depth == 8 ? 0 : 1];
    if (out.empty()) {
        imgfix::BmpSpec b;
        b.width = b.height = kSide;
        b.depth = depth;
        const auto noise = imgfix::Noise(size_t(kSide) * kSide * 3 + 1024, 9);
        if (depth == 8) {
            for (uint32_t i = 0; i < 256; ++i)
                b.palette.push_back(uint32_t(noise[3 * i]) << 16 | uint32_t(noise[3 * i + 1]) << 8 |
                                    noise[3 * i + 2]);
        }
        const size_t row = size_t(kSide) * (depth / 8);
        for (uint32_t y = 0; y < kSide; ++y)
            b.rows.emplace_back(reinterpret_cast<const char*>(noise.data()) + 1024 + y * row, row);
        out = imgfix::BuildBmp(b);
    }
    return out;
}

void BM_BmpLoad(benchmark::State& state) {
    const uint16_t depth = uint16_t(state.range(0));
    vosk::DFile file;
    imgfix::OpenMemory(file, Bitmap(depth));
    for (auto _ : state) {
        vosk::DImage image;
        if (!_DimgLoadBitmap(image, file)) state.SkipWithError("load failed");
        benchmark::DoNotOptimize(image.GetBuffer());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kSide * kSide);
}
BENCHMARK(BM_BmpLoad)->Arg(8)->Arg(24)->Unit(benchmark::kMicrosecond);

// The same bottom-up rows to RGBA32 from the file bytes in memory, into a
// fresh buffer per run as the reader makes a fresh image.
void BM_PlainBmpDecode(benchmark::State& state) {
    const uint16_t depth = uint16_t(state.range(0));
    const std::string& bmp = Bitmap(depth);
    const auto* bytes = reinterpret_cast<const uint8_t*>(bmp.data());
    const uint8_t* palette = bytes + 54;
    const uint8_t* pixels = bytes + 54 + (depth == 8 ? 1024 : 0);
    const size_t stride = (size_t(kSide) * (depth / 8) + 3) / 4 * 4;
    for (auto _ : state) {
        std::vector<uint8_t> out(size_t(kSide) * kSide * 4);
        for (uint32_t y = 0; y < kSide; ++y) {
            const uint8_t* in = pixels + (kSide - 1 - y) * stride;
            uint8_t* o = out.data() + size_t(y) * kSide * 4;
            for (uint32_t x = 0; x < kSide; ++x, o += 4) {
                const uint8_t* e = depth == 8 ? palette + 4 * in[x] : in + 3 * x;
                o[0] = e[2];
                o[1] = e[1];
                o[2] = e[0];
                o[3] = 255;
            }
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kSide * kSide);
}
BENCHMARK(BM_PlainBmpDecode)->Arg(8)->Arg(24)->Unit(benchmark::kMicrosecond);

void BM_MemcpyOutput(benchmark::State& state) {
    const size_t n = size_t(kSide) * kSide * 4;
    std::vector<char> src(n, 1);
    for (auto _ : state) {
        std::vector<char> dst(n);
        std::memcpy(dst.data(), src.data(), n);
        benchmark::DoNotOptimize(dst.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kSide * kSide);
}
BENCHMARK(BM_MemcpyOutput)->Unit(benchmark::kMicrosecond);

}  // namespace
