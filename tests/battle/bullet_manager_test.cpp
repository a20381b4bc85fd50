// Bullets on a bare engine: pools and requests, the interpreter's paths against hand-computed
// positions, lock-on, generation counts and directions, the limits on one frame's shots and
// requests, the hit, stage and erosion tests, the report and a stable state hash.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "bullet_rig.h"
#include "platform/morRandom.h"

namespace {

using bullettest::Bind;
using bullettest::Event;
using bullettest::Forward;
using bullettest::Rig;

qz::BulletEventDesc Move(int frame, const char16_t* text) {
    qz::BulletEventDesc e = Event(frame);
    e.move = text;
    return e;
}

TEST(BulletPool, RequestsBeyondThePoolAreRefused) {
    Rig rig;
    qz::BulletType* t = rig.Type(0, 3);
    qz::BulletMotion* m = rig.Motion(t, {Move(0, u"1")});
    EXPECT_TRUE(rig.Fire(m));
    EXPECT_TRUE(rig.Fire(m));
    EXPECT_TRUE(rig.bullets->canAdd(m));
    EXPECT_TRUE(rig.Fire(m));
    EXPECT_FALSE(rig.bullets->canAdd(m));
    EXPECT_FALSE(rig.Fire(m));
    rig.bullets->update();
    EXPECT_EQ(rig.bullets->flight[0].size(), 3);
    EXPECT_EQ(t->pending, 0);
    EXPECT_FALSE(rig.bullets->canAdd(m));

    qz::BulletType* none = rig.Type(0, 0);
    EXPECT_FALSE(rig.bullets->canAdd(rig.Motion(none, {})));
    // removeAll gives every bullet back to its pool.
    rig.bullets->removeAll();
    EXPECT_EQ(t->freePool.size(), 3);
    EXPECT_TRUE(rig.bullets->canAdd(m));
}

// z after each update of a bullet fired at the origin facing +z.
std::vector<int32_t> PathZ(std::vector<qz::BulletEventDesc> events, int frames) {
    Rig rig;
    qz::BulletType* t = rig.Type(0, 1);
    qz::BulletMotion* m = rig.Motion(t, std::move(events));
    EXPECT_TRUE(rig.Fire(m));
    std::vector<int32_t> z;
    for (int i = 0; i < frames; ++i) {
        rig.bullets->update();
        const auto b = rig.FlyingOf(t);
        z.push_back(b.empty() ? INT32_MIN : b[0]->position.z);
    }
    return z;
}

TEST(BulletInterpreter, HandComputedPaths) {
    // Constant speed 2, stopped by the event of frame 10: ten moves of 2048.
    std::vector<int32_t> want;
    for (int i = 1; i <= 13; ++i) want.push_back(2048 * (i < 10 ? i : 10));
    EXPECT_EQ(PathZ({Move(0, u"2"), Move(10, u"0")}, 13), want);
    // Speed 0 toward 3 by 1 a frame: each move uses the speed before its step's acceleration.
    EXPECT_EQ(PathZ({Move(0, u"0 3 1")}, 5), (std::vector<int32_t>{0, 1024, 3072, 6144, 9216}));
    // Slowing from 3 toward 1 by -1.
    EXPECT_EQ(PathZ({Move(0, u"3 1 -1")}, 4), (std::vector<int32_t>{3072, 5120, 6144, 7168}));
    // Events out of frame order: the frame-5 event waits behind the frame-10 one and runs right
    // after it in frame 10.
    std::vector<int32_t> late(10, 0);
    late.push_back(3072);
    late.push_back(6144);
    EXPECT_EQ(PathZ({Move(10, u"1"), Move(5, u"3")}, 12), late);
}

TEST(BulletInterpreter, RotTurnsOnceAndDrawsFourValues) {
    Rig rig(99);
    qz::BulletType* t = rig.Type(0, 1);
    qz::BulletEventDesc e = Move(0, u"1");
    e.hasRot = true;
    e.rot = u"0 1 0 90";
    qz::BulletMotion* m = rig.Motion(t, {e});
    morRandom* shadow = morRandomCreate(99);
    ASSERT_TRUE(rig.Fire(m));
    rig.bullets->update();
    rig.bullets->update();
    qz::Bullet* b = rig.FlyingOf(t).at(0);
    // A quarter turn about y sends +z to +x: two moves of 1024 along x.
    EXPECT_NEAR(b->position.x, 2048, 1);
    EXPECT_NEAR(b->position.z, 0, 1);
    EXPECT_EQ(b->position.y, 0);
    for (int i = 0; i < 4; ++i) morRandomNext(shadow);
    EXPECT_EQ(morRandomNext(shadow), morRandomNext(rig.engine.random));
    morRandomDestroy(shadow);
}

TEST(BulletInterpreter, DrotSpinsEveryFrame) {
    Rig rig;
    qz::BulletType* t = rig.Type(0, 1);
    qz::BulletEventDesc e = Move(0, u"1");
    e.hasDrot = true;
    e.drot = u"0 1 0 10";
    ASSERT_TRUE(rig.Fire(rig.Motion(t, {e})));
    for (int i = 0; i < 9; ++i) rig.bullets->update();
    const D3DXVECTOR3 f = Forward(rig.FlyingOf(t).at(0)->rotation);
    // Nine steps of 10 degrees: a quarter turn.
    EXPECT_NEAR(f.x, 1.0f, 1e-4f);
    EXPECT_NEAR(f.z, 0.0f, 1e-4f);
}

TEST(BulletFrames, RelativeAndTrackedShots) {
    Rig rig;
    qz::Player* owner = rig.engine.players[0];
    owner->position = {1024, 0, 0};
    D3DXQUATERNION quarter;
    const D3DXVECTOR3 up(0, 1, 0);
    D3DXQuaternionRotationAxis(&quarter, &up, 1.5707964f);
    owner->orientation = quarter;
    owner->rotTrack = 1608;  // about a quarter turn
    qz::BulletType* t = rig.Type(0, 2);
    qz::BulletMotion* m = rig.Motion(t, {Move(0, u"1")});
    ASSERT_TRUE(rig.bullets->add(m, qz::kRequestRelative, {0, 0, 2048}, D3DXQUATERNION(0, 0, 0, 1),
                                 nullptr, {0, 0, 0}, 1.0f));
    ASSERT_TRUE(rig.bullets->add(m, qz::kRequestTrack, {0, 0, 2048}, D3DXQUATERNION(0, 0, 0, 1),
                                 nullptr, {0, 0, 0}, 1.0f));
    rig.bullets->update();
    const auto b = rig.FlyingOf(t);
    ASSERT_EQ(b.size(), 2u);
    // Relative: 2 units ahead of the player (turned onto +x), then one move of 1 along +x.
    EXPECT_EQ(b[0]->frameMode, 2);
    EXPECT_EQ(b[0]->position.x, 1024 + 2048 + 1024);
    EXPECT_NEAR(b[0]->position.z, 0, 1);
    // Tracked: 3 units ahead in the player's frame (the first step adds one).
    EXPECT_EQ(b[1]->frameMode, 0);
    EXPECT_EQ(b[1]->relativePosition.z, 3072);
    EXPECT_NEAR(b[1]->position.x, 1024 + 3072, 2);
    // The player moves and turns back: the tracked bullet follows, the free one flies on.
    owner->position = {0, 0, 10240};
    owner->rotTrack = 0;
    rig.bullets->update();
    EXPECT_EQ(b[1]->position.x, 0);
    EXPECT_EQ(b[1]->position.z, 10240 + 4096);
    EXPECT_NEAR(b[1]->lastMove.z, 10240 + 4096, 2);
    EXPECT_EQ(b[0]->position.x, 1024 + 2048 + 2048);
}

TEST(BulletInterpreter, TimeoutWithoutFadeoutRetiresOnFrame30) {
    Rig rig;
    qz::BulletType* t = rig.Type(0, 1);
    ASSERT_TRUE(rig.Fire(rig.Motion(t, {Move(0, u"1")}, 0, 30)));
    for (int i = 0; i < 30; ++i) rig.bullets->update();
    ASSERT_EQ(rig.FlyingOf(t).size(), 1u);
    EXPECT_EQ(rig.FlyingOf(t)[0]->frameCounter, 30);
    rig.bullets->update();
    EXPECT_TRUE(rig.FlyingOf(t).empty());
    EXPECT_EQ(t->freePool.size(), 1);
}

struct LockRig {
    Rig rig;
    qz::BulletType* type;
    qz::Bullet* bullet = nullptr;

