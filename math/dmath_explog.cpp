// exp, log and pow, evaluated in double from a 64-entry 2^(j/64) table and a 32-entry log table.
#include "math/dmath.h"
#include "math/dmath_internal.h"

namespace dmath {

using namespace detail;

float expf(float x) {
    const uint32_t ix = bits(x);
    if ((ix & 0x7FFFFFFFu) >= 0x42B00000u) {  // |x| >= 88, infinities and NaN
        if ((ix & 0x7FFFFFFFu) > 0x7F800000u) {
            return x + x;
        }
        if (x > 89.0f) {
            return pos_inf();  // overflow (exp(88.73) is already past FLT_MAX)
        }
        if (x < -104.0f) {
            return 0.0f;  // below half the smallest subnormal
        }
    }
    return static_cast<float>(exp2_64(static_cast<double>(x) * kInvLn2x64));
}

float logf(float x) {
    const uint32_t ix = bits(x);
    if (ix - 0x00800000u >= 0x7F800000u - 0x00800000u) {  // not a positive normal number
        if ((ix << 1) == 0) {
            return from_bits(0xFF800000u);  // log(+-0) = -inf
        }
        if (ix == 0x7F800000u) {
            return x;
        }
        if ((ix & 0x7FFFFFFFu) > 0x7F800000u) {
            return x + x;
        }
        if ((ix >> 31) != 0) {
            return default_nan();
        }
        // A positive subnormal: log_split normalises it.
    }
    const LogSplit s = log_split(ix);
    const double r = s.r;
    const double r2 = r * r;
    const double p = (kLogC[0] + r * kLogC[1]) + r2 * ((kLogC[2] + r * kLogC[3]) + r2 * kLogC[4]);
    const double y = ((s.k * kLn2 + s.entry->logc) + r) + r2 * p;
    return static_cast<float>(y);
}

namespace {

enum class YKind { NotInteger, Odd, Even };

// ay: |y| bits, finite and nonzero.
inline YKind integer_kind(uint32_t ay) {
    const uint32_t e = ay >> 23;
    if (e < 127) {
        return YKind::NotInteger;
    }
    if (e > 150) {
        return YKind::Even;  // |y| >= 2^24: the ulp is at least 2
    }
    if (e == 127) {
        return (ay & 0x7FFFFFu) ? YKind::NotInteger : YKind::Odd;  // only 1 is an integer here
    }
    const uint32_t unit = 1u << (150 - e);  // the ones digit of the significand
    if (ay & (unit - 1)) {
        return YKind::NotInteger;
    }
    return (ay & unit) ? YKind::Odd : YKind::Even;
}

}  // namespace

namespace {

// |x|^y for positive, finite, nonzero |x| (bits ax) and finite nonzero y, negated on request.
template <bool MaySubnormal>
inline float pow_core(uint32_t ax, float y, bool negate) {
    const LogSplit s = log_split<MaySubnormal>(ax);
    const double r = s.r;
    const double r2 = r * r;
    // log2|x| = (k + log2c + r / ln 2) + r^2 (L0 + r L1) + r^4 (L2 + r L3 + r^2 L4), the two
    // tails summed in parallel.
    const double head = (static_cast<double>(s.k) + s.entry->log2c) + r * kInvLn2;
    const double l = (head + r2 * (kLog2C[0] + r * kLog2C[1])) +
                     (r2 * r2) * ((kLog2C[2] + r * kLog2C[3]) + r2 * kLog2C[4]);
    const double z = (static_cast<double>(y) * 64.0) * l;  // 64 y log2|x|
    // |y log2|x|| >= 150 overflows or rounds to zero (2^-150 is a tie that goes to 0).
    if ((bits(z) & 0x7FFFFFFFFFFFFFFFull) >= bits(150.0 * 64)) {
        const float v = z > 0 ? pos_inf() : 0.0f;
        return negate ? -v : v;
    }
    // 2^(z/64) as in exp2_64, with scale * r formed while the polynomial is evaluated.
    const double shifted = z + kRoundShift;
    const uint64_t ki = bits(shifted);
    const double e = z - (shifted - kRoundShift);
    const double scale = from_bits64(kExp2TableAdj[ki & 63] + (ki << 46));
    const double v = scale + (scale * e) * ((kExp2C[0] + e * kExp2C[1]) + (e * e) * kExp2C[2]);
    return static_cast<float>(with_sign(v, negate));
}

// Every case but a positive normal x with a finite nonzero y.
float pow_special(float x, float y, uint32_t ix, uint32_t iy) {
    if ((iy << 1) == 0 || ix == 0x3F800000u) {
        return 1.0f;  // x^0 and 1^y are 1 even for NaN
    }
    const uint32_t ax = ix & 0x7FFFFFFFu;
    const uint32_t ay = iy & 0x7FFFFFFFu;
    if (ax > 0x7F800000u || ay > 0x7F800000u) {
        return x + y;
    }
    const bool y_neg = (iy >> 31) != 0;
    if (ay == 0x7F800000u) {
        if (ax == 0x3F800000u) {
            return 1.0f;  // (-1)^+-inf
        }
        return ((ax > 0x3F800000u) != y_neg) ? pos_inf() : 0.0f;
    }
    const YKind kind = integer_kind(ay);
    const bool x_neg = (ix >> 31) != 0;
    const bool negate = x_neg && kind == YKind::Odd;
    if (ax == 0 || ax == 0x7F800000u) {
        // 0^y is 0 for y > 0 and inf for y < 0; inf^y the other way round.
        const float v = ((ax == 0) == y_neg) ? pos_inf() : 0.0f;
        return negate ? -v : v;
    }
    if (x_neg && kind == YKind::NotInteger) {
        return default_nan();
    }
    return pow_core<true>(ax, y, negate);
}

}  // namespace

float powf(float x, float y) {
    const uint32_t ix = bits(x);
    const uint32_t iy = bits(y);
    // Fast path: x a positive normal number, y finite and nonzero.
    if (ix - 0x00800000u < 0x7F000000u && (iy << 1) - 1u < 0xFEFFFFFFu) {
        return pow_core<false>(ix, y, false);
    }
    return pow_special(x, y, ix, iy);
}

}  // namespace dmath
