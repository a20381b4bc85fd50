// The battle frame: the hit-stop, the task switch, the stage clamp and the push-apart of the two
// players, and the per-frame state hash.
#include <gtest/gtest.h>

#include <vector>

#include "control/Controller.h"
#include "tests/battle/battle_test_util.h"

namespace {

testing::Environment* const g_env =
    testing::AddGlobalTestEnvironment(new battletest::PlatformEnvironment);

using battletest::Battle;
using battletest::OrderParam;
using qz::Fixed3;

uint32_t FixedSeed() {
    return 99;
}

class BattleFrame : public ::testing::Test {
protected:
    void SetUp() override {
        morMessageSetFatal(&battletest::ThrowingHook);
        qz_detail::setSeedSource(&FixedSeed);
        e_ = &b_.Start(OrderParam(2));
        // Both walk in world space: player 0 along +x, player 1 along -x, far apart in z.
        Walk(0, {10, 0, 0});
        Walk(1, {-10, 0, 0});
    }
    void TearDown() override {
        qz_detail::setSeedSource(nullptr);
        morMessageSetFatal(nullptr);
    }
    void Walk(int i, Fixed3 v) {
        qz::Player* p = e_->players[i];
        p->moveFlags = 1;
        p->velocity = p->targetVelocity = v;
    }
    int32_t X(int i) const { return e_->players[i]->position.x; }
    void Request(int32_t player, int32_t frames) {
        e_->quiescenceRequestPlayer = player;
        e_->quiescenceRequestFrames = frames;
    }

