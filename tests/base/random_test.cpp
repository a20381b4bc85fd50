#include "base/DMathTable.h"
#include "base/DRandom.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <sstream>

using vosk::DRandom;

namespace {

// std::mt19937 loaded with the state of the 1998 reference seeding, which
// fills each word from two steps of x = 69069 x + 1.
std::mt19937 Oracle(uint32_t seed) {
    std::stringstream words;
    uint32_t x = seed;
    for (int i = 0; i < 624; ++i) {
        uint32_t w = x & 0xFFFF0000u;
        x = 69069u * x + 1u;
        w |= x >> 16;
        x = 69069u * x + 1u;
        words << w << ' ';
    }
    std::mt19937 m;
    words >> m;
    return m;
}

TEST(Random, MatchesTheReferenceSequence) {
    // The first outputs published for the reference generator with seed 4357.
    DRandom fresh;
    EXPECT_EQ(fresh.GetU32(), 2867219139u);
    EXPECT_EQ(fresh.GetU32(), 1585203162u);
    EXPECT_EQ(fresh.GetU32(), 3113124129u);

    for (uint32_t seed : {4357u, 0u, 1u, 0xFFFFFFFFu, 19650218u}) {
        SCOPED_TRACE(seed);
        DRandom r;
        r.GetU32();
        r.SetSeed(seed);  // re-seeding restarts the sequence
        std::mt19937 m = Oracle(seed);
        // Several blocks: output 625 comes from the second regeneration.
        for (int i = 0; i < 624 * 4 + 3; ++i) {
            const uint32_t expected = m();
            const uint32_t got = r.GetU32();
            if (got != expected) {
                ADD_FAILURE() << "output " << i << ": " << got << " != " << expected;
                break;
            }
        }
    }
}

TEST(Random, FloatStaysBelowOne) {
    EXPECT_EQ(DRandom::ToFloat(0), 0.0f);
    EXPECT_EQ(DRandom::ToFloat(0x80000000u), 0.5f);
    EXPECT_EQ(DRandom::ToFloat(0x00000100u), 0x1p-24f);
    // Every output whose plain float quotient would round to 1.
    float previous = DRandom::ToFloat(0xFFFF0000u);
    for (uint64_t u = 0xFFFF0000u; u <= 0xFFFFFFFFu; ++u) {
        const float f = DRandom::ToFloat(uint32_t(u));
        ASSERT_LT(f, 1.0f) << u;
        ASSERT_GE(f, previous) << "monotonic at " << u;
        previous = f;
    }
    EXPECT_EQ(DRandom::ToFloat(0xFFFFFFFFu), 0x1.fffffep-1f);
    DRandom r;
    for (int i = 0; i < 10000; ++i) {
        const float f = r.GetFloat();
        ASSERT_GE(f, 0.0f);
        ASSERT_LT(f, 1.0f);
    }
}

TEST(Random, RangeCoversBothEndsAndNoMore) {
    struct Case {
        int32_t a, b;
        uint32_t u;
        int32_t expected;
    };
    const Case cases[] = {
        {3, 5, 0, 3},
        {5, 3, 0xFFFFFFFFu, 5},  // either order
        {3, 5, 0x55555555u, 3},  // floor(3 * u / 2^32) steps at thirds
        {3, 5, 0x55555556u, 4},
        {3, 5, 0xAAAAAAABu, 5},
        {7, 7, 0xFFFFFFFFu, 7},
        {0, 9, 0xFFFFFFFFu, 9},                // never hi + 1
        {INT32_MIN, INT32_MAX, 0, INT32_MIN},  // a span of 2^32 does not overflow
        {INT32_MAX, INT32_MIN, 0xFFFFFFFFu, INT32_MAX},
        {INT32_MIN, INT32_MAX, 0x80000000u, 0},
        {-10, -1, 0xFFFFFFFFu, -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DRandom::ToRange(c.u, c.a, c.b), c.expected)
            << c.a << ".." << c.b << " u=" << c.u;

    DRandom r;
    bool seen[3] = {false, false, false};
    for (int i = 0; i < 1000; ++i) {
        const int32_t v = r.GetRange(5, 3);
        ASSERT_GE(v, 3);
        ASSERT_LE(v, 5);
        seen[v - 3] = true;
        ASSERT_EQ(r.GetRange(7, 7), 7);
    }
    EXPECT_TRUE(seen[0] && seen[1] && seen[2]);
}

class MathTable : public ::testing::Test {
protected:
    static void SetUpTestSuite() { vosk::DmathInit(); }
};

uint32_t Bits(float f) {
    uint32_t b;
    std::memcpy(&b, &f, 4);
    return b;
}

float FromBits(uint32_t b) {
    float f;
    std::memcpy(&f, &b, 4);
    return f;
}

TEST_F(MathTable, SineEntries) {
    using vosk::DmathSinTable;
    EXPECT_EQ(DmathSinTable[0], 0.0f);
    EXPECT_EQ(DmathSinTable[1024], 1.0f);
    EXPECT_NEAR(DmathSinTable[2048], 0.0f, 1e-6f);
    EXPECT_EQ(DmathSinTable[3072], -1.0f);
    EXPECT_EQ(DmathSinTable[5119], DmathSinTable[1023]);
    const double step = 2.0 * 3.14159265358979323846 / 4096.0;
    for (uint32_t i = 0; i < vosk::kDmathSinTableSize; ++i) {
        // Within one float step of the double sine.
        const float ref = float(std::sin(double(i) * step));
        ASSERT_LE(std::abs(int64_t(Bits(DmathSinTable[i])) - int64_t(Bits(ref))), 1) << i;
        if (i < 1024) {
            ASSERT_NEAR(DmathSinTable[4096 + i], DmathSinTable[i], 1e-6f) << i;
            ASSERT_EQ(vosk::DmathCos(i), DmathSinTable[i + 1024]);
            ASSERT_EQ(vosk::DmathSin(i + 4096 * 3), DmathSinTable[i])
                << "steps wrap at a full turn";
        }
    }
}

TEST_F(MathTable, EverySquareRootEntryIsTheRoundedRoot) {
    for (uint32_t k = 0; k < vosk::kDmathSqrtTableSize; ++k) {
        const uint32_t exponent = (k >> 15) ? 127u : 128u;
        const float x = FromBits((exponent << 23) | ((k & 0x7FFFu) << 8));
        ASSERT_EQ(vosk::DmathSqrtTable[k], Bits(sqrtf(x)) & 0x7FFFFFu) << "entry " << k;
    }
}

TEST_F(MathTable, SquareRootLookup) {
    EXPECT_EQ(vosk::DmathSqrt(4.0f), 2.0f);
    EXPECT_EQ(vosk::DmathSqrt(2.0f), sqrtf(2.0f));
    EXPECT_EQ(vosk::DmathSqrt(1.0f), 1.0f);
    EXPECT_EQ(vosk::DmathSqrt(0.25f), 0.5f);
    EXPECT_EQ(vosk::DmathSqrt(0.0f), 0.0f);
    EXPECT_EQ(vosk::DmathSqrt(1e6f), 1000.0f);
    // Arguments whose low 8 mantissa bits are zero are exact; others are
    // within the table's 15 mantissa bits.
    std::mt19937 g(7);
    for (int i = 0; i < 100000; ++i) {
        const uint32_t bits =
            (g() % (0x7F000000u - 0x00800000u)) + 0x00800000u;  // normal, positive
        const float x = FromBits(bits);
        const float exact = sqrtf(x);
        const float got = vosk::DmathSqrt(x);
        if ((bits & 0xFF) == 0) {
            ASSERT_EQ(got, exact) << x;
        }
        ASSERT_NEAR(got / exact, 1.0f, 0x1p-15f) << x;
    }
}

}  // namespace
