// ADPCM block decoding (IMA and MS) in output bytes per second, beside a
// memcpy of the same output size: the peer every decoder is measured against.
#include "compat/acm/acm_codec.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace {

constexpr uint32_t kBlocks = 256;

// Blocks with valid headers and random nibbles.
std::vector<uint8_t> Blocks(uint32_t align, uint32_t channels, bool ima) {
    std::mt19937 rng(7);
    std::vector<uint8_t> v(size_t(align) * kBlocks);
    for (auto& b : v) b = uint8_t(rng());
    for (uint32_t b = 0; b < kBlocks; ++b) {
        uint8_t* p = v.data() + size_t(b) * align;
        for (uint32_t c = 0; c < channels; ++c) {
            if (ima)
                p[4 * c + 2] = uint8_t(p[4 * c + 2] % 89);
            else
                p[c] = uint8_t(p[c] % 7);
        }
    }
    return v;
}

void ImaDecode(benchmark::State& state) {
    const uint32_t ch = uint32_t(state.range(0));
    const uint32_t align = 1024 * ch;
    const uint32_t frames = 1 + (align - 4 * ch) * 2 / ch;
    const auto in = Blocks(align, ch, true);
    std::vector<int16_t> out(size_t(frames) * ch * kBlocks);
    for (auto _ : state) {
        for (uint32_t b = 0; b < kBlocks; ++b)
            acm::ImaDecodeBlock(in.data() + size_t(b) * align, align, ch, frames,
                                out.data() + size_t(b) * frames * ch);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(out.size() * 2));
}

void MsDecode(benchmark::State& state) {
    const uint32_t ch = uint32_t(state.range(0));
    const uint32_t align = 1024 * ch;
    const uint32_t frames = 2 + (align - 7 * ch) * 2 / ch;
    const auto in = Blocks(align, ch, false);
    std::vector<int16_t> out(size_t(frames) * ch * kBlocks);
    for (auto _ : state) {
        for (uint32_t b = 0; b < kBlocks; ++b)
            acm::MsAdpcmDecodeBlock(in.data() + size_t(b) * align, align, ch, frames,
                                    acm::kMsStandardCoef, 7, out.data() + size_t(b) * frames * ch);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(out.size() * 2));
}

// The peer: copying the decoded size (IMA stereo block output).
void MemcpyOutput(benchmark::State& state) {
    const uint32_t ch = uint32_t(state.range(0));
    const size_t bytes = size_t(1 + (1024 - 4) * 2) * ch * 2 * kBlocks;
    std::vector<uint8_t> a(bytes, 1), b(bytes);
    for (auto _ : state) {
        std::memcpy(b.data(), a.data(), bytes);
        benchmark::DoNotOptimize(b.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}

}  // namespace

BENCHMARK(MemcpyOutput)->Arg(1)->Arg(2);
BENCHMARK(ImaDecode)->Arg(1)->Arg(2);
BENCHMARK(MsDecode)->Arg(1)->Arg(2);
