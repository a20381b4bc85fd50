// fmod, rounding to integral values and float to int32 conversions, all on the bit patterns.
#include <bit>
#include <climits>

#include "math/dmath.h"
#include "math/dmath_internal.h"

namespace dmath {

using namespace detail;

namespace {

// Unbiased exponent of a float's bits (-127 for zeros and subnormals, 128 for inf/NaN).
inline int32_t exponent(uint32_t i) {
    return static_cast<int32_t>((i >> 23) & 0xFF) - 127;
}

// |x| >= 2^23: already integral, or infinite, or NaN (returned quieted).
inline float integral_as_is(float x, uint32_t i) {
    return (i & 0x7FFFFFFFu) > 0x7F800000u ? x + x : x;
}

}  // namespace

float truncf(float x) {
    const uint32_t i = bits(x);
    const int32_t e = exponent(i);
    if (e >= 23) {
        return integral_as_is(x, i);
    }
    if (e < 0) {
        return from_bits(i & 0x80000000u);
    }
    return from_bits(i & ~(0x7FFFFFu >> e));
}

float floorf(float x) {
    uint32_t i = bits(x);
    const int32_t e = exponent(i);
    if (e >= 23) {
        return integral_as_is(x, i);
    }
    const bool neg = (i >> 31) != 0;
    if (e < 0) {
        if (!neg) {
            return 0.0f;
        }
        return (i << 1) == 0 ? x : -1.0f;
    }
    const uint32_t m = 0x7FFFFFu >> e;
    if ((i & m) == 0) {
        return x;
    }
    if (neg) {
        i += m;  // a nonzero fraction carries one unit into the integer part
    }
    return from_bits(i & ~m);
}

float ceilf(float x) {
    uint32_t i = bits(x);
    const int32_t e = exponent(i);
    if (e >= 23) {
        return integral_as_is(x, i);
    }
    const bool neg = (i >> 31) != 0;
    if (e < 0) {
        if (neg) {
            return -0.0f;
        }
        return (i << 1) == 0 ? x : 1.0f;
    }
    const uint32_t m = 0x7FFFFFu >> e;
    if ((i & m) == 0) {
        return x;
    }
    if (!neg) {
        i += m;
    }
    return from_bits(i & ~m);
}

float roundf(float x) {
    uint32_t i = bits(x);
    const int32_t e = exponent(i);
    if (e >= 23) {
        return integral_as_is(x, i);
    }
    if (e < -1) {
        return from_bits(i & 0x80000000u);
    }
    if (e == -1) {
        return from_bits((i & 0x80000000u) | 0x3F800000u);  // 0.5 <= |x| < 1
    }
    const uint32_t m = 0x7FFFFFu >> e;
    i += 0x400000u >> e;  // add one half; a carry may move into the exponent
    return from_bits(i & ~m);
}

float roundevenf(float x) {
    uint32_t i = bits(x);
    const int32_t e = exponent(i);
    if (e >= 23) {
        return integral_as_is(x, i);
    }
    const uint32_t sign = i & 0x80000000u;
    if (e < -1) {
        return from_bits(sign);
    }
    if (e == -1) {
        return from_bits((i & 0x7FFFFFFFu) == 0x3F000000u ? sign : (sign | 0x3F800000u));
    }
    const uint32_t unit = 0x800000u >> e;  // for e == 0 this is the exponent's low bit, set for 1.x
    // Adding half - 1 plus the unit bit carries into the unit exactly when the fraction is above
    // one half, or one half with an odd integer part.
    i += (unit >> 1) - 1 + ((i & unit) != 0 ? 1u : 0u);
    return from_bits(i & ~(unit - 1));
}

namespace {

// The truncation with the hardware's sentinel: INT32_MIN for NaN, out-of-range values and
// -2^31 itself.
inline int32_t cvtt(float x) {
    return _mm_cvtt_ss2si(_mm_set_ss(x));
}

// x when the hardware gave its sentinel: NaN is 0, the rest saturates by sign.
int32_t saturate_sentinel(float x) {
    if (x != x) {
        return 0;
    }
    return x > 0 ? INT32_MAX : INT32_MIN;
}

// Whole numbers below 2^31 in magnitude convert back to float exactly, and so do the truncations
// of the non-integral floats (|x| < 2^23): t - x is exact and its sign gives the rounding step.
inline float to_float(int32_t t) {
    return static_cast<float>(t);
}

}  // namespace

int32_t itrunc(float x) {
    const int32_t t = cvtt(x);
    return t != INT32_MIN ? t : saturate_sentinel(x);
}

int32_t ifloor(float x) {
    const int32_t t = cvtt(x);
    if (t == INT32_MIN) {
        return saturate_sentinel(x);
    }
    return t - (x < to_float(t) ? 1 : 0);
}

int32_t iceil(float x) {
    const int32_t t = cvtt(x);
    if (t == INT32_MIN) {
        return saturate_sentinel(x);
    }
    return t + (x > to_float(t) ? 1 : 0);
}

int32_t iround(float x) {
    const int32_t t = cvtt(x);
    if (t == INT32_MIN) {
        return saturate_sentinel(x);
    }
    const float f = x - to_float(t);  // exact, in (-1, 1)
    return t + (f >= 0.5f ? 1 : 0) - (f <= -0.5f ? 1 : 0);
}

int32_t iroundeven(float x) {
    const int32_t t = cvtt(x);
    if (t == INT32_MIN) {
        return saturate_sentinel(x);
    }
    const float f = x - to_float(t);
    const int32_t odd = t & 1;
    const int32_t up = (f > 0.5f ? 1 : 0) | ((f == 0.5f ? 1 : 0) & odd);
    const int32_t down = (f < -0.5f ? 1 : 0) | ((f == -0.5f ? 1 : 0) & odd);
    return t + up - down;
}

int32_t itrunc_indefinite(float x) {
    return _mm_cvtt_ss2si(_mm_set_ss(x));
}

float fmodf(float x, float y) {
    const uint32_t ix = bits(x);
    const uint32_t iy = bits(y);
    const uint32_t sx = ix & 0x80000000u;
    const uint32_t ax = ix & 0x7FFFFFFFu;
    const uint32_t ay = iy & 0x7FFFFFFFu;
    if (ax > 0x7F800000u || ay > 0x7F800000u) {
        return x + y;
    }
    if (ay == 0 || ax == 0x7F800000u) {
        return default_nan();
    }
    if (ax < ay) {
        return x;  // |x| < |y|, y infinite included; x = +-0 keeps its sign
    }
    // |x| = mx * 2^(ex - 150), |y| = my * 2^(ey - 150), subnormals with exponent field 1.
    int32_t ex = static_cast<int32_t>(ax >> 23);
    int32_t ey = static_cast<int32_t>(ay >> 23);
    uint64_t mx = ax & 0x7FFFFFu;
    uint64_t my = ay & 0x7FFFFFu;
    if (ex == 0) {
        ex = 1;
    } else {
        mx |= 0x800000u;
    }
    if (ey == 0) {
        ey = 1;
    } else {
        my |= 0x800000u;
    }
    // mx * 2^(ex - ey) mod my, in steps that keep the shifted remainder below 2^63.
    uint64_t rem = mx % my;
    for (int32_t d = ex - ey; d > 0;) {
        const int32_t s = d < 39 ? d : 39;
        rem = (rem << s) % my;
        d -= s;
    }
    if (rem == 0) {
        return from_bits(sx);
    }
    // rem * 2^(ey - 150) is exact in float: rem < 2^24 and ey >= 1. Normalise.
    int32_t e = ey;
    const int32_t lead = std::countl_zero(static_cast<uint32_t>(rem)) - 8;  // shifts to bit 23
    const int32_t shift = lead < e - 1 ? lead : e - 1;
    rem <<= shift;
    e -= shift;
    uint32_t out;
    if (rem < 0x800000u) {
        out = static_cast<uint32_t>(rem);  // subnormal (e == 1)
    } else {
        out = (static_cast<uint32_t>(e) << 23) | (static_cast<uint32_t>(rem) & 0x7FFFFFu);
    }
    return from_bits(sx | out);
}

}  // namespace dmath
