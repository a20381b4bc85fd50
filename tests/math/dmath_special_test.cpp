// Special values: signed zeros, infinities, NaN and domain edges as C's Annex F gives them,
// exact results, known values checked against a multiple-precision evaluation, and the NaN
// bit patterns this module promises.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "math/dmath.h"
#include "tests/math/dmath_test_util.h"

namespace {

using namespace dmath_test;

constexpr float kInf = INFINITY;
constexpr float kNaN = NAN;
constexpr float kMax = 0x1.fffffep127f;
constexpr float kDen = 0x1p-149f;
constexpr float kPiF = 0x1.921fb6p1f;
constexpr float kPio2F = 0x1.921fb6p0f;
constexpr float kPio4F = 0x1.921fb6p-1f;
constexpr float k3Pio4F = 0x1.2d97c8p1f;

// want NaN: any NaN; otherwise the same bits (so the sign of a zero counts).
void expect_bits(const std::string& what, float got, float want) {
    if (std::isnan(want)) {
        EXPECT_TRUE(std::isnan(got)) << what << " = " << got << ", want NaN";
    } else {
        EXPECT_EQ(fbits(got), fbits(want))
            << what << " = " << std::hexfloat << got << ", want " << want;
    }
}

struct Unary {
    const char* name;
    float (*f)(float);
    float x, want;
};

const Unary kUnary[] = {
    {"sinf", dmath::sinf, 0.0f, 0.0f},
    {"sinf", dmath::sinf, -0.0f, -0.0f},
    {"sinf", dmath::sinf, kDen, kDen},
    {"sinf", dmath::sinf, -kDen, -kDen},
    {"sinf", dmath::sinf, kInf, kNaN},
    {"sinf", dmath::sinf, -kInf, kNaN},
    {"sinf", dmath::sinf, kNaN, kNaN},
    {"sinf", dmath::sinf, kPio2F, 1.0f},
    {"sinf", dmath::sinf, kMax, -0x1.0b3366p-1f},
    {"sinf", dmath::sinf, 0x1.f37c8ap+95f, 1.0f},
    {"cosf", dmath::cosf, 0.0f, 1.0f},
    {"cosf", dmath::cosf, -0.0f, 1.0f},
    {"cosf", dmath::cosf, kInf, kNaN},
    {"cosf", dmath::cosf, kNaN, kNaN},
    {"cosf", dmath::cosf, kPio2F, -0x1.777a5cp-25f},
    {"cosf", dmath::cosf, kMax, 0x1.b4bf2cp-1f},
    {"cosf", dmath::cosf, 0x1.f37c8ap+95f,
     -0x1.bbdd52p-30f},  // the float nearest a multiple of pi/2
    {"tanf", dmath::tanf, 0.0f, 0.0f},
    {"tanf", dmath::tanf, -0.0f, -0.0f},
    {"tanf", dmath::tanf, -kDen, -kDen},
    {"tanf", dmath::tanf, kInf, kNaN},
    {"tanf", dmath::tanf, kPio2F, -0x1.5d1494p+24f},
    {"tanf", dmath::tanf, kMax, -0x1.393d94p-1f},
    {"tanf", dmath::tanf, 0x1.f37c8ap+95f, -0x1.274c1cp+29f},
    {"asinf", dmath::asinf, 0.0f, 0.0f},
    {"asinf", dmath::asinf, -0.0f, -0.0f},
    {"asinf", dmath::asinf, 1.0f, kPio2F},
    {"asinf", dmath::asinf, -1.0f, -kPio2F},
    {"asinf", dmath::asinf, 0.5f, 0x1.0c1524p-1f},
    {"asinf", dmath::asinf, 0x1.000002p0f, kNaN},
    {"asinf", dmath::asinf, -kInf, kNaN},
    {"acosf", dmath::acosf, 1.0f, 0.0f},
    {"acosf", dmath::acosf, -1.0f, kPiF},
    {"acosf", dmath::acosf, 0.0f, kPio2F},
    {"acosf", dmath::acosf, -0.0f, kPio2F},
    {"acosf", dmath::acosf, 0.5f, 0x1.0c1524p0f},
    {"acosf", dmath::acosf, -0.5f, 0x1.0c1524p1f},
    {"acosf", dmath::acosf, -0x1.000002p0f, kNaN},
    {"acosf", dmath::acosf, kInf, kNaN},
    {"atanf", dmath::atanf, 0.0f, 0.0f},
    {"atanf", dmath::atanf, -0.0f, -0.0f},
    {"atanf", dmath::atanf, 1.0f, kPio4F},
    {"atanf", dmath::atanf, kInf, kPio2F},
    {"atanf", dmath::atanf, -kInf, -kPio2F},
    {"atanf", dmath::atanf, kMax, kPio2F},
    {"atanf", dmath::atanf, kNaN, kNaN},
    {"expf", dmath::expf, 0.0f, 1.0f},
    {"expf", dmath::expf, -0.0f, 1.0f},
    {"expf", dmath::expf, 1.0f, 0x1.5bf0a8p1f},
    {"expf", dmath::expf, kInf, kInf},
    {"expf", dmath::expf, -kInf, 0.0f},
    {"expf", dmath::expf, kNaN, kNaN},
    {"expf", dmath::expf, 0x1.62e42ep6f, 0x1.ffff08p127f},  // the largest finite result
    {"expf", dmath::expf, 0x1.62e430p6f, kInf},             // the smallest that overflows
    {"expf", dmath::expf, -0x1.5d58a0p6f, 0x1.ffff98p-127f},
    {"expf", dmath::expf, -0x1.9fe368p6f, kDen},  // the last nonzero result
    {"expf", dmath::expf, -0x1.9fe36ap6f, 0.0f},
    {"expf", dmath::expf, -kMax, 0.0f},
    {"logf", dmath::logf, 1.0f, 0.0f},
    {"logf", dmath::logf, 0.0f, -kInf},
    {"logf", dmath::logf, -0.0f, -kInf},
    {"logf", dmath::logf, -1.0f, kNaN},
    {"logf", dmath::logf, -kDen, kNaN},
    {"logf", dmath::logf, kInf, kInf},
    {"logf", dmath::logf, -kInf, kNaN},
    {"logf", dmath::logf, kNaN, kNaN},
    {"logf", dmath::logf, 2.0f, 0x1.62e430p-1f},
    {"logf", dmath::logf, kDen, -0x1.9d1da0p6f},
    {"logf", dmath::logf, kMax, 0x1.62e430p6f},
    {"sqrtf", dmath::sqrtf, 4.0f, 2.0f},
    {"sqrtf", dmath::sqrtf, -0.0f, -0.0f},
    {"sqrtf", dmath::sqrtf, kInf, kInf},
    {"sqrtf", dmath::sqrtf, -kDen, kNaN},
    {"floorf", dmath::floorf, -0.5f, -1.0f},
    {"floorf", dmath::floorf, -0.0f, -0.0f},
    {"floorf", dmath::floorf, 0.5f, 0.0f},
    {"floorf", dmath::floorf, -kInf, -kInf},
    {"ceilf", dmath::ceilf, -0.5f, -0.0f},
    {"ceilf", dmath::ceilf, kDen, 1.0f},
    {"truncf", dmath::truncf, -0.7f, -0.0f},
    {"truncf", dmath::truncf, kNaN, kNaN},
    {"roundf", dmath::roundf, -0.4f, -0.0f},
    {"roundf", dmath::roundf, 0.5f, 1.0f},
    {"roundf", dmath::roundf, -2.5f, -3.0f},
    {"roundf", dmath::roundf, 0x1.fffffep-2f, 0.0f},  // just below one half
    {"roundevenf", dmath::roundevenf, 2.5f, 2.0f},
    {"roundevenf", dmath::roundevenf, 3.5f, 4.0f},
    {"roundevenf", dmath::roundevenf, -0.5f, -0.0f},
    {"roundevenf", dmath::roundevenf, 0x1.000002p-1f, 1.0f},
};

TEST(SpecialValues, OneArgument) {
    for (const Unary& u : kUnary) {
        char what[96];
        std::snprintf(what, sizeof what, "%s(%a)", u.name, static_cast<double>(u.x));
        expect_bits(what, u.f(u.x), u.want);
    }
}

struct Binary {
    const char* name;
    float (*f)(float, float);
    float a, b, want;
};

const Binary kBinary[] = {
    // atan2(y, x)
    {"atan2f", dmath::atan2f, 0.0f, -0.0f, kPiF},
    {"atan2f", dmath::atan2f, -0.0f, -0.0f, -kPiF},
    {"atan2f", dmath::atan2f, 0.0f, 0.0f, 0.0f},
    {"atan2f", dmath::atan2f, -0.0f, 0.0f, -0.0f},
    {"atan2f", dmath::atan2f, 0.0f, -1.0f, kPiF},
    {"atan2f", dmath::atan2f, -0.0f, -kDen, -kPiF},
    {"atan2f", dmath::atan2f, 0.0f, 1.0f, 0.0f},
    {"atan2f", dmath::atan2f, -0.0f, kInf, -0.0f},
    {"atan2f", dmath::atan2f, -1.0f, 0.0f, -kPio2F},
    {"atan2f", dmath::atan2f, -1.0f, -0.0f, -kPio2F},
    {"atan2f", dmath::atan2f, kDen, -0.0f, kPio2F},
    {"atan2f", dmath::atan2f, 1.0f, -kInf, kPiF},
    {"atan2f", dmath::atan2f, -kMax, -kInf, -kPiF},
    {"atan2f", dmath::atan2f, 1.0f, kInf, 0.0f},
    {"atan2f", dmath::atan2f, -1.0f, kInf, -0.0f},
    {"atan2f", dmath::atan2f, kInf, 5.0f, kPio2F},
    {"atan2f", dmath::atan2f, -kInf, -5.0f, -kPio2F},
    {"atan2f", dmath::atan2f, kInf, -kInf, k3Pio4F},
    {"atan2f", dmath::atan2f, -kInf, -kInf, -k3Pio4F},
    {"atan2f", dmath::atan2f, kInf, kInf, kPio4F},
    {"atan2f", dmath::atan2f, -kInf, kInf, -kPio4F},
    {"atan2f", dmath::atan2f, 1.0f, 1.0f, kPio4F},
    {"atan2f", dmath::atan2f, 1.0f, -1.0f, k3Pio4F},
    {"atan2f", dmath::atan2f, -1.0f, -1.0f, -k3Pio4F},
    {"atan2f", dmath::atan2f, kMax, kDen, kPio2F},
    {"atan2f", dmath::atan2f, kDen, kMax, 0.0f},
    {"atan2f", dmath::atan2f, kNaN, 1.0f, kNaN},
    {"atan2f", dmath::atan2f, 1.0f, kNaN, kNaN},
    {"atan2f", dmath::atan2f, kInf, kNaN, kNaN},
    // pow(x, y)
    {"powf", dmath::powf, kNaN, 0.0f, 1.0f},
    {"powf", dmath::powf, kNaN, -0.0f, 1.0f},
    {"powf", dmath::powf, -kInf, 0.0f, 1.0f},
    {"powf", dmath::powf, 1.0f, kNaN, 1.0f},
    {"powf", dmath::powf, 1.0f, -kInf, 1.0f},
    {"powf", dmath::powf, -1.0f, kInf, 1.0f},
    {"powf", dmath::powf, -1.0f, -kInf, 1.0f},
    {"powf", dmath::powf, 0.0f, -3.0f, kInf},
    {"powf", dmath::powf, -0.0f, -3.0f, -kInf},
    {"powf", dmath::powf, -0.0f, -2.0f, kInf},
    {"powf", dmath::powf, -0.0f, -0.5f, kInf},
    {"powf", dmath::powf, -0.0f, -kInf, kInf},
    {"powf", dmath::powf, -0.0f, 3.0f, -0.0f},
    {"powf", dmath::powf, 0.0f, 3.0f, 0.0f},
    {"powf", dmath::powf, -0.0f, 2.0f, 0.0f},
    {"powf", dmath::powf, -0.0f, 0.5f, 0.0f},
    {"powf", dmath::powf, -0.0f, kInf, 0.0f},
    {"powf", dmath::powf, 0.5f, -kInf, kInf},
    {"powf", dmath::powf, -0.5f, -kInf, kInf},
    {"powf", dmath::powf, 2.0f, -kInf, 0.0f},
    {"powf", dmath::powf, 0.5f, kInf, 0.0f},
    {"powf", dmath::powf, -0.5f, kInf, 0.0f},
    {"powf", dmath::powf, -2.0f, kInf, kInf},
    {"powf", dmath::powf, 0x1.fffffep-1f, kInf, 0.0f},
    {"powf", dmath::powf, -kInf, -3.0f, -0.0f},
    {"powf", dmath::powf, -kInf, -2.0f, 0.0f},
    {"powf", dmath::powf, -kInf, -0.5f, 0.0f},
    {"powf", dmath::powf, -kInf, 3.0f, -kInf},
    {"powf", dmath::powf, -kInf, 2.0f, kInf},
    {"powf", dmath::powf, -kInf, 0.5f, kInf},
    {"powf", dmath::powf, kInf, -1.0f, 0.0f},
    {"powf", dmath::powf, kInf, kDen, kInf},
    {"powf", dmath::powf, -2.0f, 0.5f, kNaN},
    {"powf", dmath::powf, -kMax, -kDen, kNaN},
    {"powf", dmath::powf, kNaN, 1.0f, kNaN},
    {"powf", dmath::powf, 2.0f, kNaN, kNaN},
    {"powf", dmath::powf, 2.0f, 10.0f, 1024.0f},
    {"powf", dmath::powf, -2.0f, 3.0f, -8.0f},
    {"powf", dmath::powf, -2.0f, 2.0f, 4.0f},
    {"powf", dmath::powf, 3.0f, 2.0f, 9.0f},
    {"powf", dmath::powf, 10.0f, 10.0f, 1e10f},
    {"powf", dmath::powf, 4.0f, 0.5f, 2.0f},
    {"powf", dmath::powf, 2.0f, 0.5f, 0x1.6a09e6p0f},
    {"powf", dmath::powf, 1.5f, -3.0f, 0x1.2f684cp-2f},
    {"powf", dmath::powf, 2.0f, -149.0f, kDen},
    {"powf", dmath::powf, 2.0f, -150.0f, 0.0f},
    {"powf", dmath::powf, -2.0f, -149.0f, -kDen},
    {"powf", dmath::powf, 2.0f, 127.0f, 0x1p127f},
    {"powf", dmath::powf, 2.0f, 128.0f, kInf},
    {"powf", dmath::powf, -2.0f, 129.0f, -kInf},
    {"powf", dmath::powf, 0.5f, 149.0f, kDen},
    {"powf", dmath::powf, -1.0f, 0x1p24f, 1.0f},
    {"powf", dmath::powf, -1.0f, 0x1.fffffep23f, -1.0f},
    {"powf", dmath::powf, kDen, 1.0f, kDen},
    {"powf", dmath::powf, kMax, 1.0f, kMax},
    {"powf", dmath::powf, kDen, -1.0f, kInf},
    // fmod(x, y)
    {"fmodf", dmath::fmodf, 0.0f, 1.0f, 0.0f},
    {"fmodf", dmath::fmodf, -0.0f, kInf, -0.0f},
    {"fmodf", dmath::fmodf, 1.0f, 0.0f, kNaN},
    {"fmodf", dmath::fmodf, kInf, 1.0f, kNaN},
    {"fmodf", dmath::fmodf, -5.0f, kInf, -5.0f},
    {"fmodf", dmath::fmodf, -4.0f, 2.0f, -0.0f},
    {"fmodf", dmath::fmodf, 5.5f, 2.0f, 1.5f},
    {"fmodf", dmath::fmodf, -5.5f, -2.0f, -1.5f},
    {"fmodf", dmath::fmodf, kMax, kDen, 0.0f},
    {"fmodf", dmath::fmodf, kMax, 3.0f, 0.0f},  // (2^24 - 1) 2^104 is a multiple of 3
    {"fmodf", dmath::fmodf, 0x1p127f, 3.0f, 2.0f},
    {"fmodf", dmath::fmodf, 0x1.8p-148f, kDen * 2, kDen},
    {"fmodf", dmath::fmodf, kNaN, 1.0f, kNaN},
};

TEST(SpecialValues, TwoArguments) {
    for (const Binary& b : kBinary) {
        char what[128];
        std::snprintf(what, sizeof what, "%s(%a, %a)", b.name, static_cast<double>(b.a),
                      static_cast<double>(b.b));
        expect_bits(what, b.f(b.a, b.b), b.want);
    }
}

TEST(SpecialValues, PowOfOneAndOfPowersOfTwoIsExact) {
    for (float y : {-0x1p100f, -3.5f, 0.1f, 7.0f, 0x1p100f, kMax}) {
        EXPECT_EQ(dmath::powf(1.0f, y), 1.0f) << y;
    }
    for (int e = -149; e <= 127; ++e) {
        const float x = std::ldexp(1.0f, e);
        EXPECT_EQ(dmath::powf(x, 1.0f), x) << e;
        if (e % 2 == 0) {
            EXPECT_EQ(dmath::powf(x, 0.5f), std::ldexp(1.0f, e / 2)) << e;
        }
        for (int k = -3; k <= 3; ++k) {
            const int r = e * k;
            if (r >= -149 && r <= 127) {
                EXPECT_EQ(dmath::powf(x, static_cast<float>(k)), std::ldexp(1.0f, r))
                    << e << " " << k;
            }
        }
    }
}

// An invalid operation gives the default NaN (sign set, quiet bit, no payload); a NaN
// argument comes back quieted with its payload.
TEST(SpecialValues, NanBitPatterns) {
    const uint32_t kDefault = 0xFFC00000u;
    EXPECT_EQ(fbits(dmath::sinf(kInf)), kDefault);
    EXPECT_EQ(fbits(dmath::cosf(-kInf)), kDefault);
    EXPECT_EQ(fbits(dmath::tanf(kInf)), kDefault);
    EXPECT_EQ(fbits(dmath::asinf(2.0f)), kDefault);
    EXPECT_EQ(fbits(dmath::acosf(-kInf)), kDefault);
    EXPECT_EQ(fbits(dmath::logf(-1.0f)), kDefault);
    EXPECT_EQ(fbits(dmath::powf(-2.0f, 0.5f)), kDefault);
    EXPECT_EQ(fbits(dmath::fmodf(1.0f, 0.0f)), kDefault);
    EXPECT_EQ(fbits(dmath::fmodf(kInf, 1.0f)), kDefault);
    EXPECT_EQ(fbits(dmath::sqrtf(-1.0f)), kDefault);

    const float snan = ffrom(0x7F800123u);  // signalling, payload 0x123
    const uint32_t quieted = 0x7FC00123u;
    for (float (*f)(float) : {dmath::sinf, dmath::cosf, dmath::tanf, dmath::asinf, dmath::acosf,
                              dmath::atanf, dmath::expf, dmath::logf, dmath::sqrtf, dmath::floorf,
                              dmath::ceilf, dmath::truncf, dmath::roundf, dmath::roundevenf}) {
        EXPECT_EQ(fbits(f(snan)), quieted);
        EXPECT_EQ(fbits(f(ffrom(0xFFC00456u))), 0xFFC00456u);
    }
    for (float (*f)(float, float) : {dmath::atan2f, dmath::powf, dmath::fmodf}) {
        EXPECT_EQ(fbits(f(snan, 2.0f)), quieted);
        EXPECT_EQ(fbits(f(2.0f, snan)), quieted);
    }
    EXPECT_EQ(fbits(dmath::sin_to_float(std::bit_cast<double>(0x7FF8000000000000ull))),
              0x7FC00000u);
}

}  // namespace
