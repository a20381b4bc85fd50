// atan and atan2 through one double-precision atan(n / d) kernel; asin and acos through a
// polynomial of their own.
#include "math/dmath.h"
#include "math/dmath_internal.h"

namespace dmath {

using namespace detail;

namespace {

inline bool is_nan(uint32_t ix) {
    return (ix & 0x7FFFFFFFu) > 0x7F800000u;
}

}  // namespace

float atanf(float x) {
    const uint32_t ix = bits(x);
    const uint32_t ax = ix & 0x7FFFFFFFu;
    const bool neg = (ix >> 31) != 0;
    if (ax >= 0x7F800000u) {
        if (ax > 0x7F800000u) {
            return x + x;
        }
        return static_cast<float>(with_sign(kPio2, neg));
    }
    const double a = static_cast<double>(from_bits(ax));
    return static_cast<float>(with_sign(atan_ratio(a, 1.0), neg));
}

float atan2f(float y, float x) {
    const uint32_t iy = bits(y);
    const uint32_t ix = bits(x);
    if (is_nan(iy) || is_nan(ix)) {
        return x + y;
    }
    const bool ny = (iy >> 31) != 0;
    const bool nx = (ix >> 31) != 0;
    const uint32_t ay = iy & 0x7FFFFFFFu;
    const uint32_t ax = ix & 0x7FFFFFFFu;
    double v;
    if (ay == 0) {
        v = nx ? kPi : 0.0;  // atan2(+-0, -0) = +-pi, atan2(+-0, +0) = +-0
    } else if (ax == 0) {
        v = kPio2;
    } else if (ay == 0x7F800000u) {
        v = ax == 0x7F800000u ? (nx ? 0.75 * kPi : 0.25 * kPi) : kPio2;
    } else if (ax == 0x7F800000u) {
        v = nx ? kPi : 0.0;
    } else {
        v = atan_ratio(static_cast<double>(from_bits(ay)), static_cast<double>(from_bits(ax)));
        if (nx) {
            v = kPi - v;
        }
    }
    return static_cast<float>(with_sign(v, ny));
}

namespace {

// asin and acos share one kernel on |x|: for |x| <= 1/2, asin |x| = s + s z P(z) with s = |x|,
// z = x^2; above, asin |x| = pi/2 - 2 asin s with z = (1 - |x|) / 2, s = sqrt z. Both results are
// A + B (s + s z P(z)), B a power of two (so B s and B s z are exact), with A and B from the
// half and the sign. sqrt(x^2) is exactly |x|, so the square root is taken in both halves and
// the selection is free of branches.
struct ArcRow {
    double a, b;
};

// Rows: [half above 1/2][sign of x].
alignas(16) constexpr ArcRow kAsinRows[2][2] = {
    {{0.0, 1.0}, {0.0, -1.0}},
    {{kPio2, -2.0}, {-kPio2, 2.0}},
};
alignas(16) constexpr ArcRow kAcosRows[2][2] = {
    {{kPio2, -1.0}, {kPio2, 1.0}},
    {{0.0, 2.0}, {kPi, -2.0}},
};

inline double arc_kernel(uint32_t ix, const ArcRow (&rows)[2][2]) {
    const uint32_t ax = ix & 0x7FFFFFFFu;
    const bool high = ax > 0x3F000000u;
    const ArcRow& row = rows[high][ix >> 31];
    const double a = static_cast<double>(from_bits(ax));
    const __m128d av = _mm_set_sd(a);
    const __m128d low_z = _mm_mul_sd(av, av);
    const __m128d high_z = _mm_set_sd((1.0 - a) * 0.5);
    const __m128d pick = _mm_cmpgt_sd(av, _mm_set_sd(0.5));
    const __m128d zv = _mm_or_pd(_mm_and_pd(pick, high_z), _mm_andnot_pd(pick, low_z));
    const double z = _mm_cvtsd_f64(zv);
    const double bs = row.b * _mm_cvtsd_f64(_mm_sqrt_sd(zv, zv));
    const double z2 = z * z;
    const double p = ((kAsinC[0] + z * kAsinC[1]) + z2 * (kAsinC[2] + z * kAsinC[3])) +
                     (z2 * z2) * (kAsinC[4] + z * kAsinC[5]);
    return (row.a + bs) + (bs * z) * p;
}

}  // namespace

float asinf(float x) {
    const uint32_t ix = bits(x);
    const uint32_t ax = ix & 0x7FFFFFFFu;
    if (ax - 0x39800000u > 0x3F800000u - 0x39800000u) {  // not 2^-12 <= |x| <= 1
        if (ax < 0x39800000u) {
            return x;  // |x| < 2^-12: asin x = x (1 + x^2/6 + ...) rounds to x
        }
        return is_nan(ix) ? x + x : default_nan();
    }
    return static_cast<float>(arc_kernel(ix, kAsinRows));
}

float acosf(float x) {
    const uint32_t ix = bits(x);
    if ((ix & 0x7FFFFFFFu) > 0x3F800000u) {
        return is_nan(ix) ? x + x : default_nan();
    }
    return static_cast<float>(arc_kernel(ix, kAcosRows));
}

}  // namespace dmath
