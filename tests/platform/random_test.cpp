#include "platform/morRandom.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

struct FreeState {
    void operator()(morRandom* s) const { morRandomDestroy(s); }
};
using RandomPtr = std::unique_ptr<morRandom, FreeState>;

TEST(MorRandom, Seed12345GivesTheKnownSequence) {
    RandomPtr r(morRandomCreate(12345));
    EXPECT_EQ(morRandomNext(r.get()), 0x7E0171B0u);
    EXPECT_EQ(morRandomNext(r.get()), 0x133E75A7u);
    EXPECT_EQ(morRandomNext(r.get()), 0x89FD6A22u);
}

TEST(MorRandom, FirstValueAfterCreationIsWordOne) {
    for (uint32_t seed : {1u, 12345u, 0xFFFFFFFFu, 0x80000000u}) {
        RandomPtr r(morRandomCreate(seed));
        EXPECT_EQ(r->a, 1u);
        EXPECT_EQ(r->b, 490u);
        EXPECT_EQ(r->c, 1u);
        const uint32_t v1 = r->v[1];
        EXPECT_EQ(morRandomNext(r.get()), v1) << "seed " << seed;
    }
}

TEST(MorRandom, IndexesWrapAtThe521stDraw) {
    RandomPtr r(morRandomCreate(777));
    const uint32_t v0 = r->v[0];  // rewritten by the draw inside creation, untouched until the wrap
    for (int i = 0; i < 520; ++i) morRandomNext(r.get());
    EXPECT_EQ(r->a, 0u);
    EXPECT_EQ(r->b, 489u);
    EXPECT_EQ(morRandomNext(r.get()), v0);
    EXPECT_EQ(r->a, 1u);
}

TEST(MorRandom, EachStepReplacesTheWordByItsLagPartner) {
    RandomPtr r(morRandomCreate(4242));
    for (int i = 0; i < 2000; ++i) {
        const uint32_t a = r->a, b = r->b;
        const uint32_t expected = r->v[a], partner = r->v[b];
        ASSERT_EQ(morRandomNext(r.get()), expected);
        ASSERT_EQ(r->v[a], partner ^ expected);
        ASSERT_EQ(r->c, r->a);
    }
}

TEST(MorRandom, EqualSeedsGiveEqualSequencesAndOthersDiffer) {
    RandomPtr a(morRandomCreate(99)), b(morRandomCreate(99)), c(morRandomCreate(100));
    bool differs = false;
    for (int i = 0; i < 5000; ++i) {
        const uint32_t x = morRandomNext(a.get());
        ASSERT_EQ(x, morRandomNext(b.get()));
        differs |= x != morRandomNext(c.get());
    }
    EXPECT_TRUE(differs);
}

TEST(MorRandom, SeedingInPlaceMatchesCreation) {
    RandomPtr created(morRandomCreate(31337));
    morRandom local;
    std::memset(&local, 0xAB, sizeof(local));
    morRandomSeed(&local, 31337);
    EXPECT_EQ(std::memcmp(created.get(), &local, sizeof(local)), 0);
}

TEST(MorRandom, SeedZeroSeedsFromTheClock) {
    RandomPtr r(morRandomCreate(0));
    // A real state: not all words equal, and it steps.
    bool varied = false;
    for (uint32_t i = 1; i < MOR_RANDOM_WORDS; ++i) varied |= r->v[i] != r->v[0];
    EXPECT_TRUE(varied);
}

}  // namespace
