// The battle's integer geometry: the stage clamp, the swept contact of two bodies and the
// push-apart, and the generator's range draws.
#include "battle/qzBattleMath.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "platform/morRandom.h"

namespace {

using qz::Box;
using qz::Cylinder;
using qz::Fixed2;
using qz::Fixed3;

Cylinder Cyl(Fixed3 centre, int32_t radius, int32_t top, int32_t bottom) {
    Cylinder c;
    c.centre = centre;
    c.radius = radius;
    c.top = top;
    c.bottom = bottom;
    return c;
}

const Box kBox{{-5120, -5120, -5120}, {5120, 5120, 5120}};

struct ClampCase {
    const char* what;
    Fixed3 centre;
    Fixed3 delta;
    Fixed3 expected;
};

TEST(ClampMoveToBox, LimitsOnlyTheSideMovedToward) {
    // Radius 512, top 2048, bottom 0.
    const ClampCase cases[] = {
        {"inside, no limit", {0, 0, 0}, {100, -100, 100}, {100, -100, 100}},
        {"+x reaches the side", {4500, 0, 0}, {200, 0, 0}, {108, 0, 0}},
        {"+x touches exactly", {4508, 0, 0}, {100, 0, 0}, {100, 0, 0}},
        {"-x reaches the side", {-4500, 0, 0}, {-200, 0, 0}, {-108, 0, 0}},
        {"beyond +x moving on is set back", {6000, 0, 0}, {10, 0, 0}, {-1392, 0, 0}},
        {"beyond +x moving inward is kept", {6000, 0, 0}, {-10, 0, 0}, {-10, 0, 0}},
        {"beyond +x, zero component kept", {6000, 0, 0}, {0, 0, 0}, {0, 0, 0}},
        {"up uses the top offset", {0, 3000, 0}, {0, 100, 0}, {0, 72, 0}},
        {"down uses the bottom offset", {0, -5000, 0}, {0, -200, 0}, {0, -120, 0}},
        {"+z as x", {0, 0, 4600}, {0, 0, 100}, {0, 0, 8}},
        {"-z as x", {0, 0, -4600}, {0, 0, -100}, {0, 0, -8}},
    };
    for (const ClampCase& c : cases) {
        const Fixed3 out = qz::clampMoveToBox(Cyl(c.centre, 512, 2048, 0), c.delta, kBox);
        EXPECT_EQ(out.x, c.expected.x) << c.what;
        EXPECT_EQ(out.y, c.expected.y) << c.what;
        EXPECT_EQ(out.z, c.expected.z) << c.what;
    }
}

TEST(ClampMoveToBox, ExtremeValuesDoNotOverflow) {
    const Box wide{{INT32_MIN, INT32_MIN, INT32_MIN}, {INT32_MAX, INT32_MAX, INT32_MAX}};
    const Fixed3 out =
        qz::clampMoveToBox(Cyl({INT32_MAX - 10, 0, 0}, INT32_MAX, INT32_MAX, INT32_MIN),
                           {INT32_MAX, INT32_MIN, INT32_MAX}, wide);
    // Every side is passed: the results are the touching moves, computed without overflow.
    EXPECT_EQ(out.x, static_cast<int32_t>(int64_t(INT32_MAX) - INT32_MAX - (INT32_MAX - 10)));
    EXPECT_EQ(out.y, static_cast<int32_t>(int64_t(INT32_MIN) - INT32_MIN));
}

struct SweepCase {
    const char* what;
    Fixed2 a0, a1;  // player 1
    Fixed2 b0, b1;  // player 0
    int32_t ra, rb;
    bool touches;
    Fixed2 bc, ac;  // after the nudge
};

TEST(SweepCirclesXZ, ContactPointsAndNudge) {
    const SweepCase cases[] = {
        // Same point: separated along z by 15 each.
        {"same point", {0, 0}, {0, 0}, {0, 0}, {0, 0}, 512, 512, true, {0, -15}, {0, 15}},
        // Already touching at the start: the start points, nudged apart along x.
        {"touching at start",
         {800, 0},
         {800, 0},
         {0, 0},
         {0, 0},
         512,
         512,
         true,
         {-15, 0},
         {815, 0}},
        // Nudge along a diagonal: 0.015 x (0.6, 0.8) units -> (9, 12).
        {"diagonal nudge",
         {600, 800},
         {600, 800},
         {0, 0},
         {0, 0},
         512,
         512,
         true,
         {-9, -12},
         {609, 812}},
        // B walks +x into a standing A: contact after 1000 of 2000 units.
        {"walk into standing",
         {2024, 0},
         {2024, 0},
         {0, 0},
         {2000, 0},
         512,
         512,
         true,
         {985, 0},
         {2039, 0}},
        // Moving apart never touches.
        {"moving apart", {3000, 0}, {4000, 0}, {0, 0}, {-1000, 0}, 512, 512, false, {0, 0}, {0, 0}},
        // Both stand still apart: no relative movement.
        {"no relative movement",
         {3000, 0},
         {3000, 0},
         {0, 0},
         {0, 0},
         512,
         512,
         false,
         {0, 0},
         {0, 0}},
        // Passing by at a distance: the discriminant is negative.
        {"passing by",
         {5000, 3000},
         {5000, 3000},
         {0, 0},
         {8000, 0},
         512,
         512,
         false,
         {0, 0},
         {0, 0}},
        // Contact would come later than this frame.
        {"too far this frame",
         {9000, 0},
         {9000, 0},
         {0, 0},
         {1000, 0},
         512,
         512,
         false,
         {0, 0},
         {0, 0}},
    };
    for (const SweepCase& c : cases) {
        Fixed2 bc{0, 0}, ac{0, 0};
        const bool touches = qz::sweepCirclesXZ(c.a0, c.b0, c.b1, c.rb, c.a1, c.ra, bc, ac);
        ASSERT_EQ(touches, c.touches) << c.what;
        if (!touches) continue;
        EXPECT_EQ(bc.x, c.bc.x) << c.what;
        EXPECT_EQ(bc.z, c.bc.z) << c.what;
        EXPECT_EQ(ac.x, c.ac.x) << c.what;
        EXPECT_EQ(ac.z, c.ac.z) << c.what;
    }
}

TEST(SweepCirclesXZ, NudgeNeverExceedsFifteenUnitsPerAxis) {
    for (int32_t dx = -1200; dx <= 1200; dx += 37) {
        for (int32_t dz = -1200; dz <= 1200; dz += 41) {
            Fixed2 bc, ac;
            if (!qz::sweepCirclesXZ({dx, dz}, {0, 0}, {0, 0}, 600, {dx, dz}, 600, bc, ac)) continue;
            EXPECT_LE(std::abs(bc.x), 15);
            EXPECT_LE(std::abs(bc.z), 15);
            EXPECT_LE(std::abs(ac.x - dx), 15);
            EXPECT_LE(std::abs(ac.z - dz), 15);
            // The nudge points from B toward A on both axes (or is 0).
            EXPECT_LE(bc.x * dx, 0);
            EXPECT_LE(bc.z * dz, 0);
        }
    }
}

struct Body {
    Fixed3 position;
    Fixed3 delta;
    Cylinder cylinder;
};

bool Push(Body& b0, Body& b1) {
    qz::PushBody p0{b0.position, &b0.delta, &b0.cylinder};
    qz::PushBody p1{b1.position, &b1.delta, &b1.cylinder};
    return qz::pushApart(p0, p1);
}

Body MakeBody(Fixed3 pos, Fixed3 delta, int32_t bottom = 0, int32_t top = 2048) {
    return Body{pos, delta, Cyl(pos, 512, top, bottom)};
}

TEST(PushApart, SamePointSeparatesAlongZ) {
    Body b0 = MakeBody({0, 0, 0}, {0, 0, 0});
    Body b1 = MakeBody({0, 0, 0}, {0, 0, 0});
    ASSERT_TRUE(Push(b0, b1));
    EXPECT_EQ(b0.delta.x, 0);
    EXPECT_EQ(b0.delta.z, -15);
    EXPECT_EQ(b1.delta.x, 0);
    EXPECT_EQ(b1.delta.z, 15);
}

TEST(PushApart, OverlappingOnTheZAxisKeepSeparating) {
    // The default start points (0, 0, +-1024) with a larger radius overlap at the start; each
    // frame of contact moves them apart along z, never only along x.
    Body b0 = MakeBody({0, 0, 100}, {0, 0, 0});
    Body b1 = MakeBody({0, 0, -100}, {0, 0, 0});
    for (int frame = 0; frame < 5; ++frame) {
        b0.delta = b1.delta = {0, 0, 0};
        ASSERT_TRUE(Push(b0, b1));
        EXPECT_EQ(b0.delta.x, 0);
        EXPECT_GT(b0.delta.z, 0);
        EXPECT_LT(b1.delta.z, 0);
        b0.position.z += b0.delta.z;
        b1.position.z += b1.delta.z;
    }
    EXPECT_EQ(b0.position.z, 175);
    EXPECT_EQ(b1.position.z, -175);
}

TEST(PushApart, WalkerStopsAtContactAndCarriesHalfTheRest) {
    // Player 0 walks +x by 2000 toward player 1 standing 2024 away: contact after 1000 units;
    // player 1 is pushed by the nudge and half of the 1000 left.
    Body b0 = MakeBody({0, 0, 0}, {2000, 0, 0});
    Body b1 = MakeBody({2024, 0, 0}, {0, 0, 0});
    ASSERT_TRUE(Push(b0, b1));
    EXPECT_EQ(b0.delta.x, 985);       // contact 1000, nudge -15
    EXPECT_EQ(b1.delta.x, 15 + 500);  // nudge +15, then half of 2000 - 1000
    EXPECT_EQ(b0.delta.z, 0);
    EXPECT_EQ(b1.delta.z, 0);
}

TEST(PushApart, VerticalRangesMustOverlapStrictly) {
    struct Case {
        int32_t y1;
        bool pushed;
    };
    // Player 0 spans [0, 2048]; player 1 at y1 spans [y1, y1 + 2048].
    const Case cases[] = {{2048, false}, {2047, true}, {-2048, false}, {-2047, true}};
    for (const Case& c : cases) {
        Body b0 = MakeBody({0, 0, 0}, {0, 0, 0});
        Body b1 = MakeBody({0, c.y1, 0}, {0, 0, 0});
        EXPECT_EQ(Push(b0, b1), c.pushed) << c.y1;
    }
}

TEST(PushApart, YKeepsTheWantedHeight) {
    Body b0 = MakeBody({0, 0, 0}, {0, 300, 0});
    Body b1 = MakeBody({0, 0, 0}, {0, -200, 0}, -1000, 1000);
    ASSERT_TRUE(Push(b0, b1));
    EXPECT_EQ(b0.delta.y, 300);
    EXPECT_EQ(b1.delta.y, -200);
}

TEST(RandomDraws, RangeIsInclusiveAndOrderFree) {
    morRandom* r = morRandomCreate(12345);
    bool seen[5] = {};
    for (int i = 0; i < 2000; ++i) {
        const int32_t v = qz::randomRange(r, 5, 1);
        ASSERT_GE(v, 1);
        ASSERT_LE(v, 5);
        seen[v - 1] = true;
        EXPECT_EQ(qz::randomRange(r, 3, 3), 3);
    }
    for (bool s : seen) EXPECT_TRUE(s);
    // The full int32 span does not overflow.
    for (int i = 0; i < 100; ++i) (void)qz::randomRange(r, INT32_MIN, INT32_MAX);
    morRandomDestroy(r);
}

TEST(RandomDraws, ValueStaysBelowOne) {
    // A generator word at the top of the range would round to 1.0 as a float product.
    morRandom* r = morRandomCreate(1);
    r->v[r->a] = 0xFFFFFFFFu;
    const float top = qz::randomValue(r);
    EXPECT_LT(top, 1.0f);
    EXPECT_GT(top, 0.99999f);
    r->v[r->a] = 0;
    EXPECT_EQ(qz::randomValue(r), 0.0f);
    // The range draw from the same top word stays at the maximum.
    r->v[r->a] = 0xFFFFFFFFu;
    EXPECT_EQ(qz::randomRange(r, 0, 9), 9);
    morRandomDestroy(r);
}

TEST(RandomDraws, SameSeedSameSequence) {
    morRandom* a = morRandomCreate(777);
    morRandom* b = morRandomCreate(777);
    for (int i = 0; i < 1000; ++i) {
        ASSERT_EQ(qz::randomRange(a, -50, 50), qz::randomRange(b, -50, 50));
        ASSERT_EQ(qz::randomValue(a), qz::randomValue(b));
    }
    morRandomDestroy(a);
    morRandomDestroy(b);
}

}  // namespace
