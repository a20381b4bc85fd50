// Shared pieces of the math module: bit access and the double-precision kernels.
#pragma once

#include <bit>
#include <cstdint>
#include <emmintrin.h>

#include "math/dmath_consts.h"

namespace dmath::detail {

constexpr uint32_t bits(float x) {
    return std::bit_cast<uint32_t>(x);
}
constexpr float from_bits(uint32_t b) {
    return std::bit_cast<float>(b);
}
constexpr uint64_t bits(double x) {
    return std::bit_cast<uint64_t>(x);
}
constexpr double from_bits64(uint64_t b) {
    return std::bit_cast<double>(b);
}

// The NaN that x86 produces for an invalid operation.
inline float default_nan() {
    return from_bits(0xFFC00000u);
}
inline float pos_inf() {
    return from_bits(0x7F800000u);
}

// IEEE double square root (sqrtsd), without the C library's errno path.
inline double sqrt_d(double x) {
    const __m128d v = _mm_set_sd(x);
    return _mm_cvtsd_f64(_mm_sqrt_sd(v, v));
}

inline double with_sign(double v, bool negative) {
    return from_bits64(bits(v) ^ (static_cast<uint64_t>(negative) << 63));
}

// Adding and subtracting 1.5 * 2^52 rounds a double of magnitude below 2^51 to the nearest
// integer (ties to even); the low bits of the sum then hold that integer.
constexpr double kRoundShift = 0x1.8p52;

// atan(n / d) for 0 <= n, 0 < d (or n > 0 = d), both finite; result in [0, pi/2].
// n/d is split as i/16 + a small remainder: atan(n/d) = atan(i/16) + atan(u),
// u = (n - c d) / (d + c n) with c = i/16 and |u| <= 1/32.
inline double atan_ratio(double n, double d) {
    const bool swap = n > d;
    if (swap) {
        const double t = n;
        n = d;
        d = t;
    }
    const double t = n / d;
    const int32_t i = static_cast<int32_t>(t * 16.0 + 0.5);
    const double c = i * 0.0625;
    const double u = (n - c * d) / (d + c * n);
    const double u2 = u * u;
    const double p = kAtanC[0] + u2 * (kAtanC[1] + u2 * kAtanC[2]);
    const double v = kAtanTable[i] + (u + u * u2 * p);
    return swap ? kPio2 - v : v;
}

// kExp2Table[j] - (j << 46), for exp2_64.
constexpr auto kExp2TableAdj = [] {
    struct Table {
        uint64_t v[64];
        constexpr uint64_t operator[](uint64_t j) const { return v[j]; }
    } t{};
    for (uint64_t j = 0; j < 64; ++j) {
        t.v[j] = kExp2Table[j] - (j << 46);
    }
    return t;
}();

// 2^(z/64) for |z| below about 2^14 (the caller keeps the result inside the double range),
// with a relative error near 2^-36.7.
inline double exp2_64(double z) {
    const double shifted = z + kRoundShift;
    const uint64_t ki = bits(shifted);  // the low bits hold k = round(z), two's complement
    const double kd = shifted - kRoundShift;
    const double r = z - kd;  // |r| <= 1/2, exact
    // 2^(k/64) = 2^(j/64) * 2^((k - j)/64) with j = k mod 64: kExp2Table[j] - (j << 46) plus
    // k << 46 puts (k - j)/64 into the exponent field; the constant part of ki shifts out.
    const uint64_t scale_bits = kExp2TableAdj[ki & 63] + (ki << 46);
    const double scale = from_bits64(scale_bits);
    const double p = r * ((kExp2C[0] + r * kExp2C[1]) + (r * r) * kExp2C[2]);
    return scale + scale * p;
}

// A positive finite float split for the logarithm: x = 2^k * z, z in [0.695, 1.39), and the
// table entry whose interval holds z; r = z * invc - 1 (exact).
struct LogSplit {
    int32_t k;
    const LogEntry* entry;
    double r;
};

// ix: the bits of a positive, finite, nonzero float (normal unless MaySubnormal).
template <bool MaySubnormal = true>
inline LogSplit log_split(uint32_t ix) {
    if (MaySubnormal && ix < 0x00800000u) {
        // Subnormal: scale by 2^23 (exact) and take the exponent back out of the bits.
        ix = bits(from_bits(ix) * 0x1p23f) - (23u << 23);
    }
    const uint32_t tmp = ix - kLogOffset;
    const uint32_t i = (tmp >> 18) & 31;
    const int32_t k = static_cast<int32_t>(tmp) >> 23;
    const uint32_t iz = ix - (tmp & 0xFF800000u);
    const LogEntry* e = &kLogTable[i];
    // z as a double straight from its float bits (normal, positive): rebias the exponent.
    const double z =
        from_bits64((static_cast<uint64_t>(iz) << 29) + (static_cast<uint64_t>(1023 - 127) << 52));
    return {k, e, z * e->invc - 1.0};
}

}  // namespace dmath::detail
