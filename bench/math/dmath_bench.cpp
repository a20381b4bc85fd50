// ns per call of the deterministic functions against the C library's float functions on the
// same inputs (the peer: glibc's function of the same name; for the int32 conversions the C
// cast of glibc's rounding, lroundf or lrintf). Each benchmark maps a 4096-element input array
// to an output array, so the figure is throughput per call.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "math/dmath.h"

// The library's own floorf, ceilf and truncf: under their usual names the compiler expands
// them inline, so they are declared again under other names bound to the same symbols.
extern "C" float glibc_floorf(float) __asm__("floorf");
extern "C" float glibc_ceilf(float) __asm__("ceilf");
extern "C" float glibc_truncf(float) __asm__("truncf");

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

template <int32_t (*F)(float)>
void to_int(benchmark::State& state, const std::vector<float>& in) {
    std::vector<int32_t> out(kN);
    for (auto _ : state) {
        for (size_t i = 0; i < kN; ++i) {
            out[i] = F(in[i]);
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
float libc_asinf(float x) {
    return ::asinf(x);
}
float libc_acosf(float x) {
    return ::acosf(x);
}
float libc_atanf(float x) {
    return ::atanf(x);
}
float libc_sqrtf(float x) {
    return ::sqrtf(x);
}
float libc_floorf(float x) {
    return glibc_floorf(x);
}
float libc_ceilf(float x) {
    return glibc_ceilf(x);
}
float libc_truncf(float x) {
    return glibc_truncf(x);
}
float libc_roundf(float x) {
    return ::roundf(x);
}
float libc_roundevenf(float x) {
    return ::roundevenf(x);
}
float libc_fmodf(float x, float y) {
    return ::fmodf(x, y);
}
// The inputs stay inside the int32 range, where the casts are defined.
int32_t libc_itrunc(float x) {
    return static_cast<int32_t>(x);
}
int32_t libc_ifloor(float x) {
    return static_cast<int32_t>(glibc_floorf(x));
}
int32_t libc_iceil(float x) {
    return static_cast<int32_t>(glibc_ceilf(x));
}
int32_t libc_iround(float x) {
    return static_cast<int32_t>(::lroundf(x));
}
int32_t libc_iroundeven(float x) {
    return static_cast<int32_t>(::lrintf(x));  // the default rounding mode: ties to even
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
const std::vector<float> kUnit = uniform(-1.0f, 1.0f, 10);
const std::vector<float> kAtanIn = uniform(-20.0f, 20.0f, 11);
const std::vector<float> kSqrtIn = log_uniform(-30.0f, 30.0f, 12);
const std::vector<float> kRoundIn = uniform(-1000.0f, 1000.0f, 13);
const std::vector<float> kFmodX = uniform(-10000.0f, 10000.0f, 14);
const std::vector<float> kFmodY = uniform(1.0f, 400.0f, 15);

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
UNARY_PAIR(asinf, dmath::asinf, libc_asinf, kUnit)
UNARY_PAIR(acosf, dmath::acosf, libc_acosf, kUnit)
UNARY_PAIR(atanf, dmath::atanf, libc_atanf, kAtanIn)
UNARY_PAIR(sqrtf, dmath::sqrtf, libc_sqrtf, kSqrtIn)
UNARY_PAIR(floorf, dmath::floorf, libc_floorf, kRoundIn)
UNARY_PAIR(ceilf, dmath::ceilf, libc_ceilf, kRoundIn)
UNARY_PAIR(truncf, dmath::truncf, libc_truncf, kRoundIn)
UNARY_PAIR(roundf, dmath::roundf, libc_roundf, kRoundIn)
UNARY_PAIR(roundevenf, dmath::roundevenf, libc_roundevenf, kRoundIn)

#define TO_INT_PAIR(name, ours, theirs)           \
    void BM_##name##_dmath(benchmark::State& s) { \
        to_int<ours>(s, kRoundIn);                \
    }                                             \
    void BM_##name##_glibc(benchmark::State& s) { \
        to_int<theirs>(s, kRoundIn);              \
    }                                             \
    BENCHMARK(BM_##name##_dmath);                 \
    BENCHMARK(BM_##name##_glibc);

TO_INT_PAIR(itrunc, dmath::itrunc, libc_itrunc)
TO_INT_PAIR(itrunc_indefinite, dmath::itrunc_indefinite, libc_itrunc)
TO_INT_PAIR(ifloor, dmath::ifloor, libc_ifloor)
TO_INT_PAIR(iceil, dmath::iceil, libc_iceil)
TO_INT_PAIR(iround, dmath::iround, libc_iround)
TO_INT_PAIR(iroundeven, dmath::iroundeven, libc_iroundeven)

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
void BM_fmodf_dmath(benchmark::State& s) {
    binary<dmath::fmodf>(s, kFmodX, kFmodY);
}
void BM_fmodf_glibc(benchmark::State& s) {
    binary<libc_fmodf>(s, kFmodX, kFmodY);
}
BENCHMARK(BM_fmodf_dmath);
BENCHMARK(BM_fmodf_glibc);
BENCHMARK(BM_atan2f_dmath);
BENCHMARK(BM_atan2f_glibc);
BENCHMARK(BM_powf_dmath);
BENCHMARK(BM_powf_glibc);

}  // namespace
