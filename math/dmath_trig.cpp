// sin, cos and tan: reduction by pi/2 in double precision, polynomials on [-pi/4, pi/4].
#include "math/dmath.h"
#include "math/dmath_internal.h"

namespace dmath {

using namespace detail;

namespace {

struct Reduced {
    double r;    // x - q * pi/2, |r| <= pi/4 (a hair more at the rounding boundary)
    uint32_t q;  // quadrant, modulo 4
};

// Medium arguments: k = nearest integer to x * 2/pi with |k| < 2^28, and three-part pi/2.
// x - k * kPio2_1 is exact (both products are exact and the operands are within a factor 2),
// so the result carries an absolute error near |k| * 2^-102.
inline Reduced reduce_medium(double x) {
    const double kd = (x * kInvPio2 + kRoundShift) - kRoundShift;
    const double r = ((x - kd * kPio2_1) - kd * kPio2_2) - kd * kPio2_3;
    return {r, static_cast<uint32_t>(static_cast<int32_t>(kd))};
}

// Any finite x with |x| >= 1 written as m * 2^e, m < 2^53: reduction against the bits of
// 2/pi. The terms of m * 2^e * 2/pi that are multiples of 4 are never formed; 192 bits from
// the 2^-(e-1) digit on give the quadrant and a fraction exact to about 2^-137.
Reduced reduce_large(uint64_t m, int32_t e, bool negative) {
    const int32_t p0 = e - 1 + 63;  // bit position of the 2^-(e-1) digit in kTwoOverPiBits
    const int32_t w = p0 >> 6;
    const int32_t sh = p0 & 63;
    uint64_t g[3];
    for (int32_t j = 0; j < 3; ++j) {
        const uint64_t hi = kTwoOverPiBits[w + j];
        const uint64_t lo = kTwoOverPiBits[w + j + 1];
        g[j] = sh == 0 ? hi : (hi << sh) | (lo >> (64 - sh));
    }
    // P = m * (g0:g1:g2) modulo 2^192; its value times 2^-190 is x * 2/pi modulo 4.
    using u128 = unsigned __int128;
    const u128 t2 = static_cast<u128>(m) * g[2];
    const u128 t1 = static_cast<u128>(m) * g[1] + static_cast<uint64_t>(t2 >> 64);
    const uint64_t p2 = static_cast<uint64_t>(t2);
    const uint64_t p1 = static_cast<uint64_t>(t1);
    const uint64_t p0w = m * g[0] + static_cast<uint64_t>(t1 >> 64);
    uint32_t q = static_cast<uint32_t>(p0w >> 62);
    // The 128 fraction bits after the quadrant, read as a signed number: a fraction of one half
    // or more becomes f - 1 and moves the quadrant on by one.
    const uint64_t fhi = (p0w << 2) | (p1 >> 62);
    const uint64_t flo = (p1 << 2) | (p2 >> 62);
    q += static_cast<uint32_t>(fhi >> 63);
    // f = (signed fhi) * 2^-64 + flo * 2^-128; both conversions are exact when |f| is small,
    // where the precision matters, and the sum is rounded once.
    const double hi = static_cast<double>(static_cast<int64_t>(fhi));
    const double lo = static_cast<double>(static_cast<int64_t>(flo >> 11)) * 0x1p-53;
    double r = (hi + lo) * 0x1p-64 * kPio2;
    if (negative) {
        r = -r;
        q = 0u - q;
    }
    return {r, q};
}

// The same for a float with |x| >= 2^24: m < 2^24 needs only a 128-bit window (fraction
// exact to about 2^-102, against reduced arguments no smaller than about 2^-30).
inline Reduced reduce_large_float(uint32_t ix) {
    const uint32_t ax = ix & 0x7FFFFFFFu;
    const uint64_t m = (ax & 0x7FFFFFu) | 0x800000u;
    const int32_t p0 = static_cast<int32_t>(ax >> 23) - 150 - 1 + 63;  // 63 <= p0 <= 166
    const int32_t w = p0 >> 6;
    const int32_t sh = p0 & 63;
    const uint64_t a = kTwoOverPiBits[w];
    const uint64_t b = kTwoOverPiBits[w + 1];
    const uint64_t c = kTwoOverPiBits[w + 2];
    const uint64_t g0 = sh == 0 ? a : (a << sh) | (b >> (64 - sh));
    const uint64_t g1 = sh == 0 ? b : (b << sh) | (c >> (64 - sh));
    using u128 = unsigned __int128;
    const u128 t1 = static_cast<u128>(m) * g1;
    const uint64_t lo = static_cast<uint64_t>(t1);
    const uint64_t hi = m * g0 + static_cast<uint64_t>(t1 >> 64);  // P modulo 2^128 = hi:lo
    uint32_t q = static_cast<uint32_t>(hi >> 62);
    const uint64_t fhi = (hi << 2) | (lo >> 62);
    const uint64_t flo = lo << 2;
    q += static_cast<uint32_t>(fhi >> 63);
    const double fh = static_cast<double>(static_cast<int64_t>(fhi));
    const double fl = static_cast<double>(static_cast<int64_t>(flo >> 11)) * 0x1p-53;
    double r = (fh + fl) * 0x1p-64 * kPio2;
    if ((ix >> 31) != 0) {
        r = -r;
        q = 0u - q;
    }
    return {r, q};
}

inline Reduced reduce_float(float x) {
    const uint32_t ix = bits(x);
    if ((ix & 0x7FFFFFFFu) < 0x4B800000u) {  // |x| < 2^24
        return reduce_medium(static_cast<double>(x));
    }
    return reduce_large_float(ix);
}

inline Reduced reduce_double(double x) {
    const uint64_t ix = bits(x);
    const uint64_t ax = ix & 0x7FFFFFFFFFFFFFFFull;
    if (ax < 0x4030000000000000ull) {  // |x| < 16: k <= 10, error far below the float rounding
        return reduce_medium(x);
    }
    const int32_t be = static_cast<int32_t>(ax >> 52);
    const uint64_t m = (ax & 0xFFFFFFFFFFFFFull) | 0x10000000000000ull;
    return reduce_large(m, be - 1075, (ix >> 63) != 0);
}

// Rows: the sine and the cosine coefficients, chosen by the quadrant's parity.
alignas(16) constexpr double kSinCosC[2][5] = {
    {kSinC[0], kSinC[1], kSinC[2], kSinC[3], kSinC[4]},
    {kCosC[0], kCosC[1], kCosC[2], kCosC[3], kCosC[4]},
};

inline double sin_poly(double r, double r2) {
    const double r4 = r2 * r2;
    const double p = (kSinC[0] + r2 * kSinC[1]) + r4 * ((kSinC[2] + r2 * kSinC[3]) + r4 * kSinC[4]);
    return r + r * r2 * p;
}

inline double cos_poly(double r2) {
    const double r4 = r2 * r2;
    const double p = (kCosC[0] + r2 * kCosC[1]) + r4 * ((kCosC[2] + r2 * kCosC[3]) + r4 * kCosC[4]);
    return 1.0 + r2 * p;
}

// sin(r + q * pi/2): even q needs sin r = r + r r^2 S(r^2), odd q cos r = 1 + 1 r^2 C(r^2),
// so one polynomial evaluation serves both, with the leading factor r or 1.
inline double sin_quadrant(Reduced a) {
    const uint64_t odd = a.q & 1;
    const double* c = kSinCosC[odd];
    const double r2 = a.r * a.r;
    const double r4 = r2 * r2;
    const double p = (c[0] + r2 * c[1]) + r4 * ((c[2] + r2 * c[3]) + r4 * c[4]);
    const uint64_t pick = 0 - odd;
    const double lead = from_bits64((bits(a.r) & ~pick) | (bits(1.0) & pick));
    const double v = lead + lead * r2 * p;
    return with_sign(v, (a.q & 2) != 0);
}

// The float functions' kernel: sin(r + q * pi/2) from the shorter fits, branch-free. The
// leading factor (r, 1, -r or -1 by quadrant) is r * a + b, exact; negating it negates the whole
// sum exactly. r is never zero here (no nonzero float is a multiple of pi/2).
struct QuadrantRow {
    double a, b;
};
alignas(64) constexpr QuadrantRow kQuadrant[4] = {{1.0, 0.0}, {0.0, 1.0}, {-1.0, 0.0}, {0.0, -1.0}};

// The sum for a leading factor l; the fit is the sine's for even quadrants, the cosine's for odd.
inline float sin_sum(double l, double r2, const double* c) {
    const double lr2 = l * r2;
    const double lr6 = lr2 * (r2 * r2);
    return static_cast<float>((l + lr2 * (c[0] + r2 * c[1])) + lr6 * (c[2] + r2 * c[3]));
}

inline float sin_quadrant_float(double r, uint32_t q) {
    const QuadrantRow& m = kQuadrant[q & 3];
    return sin_sum(r * m.a + m.b, r * r, kSinCos4[q & 1]);
}

// Quadrant 0 and 1 without the table: the leading factor r or 1 as it would come from it.
inline float sin_first_quadrant(double r) {
    return sin_sum(r, r * r, kSinCos4[0]);
}
inline float cos_first_quadrant(double r) {
    return sin_sum(1.0, r * r, kSinCos4[1]);
}

// x - k * pi/2 for a float |x| < 2^24 in two steps: x - k * kPio2_1 is exact, and the rest of
// pi/2 as one double leaves an absolute error below 2^-54, against reduced arguments no smaller
// than about 2^-27 in that range.
constexpr double kPio2_23 = kPio2_2 + kPio2_3;

inline double reduce_float_medium(double x, uint32_t& q) {
    const double shifted = x * kInvPio2 + kRoundShift;
    const double kd = shifted - kRoundShift;
    q = static_cast<uint32_t>(bits(shifted));
    return (x - kd * kPio2_1) - kd * kPio2_23;
}

// pi/4 <= |x| < 2 pi: k, the nearest integer to x * 2/pi, is -4 to 4. One row per k holds what
// the reduction and the kernel need: k * kPio2_1 and k * kPio2_23 (the same doubles as the
// products: each is one rounded product), the quadrant's leading-factor pair and the fit. One
// index then serves the whole evaluation, in fewer instructions than forming k as a double,
// two products and two lookups (the results are the same bits).
struct NearRow {
    double p1, p23;
    double a, b;
    double c[4];
};
constexpr NearRow near_row(int32_t k, uint32_t phase) {
    const uint32_t q = (static_cast<uint32_t>(k) + phase) & 3;
    const double* c = kSinCos4[q & 1];
    return {static_cast<double>(k) * kPio2_1,
            static_cast<double>(k) * kPio2_23,
            kQuadrant[q].a,
            kQuadrant[q].b,
            {c[0], c[1], c[2], c[3]}};
}
// Indexed by k modulo 16; phase 0 for the sine, 1 for the cosine.
template <uint32_t Phase>
struct NearTable {
    NearRow rows[16];
};
template <uint32_t Phase>
constexpr NearTable<Phase> near_table() {
    NearTable<Phase> t{};
    for (int32_t k = -4; k <= 4; ++k) t.rows[static_cast<uint32_t>(k) & 15] = near_row(k, Phase);
    return t;
}
alignas(64) constexpr NearTable<0> kNearSin = near_table<0>();
alignas(64) constexpr NearTable<1> kNearCos = near_table<1>();
constexpr uint32_t kNearHi = 0x40C90FDBu;  // the float just above 2 pi

inline float sin_near(double x, const NearRow* rows) {
    const uint32_t q = static_cast<uint32_t>(bits(x * kInvPio2 + kRoundShift));
    const NearRow& t = rows[q & 15];
    const double r = (x - t.p1) - t.p23;
    return sin_sum(r * t.a + t.b, r * r, t.c);
}

float sin_cold(float x);
float cos_cold(float x);

inline bool finite(float x) {
    return (bits(x) & 0x7F800000u) != 0x7F800000u;
}
inline bool finite(double x) {
    return (bits(x) & 0x7FF0000000000000ull) != 0x7FF0000000000000ull;
}

}  // namespace

float sinf(float x) {
    const uint32_t ax = bits(x) & 0x7FFFFFFFu;
    if (ax - 0x39800000u < 0x3F490FDAu - 0x39800000u) {
        // 2^-12 <= |x| < pi/4: the reduction would give k = 0 and r = x exactly.
        return sin_first_quadrant(static_cast<double>(x));
    }
    if (ax - 0x39800000u < kNearHi - 0x39800000u) {  // pi/4 <= |x| < 2 pi
        return sin_near(static_cast<double>(x), kNearSin.rows);
    }
    if (ax - 0x39800000u < 0x4B800000u - 0x39800000u) {  // 2^-12 <= |x| < 2^24
        uint32_t q;
        const double r = reduce_float_medium(static_cast<double>(x), q);
        return sin_quadrant_float(r, q);
    }
    return sin_cold(x);
}

float cosf(float x) {
    const uint32_t ax = bits(x) & 0x7FFFFFFFu;
    if (ax < 0x3F490FDAu) {
        return cos_first_quadrant(static_cast<double>(x));  // |x| < pi/4: k = 0, r = x
    }
    if (ax < kNearHi) {  // pi/4 <= |x| < 2 pi
        return sin_near(static_cast<double>(x), kNearCos.rows);
    }
    if (ax < 0x4B800000u) {  // |x| < 2^24
        uint32_t q;
        const double r = reduce_float_medium(static_cast<double>(x), q);
        return sin_quadrant_float(r, q + 1);
    }
    return cos_cold(x);
}

namespace {

float sin_cold(float x) {
    if (!finite(x)) {
        return x - x;  // NaN stays NaN; an infinity gives the default NaN
    }
    if ((bits(x) & 0x7FFFFFFFu) < 0x39800000u) {
        return x;  // |x| < 2^-12: sin x = x (1 - x^2/6 ...) rounds to x; keeps -0
    }
    const Reduced a = reduce_large_float(bits(x));
    return sin_quadrant_float(a.r, a.q);
}

float cos_cold(float x) {
    if (!finite(x)) {
        return x - x;
    }
    const Reduced a = reduce_large_float(bits(x));
    return sin_quadrant_float(a.r, a.q + 1);
}

}  // namespace

float tanf(float x) {
    if (!finite(x)) {
        return x - x;
    }
    if ((bits(x) & 0x7FFFFFFFu) < 0x39800000u) {
        return x;  // |x| < 2^-12: tan x = x (1 + x^2/3 ...) rounds to x
    }
    const Reduced a = reduce_float(x);
    const double r2 = a.r * a.r;
    const double s = sin_poly(a.r, r2);
    const double c = cos_poly(r2);
    // Odd quadrants: tan(r + pi/2) = -cos r / sin r. r is never zero there.
    return static_cast<float>((a.q & 1) ? -c / s : s / c);
}

float sin_to_float(double x) {
    if (!finite(x)) {
        return static_cast<float>(x - x);
    }
    if (x == 0) {
        return static_cast<float>(x);  // the polynomial would turn -0 into +0
    }
    return static_cast<float>(sin_quadrant(reduce_double(x)));
}

float cos_to_float(double x) {
    if (!finite(x)) {
        return static_cast<float>(x - x);
    }
    Reduced a = reduce_double(x);
    a.q += 1;
    return static_cast<float>(sin_quadrant(a));
}

}  // namespace dmath
