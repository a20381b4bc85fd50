// The motion texts: each reader's values and the position of the first fault, the order of the
// compiled commands, and the launch patterns.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "battle/qzBulletMotion.h"

namespace {

using qz::BulletCommand;
using qz::MotionTextError;

// Feeds tables of strings to the motion text readers and checks both the BulletCommand they fill
// and the MotionTextError they return. A fault does not wipe the command, so the tables state the
// values that were still read as well as where the fault lies. compileMotion is then run on whole
// events to check the order of its commands and the faults it gathers. The launch patterns are
// judged by what their rotations do to +z. Texts hold degrees and commands hold radians, with
// kDeg, pi / 180, between them.
constexpr float kDeg = 0.017453292f;

// Speeds are stored in 1024ths, so "2" is expected as 2048. With a single number the target equals
// the speed and the acceleration is 0.
struct MoveCase {
    const char16_t* text;
    int32_t speed, target, accel;
    int32_t faultAt;  // -1: no fault
};

TEST(BulletMotionText, Move) {
    const MoveCase cases[] = {
        {u"2", 2048, 2048, 0, -1},
        {u"1 3 0.5", 1024, 3072, 512, -1},
        {u"-1.5 0", -1536, 0, 0, -1},
        {u"0.00048828125", 1, 1, 0, -1},  // half a unit rounds away from zero
        {u"1 = fast 2", 1024, 2048, 0, -1},
        {u"  1\t2  ", 1024, 2048, 0, -1},
        {u"1 x 3", 1024, 1024, 0, 2},
        {u"1 2 3 4", 1024, 2048, 3072, 6},
        {u"abc", 0, 0, 0, 0},
        {u"1e40", 0, 0, 0, 0},               // not finite as a float
        {u"1 \x3000 2", 1024, 2048, 0, -1},  // the full-width blank separates too
    };
    // Values are compared even where a fault is expected: "1 2 3 4" keeps 1024, 2048 and 3072, and
    // the fault points at the surplus fourth number, character 6 counted from 0.
    for (const MoveCase& c : cases) {
        BulletCommand cmd;
        const MotionTextError e = qz_detail::parseMoveText(c.text, cmd);
        SCOPED_TRACE(testing::Message() << "case speed " << c.speed << " fault " << c.faultAt);
        EXPECT_EQ(cmd.speed, c.speed);
        EXPECT_EQ(cmd.speedTarget, c.target);
        EXPECT_EQ(cmd.speedAccel, c.accel);
        EXPECT_EQ(e.position, c.faultAt);
        EXPECT_EQ(e.what != nullptr, c.faultAt >= 0);
    }
}

// A missing limit takes the start angle and a missing step is 0, so "10" expects 10, 10, 0.
struct LockonCase {
    const char16_t* text;
    float start, limit, step;  // degrees
    int32_t options;
    int32_t faultAt;
};

TEST(BulletMotionText, Lockon) {
    const LockonCase cases[] = {
        {u"10", 10, 10, 0, 0, -1},
        {u"5 20 1", 5, 20, 1, 0, -1},
        {u"5 continue", 5, 5, 0, qz::kLockonContinue, -1},
        {u"5 CONTINUE Xz rotx", 5, 5, 0, qz::kLockonContinue | qz::kLockonXz | qz::kLockonRotX, -1},
        {u"5 \xFF38\xFF3A", 5, 5, 0, 0, 2},  // full-width letters are not the ASCII word
        {u"30 0 -2", 30, 0, -2, 0, -1},
        {u"8 xz 3", 8, 8, 0, qz::kLockonXz, 5},  // numbers after the words are not angles
        {u"8 spin", 8, 8, 0, 0, 2},
        {u"", 0, 0, 0, 0, 0},
        {u"x 4", 0, 0, 0, 0, 0},
    };
    for (const LockonCase& c : cases) {
        BulletCommand cmd;
        const MotionTextError e = qz_detail::parseLockonText(c.text, cmd);
        SCOPED_TRACE(testing::Message() << "start " << c.start << " fault " << c.faultAt);
        EXPECT_FLOAT_EQ(cmd.lockonAngle, c.start * kDeg);
        EXPECT_FLOAT_EQ(cmd.lockonLimit, c.limit * kDeg);
        EXPECT_FLOAT_EQ(cmd.lockonStep, c.step * kDeg);
        EXPECT_EQ(cmd.lockonOptions, c.options);
        EXPECT_EQ(e.position, c.faultAt);
    }
}

// Four numbers give an axis and an angle. Four more give the far end of a range, which the command
// stores as the difference from the first four, not as the end itself.
TEST(BulletMotionText, RotFromOneString) {
    BulletCommand c;
    EXPECT_EQ(qz_detail::parseRotText(u"0 1 0 90", c).what, nullptr);
    EXPECT_EQ(c.axis, D3DXVECTOR3(0, 1, 0));
    EXPECT_FLOAT_EQ(c.angle, 90 * kDeg);
    EXPECT_EQ(c.axisRange, D3DXVECTOR3(0, 0, 0));
    EXPECT_EQ(c.angleRange, 0.0f);

    BulletCommand r;
    EXPECT_EQ(qz_detail::parseRotText(u"1 0 0 10 0 1 1 30", r).what, nullptr);
    EXPECT_EQ(r.axis, D3DXVECTOR3(1, 0, 0));
    // (0, 1, 1) minus (1, 0, 0) is (-1, 1, 1); the angle's range is likewise 30 - 10 = 20 degrees.
    EXPECT_EQ(r.axisRange, D3DXVECTOR3(-1, 1, 1));
    EXPECT_FLOAT_EQ(r.angleRange, 30 * kDeg - 10 * kDeg);

    BulletCommand bad;
    const MotionTextError e = qz_detail::parseRotText(u"0 1 0 90 1 2 3 4 5", bad);
    // Eight numbers are the limit, and character 17 is where the ninth starts.
    EXPECT_EQ(e.position, 17);
    BulletCommand word;
    EXPECT_EQ(qz_detail::parseRotText(u"0 1 zero 90", word).position, 4);
}

TEST(BulletMotionText, RotsCombineInOrder) {
    // Each later rotation goes first: the quarter turn about x sends +z to -y, and the quarter
    // turn about y that follows leaves -y where it is.
    BulletCommand c;
    int32_t at = -1;
    EXPECT_EQ(qz_detail::parseRotArray({u"0 1 0 90", u"1 0 0 90"}, c, &at).what, nullptr);
    // The merged rotation is judged by where it sends +z, not by its axis and angle, because the
    // same rotation can also be written with both of them negated.
    D3DXQUATERNION q;
    D3DXQuaternionRotationAxis(&q, &c.axis, c.angle);
    D3DXMATRIX m;
    D3DXMatrixRotationQuaternion(&m, &q);
    const D3DXVECTOR3 z(0, 0, 1);
    D3DXVECTOR3 f;
    D3DXVec3TransformNormal(&f, &z, &m);
    EXPECT_NEAR(f.x, 0.0f, 1e-5f);
    EXPECT_NEAR(f.y, -1.0f, 1e-5f);
    EXPECT_NEAR(f.z, 0.0f, 1e-5f);

    BulletCommand bad;
    const MotionTextError e = qz_detail::parseRotArray({u"0 1 0 90", u"1 0 0"}, bad, &at);
    // The index names the faulty string and the position counts inside that string. "1 0 0" lacks
    // its angle, so the fault lies at its end, character 5.
    EXPECT_EQ(at, 1);
    EXPECT_EQ(e.position, 5);
}

// The pattern flag is handed to the reader and decides whether a third word such as r4 is required
// or is a fault.
struct GenCase {
    const char16_t* text;
    bool pattern;
    int32_t interval, count, patternIndex;
    int32_t faultAt;
};

TEST(BulletMotionText, Generation) {
    const GenCase cases[] = {
        {u"2 3", false, 2, 3, 0, -1},
        {u"0x10 010", false, 16, 8, 0, -1},
        {u"-1 -4", false, -1, -4, 0, -1},
        {u"0 1000000000", false, 0, 1000000000, 0, -1},
        {u"0 99999999999", false, 0, 2147483647, 0, 2},
        {u"1.5 3", false, 0, 3, 0, 0},
        {u"4", false, 4, 0, 0, 1},
        {u"1 2 r4", true, 1, 2, 3, -1},
        {u"1 2 R5", true, 1, 2, 4, -1},
        {u"1 2 r9", true, 1, 2, 0, 4},
        {u"1 2", true, 1, 2, 0, 3},
        {u"1 2 3", false, 1, 2, 0, 4},
    };
    // Integers follow C prefixes, so 0x10 is 16 and 010 is 8. One that is too large becomes
    // 2147483647 and is still a fault, and the bad interval in "1.5 3" does not stop the count 3
    // from being read.
    for (const GenCase& c : cases) {
        BulletCommand cmd;
        const MotionTextError e = qz_detail::parseGenText(c.text, c.pattern, cmd);
        SCOPED_TRACE(testing::Message() << "interval " << c.interval << " count " << c.count);
        EXPECT_EQ(cmd.interval, c.interval);
        EXPECT_EQ(cmd.count, c.count);
        // The text numbers patterns from 1 and the command from 0, so r4 is stored as 3; the
        // rejected r9 leaves 0.
        EXPECT_EQ(cmd.pattern, c.patternIndex);
        EXPECT_EQ(e.position, c.faultAt);
    }
}

TEST(BulletMotionText, GenColl) {
    const struct {
        const char16_t* text;
        int32_t axis, options, faultAt;
    } cases[] = {
        {u"y exit", qz::kGenCollY, qz::kGenCollExit, -1},
        {u"XZ", qz::kGenCollXz, 0, -1},
        {u"z", qz::kGenCollZ, 0, -1},
        {u"w exit", qz::kGenCollX, qz::kGenCollExit, 0},
        {u"x leave", qz::kGenCollX, 0, 2},
        {u"", qz::kGenCollX, 0, 0},
    };
    for (const auto& c : cases) {
        BulletCommand cmd;
        const MotionTextError e = qz_detail::parseGenCollText(c.text, cmd);
        // For a collision generation the command's interval holds the axis and its count holds the
        // option bits. An unknown axis leaves kGenCollX, yet the exit after it is still read.
        EXPECT_EQ(cmd.interval, c.axis);
        EXPECT_EQ(cmd.count, c.options);
        EXPECT_EQ(e.position, c.faultAt);
    }
}

TEST(BulletMotionCompile, OnePerPartInOrderGenerationOnlyWithBinds) {
    qz::BulletEventDesc a;
    a.frame = -5;
    a.genSet = u"1 1";  // no binds: no command
    a.rotYTop = true;
    a.hasDrot = true;
    a.drot = u"0 1 0 5";
    a.move = u"1";
    a.lockon = u"3";
    a.hasRot = true;
    a.rotIsArray = true;  // an empty array: no command
    qz::BulletEventDesc b;
    b.frame = 7;
    b.genColl = u"y";
    b.genRand = u"0 2";
    b.genPat = u"0 1 r2";
    b.binds.resize(2);
    b.binds[1].motion = 9;
    b.move = u"x";
    std::vector<qz_detail::MotionFault> faults;
    const std::vector<BulletCommand> cmds = qz_detail::compileMotion({a, b}, &faults);
    // The order is fixed by the compiler and not by the order of assignment above: movement,
    // lock-on and rotation come before generation within an event, and the first event's commands
    // precede the second's.
    const int32_t kinds[] = {qz::kBulletMove,    qz::kBulletLockon, qz::kBulletDrot,
                             qz::kBulletRotYTop, qz::kBulletMove,   qz::kBulletGenRand,
                             qz::kBulletGenPat,  qz::kBulletGenColl};
    ASSERT_EQ(cmds.size(), std::size(kinds));
    for (size_t i = 0; i < cmds.size(); ++i) {
        EXPECT_EQ(cmds[i].kind, kinds[i]) << i;
        // The first four commands come from event a, whose frame -5 is raised to 0.
        EXPECT_EQ(cmds[i].frame, i < 4 ? 0 : 7) << i;
    }
    EXPECT_EQ(cmds[5].binds.size(), 2u);
    EXPECT_EQ(cmds[7].binds[1].motion, 9);
    // The unreadable move of event b still yields a command, cmds[4], and is reported as a fault
    // beside it.
    ASSERT_EQ(faults.size(), 1u);
    EXPECT_EQ(faults[0].event, 1);
    EXPECT_STREQ(faults[0].key, "move");
    EXPECT_EQ(faults[0].error.position, 0);
}

TEST(BulletLaunchPatterns, CountsAndDirections) {
    const int32_t counts[5] = {4, 6, 8, 20, 12};
    const qz::LaunchPatterns& p = qz::launchPatterns();
    for (int32_t k = 0; k < 5; ++k) {
        ASSERT_EQ(static_cast<int32_t>(p.tables[k].size()), counts[k]);
        const qz::PatternDirections d = qz::patternDirections(k);
        for (int32_t i = 0; i < d.count; ++i) {
            D3DXVECTOR3 want(d.directions[i][0], d.directions[i][1], d.directions[i][2]);
            // A rotation keeps the length of +z at 1, so the table's direction must be scaled to
            // length 1 before the two are compared.
            D3DXVec3Normalize(&want, &want);
            D3DXMATRIX m;
            D3DXMatrixRotationQuaternion(&m, &p.tables[k][static_cast<size_t>(i)]);
            const D3DXVECTOR3 z(0, 0, 1);
            D3DXVECTOR3 got;
            D3DXVec3TransformNormal(&got, &z, &m);
            SCOPED_TRACE(testing::Message() << "pattern r" << k + 1 << " direction " << i);
            EXPECT_NEAR(got.x, want.x, 1e-4f);
            EXPECT_NEAR(got.y, want.y, 1e-4f);
            EXPECT_NEAR(got.z, want.z, 1e-4f);
        }
    }
    // Straight back is half a turn about y; straight ahead is the identity.
    const D3DXQUATERNION back = qz::rotationOntoDirection(D3DXVECTOR3(0, 0, -1));
    // Half a turn about y is the quaternion (0, sin 90°, 0, cos 90°), hence y = 1. Opposite
    // vectors have a zero cross product, so the axis cannot be derived from them.
    EXPECT_NEAR(back.y, 1.0f, 1e-6f);
    const D3DXQUATERNION ahead = qz::rotationOntoDirection(D3DXVECTOR3(0, 0, 1));
    EXPECT_EQ(ahead.w, 1.0f);
}

}  // namespace
