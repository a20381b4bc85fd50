// sinf and cosf on every float with |x| < 2 pi, bit for bit against the reference form below:
// k from rounding x * 2/pi with the shift, r = (x - k * kPio2_1) - k * (kPio2_2 + kPio2_3), the
// leading factor r * a + b by quadrant. The library takes k's products and the quadrant's row
// from a table there; any change to those, to the polynomial or to the order of its operations
// shows up here (and in the pinned hashes, which sample far fewer arguments).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "math/dmath.h"
#include "math/dmath_internal.h"

namespace {

using namespace dmath::detail;

struct Lead {
    double a, b;
};
constexpr Lead kLead[4] = {{1.0, 0.0}, {0.0, 1.0}, {-1.0, 0.0}, {0.0, -1.0}};

float kernel(double r, uint32_t q) {
    const Lead& m = kLead[q & 3];
    const double* c = kSinCos4[q & 1];
    const double l = r * m.a + m.b;
    const double r2 = r * r;
    const double lr2 = l * r2;
    const double lr6 = lr2 * (r2 * r2);
    return static_cast<float>((l + lr2 * (c[0] + r2 * c[1])) + lr6 * (c[2] + r2 * c[3]));
}

double reduce(double x, uint32_t& q) {
    const double shifted = x * kInvPio2 + kRoundShift;
    const double kd = shifted - kRoundShift;
    q = static_cast<uint32_t>(bits(shifted));
    return (x - kd * kPio2_1) - kd * (kPio2_2 + kPio2_3);
}

float ref_sinf(float x) {
    const uint32_t ax = bits(x) & 0x7FFFFFFFu;
    if (ax < 0x39800000u) return x;  // |x| < 2^-12
    if (ax < 0x3F490FDAu) return kernel(static_cast<double>(x), 0);
    uint32_t q;
    const double r = reduce(static_cast<double>(x), q);
    return kernel(r, q);
}

float ref_cosf(float x) {
    const uint32_t ax = bits(x) & 0x7FFFFFFFu;
    if (ax < 0x3F490FDAu) return kernel(static_cast<double>(x), 1);
    uint32_t q;
    const double r = reduce(static_cast<double>(x), q);
    return kernel(r, q + 1);
}

constexpr uint32_t kTop = 0x40C90FDCu;  // just past 2 pi: both sides of the table's last float

// Every magnitude below kTop with both signs, split over threads; the first mismatch of each
// function is kept.
TEST(TrigNear, EveryFloatBelowTwoPiMatchesTheReferenceBitForBit) {
    const uint32_t threads = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
    std::atomic<uint32_t> next{0};
    std::atomic<uint64_t> sinBad{~0ull}, cosBad{~0ull};
    auto keep = [](std::atomic<uint64_t>& slot, uint32_t pattern, float got) {
        uint64_t v = (uint64_t(pattern) << 32) | bits(got), old = slot.load();
        while (old == ~0ull && !slot.compare_exchange_weak(old, v)) {}
    };
    constexpr uint32_t kChunk = 1u << 20;
    auto work = [&] {
        for (uint32_t start; (start = next.fetch_add(kChunk)) < kTop;) {
            const uint32_t end = std::min(kTop, start + kChunk);
            for (uint32_t a = start; a < end; ++a) {
                for (uint32_t pattern : {a, a | 0x80000000u}) {
                    const float x = from_bits(pattern);
                    const float s = dmath::sinf(x), c = dmath::cosf(x);
                    if (bits(s) != bits(ref_sinf(x))) keep(sinBad, pattern, s);
                    if (bits(c) != bits(ref_cosf(x))) keep(cosBad, pattern, c);
                }
            }
        }
    };
    std::vector<std::thread> pool;
    for (uint32_t i = 0; i < threads; ++i) pool.emplace_back(work);
    for (std::thread& t : pool) t.join();
    EXPECT_EQ(sinBad.load(), ~0ull)
        << std::hex << "sinf(0x" << (sinBad.load() >> 32) << ") = 0x" << uint32_t(sinBad.load());
    EXPECT_EQ(cosBad.load(), ~0ull)
        << std::hex << "cosf(0x" << (cosBad.load() >> 32) << ") = 0x" << uint32_t(cosBad.load());
}

// The reference itself against values that do not depend on it: signs of zero, exact results.
TEST(TrigNear, ReferenceKeepsTheKnownValues) {
    EXPECT_EQ(bits(ref_sinf(-0.0f)), bits(-0.0f));
    EXPECT_EQ(bits(ref_sinf(0.0f)), bits(0.0f));
    EXPECT_EQ(ref_cosf(-0.0f), 1.0f);
    EXPECT_EQ(ref_sinf(0x1.921fb6p+0f), 1.0f);   // the float nearest pi/2
    EXPECT_EQ(ref_cosf(0x1.921fb6p+1f), -1.0f);  // the float nearest pi
    EXPECT_EQ(bits(ref_sinf(1e-5f)), bits(1e-5f));
}

}  // namespace
