// Functions whose results are exact: fmodf, sqrtf, the rounding helpers and the int32
// conversions, compared bit for bit with an oracle over millions of bit patterns.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>

#include "math/dmath.h"
#include "tests/math/dmath_test_util.h"

namespace {

using namespace dmath_test;

// Same bits, or both NaN.
bool same(float a, float b) {
    return fbits(a) == fbits(b) || (std::isnan(a) && std::isnan(b));
}

// Every pattern class plus the runs where rounding decisions happen: around half-integers,
// around 2^23 (above which every float is integral) and around the int32 limits.
std::vector<float> rounding_inputs() {
    std::vector<float> v;
    add_all_patterns(v, 4000000);
    add_window(v, 0.0f, 20000);
    for (int k = -1000; k <= 1000; ++k) {
        add_window(v, static_cast<float>(k) + 0.5f, 4);
        add_window(v, static_cast<float>(k), 4);
    }
    for (float t : {0x1p22f, 0x1p23f, 0x1p24f, 0x1p31f, 0x1p32f}) {
        add_window(v, t, 300);
        add_window(v, -t, 300);
    }
    return v;
}

struct RoundCase {
    const char* name;
    float (*ours)(float);
    float (*ref)(float);
};

float ref_roundeven(float x) {
    return std::nearbyint(x);
}  // default mode: ties to even

const RoundCase kRoundCases[] = {
    {"floorf", dmath::floorf, [](float x) { return std::floor(x); }},
    {"ceilf", dmath::ceilf, [](float x) { return std::ceil(x); }},
    {"truncf", dmath::truncf, [](float x) { return std::trunc(x); }},
    {"roundf", dmath::roundf, [](float x) { return std::round(x); }},
    {"roundevenf", dmath::roundevenf, ref_roundeven},
};

class Rounding : public testing::TestWithParam<RoundCase> {};

TEST_P(Rounding, MatchesLibraryBitForBit) {
    const RoundCase& c = GetParam();
    int failures = 0;
    for (float x : rounding_inputs()) {
        const float got = c.ours(x);
        const float want = c.ref(x);
        if (!same(got, want) && ++failures <= 5) {
            ADD_FAILURE() << c.name << "(" << std::hexfloat << x << ") = " << got << ", want "
                          << want;
        }
    }
    EXPECT_EQ(failures, 0);
}

INSTANTIATE_TEST_SUITE_P(Functions, Rounding, testing::ValuesIn(kRoundCases),
                         [](const testing::TestParamInfo<RoundCase>& i) {
                             return std::string(i.param.name);
                         });

// Expected conversion of an integral float: saturating, NaN to 0.
int32_t saturate(float integral) {
    if (std::isnan(integral)) {
        return 0;
    }
    if (integral >= 0x1p31f) {
        return INT32_MAX;
    }
    if (integral < -0x1p31f) {
        return INT32_MIN;
    }
    return static_cast<int32_t>(integral);
}

struct ConvCase {
    const char* name;
    int32_t (*ours)(float);
    float (*round)(float);
};

const ConvCase kConvCases[] = {
    {"itrunc", dmath::itrunc, [](float x) { return std::trunc(x); }},
    {"ifloor", dmath::ifloor, [](float x) { return std::floor(x); }},
    {"iceil", dmath::iceil, [](float x) { return std::ceil(x); }},
    {"iround", dmath::iround, [](float x) { return std::round(x); }},
    {"iroundeven", dmath::iroundeven, ref_roundeven},
};

class Conversion : public testing::TestWithParam<ConvCase> {};

TEST_P(Conversion, SaturatesAndMapsNanToZero) {
    const ConvCase& c = GetParam();
    int failures = 0;
    for (float x : rounding_inputs()) {
        const int32_t got = c.ours(x);
        const int32_t want = saturate(c.round(x));
        if (got != want && ++failures <= 5) {
            ADD_FAILURE() << c.name << "(" << std::hexfloat << x << ") = " << got << ", want "
                          << want;
        }
    }
    EXPECT_EQ(failures, 0);
}

INSTANTIATE_TEST_SUITE_P(Functions, Conversion, testing::ValuesIn(kConvCases),
                         [](const testing::TestParamInfo<ConvCase>& i) {
                             return std::string(i.param.name);
                         });

TEST(Conversion, EdgeValues) {
    struct Row {
        float x;
        int32_t trunc, round, roundeven, indefinite;
    };
    const Row rows[] = {
        {0.0f, 0, 0, 0, 0},
        {-0.5f, 0, -1, 0, 0},
        {2.5f, 2, 3, 2, 2},
        {-2.5f, -2, -3, -2, -2},
        {0x1.fffffep30f, 2147483520, 2147483520, 2147483520, 2147483520},
        {0x1p31f, INT32_MAX, INT32_MAX, INT32_MAX, INT32_MIN},
        {-0x1p31f, INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN},
        {-0x1.000002p31f, INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN},
        {INFINITY, INT32_MAX, INT32_MAX, INT32_MAX, INT32_MIN},
        {-INFINITY, INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN},
        {NAN, 0, 0, 0, INT32_MIN},
        {-NAN, 0, 0, 0, INT32_MIN},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(dmath::itrunc(r.x), r.trunc) << r.x;
        EXPECT_EQ(dmath::iround(r.x), r.round) << r.x;
        EXPECT_EQ(dmath::iroundeven(r.x), r.roundeven) << r.x;
        EXPECT_EQ(dmath::itrunc_indefinite(r.x), r.indefinite) << r.x;
    }
}

TEST(Sqrt, CorrectlyRoundedBitForBit) {
    // The double root of a float, rounded to float, is the correctly rounded float root.
    std::vector<float> in;
    add_all_patterns(in, 4000000);
    add_window(in, 0.0f, 20000);
    add_window(in, 1.0f, 20000);
    int failures = 0;
    for (float x : in) {
        const float want = static_cast<float>(std::sqrt(static_cast<double>(x)));
        if (!same(dmath::sqrtf(x), want) && ++failures <= 5) {
            ADD_FAILURE() << "sqrtf(" << std::hexfloat << x << ") = " << dmath::sqrtf(x)
                          << ", want " << want;
        }
    }
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(fbits(dmath::sqrtf(-0.0f)), 0x80000000u);
    EXPECT_EQ(fbits(dmath::sqrtf(-1.0f)), 0xFFC00000u);
}

TEST(Fmod, ExactRemainderBitForBit) {
    // The C library's fmod is exact, so it serves as the oracle.
    std::vector<std::pair<float, float>> in;
    std::mt19937_64 rng(41);
    for (int i = 0; i < 2000000; ++i) {
        const uint64_t r = rng();
        in.emplace_back(ffrom(static_cast<uint32_t>(r)), ffrom(static_cast<uint32_t>(r >> 32)));
    }
    std::uniform_real_distribution<float> d(-1000.0f, 1000.0f), small(0.001f, 10.0f);
    for (int i = 0; i < 500000; ++i) {
        in.emplace_back(d(rng), small(rng));
    }
    for (int i = 0; i < 300000; ++i) {  // the largest exponent gaps, subnormal divisors
        const uint32_t big = 0x7E000000u + static_cast<uint32_t>(rng() % 0x1800000u);
        const uint32_t tiny = 1u + static_cast<uint32_t>(rng() % 0x1000000u);
        in.emplace_back(ffrom(big | ((i & 1u) << 31)), ffrom(tiny | ((i & 2u) << 30)));
    }
    const float specials[] = {0.0f, -0.0f,           0x1p-149f, 1.0f,      -1.0f,
                              3.0f, 0x1.fffffep127f, INFINITY,  -INFINITY, NAN};
    for (float a : specials) {
        for (float b : specials) {
            in.emplace_back(a, b);
        }
    }
    int failures = 0;
    for (const auto& [x, y] : in) {
        const float want = std::fmod(x, y);
        if (!same(dmath::fmodf(x, y), want) && ++failures <= 5) {
            ADD_FAILURE() << "fmodf(" << std::hexfloat << x << ", " << y
                          << ") = " << dmath::fmodf(x, y) << ", want " << want;
        }
    }
    EXPECT_EQ(failures, 0);
}

}  // namespace