    Battle b_;
    qz::Engine* e_ = nullptr;
};

TEST_F(BattleFrame, NormalFrameMovesBothPlayers) {
    b_.Frame();
    EXPECT_EQ(X(0), 10);
    EXPECT_EQ(X(1), -10);
    b_.Frame();
    EXPECT_EQ(X(0), 20);
    EXPECT_EQ(X(1), -20);
}

TEST_F(BattleFrame, HitStopOfThreeFramesMovesTheOwnerAlone) {
    Request(0, 3);
    std::vector<int32_t> owner, other, remaining;
    for (int i = 0; i < 4; ++i) {
        b_.Frame();
        owner.push_back(X(0));
        other.push_back(X(1));
        remaining.push_back(e_->quiescenceRemaining);
    }
    EXPECT_EQ(owner, (std::vector<int32_t>{10, 20, 30, 40}));
    EXPECT_EQ(other, (std::vector<int32_t>{0, 0, 0, -10}));  // frame 4 is normal again
    EXPECT_EQ(remaining, (std::vector<int32_t>{2, 1, 0, 0}));
    EXPECT_EQ(e_->quiescenceOwner, 2);
}

TEST_F(BattleFrame, HitStopOfOneFrame) {
    Request(1, 1);
    b_.Frame();
    EXPECT_EQ(X(0), 0);
    EXPECT_EQ(X(1), -10);
    EXPECT_EQ(e_->quiescenceOwner, 2);
    b_.Frame();
    EXPECT_EQ(X(0), 10);
    EXPECT_EQ(X(1), -20);
}

TEST_F(BattleFrame, RequestOfZeroOrLessIsClearedAndTheFrameIsNormal) {
    for (int32_t frames : {0, -5}) {
        Request(0, frames);
        const int32_t x1 = X(1);
        b_.Frame();
        EXPECT_EQ(X(1), x1 - 10) << frames;
        EXPECT_EQ(e_->quiescenceRequestPlayer, 2);
        EXPECT_EQ(e_->quiescenceRequestFrames, 0);
        EXPECT_EQ(e_->quiescenceOwner, 2);
    }
}

TEST_F(BattleFrame, RequestDuringHitStopIsDropped) {
    Request(0, 2);
    b_.Frame();
    Request(1, 5);  // made while player 0's hit-stop runs
    b_.Frame();
    EXPECT_EQ(e_->quiescenceOwner, 2);
    EXPECT_EQ(e_->quiescenceRequestPlayer, 2);
    b_.Frame();  // normal: both move
    EXPECT_EQ(X(0), 30);
    EXPECT_EQ(X(1), -10);
}

TEST_F(BattleFrame, TasksDisabledFreezeEverythingButTheControllers) {
    // Player 0 reads a fake device.
    battletest::FakeInput input;
    morInputState* device = morInputStateCreate(input.Source(), 20, 10);
    delete e_->players[0]->controller;
    e_->players[0]->controller = new ControllerInput(0, device);
    Request(0, 3);
    b_.Frame();  // first hit-stop frame
    e_->taskEnable = false;
    Request(1, 9);
    const uint32_t seen = input.frame;
    for (int i = 0; i < 4; ++i) b_.Frame();
    EXPECT_EQ(input.frame, seen + 4);  // the controller kept reading
    EXPECT_EQ(X(0), 10);
    EXPECT_EQ(X(1), 0);
    EXPECT_EQ(e_->quiescenceOwner, 0);
    EXPECT_EQ(e_->quiescenceRemaining, 2);
    EXPECT_EQ(e_->quiescenceRequestPlayer, 1);  // untouched while frozen
    e_->taskEnable = true;
    b_.Frame();
    EXPECT_EQ(X(0), 20);
    EXPECT_EQ(e_->quiescenceRemaining, 1);
    delete e_->players[0]->controller;
    e_->players[0]->controller = nullptr;
    morInputStateDestroy(device);
}

TEST_F(BattleFrame, PlayersOnOnePointAreSeparatedAlongZ) {
    for (int i = 0; i < 2; ++i) {
        qz::Player* p = e_->players[i];
        p->position = {0, 0, 0};
        p->velocity = p->targetVelocity = {0, 0, 0};
        p->cylinder.radius = 512;
        p->cylinder.top = 2048;
        p->cylinder.bottom = 0;
    }
    b_.Frame();
    EXPECT_EQ(e_->players[0]->position.z, -15);
    EXPECT_EQ(e_->players[1]->position.z, 15);
    EXPECT_EQ(e_->players[0]->position.x, 0);
    b_.Frame();
    EXPECT_EQ(e_->players[0]->position.z, -30);
    EXPECT_EQ(e_->players[1]->position.z, 30);
}

TEST_F(BattleFrame, WalkerStopsAtAStandingPlayer) {
    qz::Player* walker = e_->players[0];
    qz::Player* standing = e_->players[1];
    walker->position = {0, 0, 0};
    standing->position = {2024, 0, 0};
    Walk(0, {2000, 0, 0});
    Walk(1, {0, 0, 0});
    for (qz::Player* p : {walker, standing}) {
        p->cylinder.radius = 512;
        p->cylinder.top = 2048;
    }
    b_.Frame();
    EXPECT_EQ(walker->position.x, 985);
    EXPECT_EQ(standing->position.x, 2024 + 515);
    // The push-apart shortened the walker's move: result bits 0x1 and 0x2 on x.
    EXPECT_EQ(walker->moveResult & 0x7, 0x3);
}

TEST_F(BattleFrame, MovesAreClampedToTheStageBox) {
    qz::Player* p = e_->players[0];
    p->position = {6000, 0, 0};  // beyond the box's +x side (5120)
    p->cylinder.radius = 100;
    Walk(0, {10, 0, 0});
    b_.Frame();
    EXPECT_EQ(p->position.x, 5020);  // set back to touch the side in one frame
    Walk(0, {-10, 0, 0});
    b_.Frame();
    EXPECT_EQ(p->position.x, 5010);  // moving inward is never limited
}

struct HashLog {
    std::vector<uint64_t> hashes;
    static void Sink(void* user, uint32_t, uint64_t h) {
        static_cast<HashLog*>(user)->hashes.push_back(h);
    }
};

std::vector<uint64_t> RunHashed(uint32_t salt, int frames) {
    HashLog log;
    qz_detail::setFrameHashSink(&HashLog::Sink, &log);
    {
        battletest::FakeInput input;
        input.salt = salt;
        Battle b;
        b.system.devices[0] = morInputStateCreate(input.Source(), 20, 10);
        qz::EngineParam p = OrderParam(2);
        p.controllers[0].device = &b.system.devices[0];
        b.Start(p);
        for (qz::Player* pl : b.engine->players) pl->cylinder.radius = 300;
        for (int i = 0; i < frames; ++i) b.Frame();
    }
    qz_detail::setFrameHashSink(nullptr, nullptr);
    return log.hashes;
}

TEST_F(BattleFrame, StateHashRepeatsForTheSameInputsAndSeed) {
    const std::vector<uint64_t> a = RunHashed(1, 120);
    const std::vector<uint64_t> b = RunHashed(1, 120);
    ASSERT_EQ(a.size(), 120u);
    EXPECT_EQ(a, b);
    // Other inputs change the controller state and so the hash of some frame.
    const std::vector<uint64_t> c = RunHashed(2, 120);
    EXPECT_NE(a, c);
    // Every frame moves the generator (the fighters draw each frame): no two frames hash alike.
    for (size_t i = 1; i < a.size(); ++i) EXPECT_NE(a[i], a[i - 1]);
}

}  // namespace
