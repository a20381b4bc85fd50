// Bit-for-bit stability of the results, and the MXCSR helper.
//
// Replays and lockstep peers rely on every build of this module giving the same bits, so the
// results over fixed input sets are pinned by hash; the sanitizer build, another compiler or
// another CPU must reproduce them. A deliberate change of an algorithm or of its coefficients
// changes the hashes: update them then, knowing that recorded replays no longer match.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cmath>
#include <xmmintrin.h>

#include "math/dmath.h"
#include "tests/math/dmath_test_util.h"

namespace {

using namespace dmath_test;

const std::vector<float>& unary_inputs() {
    static const std::vector<float> v = [] {
        std::vector<float> in;
        add_all_patterns(in, 1000000);
        add_uniform(in, -10.0f, 10.0f, 100000, 51);
        return in;
    }();
    return v;
}

const std::vector<std::pair<float, float>>& binary_inputs() {
    static const std::vector<std::pair<float, float>> v = [] {
        std::vector<std::pair<float, float>> in;
        std::mt19937 rng(52);
        for (int i = 0; i < 200000; ++i) {
            const uint32_t a = rng();
            const uint32_t b = rng();
            in.emplace_back(ffrom(a), ffrom(b));
            const float x = uniform(rng, 0.0f, 10.0f);
            in.emplace_back(x, uniform(rng, -10.0f, 10.0f));
        }
        return in;
    }();
    return v;
}

uint64_t hash_unary(float (*f)(float)) {
    BitHash h;
    for (float x : unary_inputs()) {
        h.add(f(x));
    }
    return h.h;
}

uint64_t hash_binary(float (*f)(float, float)) {
    BitHash h;
    for (const auto& [a, b] : binary_inputs()) {
        h.add(f(a, b));
    }
    return h.h;
}

uint64_t hash_double_trig(float (*f)(double)) {
    BitHash h;
    const double step = 2 * 3.141592653589793 / 4096;
    for (int i = 0; i < 5120; ++i) {
        h.add(f(i * step));
    }
    std::mt19937_64 rng(53);
    for (int i = 0; i < 100000; ++i) {
        const uint64_t r = rng();
        h.add(
            f(std::ldexp(static_cast<double>(r >> 11) * 0x1p-53, static_cast<int>(r & 127) - 60)));
    }
    return h.h;
}

float sin_d(double x) {
    return dmath::sin_to_float(x);
}
float cos_d(double x) {
    return dmath::cos_to_float(x);
}

struct Golden {
    const char* name;
    uint64_t (*hash)();
    uint64_t want;
};

const Golden kGolden[] = {
    {"sinf", [] { return hash_unary(dmath::sinf); }, 0x5b9d9755c18d092dull},
    {"cosf", [] { return hash_unary(dmath::cosf); }, 0x0a702627f48a455aull},
    {"tanf", [] { return hash_unary(dmath::tanf); }, 0xea291d43ac883279ull},
    {"asinf", [] { return hash_unary(dmath::asinf); }, 0xf0992eef4f34c3edull},
    {"acosf", [] { return hash_unary(dmath::acosf); }, 0xbae4f33ccfdc914cull},
    {"atanf", [] { return hash_unary(dmath::atanf); }, 0xa90128e7c1c57876ull},
    {"expf", [] { return hash_unary(dmath::expf); }, 0x6573bbac8899a5caull},
    {"logf", [] { return hash_unary(dmath::logf); }, 0x95c335c69fcddc5full},
    {"sqrtf", [] { return hash_unary(dmath::sqrtf); }, 0xeb9338ca35a40561ull},
    {"atan2f", [] { return hash_binary(dmath::atan2f); }, 0x7ec0ca159ba2ac07ull},
    {"powf", [] { return hash_binary(dmath::powf); }, 0x09a06a2339ab0db9ull},
    {"fmodf", [] { return hash_binary(dmath::fmodf); }, 0x4ea6b19c91398aeeull},
    {"sin_to_float", [] { return hash_double_trig(sin_d); }, 0x14312cfade20103dull},
    {"cos_to_float", [] { return hash_double_trig(cos_d); }, 0xc68ca67b9cc09fafull},
};

class FpStateTest : public testing::Test {
protected:
    void TearDown() override { dmath::SetFrameFpState(); }
};

TEST_F(FpStateTest, ResultsMatchPinnedHashes) {
    dmath::SetFrameFpState();
    for (const Golden& g : kGolden) {
        const uint64_t got = g.hash();
        EXPECT_EQ(got, g.want) << g.name << ": 0x" << std::hex << got;
    }
}

TEST_F(FpStateTest, SetFrameFpStateClearsEveryNonDefaultBit) {
    const uint32_t kFtz = 1u << 15, kDaz = 1u << 6, kRoundDown = 1u << 13, kRoundZero = 3u << 13;
    const uint32_t kUnmaskOverflow = 1u << 10;
    for (uint32_t polluted : {kFtz, kDaz, kFtz | kDaz, kRoundDown, kRoundZero,
                              dmath::kFrameMxcsr | 0x3Fu, dmath::kFrameMxcsr & ~kUnmaskOverflow}) {
        _mm_setcsr(polluted);
        EXPECT_EQ(dmath::GetFpState(), polluted);
        dmath::SetFrameFpState();
        EXPECT_EQ(dmath::GetFpState(), dmath::kFrameMxcsr) << std::hex << polluted;
        EXPECT_TRUE(dmath::IsFrameFpState());
    }
}

TEST_F(FpStateTest, IsFrameFpStateIgnoresStatusFlagsOnly) {
    dmath::SetFrameFpState();
    _mm_setcsr(dmath::kFrameMxcsr | 0x3F);  // all six status flags raised
    EXPECT_TRUE(dmath::IsFrameFpState());
    for (uint32_t bit : {1u << 6, 1u << 7, 1u << 12, 1u << 13, 1u << 14, 1u << 15}) {
        _mm_setcsr(dmath::kFrameMxcsr ^ bit);
        EXPECT_FALSE(dmath::IsFrameFpState()) << std::hex << bit;
    }
}

// Flush-to-zero and denormals-are-zero, as a loaded library might leave them, change results;
// resetting the state brings back the pinned bits.
TEST_F(FpStateTest, ResetRestoresResultsAfterFlushToZero) {
    std::vector<float> tiny;
    add_window(tiny, 0x1p-130f, 20000);
    auto hash = [&] {
        BitHash h;
        for (float x : tiny) {
            h.add(dmath::logf(x));
            h.add(dmath::expf(-100.0f + x));
            h.add(dmath::powf(x, 0.75f));
        }
        return h.h;
    };
    dmath::SetFrameFpState();
    const uint64_t clean = hash();
    _mm_setcsr(dmath::kFrameMxcsr | (1u << 15) | (1u << 6));
    const uint64_t flushed = hash();
    dmath::SetFrameFpState();
    EXPECT_NE(flushed, clean);
    EXPECT_EQ(hash(), clean);
    volatile float sub = 0x1p-140f;
    EXPECT_EQ(sub * 1.0f, 0x1p-140f);  // subnormals survive arithmetic again
}

}  // namespace
