// The demo game's battle scripts under the battle engine: the set-up, a whole round to the
// system script's exit, and the round recorded and played back to the same hash log.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "control/Controller.h"
#include "tests/battle/battle_model_util.h"

namespace {

testing::Environment* const g_env =
    testing::AddGlobalTestEnvironment(new battletest::PlatformEnvironment);

// The fighters load their model, so the battles have a renderer and the resource pack.
using Battle = battletest::ModelBattle;
using battletest::U16;

uint32_t g_seed = 0;
uint32_t ClockSeed() {
    return g_seed;
}

qz::EngineParam DemoParam() {
    const char* bin = std::getenv("ORV_BINARY_DIR");
    const std::u16string root = U16(std::string(bin ? bin : ".") + "/content/system/battle/");
    qz::EngineParam p;
    p.system = root + u"sys";
    p.se = root + u"se";
    p.stage = root + u"stage";
    for (int i = 0; i < 2; ++i) {
        p.players[i] = root + u"fighter";
        p.playerPresent[i] = true;
    }
    p.drawTargets[0] = true;
    return p;
}

struct HashLog {
    std::vector<uint64_t> hashes;
    static void Sink(void* user, uint32_t, uint64_t h) {
        static_cast<HashLog*>(user)->hashes.push_back(h);
    }
};

class DemoBattle : public ::testing::Test {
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
    // Runs the round to its end (at most `limit` frames); the frames run.
    static int RunRound(Battle& b, int limit) {
        int frames = 0;
        while (!b.engine->quit && frames < limit) {
            b.Frame();
            ++frames;
        }
        return frames;
    }
};

TEST_F(DemoBattle, RoundRunsToTheClock) {
    g_seed = 3;
    Battle b;
    qz::Engine& e = b.Start(DemoParam());
    ASSERT_NE(e.players[0], nullptr);
    ASSERT_NE(e.players[1], nullptr);
    ASSERT_EQ(e.players[0]->parameters.size(), 2u);
    EXPECT_EQ(e.players[0]->parameters[0].value, 1000);
    EXPECT_EQ(e.players[1]->parameters[1].max, 300);
    ASSERT_EQ(e.systemParameters.size(), 2u);
    EXPECT_EQ(e.systemParameters[0].value, 1800);
    EXPECT_EQ(e.drawType, 1);
    // Tasks switched off stop the clock.
    e.taskEnable = false;
    for (int i = 0; i < 10; ++i) b.Frame();
    e.taskEnable = true;
    EXPECT_EQ(e.systemParameters[1].value, 0);
    // The fighters fight by themselves; with their lives kept full no knock-out ends the round.
    int frames = 0;
    while (!e.quit && frames < 5000) {
        for (qz::Player* p : e.players) p->parameters[0].value = 1000;
        b.Frame();
        ++frames;
    }
    EXPECT_EQ(frames, 1800);
    EXPECT_TRUE(e.quit);
    EXPECT_EQ(e.systemParameters[0].value, 0);
}

TEST_F(DemoBattle, RecordedRoundReplaysToTheSameHashLog) {
    const std::u16string path = U16(battletest::UserData() + "/demo.rpl");
    std::vector<uint64_t> recorded;
    g_seed = 2024;
    {
        HashLog log;
        qz_detail::setFrameHashSink(&HashLog::Sink, &log);
        battletest::FakeInput input;
        Battle b;
        b.system.devices[0] = morInputStateCreate(input.Source(), 20, 10);
        qz::EngineParam p = DemoParam();
        p.controllers[0].device = &b.system.devices[0];
        p.inputHistorySave = u"//<localappdata>/demo.rpl";
        b.Start(p);
        b.engine->systemParameters[0].value = 300;  // a short round
        EXPECT_EQ(RunRound(b, 1000), 300);
        recorded = log.hashes;
        qz_detail::setFrameHashSink(nullptr, nullptr);
    }
    g_seed = 1;
    HashLog log;
    qz_detail::setFrameHashSink(&HashLog::Sink, &log);
    Battle b;
    qz::EngineParam p = DemoParam();
    p.inputHistoryReplay = path;
    b.Start(p);
    EXPECT_EQ(b.engine->seed, 2024u);
    b.engine->systemParameters[0].value = 300;
    EXPECT_EQ(RunRound(b, 1000), 300);
    ASSERT_EQ(log.hashes.size(), recorded.size());
    for (size_t i = 0; i < recorded.size(); ++i)
        ASSERT_EQ(log.hashes[i], recorded[i]) << "first difference at frame " << i;
}

}  // namespace