    LockRig(const char16_t* lockon, const char16_t* move, qz::Fixed3 target, float bias = 1.0f) {
        qz::Player* victim = rig.engine.players[1];
        victim->position = victim->damageTarget = target;
        type = rig.Type(0, 1);
        qz::BulletEventDesc e = Move(0, move);
        e.lockon = lockon;
        EXPECT_TRUE(
            rig.Fire(rig.Motion(type, {e}), {0, 0, 0}, D3DXQUATERNION(0, 0, 0, 1), victim, bias));
        rig.bullets->update();
        bullet = rig.FlyingOf(type).at(0);
    }
};

float AngleBetween(const D3DXVECTOR3& a, const D3DXVECTOR3& b) {
    const float d = D3DXVec3Dot(&a, &b);
    return std::acos(d > 1.0f ? 1.0f : d < -1.0f ? -1.0f : d) / 0.017453292f;
}

TEST(BulletLockon, TurnsAtMostTheAngleTimesTheBias) {
    for (const float bias : {1.0f, 0.5f}) {
        // The target lies a quarter turn to the side: the first frames turn by the full limit.
        LockRig l(u"10", u"0.001", {102400, 0, 0}, bias);
        EXPECT_NEAR(AngleBetween(Forward(l.bullet->rotation), D3DXVECTOR3(0, 0, 1)), 10 * bias,
                    1e-2f);
        D3DXVECTOR3 before = Forward(l.bullet->rotation);
        for (int i = 0; i < 20; ++i) {
            l.rig.bullets->update();
            const D3DXVECTOR3 now = Forward(l.bullet->rotation);
            EXPECT_LE(AngleBetween(before, now), 10 * bias + 1e-2f);
            before = now;
        }
        // It ends facing the target.
        EXPECT_NEAR(before.x, 1.0f, 1e-3f);
    }
}

TEST(BulletLockon, EndsWhenPassingUnlessContinue) {
    // The target nearly straight ahead at z = 5: at 2 units a frame the bullet passes it in
    // frame 3.
    LockRig once(u"10", u"2", {256, 0, 5120});
    LockRig keep(u"10 continue", u"2", {256, 0, 5120});
    for (int i = 0; i < 4; ++i) {
        once.rig.bullets->update();
        keep.rig.bullets->update();
    }
    EXPECT_GT(once.bullet->position.z, 5120);
    EXPECT_EQ(once.bullet->lockOptions & qz::kLockActive, 0);
    EXPECT_NE(keep.bullet->lockOptions & qz::kLockActive, 0);
    // The bullet that keeps its lock turns back toward the target; the other flies on straight.
    const D3DXVECTOR3 straight = Forward(once.bullet->rotation);
    for (int i = 0; i < 3; ++i) {
        once.rig.bullets->update();
        keep.rig.bullets->update();
    }
    EXPECT_EQ(Forward(once.bullet->rotation), straight);
    EXPECT_GT(AngleBetween(Forward(keep.bullet->rotation), straight), 25.0f);
}

TEST(BulletLockon, TargetGoneFliesStraightAndResumes) {
    LockRig l(u"5", u"1", {102400, 0, 0});
    l.rig.bullets->update();
    qz::Player* victim = l.rig.engine.players[1];
    victim->flags &= ~1;  // deactivated: no direction this frame
    const D3DXQUATERNION held = l.bullet->rotation;
    const D3DXVECTOR3 stored = l.bullet->lockDirection;
    for (int i = 0; i < 5; ++i) l.rig.bullets->update();
    EXPECT_EQ(l.bullet->rotation, held);
    EXPECT_NE(l.bullet->lockOptions & qz::kLockActive, 0);
    EXPECT_EQ(l.bullet->lockDirection, stored);
    victim->flags |= 1;
    l.rig.bullets->update();
    EXPECT_NEAR(AngleBetween(Forward(held), Forward(l.bullet->rotation)), 5.0f, 1e-2f);
}

TEST(BulletLockon, StepRunsToItsLimitAndZeroEnds) {
    LockRig grow(u"0 3 1", u"1", {102400, 0, 0});
    EXPECT_NEAR(grow.bullet->lockAngle, 1 * 0.017453292f, 1e-6f);
    for (int i = 0; i < 5; ++i) grow.rig.bullets->update();
    EXPECT_NEAR(grow.bullet->lockAngle, 3 * 0.017453292f, 1e-6f);
    LockRig zero(u"0", u"1", {102400, 0, 0});
    EXPECT_EQ(zero.bullet->lockOptions, 0);
}

// A parent flying `gen` that launches children of a motion standing still.
struct GenRig {
    Rig rig;
    qz::BulletType* parentType;
    qz::BulletType* childType;
    qz::BulletMotion* child;

