// Helpers for the math tests: ulp distance to a double-precision reference and input sets.
#pragma once

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace dmath_test {

inline uint32_t fbits(float x) {
    return std::bit_cast<uint32_t>(x);
}
inline float ffrom(uint32_t b) {
    return std::bit_cast<float>(b);
}

// Error of a float result against a double reference, in units of the float ulp at the
// reference's magnitude (2^-149 at the bottom). NaN must meet NaN, infinities the same infinity,
// a zero the zero of the same sign; any mismatch of that kind counts as a huge error. A
// reference beyond the float range (it rounds to infinity) wants the infinity of its sign.
inline double ulp_error(float got, double want) {
    constexpr double kMismatch = 1e30;
    if (std::isnan(want) || std::isnan(got)) {
        return std::isnan(want) && std::isnan(got) ? 0.0 : kMismatch;
    }
    if (std::fabs(want) >= 0x1.ffffffp127) {  // rounds to infinity
        return std::isinf(got) && std::signbit(got) == std::signbit(want) ? 0.0 : kMismatch;
    }
    if (std::isinf(got)) {
        return kMismatch;
    }
    if (want == 0 && got == 0) {
        return std::signbit(got) == std::signbit(want) ? 0.0 : kMismatch;
    }
    int e = 0;
    std::frexp(want, &e);  // |want| in [2^(e-1), 2^e)
    const double ulp = std::ldexp(1.0, std::max(e - 24, -149));
    return std::fabs(static_cast<double>(got) - want) / ulp;
}

// The worst error seen and where.
struct Worst {
    double err = 0;
    double x = 0, y = 0;
    bool pairs = false;
    uint64_t count = 0;

    void add(double e, double a) {
        ++count;
        if (e > err) {
            err = e;
            x = a;
        }
    }
    void add(double e, float a, float b) {
        pairs = true;
        ++count;
        if (e > err) {
            err = e;
            x = a;
            y = b;
        }
    }
    std::string describe(const std::string& name) const {
        char buf[200];
        if (pairs) {
            std::snprintf(buf, sizeof buf, "%-8s %9llu inputs, max error %.6f ulp at (%a, %a)",
                          name.c_str(), static_cast<unsigned long long>(count), err, x, y);
        } else {
            std::snprintf(buf, sizeof buf, "%-8s %9llu inputs, max error %.6f ulp at %a",
                          name.c_str(), static_cast<unsigned long long>(count), err, x);
        }
        return buf;
    }
};

// Maps float bit patterns to integers that grow with the value (-0 and +0 adjacent), so that
// windows of consecutive floats can cross zero.
inline int64_t ordinal(float x) {
    const uint32_t b = fbits(x);
    return (b >> 31) ? -static_cast<int64_t>(b & 0x7FFFFFFFu) - 1 : static_cast<int64_t>(b);
}
inline float from_ordinal(int64_t o) {
    return o < 0 ? ffrom(static_cast<uint32_t>(-(o + 1)) | 0x80000000u)
                 : ffrom(static_cast<uint32_t>(o));
}

// n bit patterns spread evenly over all 2^32 (both signs, every binade, subnormals, inf, NaN).
inline void add_all_patterns(std::vector<float>& v, uint32_t n) {
    const uint64_t step = ((uint64_t{1} << 32) / n) | 1;  // odd, so the low bits vary too
    for (uint64_t b = 0x2545F491u % step; b < (uint64_t{1} << 32); b += step) {
        v.push_back(ffrom(static_cast<uint32_t>(b)));
    }
}

// The 2 * half + 1 consecutive floats centred on c (clamped to the finite range).
inline void add_window(std::vector<float>& v, float c, int64_t half) {
    const int64_t lo = std::max<int64_t>(ordinal(c) - half, ordinal(-0x1.fffffep127f));
    const int64_t hi = std::min<int64_t>(ordinal(c) + half, ordinal(0x1.fffffep127f));
    for (int64_t o = lo; o <= hi; ++o) {
        v.push_back(from_ordinal(o));
    }
}

// Uniform in [lo, hi], computed from raw generator output so that every standard library
// gives the same sequence (the pinned hashes depend on it).
inline float uniform(std::mt19937& rng, float lo, float hi) {
    const double u = static_cast<double>(rng()) * 0x1p-32;
    return static_cast<float>(lo + (static_cast<double>(hi) - lo) * u);
}

inline void add_uniform(std::vector<float>& v, float lo, float hi, uint32_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    for (uint32_t i = 0; i < n; ++i) {
        v.push_back(uniform(rng, lo, hi));
    }
}

// Floats with the smallest distance to a multiple of pi/2 (|r| from 2^-30 up), found by an
// exhaustive search over the positive floats; they stress the argument reduction.
inline const std::vector<uint32_t>& hard_reduction_cases() {
    static const std::vector<uint32_t> v = {
        0x6f79be45, 0x50a3e87f, 0x6ff9be45, 0x5123e87f, 0x437ce5f1, 0x7079be45,
        0x6a1976f1, 0x53b146a6, 0x65898498, 0x51a3e87f, 0x43fce5f1, 0x77584625,
        0x4c2332e9, 0x4096cbe4, 0x6c55da58, 0x70f9be45, 0x6a9976f1, 0x5c07bcd0,
        0x543146a6, 0x66098498, 0x5223e87f, 0x474d246f, 0x723fa09a, 0x447ce5f1,
    };
    return v;
}

// FNV-1a over the bit patterns of a sequence of floats.
struct BitHash {
    uint64_t h = 0xcbf29ce484222325ull;
    void add(float x) {
        uint32_t b = fbits(x);
        for (int i = 0; i < 4; ++i) {
            h ^= (b >> (8 * i)) & 0xFF;
            h *= 0x100000001b3ull;
        }
    }
};

}  // namespace dmath_test
