// The system script's natives: parameter tables that only grow and clamp into their ranges,
// indices outside their tables, the random draws, the task switch and its latch, the draw layout
// and the exit.
#include <gtest/gtest.h>

#include "tests/battle/battle_test_util.h"

namespace {

testing::Environment* const g_env =
    testing::AddGlobalTestEnvironment(new battletest::PlatformEnvironment);

TEST(BattleSystemApi, NativesFromTheSystemScript) {
    morMessageSetFatal(&battletest::ThrowingHook);
    battletest::Battle b;
    qz::EngineParam p;
    p.system = battletest::U16(battletest::ScriptRoot("api")) + u"sys";
    p.players[0] = u"//<tmp>/no-fighter";  // a player without script
    p.playerPresent[0] = true;
    qz::Engine& e = b.Start(p);
    ASSERT_EQ(e.systemParameters.size(), 12u);
    auto slot = [&e](size_t i) { return e.systemParameters[i].value; };
    EXPECT_EQ(slot(0), 100);
    EXPECT_EQ(e.systemParameters[0].flags, 7);
    EXPECT_EQ(e.systemParameters[0].range, 100.0f);
    EXPECT_EQ(slot(1), 100);
    EXPECT_EQ(slot(2), 42);
    EXPECT_EQ(e.systemParameters[2].range, 0.0f);
    EXPECT_EQ(slot(3), -7);
    EXPECT_EQ(slot(4), 1);
    EXPECT_EQ(slot(5), 5);
    EXPECT_EQ(slot(6), 1);
    EXPECT_EQ(slot(7), 0);
    EXPECT_EQ(slot(8), 0);
    // Frame 1: the latch is on; the script turns the switch off, which holds from frame 2.
    b.Frame();
    EXPECT_EQ(slot(9), 1);
    EXPECT_FALSE(e.taskEnable);
    b.Frame();
    EXPECT_EQ(slot(10), 0);
    b.Frame();
    EXPECT_EQ(slot(11), 1);
    EXPECT_TRUE(e.normalDraw);
    EXPECT_TRUE(e.quit);
    morMessageSetFatal(nullptr);
}

}  // namespace
