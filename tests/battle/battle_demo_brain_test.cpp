// The demo brain in headless battles of the demo fighters: a brain-against-brain battle of 3,000
// frames (the quick fighter at level 1 against the heavy one at level 3) recorded and played back
// to the same hash log, and a player against the brain fought to the round's end.
#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "battle/qzControllerBrain.h"
#include "control/Controller.h"
#include "tests/battle/battle_model_util.h"

namespace {

testing::Environment* const g_env =
    testing::AddGlobalTestEnvironment(new battletest::PlatformEnvironment);

uint32_t g_seed = 0;
uint32_t ClockSeed() {
    return g_seed;
}

struct HashLog {
    std::vector<uint64_t> hashes;
    static void Sink(void* user, uint32_t, uint64_t h) {
        static_cast<HashLog*>(user)->hashes.push_back(h);
    }
};

// The quick fighter against the heavy one.
qz::EngineParam DemoParam() {
    const std::u16string root = battletest::DemoBattleRoot();
    qz::EngineParam p;
    p.system = root + u"sys";
    p.se = root + u"se";
    p.stage = root + u"stage";
    p.players[0] = root + u"fighter";
    p.players[1] = root + u"fighter2";
    for (int i = 0; i < 2; ++i) p.playerPresent[i] = true;
    p.drawTargets[0] = true;
    return p;
}

// The demo round's clock (system slot 0) set to `frames`, its range widened to hold them.
void SetRound(qz::Engine& e, int32_t frames) {
    qz::ParameterSlot& clock = e.systemParameters.at(0);
    clock.max = frames;
    clock.range = static_cast<float>(frames);
    clock.value = frames;
}

// Counts of what a player's controller showed over a battle.
struct Presses {
    int held[CONTROLLER_BUTTONS] = {};
    void Add(const Controller& c) {
        for (uint32_t b = 0; b < CONTROLLER_BUTTONS; ++b) held[b] += c.status[b] ? 1 : 0;
    }
};

class DemoBrain : public ::testing::Test {
protected:
    void SetUp() override {
        morMessageSetFatal(&battletest::ThrowingHook);
        qz_detail::setSeedSource(&ClockSeed);
    }
    void TearDown() override {
        qz_detail::setFrameHashSink(nullptr, nullptr);
        qz_detail::setSeedSource(nullptr);
        morMessageSetFatal(nullptr);
    }
};

TEST_F(DemoBrain, BrainAgainstBrainReplaysToTheSameHashLog) {
    const int32_t frames = 3000;
    qz::EngineParam base = DemoParam();
    for (int i = 0; i < 2; ++i) base.controllers[i].brain = battletest::DemoBattleRoot() + u"brain";
    base.controllers[0].brainLevel = 1;
    base.controllers[1].brainLevel = 3;
    g_seed = 90210;
    HashLog recorded;
    Presses presses[2];
    int32_t life[2] = {};
    {
        qz_detail::setFrameHashSink(&HashLog::Sink, &recorded);
        battletest::ModelBattle b;
        qz::EngineParam p = base;
        p.inputHistorySave = u"//<localappdata>/demo-brains.rpl";
        qz::Engine& e = b.Start(p);
        SetRound(e, frames);
        for (int f = 0; f < frames + 10 && !e.quit; ++f) {
            b.Frame();
            for (int i = 0; i < 2; ++i) presses[i].Add(*e.players[i]->controller);
        }
        EXPECT_TRUE(e.quit);
        for (int i = 0; i < 2; ++i) life[i] = e.players[i]->parameters[0].value;
        qz_detail::setFrameHashSink(nullptr, nullptr);
    }
    std::printf("life %d %d; up %d %d, down %d %d, attack %d %d, guard %d %d, shot %d %d\n",
                life[0], life[1], presses[0].held[0], presses[1].held[0], presses[0].held[1],
                presses[1].held[1], presses[0].held[4], presses[1].held[4], presses[0].held[5],
                presses[1].held[5], presses[0].held[6], presses[1].held[6]);
    // The battle ends at the clock or earlier by a knock-out (a life at 0).
    ASSERT_TRUE(recorded.hashes.size() == size_t(frames) || life[0] == 0 || life[1] == 0)
        << recorded.hashes.size();
    // Both brains walked in, attacked and guarded, and the fighters hurt each other.
    for (int i = 0; i < 2; ++i) {
        EXPECT_GT(presses[i].held[0], 0) << i;
        EXPECT_GT(presses[i].held[4], 0) << i;
        EXPECT_GT(presses[i].held[5], 0) << i;
        EXPECT_LT(life[i], 1000) << i;
    }
    g_seed = 1;
    HashLog played;
    qz_detail::setFrameHashSink(&HashLog::Sink, &played);
    battletest::ModelBattle b;
    qz::EngineParam p = base;
    p.inputHistoryReplay = battletest::U16(battletest::UserData() + "/demo-brains.rpl");
    qz::Engine& e = b.Start(p);
    EXPECT_EQ(e.seed, 90210u);
    SetRound(e, frames);
    for (int f = 0; f < frames + 10 && !e.quit; ++f) b.Frame();
    for (int i = 0; i < 2; ++i) {
        auto* brain = static_cast<qz::ControllerBrain*>(e.players[i]->controller);
        ASSERT_EQ(brain->getKind(), CONTROLLER_KIND_BRAIN);
        EXPECT_TRUE(brain->playingBack());
        EXPECT_EQ(brain->playbackMismatches(), 0u) << i;
        EXPECT_EQ(e.players[i]->parameters[0].value, life[i]) << i;
    }
    ASSERT_EQ(played.hashes.size(), recorded.hashes.size());
    for (size_t i = 0; i < recorded.hashes.size(); ++i)
        ASSERT_EQ(played.hashes[i], recorded.hashes[i]) << "first difference at frame " << i;
}

TEST_F(DemoBrain, PlayerAgainstTheBrainEndsWithAResult) {
    g_seed = 7;
    battletest::FakeInput input;
    input.salt = 3;
    battletest::ModelBattle b;
    b.system.devices[0] = morInputStateCreate(input.Source(), 20, 10);
    qz::EngineParam p = DemoParam();
    p.controllers[0].device = &b.system.devices[0];
    p.controllers[1].brain = battletest::DemoBattleRoot() + u"brain";
    p.controllers[1].brainLevel = 5;
    qz::Engine& e = b.Start(p);
    ASSERT_EQ(e.players[0]->controller->getKind(), CONTROLLER_KIND_INPUT);
    ASSERT_EQ(e.players[1]->controller->getKind(), CONTROLLER_KIND_BRAIN);
    const int32_t limit = e.systemParameters.at(0).value;  // the round's clock
    ASSERT_GT(limit, 0);
    Presses brain;
    int frames = 0;
    while (!e.quit && frames < limit + 60) {
        b.Frame();
        brain.Add(*e.players[1]->controller);
        ++frames;
    }
    EXPECT_TRUE(e.quit);
    EXPECT_LE(frames, limit);
    EXPECT_GT(brain.held[0], 0);  // walked in
    EXPECT_GT(brain.held[4], 0);  // attacked
    // A result: the fighters hit each other; their lives at the clock decide the round.
    EXPECT_LT(e.players[0]->parameters[0].value, 1000);
    EXPECT_LT(e.players[1]->parameters[0].value, 1000);
}

}  // namespace
