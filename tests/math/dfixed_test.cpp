// Fixed-point conversion, fixed angles and wrapping integer helpers.
#include <gtest/gtest.h>

#include <bit>
#include <climits>
#include <cmath>
#include <limits>

#include "math/dfixed.h"

namespace {

using namespace dmath;

constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

TEST(ToFixed, RoundsHalfAwayFromZeroInFloat) {
    struct Case {
        float value;
        int32_t expected;
    };
    const Case cases[] = {
        {0.0f, 0},
        {-0.0f, 0},
        {1.0f, 1024},
        {-1.0f, -1024},
        {0.015f, 15},  // 15.36
        {-0.015f, -15},
        {0.5f / 1024, 1},  // ties go away from zero
        {-0.5f / 1024, -1},
        {1.5f / 1024, 2},
        {-2.5f / 1024, -3},
        {0.49999997f / 1024, 1},  // v + 0.5 rounds up to 1 in float
        {-0.49999997f / 1024, -1},
        {0.4999999f / 1024, 0},
        {1.0e-30f, 0},  // underflow to zero, positive or negative
        {-1.0e-30f, 0},
        {2097151.0f, 2147482624},  // just under 2^21 model units
        {-2097152.0f, INT32_MIN},  // -2^31 exactly
        {2097152.0f, INT32_MAX},   // 2^31 saturates
        {1.0e20f, INT32_MAX},
        {-1.0e20f, INT32_MIN},
        {kInf, INT32_MAX},
        {-kInf, INT32_MIN},
        {kNan, 0},
        {-kNan, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(toFixed(c.value), c.expected) << std::hexfloat << c.value;
    }
}

// Below 2^23 after scaling every result equals the formula evaluated the same way in double on
// the float sum (the reference keeps the float addition).
TEST(ToFixed, AgreesWithTheFloatFormulaOnASweep) {
    uint32_t state = 99;
    for (int i = 0; i < 200000; ++i) {
        state = state * 1664525u + 1013904223u;
        const float v = static_cast<float>(int32_t(state)) / 65536.0f / 1024.0f * 3.0f;
        const float scaled = v * 1024.0f;
        const float sum = scaled >= 0 ? scaled + 0.5f : scaled - 0.5f;
        ASSERT_EQ(toFixed(v), static_cast<int32_t>(std::trunc(double(sum)))) << v;
    }
}

TEST(ToFixed, PairAndVec3ConvertEachComponent) {
    Fixed2 p;
    toFixedPair(p, 0.0f, 0.015f);
    EXPECT_EQ(p.x, 0);
    EXPECT_EQ(p.z, 15);
    Fixed3 v;
    toFixedVec3(v, -1.5f, kNan, 3e9f);
    EXPECT_EQ(v.x, -1536);
    EXPECT_EQ(v.y, 0);
    EXPECT_EQ(v.z, INT32_MAX);
    EXPECT_EQ(fromFixed(-1536), -1.5f);
}

// The loop of whole turns, as the callers write it; used as the reference for angles it can
// reach quickly.
int32_t wrapByLoop(int64_t a) {
    while (a > kAngleTurn) a -= kAngleTurn;
    while (a < 0) a += kAngleTurn;
    return int32_t(a);
}

TEST(AngleWrap, KeepsTheInclusiveRange) {
    const struct {
        int32_t angle, expected;
    } cases[] = {
        {0, 0},
        {kAngleTurn, kAngleTurn},  // a full turn stays a full turn
        {kAngleTurn + 1, 1},
        {2 * kAngleTurn, kAngleTurn},
        {-1, kAngleTurn - 1},
        {-kAngleTurn, 0},
        {-kAngleTurn - 1, kAngleTurn - 1},
        {kAngleHalf, kAngleHalf},
        {INT32_MAX, wrapByLoop(INT32_MAX)},
        {INT32_MIN, wrapByLoop(INT32_MIN)},
    };
    for (const auto& c : cases) EXPECT_EQ(angleWrap(c.angle), c.expected) << c.angle;
    for (int32_t a = -5 * kAngleTurn; a <= 5 * kAngleTurn; ++a)
        ASSERT_EQ(angleWrap(a), wrapByLoop(a)) << a;
}

TEST(AngleUnits, DegreesAndRadians) {
    EXPECT_EQ(angleFromDegrees(180.0f), kAngleHalf);
    EXPECT_EQ(angleFromDegrees(360.0f), kAngleTurn);
    EXPECT_EQ(angleFromDegrees(-90.0f), -1608);  // -1608.495
    EXPECT_EQ(angleFromDegrees(kNan), 0);
    EXPECT_EQ(angleToDegrees(kAngleHalf), static_cast<float>(kAngleHalf) * 0.05595291f);
    EXPECT_NEAR(angleToDegrees(kAngleTurn), 360.0f, 0.02f);
    EXPECT_EQ(angleFromRadians(1.0f), 1024);
    EXPECT_EQ(angleToRadians(512), 0.5f);
}

float radianLoop(float r) {
    while (r > 6.2831855f) r -= 6.2831855f;
    while (r < 0.0f) r += 6.2831855f;
    return r;
}

TEST(RadianWrap, LoopBitsNearTheRangeAndBoundedBeyond) {
    for (float r :
         {0.0f, 6.2831855f, 6.2831860f, 7.0f, -0.001f, -6.2831855f, 100.0f, -1000.0f, 1600.0f}) {
        EXPECT_EQ(std::bit_cast<uint32_t>(radianWrap(r)), std::bit_cast<uint32_t>(radianLoop(r)))
            << r;
    }
    for (float r : {1.0e10f, -1.0e10f, 3.4e38f, -3.4e38f, 16777216.0f}) {
        const float w = radianWrap(r);
        EXPECT_GE(w, 0.0f) << r;
        EXPECT_LE(w, 6.2831855f) << r;
    }
    EXPECT_TRUE(std::isnan(radianWrap(kNan)));
    EXPECT_TRUE(std::isnan(radianWrap(kInf)));
    EXPECT_TRUE(std::isnan(radianWrap(-kInf)));
}

TEST(WrappingIntegers, MatchArithmeticModulo2To32) {
    const int32_t values[] = {
        0, 1, -1, 2, 1024, -6434, 123456789, INT32_MAX, INT32_MIN, INT32_MAX - 1, INT32_MIN + 1};
    const auto mod32 = [](int64_t v) { return int32_t(uint32_t(uint64_t(v))); };
    for (int32_t a : values) {
        EXPECT_EQ(wrapNeg(a), mod32(-int64_t(a))) << a;
        for (int32_t b : values) {
            SCOPED_TRACE(testing::Message() << a << ", " << b);
            EXPECT_EQ(wrapAdd(a, b), mod32(int64_t(a) + b));
            EXPECT_EQ(wrapSub(a, b), mod32(int64_t(a) - b));
            EXPECT_EQ(wrapMul(a, b), mod32(int64_t(a) * b));
            const int64_t sum = int64_t(a) + b;
            EXPECT_EQ(satAdd(a, b), sum > INT32_MAX   ? INT32_MAX
                                    : sum < INT32_MIN ? INT32_MIN
                                                      : sum);
            EXPECT_EQ(absSpan(a, b), uint32_t(a < b ? int64_t(b) - a : int64_t(a) - b));
        }
    }
}

TEST(RandomRange, StaysInsideEveryRange) {
    struct Case {
        int32_t a, b;
    };
    const Case cases[] = {{0, 0},
                          {0, 9},
                          {9, 0},
                          {-5, 5},
                          {INT32_MIN, INT32_MAX},
                          {INT32_MAX, INT32_MIN},
                          {INT32_MAX - 1, INT32_MAX}};
    const uint32_t draws[] = {0u, 1u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFF80u, 0xFFFFFFFFu};
    for (const Case& c : cases) {
        const int32_t lo = std::min(c.a, c.b), hi = std::max(c.a, c.b);
        EXPECT_EQ(rangeFromBits(0u, c.a, c.b), lo);
        EXPECT_EQ(rangeFromBits(0xFFFFFFFFu, c.a, c.b), hi) << c.a << " " << c.b;
        for (uint32_t u : draws) {
            const int32_t r = rangeFromBits(u, c.a, c.b);
            EXPECT_GE(r, lo);
            EXPECT_LE(r, hi);
        }
    }
    // Ten buckets of [0, 9] are equally wide in the draw.
    EXPECT_EQ(rangeFromBits(0x19999999u, 0, 9), 0);
    EXPECT_EQ(rangeFromBits(0x1999999Au, 0, 9), 1);
    // The full span maps the draw itself.
    EXPECT_EQ(rangeFromBits(0x80000000u, INT32_MIN, INT32_MAX), 0);
}

}  // namespace
