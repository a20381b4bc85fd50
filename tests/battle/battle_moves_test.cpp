// Object movement: the wanted move turned by the orientation, the move result bits, the
// acceleration and bias steps toward the target velocity, and the rotation wrap of players.
#include <gtest/gtest.h>

#include <climits>
#include <vector>

#include "battle/qzPlayer.h"

namespace {

using qz::Fixed3;

// Checks how an object's velocity becomes a move and how that move ends up in its position and
// result bits. prepareMove turns the velocity into the wanted move and copies that into the
// applied move; applyMove then adds the applied move to the position and compares the two. Values
// are integers with 1024 as 1.0. The tests write the fields directly, so a shortened move needs no
// stage or second object.
TEST(Moves, ResultBitsTellHowTheMoveWasShortened) {
    struct Case {
        int32_t wanted, applied, bits;
    };
    // 0x1 means applied differs from wanted, 0x2 that less than half was made in the wanted
    // direction, 0x4 that nothing was made of a wanted move. Exactly half, 50 of 100, stays at
    // 0x1, and a reversed move, 100 to -20, counts as under half.
    const Case cases[] = {
        {100, 40, 0x1 | 0x2}, {100, 60, 0x1},      {100, 0, 0x1 | 0x2 | 0x4},
        {100, 100, 0},        {100, 50, 0x1},      {-100, -40, 0x3},
        {-100, -60, 0x1},     {-100, 0, 0x7},      {100, -20, 0x3},
        {0, 30, 0x1},         {INT32_MIN, 0, 0x7}, {INT32_MAX, INT32_MIN, 0x3},
    };
    for (const Case& c : cases) {
        for (int axis = 0; axis < 3; ++axis) {
            qz::Object o;
            int32_t* w = axis == 0   ? &o.wantedMove.x
                         : axis == 1 ? &o.wantedMove.y
                                     : &o.wantedMove.z;
            int32_t* a = axis == 0   ? &o.appliedMove.x
                         : axis == 1 ? &o.appliedMove.y
                                     : &o.appliedMove.z;
            *w = c.wanted;
            *a = c.applied;
            o.applyMove();
            EXPECT_EQ(o.moveResult, c.bits << (3 * axis))
                << c.wanted << " -> " << c.applied << " axis " << axis;
        }
    }
}

TEST(Moves, PositionAddsTheAppliedMoveWithoutOverflow) {
    qz::Object o;
    o.position = {INT32_MAX, INT32_MIN, 5};
    o.wantedMove = o.appliedMove = {1, -1, -7};
    o.applyMove();
    EXPECT_EQ(o.position.x, INT32_MIN);  // wraps, as the two's-complement sum would
    EXPECT_EQ(o.position.y, INT32_MAX);
    EXPECT_EQ(o.position.z, -2);
}

// The x velocity over the following frames.
std::vector<int32_t> Velocities(int32_t v, int32_t t, int32_t a, int32_t b, int frames) {
    qz::Object o;
    o.velocity.x = v;
    o.targetVelocity.x = t;
    o.acceleration.x = a;
    o.bias.x = b;
    std::vector<int32_t> out;
    for (int i = 0; i < frames; ++i) {
        o.prepareMove();
        o.applyMove();
        out.push_back(o.velocity.x);
    }
    return out;
}

TEST(Moves, VelocityApproachesItsTarget) {
    struct Case {
        const char* what;
        int32_t v, t, a, b;
        std::vector<int32_t> frames;
    };
    // Acceleration moves the velocity only toward the target and stops there; the bias then scales
    // the remaining distance. In the last row 0 + 100 = 100, the distance -900 halves to -450, and
    // 1000 - 450 = 550; next 650 gives 825.
    const Case cases[] = {
        {"acceleration up to the target", 0, 25, 10, 1024, {10, 20, 25, 25}},
        {"negative acceleration down to the target", 0, -25, -10, 1024, {-10, -20, -25, -25}},
        {"acceleration away from the target is not applied", 0, 25, -10, 1024, {0, 0}},
        {"above the target with positive acceleration", 40, 25, 10, 1024, {40, 40}},
        {"bias 0.5", 1024, 0, 0, 512, {512, 256, 128}},
        {"bias 0.5 toward a negative target", 0, -1000, 0, 512, {-500, -750, -875}},
        {"bias 1 keeps the velocity", 1024, 0, 0, 1024, {1024, 1024}},
        {"bias above 1 keeps it too", 1024, 0, 0, 4096, {1024}},
        {"bias 0 lands on the target", 1024, 7, 0, 0, {7, 7}},
        {"bias rounds toward zero", 3, 0, 0, 512, {1, 0, 0}},
        {"negative bias overshoots", 100, 0, 0, -512, {-50, 25}},
        {"accelerations saturate", INT32_MAX - 5, INT32_MAX, 10, 1024, {INT32_MAX}},
        {"the widest difference", INT32_MAX, INT32_MIN, 0, 512, {0, INT32_MIN / 2}},
        {"acceleration then bias", 0, 1000, 100, 512, {550, 825}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Velocities(c.v, c.t, c.a, c.b, static_cast<int>(c.frames.size())), c.frames)
            << c.what;
}

TEST(Moves, VelocityIsTurnedByTheOrientationUnlessInWorldSpace) {
    qz::Player p;
    // A turn is 6434 units, so a quarter is 1608.5 and the result may be off by one.
    p.setRot(1608);  // a quarter turn
    p.velocity = {0, 0, 1024};
    p.prepareMove();
    EXPECT_NEAR(p.wantedMove.x, 1024, 1);
    EXPECT_EQ(p.wantedMove.y, 0);
    EXPECT_NEAR(p.wantedMove.z, 0, 1);
    EXPECT_EQ(p.appliedMove.x, p.wantedMove.x);
    p.setRot(3217);
    p.prepareMove();
    EXPECT_NEAR(p.wantedMove.z, -1024, 1);
    p.moveFlags = 1;
    p.prepareMove();
    EXPECT_EQ(p.wantedMove.z, 1024);
    EXPECT_EQ(p.wantedMove.x, 0);
}

TEST(Moves, PlayerRotationWrapsIntoOneTurn) {
    struct Case {
        int32_t in, out;
    };
    // The result lies in 0 to 6434, both included: positive whole turns end at 6434, negative ones
    // at 0. INT32_MIN leaves the remainder -1034, and adding a turn gives 5400.
    const Case cases[] = {{-1, 6433},
                          {6435, 1},
                          {6434, 6434},
                          {0, 0},
                          {-6434, 0},
                          {12868, 6434},
                          {INT32_MAX, INT32_MAX % 6434},
                          {INT32_MIN, 5400}};
    for (const Case& c : cases) {
        qz::Player p;
        p.setRot(c.in);
        EXPECT_EQ(p.rot, c.out) << c.in;
        EXPECT_NEAR(p.orientation.w * p.orientation.w + p.orientation.y * p.orientation.y, 1.0f,
                    1e-5f);
    }
}

}  // namespace
