// ns per call of the deterministic functions against the C library's float functions on the
// same inputs (the peer: glibc's sinf, cosf, tanf, atan2f, expf, logf, powf). Each benchmark
// maps a 4096-element input array to an output array, so the figure is throughput per call.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "math/dmath.h"

namespace {

constexpr size_t kN = 4096;

std::vector<float> uniform(float lo, float hi, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(lo, hi);
    std::vector<float> v(kN);
    for (float& x : v) {
        x = d(rng);
    }
    return v;
}

// Log-uniform positive values in [2^lo, 2^hi].
std::vector<float> log_uniform(float lo, float hi, uint32_t seed) {
    std::vector<float> v = uniform(lo, hi, seed);
    for (float& x : v) {
        x = std::exp2(x);
    }
    return v;
}

template <float (*F)(float)>
void unary(benchmark::State& state, const std::vector<float>& in) {
    std::vector<float> out(kN);
    for (auto _ : state) {
        for (size_t i = 0; i < kN; ++i) {
            out[i] = F(in[i]);
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kN));
}

template <float (*F)(float, float)>
void binary(benchmark::State& state, const std::vector<float>& a, const std::vector<float>& b) {
    std::vector<float> out(kN);
    for (auto _ : state) {
        for (size_t i = 0; i < kN; ++i) {
            out[i] = F(a[i], b[i]);
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kN));
}

// The C library's functions, called through wrappers of the same shape as ours.
float libc_sinf(float x) {
    return ::sinf(x);
}
float libc_cosf(float x) {
    return ::cosf(x);
}
float libc_tanf(float x) {
    return ::tanf(x);
}
float libc_expf(float x) {
    return ::expf(x);
}
float libc_logf(float x) {
    return ::logf(x);
}
float libc_atan2f(float y, float x) {
    return ::atan2f(y, x);
}
float libc_powf(float x, float y) {
    return ::powf(x, y);
}

const std::vector<float> kAngles = uniform(-3.14159265f, 3.14159265f, 1);
const std::vector<float> kWide = uniform(-1000.0f, 1000.0f, 2);
const std::vector<float> kHuge = log_uniform(25.0f, 127.0f, 3);
const std::vector<float> kExpIn = uniform(-87.0f, 88.0f, 4);
const std::vector<float> kLogIn = log_uniform(-60.0f, 60.0f, 5);
const std::vector<float> kY = uniform(-100.0f, 100.0f, 6);
const std::vector<float> kX = uniform(-100.0f, 100.0f, 7);
const std::vector<float> kPowX = log_uniform(-6.0f, 6.0f, 8);
const std::vector<float> kPowY = uniform(-8.0f, 8.0f, 9);

#define UNARY_PAIR(name, ours, theirs, input)     \
    void BM_##name##_dmath(benchmark::State& s) { \
        unary<ours>(s, input);                    \
    }                                             \
    void BM_##name##_glibc(benchmark::State& s) { \
        unary<theirs>(s, input);                  \
    }                                             \
    BENCHMARK(BM_##name##_dmath);                 \
    BENCHMARK(BM_##name##_glibc);

UNARY_PAIR(sinf_pi, dmath::sinf, libc_sinf, kAngles)
UNARY_PAIR(sinf_1000, dmath::sinf, libc_sinf, kWide)
UNARY_PAIR(sinf_huge, dmath::sinf, libc_sinf, kHuge)
UNARY_PAIR(cosf_pi, dmath::cosf, libc_cosf, kAngles)
UNARY_PAIR(cosf_1000, dmath::cosf, libc_cosf, kWide)
UNARY_PAIR(tanf_pi, dmath::tanf, libc_tanf, kAngles)
UNARY_PAIR(expf, dmath::expf, libc_expf, kExpIn)
UNARY_PAIR(logf, dmath::logf, libc_logf, kLogIn)

void BM_atan2f_dmath(benchmark::State& s) {
    binary<dmath::atan2f>(s, kY, kX);
}
void BM_atan2f_glibc(benchmark::State& s) {
    binary<libc_atan2f>(s, kY, kX);
}
void BM_powf_dmath(benchmark::State& s) {
    binary<dmath::powf>(s, kPowX, kPowY);
}
void BM_powf_glibc(benchmark::State& s) {
    binary<libc_powf>(s, kPowX, kPowY);
}
BENCHMARK(BM_atan2f_dmath);
BENCHMARK(BM_atan2f_glibc);
BENCHMARK(BM_powf_dmath);
BENCHMARK(BM_powf_glibc);

}  // namespace
