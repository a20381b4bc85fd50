// asin, acos, atan and atan2, all through one double-precision atan(n / d) kernel.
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

float asinf(float x) {
    const uint32_t ix = bits(x);
    const uint32_t ax = ix & 0x7FFFFFFFu;
    if (ax > 0x3F800000u) {
        return is_nan(ix) ? x + x : default_nan();
    }
    if (ax < 0x39800000u) {
        return x;  // |x| < 2^-12: asin x = x (1 + x^2/6 + ...) rounds to x
    }
    const double a = static_cast<double>(from_bits(ax));
    const double s = sqrt_d((1.0 - a) * (1.0 + a));
    return static_cast<float>(with_sign(atan_ratio(a, s), (ix >> 31) != 0));
}

float acosf(float x) {
    const uint32_t ix = bits(x);
    const uint32_t ax = ix & 0x7FFFFFFFu;
    if (ax > 0x3F800000u) {
        return is_nan(ix) ? x + x : default_nan();
    }
    const double a = static_cast<double>(from_bits(ax));
    const double s = sqrt_d((1.0 - a) * (1.0 + a));
    double v = atan_ratio(s, a);
    if ((ix >> 31) != 0) {
        v = kPi - v;
    }
    return static_cast<float>(v);
}

}  // namespace dmath