    GenRig(const char16_t* kind, const char16_t* text, int childCount = 64, int binds = 1) {
        parentType = rig.Type(0, 1);
        childType = rig.Type(0, childCount);
        child = rig.Motion(childType, {Move(0, u"0")});
        qz::BulletEventDesc e = Move(0, u"0");
        const std::u16string k = kind;
        (k == u"genRand" ? e.genRand : k == u"genSet" ? e.genSet : e.genPat) = text;
        for (int i = 0; i < binds; ++i) e.binds.push_back(Bind(rig.Handle(child)));
        EXPECT_TRUE(rig.Fire(rig.Motion(parentType, {e})));
    }
    int children() const { return static_cast<int>(rig.FlyingOf(childType).size()); }
};

TEST(BulletGeneration, GenSetIntervalsAndCounts) {
    GenRig two(u"genSet", u"2 3");
    std::vector<int> counts;
    for (int i = 0; i < 7; ++i) {
        two.rig.bullets->update();
        counts.push_back(two.children());
    }
    // Frames 0, 2 and 4 of the generation; the children are served in the same update.
    EXPECT_EQ(counts, (std::vector<int>{1, 1, 2, 2, 3, 3, 3}));
    GenRig zero(u"genSet", u"0 3");
    zero.rig.bullets->update();
    EXPECT_EQ(zero.children(), 3);
    // A negative interval shoots like interval 0; a negative or zero count shoots nothing.
    GenRig negative(u"genSet", u"-5 3");
    negative.rig.bullets->update();
    EXPECT_EQ(negative.children(), 3);
    for (const char16_t* none : {u"1 0", u"0 -3"}) {
        GenRig g(u"genSet", none);
        for (int i = 0; i < 3; ++i) g.rig.bullets->update();
        EXPECT_EQ(g.children(), 0);
        EXPECT_EQ(g.rig.FlyingOf(g.parentType).at(0)->genMode, qz::kBulletGenNone);
    }
}

TEST(BulletGeneration, GenSetWalksTheBindsInTurn) {
    Rig rig;
    qz::BulletType* parent = rig.Type(0, 1);
    qz::BulletType* a = rig.Type(0, 8);
    qz::BulletType* b = rig.Type(0, 8);
    qz::BulletMotion* ma = rig.Motion(a, {Move(0, u"0")});
    qz::BulletMotion* mb = rig.Motion(b, {Move(0, u"0")});
    qz::BulletEventDesc e = Event(0);
    e.genSet = u"0 5";
    e.binds = {Bind(rig.Handle(ma)), Bind(rig.Handle(mb))};
    ASSERT_TRUE(rig.Fire(rig.Motion(parent, {e})));
    rig.bullets->update();
    EXPECT_EQ(rig.FlyingOf(a).size(), 3u);
    EXPECT_EQ(rig.FlyingOf(b).size(), 2u);
}

TEST(BulletGeneration, PatternCountsAndDirections) {
    const int counts[5] = {4, 6, 8, 20, 12};
    for (int k = 0; k < 5; ++k) {
        const std::u16string text = u"0 1 r" + std::u16string(1, static_cast<char16_t>(u'1' + k));
        GenRig g(u"genPat", text.c_str());
        g.rig.bullets->update();
        const auto kids = g.rig.FlyingOf(g.childType);
        ASSERT_EQ(static_cast<int>(kids.size()), counts[k]);
        const qz::PatternDirections dirs = qz::patternDirections(k);
        for (int i = 0; i < counts[k]; ++i) {
            D3DXVECTOR3 want(dirs.directions[i][0], dirs.directions[i][1], dirs.directions[i][2]);
            D3DXVec3Normalize(&want, &want);
            EXPECT_LT(AngleBetween(Forward(kids[static_cast<size_t>(i)]->rotation), want), 0.05f)
                << "r" << k + 1 << " direction " << i;
        }
    }
}

TEST(BulletGeneration, BindOffsetTurnsWithTheBullet) {
    Rig rig;
    qz::BulletType* parent = rig.Type(0, 1);
    qz::BulletType* kid = rig.Type(0, 1);
    qz::BulletMotion* mk = rig.Motion(kid, {Move(0, u"0")});
    qz::BulletEventDesc e = Event(0);
    e.genSet = u"0 1";
    qz::BulletBind b = Bind(rig.Handle(mk));
    b.offset = {0, 0, 2048};
    e.binds = {b};
    D3DXQUATERNION quarter;
    const D3DXVECTOR3 up(0, 1, 0);
    D3DXQuaternionRotationAxis(&quarter, &up, 1.5707964f);
    ASSERT_TRUE(rig.Fire(rig.Motion(parent, {e}), {1024, 0, 0}, quarter));
    rig.bullets->update();
    const qz::Bullet* k = rig.FlyingOf(kid).at(0);
    EXPECT_EQ(k->position.x, 1024 + 2048);
    EXPECT_EQ(k->position.z, 0);
}

TEST(BulletGeneration, HugeCountWithIntervalZeroEndsTheFrame) {
    GenRig g(u"genRand", u"0 1000000000", 8, 3);
    for (int i = 0; i < 3; ++i) g.rig.bullets->update();
    EXPECT_EQ(g.children(), 8);
    const qz::Bullet* parent = g.rig.FlyingOf(g.parentType).at(0);
    // One frame's shots are bounded; the rest stay for the next frames.
    EXPECT_EQ(parent->genCount, 1000000000 - 3 * qz::Bullet::kShotsPerStep);
    EXPECT_TRUE(g.rig.bullets->shotLimitLogged);
    EXPECT_EQ(g.rig.bullets->queued(), 0);
}

TEST(BulletGeneration, RandomBindStaysInTheArray) {
    // Every bind choice is one of the binds: the children spread over all three types.
    Rig rig;
    qz::BulletType* parent = rig.Type(0, 1);
    qz::BulletType* kinds[3];
    qz::BulletEventDesc e = Event(0);
    e.genRand = u"0 300";
    for (auto*& t : kinds) {
        t = rig.Type(0, 300);
        e.binds.push_back(Bind(rig.Handle(rig.Motion(t, {Move(0, u"0")}))));
    }
    ASSERT_TRUE(rig.Fire(rig.Motion(parent, {e})));
    rig.bullets->update();
    size_t total = 0;
    for (auto* t : kinds) {
        EXPECT_GT(rig.FlyingOf(t).size(), 60u);
        total += rig.FlyingOf(t).size();
    }
    EXPECT_EQ(total, 300u);
}

TEST(BulletGeneration, GenCollOnTheBoxLaunchesOnceAndExits) {
    for (const bool exitWord : {true, false}) {
        Rig rig;
        rig.engine.stage->bulletBox = {{-5120, -1024, -5120}, {5120, 5120, 5120}};
        qz::BulletType* faller = rig.Type(0, 1);
        qz::BulletType* kid = rig.Type(0, 8);
        qz::BulletMotion* mk = rig.Motion(kid, {Move(0, u"0")});
        qz::BulletEventDesc e = Move(0, u"0.75");
        e.genColl = exitWord ? u"y exit" : u"y";
        e.binds = {Bind(rig.Handle(mk)), Bind(rig.Handle(mk))};
        // Facing straight down (+z turned onto -y), from y = 0.
        D3DXQUATERNION down;
        const D3DXVECTOR3 x(1, 0, 0);
        D3DXQuaternionRotationAxis(&down, &x, 1.5707964f);
        ASSERT_TRUE(rig.Fire(rig.Motion(faller, {e}), {0, 0, 0}, down));
        rig.bullets->update();  // y -768
        ASSERT_EQ(rig.FlyingOf(faller).size(), 1u);
        EXPECT_EQ(rig.FlyingOf(kid).size(), 0u);
        EXPECT_EQ(rig.FlyingOf(faller)[0]->position.y, -768);
        rig.bullets->update();  // cut to the floor at -1024: the binds leave
        EXPECT_EQ(rig.FlyingOf(kid).size(), 2u);
        EXPECT_EQ(rig.FlyingOf(faller).size(), exitWord ? 0u : 1u);
        if (exitWord) continue;
        const qz::Bullet* b = rig.FlyingOf(faller)[0];
        EXPECT_EQ(b->position.y, -1024);
        rig.bullets->update();  // no longer cut
        EXPECT_EQ(b->position.y, -1792);
        EXPECT_EQ(rig.FlyingOf(kid).size(), 2u);
    }
}

TEST(BulletServe, ARelaunchingMotionCannotHoldTheFrame) {
    // Each bullet hits the box in its first step, launches itself and retires: without a limit one
    // update would serve for ever.
    Rig rig;
    qz::BulletType* t = rig.Type(0, 2);
    qz::BulletEventDesc e = Move(0, u"1");
    e.genColl = u"z exit";
    e.binds = {Bind(0)};
    qz::BulletMotion* m = rig.Motion(t, {e});
    m->commands.back().binds[0].motion = rig.Handle(m);
    ASSERT_TRUE(rig.Fire(m, {0, 0, 5120}));
    rig.bullets->update();
    EXPECT_TRUE(rig.bullets->serveLimitLogged);
    EXPECT_EQ(rig.bullets->queued(), 1);
    EXPECT_EQ(t->pending, 1);
    rig.bullets->update();
    EXPECT_EQ(rig.bullets->queued(), 1);
    rig.bullets->removeAll();
    EXPECT_EQ(rig.bullets->queued(), 0);
    EXPECT_EQ(t->pending, 0);
}

TEST(BulletServe, ShotsOfANewBulletAreServedInTheSameUpdate) {
    GenRig g(u"genSet", u"0 2");
    g.rig.bullets->update();
    EXPECT_EQ(g.children(), 2);
    for (const qz::Bullet* k : g.rig.FlyingOf(g.childType)) EXPECT_EQ(k->frameCounter, 1);
}

// Puts one sphere of radius r at the bullet's position into its attack set.
void Arm(qz::Bullet* b, int32_t r = 512) {
    b->attackSet.clear();
    b->attackSet.append({b->position.x, b->position.y, b->position.z, r});
    b->attackSet.centre = b->position;
    b->attackSet.radius = r;
}

TEST(BulletHits, HarmlessJoinsNoGroupAndNeverHits) {
    Rig rig;
    qz::BulletType* t = rig.Type(0, 2, 0, 1, 1, 1);
    qz::BulletMotion* harmless = rig.Motion(t, {Move(0, u"0")}, qz::kMotionHarmless);
    qz::BulletMotion* normal = rig.Motion(t, {Move(0, u"0")});
    ASSERT_TRUE(rig.Fire(harmless));
    ASSERT_TRUE(rig.Fire(normal));
    rig.bullets->update();
    EXPECT_EQ(t->victimGroup->victims.size(), 1);
    EXPECT_EQ(t->erosionGroup->eroders.size(), 1);
    qz::Player* victim = rig.engine.players[1];
    victim->damageSet.append({0, 0, 0, 512});
    victim->damageSet.radius = 512;
    for (qz::Bullet* b : rig.FlyingOf(t)) Arm(b);
    rig.bullets->testPlayer(1);
    const auto flying = rig.FlyingOf(t);
    EXPECT_EQ(flying[0]->requests, 0);
    EXPECT_EQ(flying[1]->requests, qz::kRequestHit);
}

TEST(BulletHits, PlayerHitAppliesTheListAndRetiresWithoutHitAnimation) {
    Rig rig;
    qz::BulletType* t = rig.Type(0, 1);
    t->notify.notifyPlayers = {{0, -3}};
    qz::BulletMotion* m = rig.Motion(t, {Move(0, u"1")});
    ASSERT_TRUE(rig.Fire(m));
    rig.bullets->update();
    qz::Player* victim = rig.engine.players[1];
    victim->parameters.resize(1);
    victim->parameters[0].value = 10;
    victim->damageSet.append({0, 0, 1024, 512});
    victim->damageSet.centre = {0, 0, 1024};
    victim->damageSet.radius = 512;
    qz::Bullet* b = rig.FlyingOf(t).at(0);
    Arm(b);
    rig.bullets->testPlayer(0);  // a player's own bullets never hit it
    EXPECT_EQ(b->requests, 0);
    rig.bullets->testPlayer(1);
    EXPECT_EQ(b->requests, qz::kRequestHit);
    EXPECT_TRUE(victim->damageExists);
    EXPECT_EQ(victim->parameters[0].value, 7);
    // The source lies behind the victim's move direction: d = (0, 0, 1024), half a turn.
    EXPECT_EQ(victim->damageRot, 3217);
    rig.bullets->update();
    EXPECT_TRUE(rig.FlyingOf(t).empty());
}

TEST(BulletHits, LeavingTheBulletBoxFadesOut) {
    Rig rig;
    qz::BulletType* t = rig.Type(0, 2);
    qz::BulletMotion* m = rig.Motion(t, {Move(0, u"1")});
    qz::BulletMotion* leaver = rig.Motion(t, {Move(0, u"1")}, qz::kMotionMayLeave);
    ASSERT_TRUE(rig.Fire(m, {0, 0, 5120}));
    ASSERT_TRUE(rig.Fire(leaver, {0, 0, 5120}));
    rig.bullets->update();
    rig.bullets->testStage();
    const auto b = rig.FlyingOf(t);
    EXPECT_EQ(b[0]->requests, qz::kRequestFadeout);
    EXPECT_EQ(b[1]->requests, 0);
}

struct Spawns {
    std::vector<std::pair<int32_t, int32_t>> list;  // kind, player
    Spawns() {
        qz_detail::setScoretipHook(
            [](void* u, int32_t kind, int32_t player, const qz::Fixed3&) {
                static_cast<Spawns*>(u)->list.push_back({kind, player});
            },
            this);
    }
    ~Spawns() { qz_detail::setScoretipHook(nullptr, nullptr); }
};

TEST(BulletErosion, LevelsCostsAndScoretips) {
    Spawns spawns;
    Rig rig;
    qz::BulletType* eroder = rig.Type(0, 1, 0, 0, 2, 3);
    eroder->notify.eraseScoretips = {{5, 2}};
    qz::BulletType* victims[3];
    for (int level = 0; level < 3; ++level) {
        victims[level] = rig.Type(1, 1, level, 2);
        victims[level]->notify.eraseScoretips = {{level, 1}};
        ASSERT_TRUE(rig.Fire(rig.Motion(victims[level], {Move(0, u"0")})));
    }
    ASSERT_TRUE(rig.Fire(rig.Motion(eroder, {Move(0, u"0")})));
    rig.bullets->update();
    for (int o = 0; o < 2; ++o)
        for (qz::Bullet* b : rig.Flying(o)) Arm(b);
    rig.bullets->testErosion();
    // Levels 0 and 1 are eroded, level 2 is not; 3 - 2 - 2 spends the eroder, which is erased
    // by the second contact.
    EXPECT_EQ(rig.FlyingOf(victims[0]).at(0)->requests, qz::kRequestErase);
    EXPECT_EQ(rig.FlyingOf(victims[1]).at(0)->requests, qz::kRequestErase);
    EXPECT_EQ(rig.FlyingOf(victims[2]).at(0)->requests, 0);
    const qz::Bullet* e = rig.FlyingOf(eroder).at(0);
    EXPECT_EQ(e->remainingErosion, 0);
    EXPECT_EQ(e->requests, qz::kRequestErase);
    const std::vector<std::pair<int32_t, int32_t>> want = {{0, 0}, {1, 0}, {5, 1}, {5, 1}};
    EXPECT_EQ(spawns.list, want);
}

TEST(BulletErosion, AnErasedBulletDropsItsScoretipsOnce) {
    Spawns spawns;
    Rig rig;
    qz::BulletType* eroders = rig.Type(0, 2, 0, 0, 1, 2147483647);
    qz::BulletType* victim = rig.Type(1, 1, 0, 1);
    victim->notify.eraseScoretips = {{0, 1}};
    qz::BulletMotion* me = rig.Motion(eroders, {Move(0, u"0")});
    ASSERT_TRUE(rig.Fire(me));
    ASSERT_TRUE(rig.Fire(me));
    ASSERT_TRUE(rig.Fire(rig.Motion(victim, {Move(0, u"0")})));
    rig.bullets->update();
    for (int o = 0; o < 2; ++o)
        for (qz::Bullet* b : rig.Flying(o)) Arm(b);
    rig.bullets->testErosion();
    EXPECT_EQ(spawns.list.size(), 1u);
    // An erosion cost of INT32_MAX never runs out.
    for (const qz::Bullet* b : rig.FlyingOf(eroders)) {
        EXPECT_EQ(b->remainingErosion, 2147483647);
        EXPECT_EQ(b->requests, 0);
    }
    // Without an erase animation the eroded bullet retires in its next step.
    rig.bullets->update();
    EXPECT_TRUE(rig.FlyingOf(victim).empty());
}

TEST(BulletReport, FourNearestInAscendingDistance) {
    Rig rig;
    rig.engine.players[1]->damageTarget = {0, 0, 0};
    qz::BulletType* t = rig.Type(0, 6);
    qz::BulletMotion* m = rig.Motion(t, {Move(0, u"0")});
    qz::BulletMotion* harmless = rig.Motion(t, {Move(0, u"0")}, qz::kMotionHarmless);
    for (const int32_t z : {5, 3, 9, 1, 7}) ASSERT_TRUE(rig.Fire(m, {0, 0, z * 1024}));
    ASSERT_TRUE(rig.Fire(harmless, {0, 0, 0}));
    rig.bullets->update();
    for (qz::Bullet* b : rig.Flying(0)) Arm(b);
    ASSERT_EQ(rig.bullets->getReport(1), 4);
    const float want[4] = {1, 3, 5, 7};
    for (int i = 0; i < 4; ++i) {
        EXPECT_FLOAT_EQ(rig.bullets->report[1][i].distance, want[i]);
        EXPECT_FLOAT_EQ(rig.bullets->report[1][i].distanceSquared, want[i] * want[i]);
        EXPECT_FLOAT_EQ(rig.bullets->report[1][i].dirZ, 1.0f);
    }
    EXPECT_EQ(rig.bullets->getReport(0), 0);
}

// The manager's state hash over 60 frames of 256 live bullets that turn at random.
std::vector<uint64_t> Run256(uint32_t seed) {
    Rig rig(seed);
    qz::BulletType* t = rig.Type(0, 256);
    qz::BulletEventDesc e = Move(0, u"0.25 1 0.05");
    e.hasRot = true;
    e.rot = u"0 1 0 0 0 1 0 360";
    e.hasDrot = true;
    e.drot = u"0 1 0 1 1 1 0 3";
    qz::BulletMotion* m = rig.Motion(t, {e}, qz::kMotionMayLeave);
    for (int i = 0; i < 256; ++i) EXPECT_TRUE(rig.Fire(m, {(i % 16) * 512, (i / 16) * 256, -2048}));
    std::vector<uint64_t> out;
    for (int f = 0; f < 60; ++f) {
        rig.bullets->update();
        rig.bullets->testStage();
        rig.bullets->testErosion();
        EXPECT_EQ(rig.bullets->flight[0].size(), 256);
        dmath::StateHash h;
        rig.bullets->hashState(h);
        out.push_back(h.value());
    }
    return out;
}

TEST(BulletState, TwoFiftySixBulletsHashTheSameEveryRun) {
    const std::vector<uint64_t> a = Run256(7);
    EXPECT_EQ(a, Run256(7));
    EXPECT_NE(a, Run256(8));
    // The same bits in every build (the normal and the sanitizer one).
    EXPECT_EQ(a.back(), 3076009879477644990ull) << std::hex << a.back();
}

}  // namespace
