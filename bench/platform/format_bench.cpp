// morStringFormatV against the C library's snprintf on the kinds of texts the
// program formats: diagnostics with a function name and a path, and numbers.
#include <benchmark/benchmark.h>

#include <cstdio>

#include "platform/morString.h"

namespace {

void BM_MorFormat_Diagnostic(benchmark::State& state) {
    char16_t out[1025];
    for (auto _ : state) {
        morStringFormat(out, 1025, u"Error: [%s] can't open %ls (%d)", "morFileOpen",
                        u"//<tmp>/save/replay0001.rep", 6);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_MorFormat_Diagnostic);

void BM_Snprintf_Diagnostic(benchmark::State& state) {
    char out[1025];
    for (auto _ : state) {
        std::snprintf(out, sizeof(out), "Error: [%s] can't open %s (%d)", "morFileOpen",
                      "//<tmp>/save/replay0001.rep", 6);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_Snprintf_Diagnostic);

void BM_MorFormat_Numbers(benchmark::State& state) {
    char16_t out[256];
    uint32_t i = 12345;
    for (auto _ : state) {
        morStringFormat(out, 256, u"%d %u %08x %5d|%-5u|", int32_t(i), i * 7u, i * 13u,
                        int32_t(i % 1000), i % 77u);
        benchmark::DoNotOptimize(out);
        ++i;
    }
}
BENCHMARK(BM_MorFormat_Numbers);

void BM_Snprintf_Numbers(benchmark::State& state) {
    char out[256];
    uint32_t i = 12345;
    for (auto _ : state) {
        std::snprintf(out, sizeof(out), "%d %u %08x %5d|%-5u|", int32_t(i), i * 7u, i * 13u,
                      int32_t(i % 1000), i % 77u);
        benchmark::DoNotOptimize(out);
        ++i;
    }
}
BENCHMARK(BM_Snprintf_Numbers);

void BM_MorFormat_Cp932String(benchmark::State& state) {
    char16_t out[256];
    for (auto _ : state) {
        morStringFormat(out, 256, u"[%s] %s", "\x83\x65\x83\x58\x83\x67",
                        "\x93\xfa\x96\x7b\x8c\xea");
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_MorFormat_Cp932String);

void BM_Snprintf_MultibyteString(benchmark::State& state) {
    char out[256];
    for (auto _ : state) {
        std::snprintf(out, sizeof(out), "[%s] %s", "\x83\x65\x83\x58\x83\x67",
                      "\x93\xfa\x96\x7b\x8c\xea");
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_Snprintf_MultibyteString);

void BM_MorFormat_Float(benchmark::State& state) {
    char16_t out[256];
    double d = 1.25;
    for (auto _ : state) {
        morStringFormat(out, 256, u"x=%.3f y=%g", d, d * 3);
        benchmark::DoNotOptimize(out);
        d += 0.5;
    }
}
BENCHMARK(BM_MorFormat_Float);

void BM_Snprintf_Float(benchmark::State& state) {
    char out[256];
    double d = 1.25;
    for (auto _ : state) {
        std::snprintf(out, sizeof(out), "x=%.3f y=%g", d, d * 3);
        benchmark::DoNotOptimize(out);
        d += 0.5;
    }
}
BENCHMARK(BM_Snprintf_Float);

}  // namespace
