// The demo battle's system script: the round's length from the menu's global parameters, the
// end by knock-out or by the clock with its outcome, the hand-off to the result scene, the replay
// marked finished, and player 0's start button switching the shared view.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/SimpleEngine.h"
#include "control/Controller.h"
#include "tests/battle/battle_model_util.h"

namespace {

testing::Environment* const g_env =
    testing::AddGlobalTestEnvironment(new battletest::PlatformEnvironment);

// The places of the global integer parameters (content/system/start/main.nut).
enum Param {
    P_MUSIC = 5,
    P_MODE = 6,
    P_BATTLE_ROUND = 7,
    P_OUTCOME = 8,
    P_FINISH = 9,
    P_REPLAY_MODE = 10,
    P_COUNT = 15
};
constexpr int LIFE = 0;
constexpr int START = 7;

qz::EngineParam DemoParam() {
    const std::u16string root = battletest::DemoBattleRoot();
    qz::EngineParam p;
    p.system = root + u"sys";
    p.se = root + u"se";
    p.stage = root + u"stage";
    for (int i = 0; i < 2; ++i) {
        p.players[i] = root + u"fighter";
        p.playerPresent[i] = true;
        p.drawTargets[i] = true;
    }
    return p;
}

// Player 0's buttons: start pressed for two frames from each listed frame.
struct StartPresses {
    std::vector<uint32_t> frames;
    uint32_t frame = 0;
    morInputSource Source() {
        morInputSource s{};
        s.user = this;
        s.update = [](void* u) { ++static_cast<StartPresses*>(u)->frame; };
        s.getButtonCount = [](void*) { return 8u; };
        s.isAnalog = [](void*, uint32_t) { return false; };
        s.getValue = [](void* u, uint32_t b) {
            auto* in = static_cast<StartPresses*>(u);
            if (b != START) return 0.0f;
            for (uint32_t f : in->frames)
                if (in->frame >= f && in->frame < f + 2) return 1.0f;
            return 0.0f;
        };
        return s;
    }
};

class DemoSystem : public ::testing::Test {
protected:
    void SetUp() override {
        morMessageSetFatal(&battletest::ThrowingHook);
        messages().clear();
        morMessageSetOutput([](int32_t level, const char16_t* text) {
            if (level <= MOR_LEVEL_WARNING) messages().push_back(text);
        });
    }
    void TearDown() override {
        morMessageSetOutput(nullptr);
        morMessageSetFatal(nullptr);
    }
    static std::vector<std::u16string>& messages() {
        static std::vector<std::u16string> list;
        return list;
    }
    // The menu's parameters for a battle of `mode` and `round` frames.
    static void Prepare(System& s, int32_t mode, int32_t round) {
        s.setIntegerParameterCount(P_COUNT);
        s.params.ints[P_MUSIC] = 1;
        s.params.ints[P_MODE] = mode;
        s.params.ints[P_BATTLE_ROUND] = round;
    }
    static int Run(battletest::ModelBattle& b, int limit) {
        int frames = 0;
        while (!b.engine->quit && frames < limit) {
            b.Frame();
            ++frames;
        }
        return frames;
    }
    // The directory of the prepared next menu scene, or empty.
    static std::u16string NextScene(System& s) {
        auto* next = dynamic_cast<simple::Engine*>(s.nextEngine);
        return next && next->startDir ? next->startDir : u"";
    }
};

TEST_F(DemoSystem, TheRoundLastsAsTheMenuSays) {
    battletest::ModelBattle b;
    Prepare(b.system, 1, 90);
    qz::Engine& e = b.Start(DemoParam());
    ASSERT_EQ(e.systemParameters.size(), 2u);
    EXPECT_EQ(e.systemParameters[0].value, 90);
    EXPECT_EQ(e.systemParameters[0].max, 90);
    EXPECT_EQ(Run(b, 200), 90);
    EXPECT_EQ(NextScene(b.system), u"result/");
    EXPECT_EQ(messages(), std::vector<std::u16string>{});
}

// Lives set before a frame (both fighters stand idle, so nothing else changes them).
TEST_F(DemoSystem, KnockOutOrClockEndTheRoundWithItsOutcome) {
    struct Case {
        const char* name;
        int32_t life0, life1;
        int frames;  // the frames the round runs after the lives are set
        int32_t outcome, finish;
    };
    const std::vector<Case> cases = {
        {"player 2 knocked out", 700, 0, 1, 1, 1},
        {"player 1 knocked out", 0, 300, 1, 2, 1},
        {"both knocked out at once", 0, 0, 1, 3, 1},
        {"player 1 ahead at the clock", 600, 400, 39, 1, 2},
        {"player 2 ahead at the clock", 400, 600, 39, 2, 2},
        {"even at the clock", 500, 500, 39, 3, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        battletest::ModelBattle b;
        Prepare(b.system, 2, 40);
        qz::Engine& e = b.Start(DemoParam());
        b.Frame();
        e.players[0]->parameters[LIFE].value = c.life0;
        e.players[1]->parameters[LIFE].value = c.life1;
        EXPECT_EQ(Run(b, 100), c.frames);
        EXPECT_TRUE(e.quit);
        EXPECT_EQ(b.system.params.ints[P_OUTCOME], c.outcome);
        EXPECT_EQ(b.system.params.ints[P_FINISH], c.finish);
        EXPECT_EQ(NextScene(b.system), u"result/");
    }
    EXPECT_EQ(messages(), std::vector<std::u16string>{});
}

// A battle started from the menu marks its replay finished at its end; a replay leaves it.
TEST_F(DemoSystem, TheEndMarksTheReplayFinished) {
    struct Case {
        int32_t mode;
        int32_t replayMode;  // afterwards
    };
    for (const Case c : {Case{1, 1}, Case{2, 2}, Case{3, 3}, Case{4, 7}}) {
        SCOPED_TRACE(c.mode);
        battletest::ModelBattle b;
        Prepare(b.system, c.mode, 5);
        b.system.params.ints[P_REPLAY_MODE] = c.mode == 4 ? 7 : 0;
        b.Start(DemoParam());
        // Not before the end: a battle cut off leaves no playable replay.
        b.Frame();
        EXPECT_EQ(b.system.params.ints[P_REPLAY_MODE], c.mode == 4 ? 7 : 0);
        Run(b, 10);
        EXPECT_EQ(b.system.params.ints[P_REPLAY_MODE], c.replayMode);
    }
}

// Without the menu's parameters (a battle started some other way): 30 seconds, the result
// scene after, and the parameters left alone.
TEST_F(DemoSystem, WithoutTheMenusParametersTheRoundIsThirtySeconds) {
    battletest::ModelBattle b;
    qz::Engine& e = b.Start(DemoParam());
    EXPECT_EQ(e.systemParameters[0].value, 1800);
    b.Frame();
    e.players[1]->parameters[LIFE].value = 0;
    b.Frame();
    EXPECT_TRUE(e.quit);
    EXPECT_TRUE(b.system.params.ints.empty());
    EXPECT_EQ(NextScene(b.system), u"result/");
    EXPECT_EQ(messages(), std::vector<std::u16string>{});
}

TEST_F(DemoSystem, PlayerOnesStartSwitchesTheSharedView) {
    StartPresses input;
    input.frames = {5, 20};
    battletest::ModelBattle b;
    b.system.devices[0] = morInputStateCreate(input.Source(), 20, 10);
    Prepare(b.system, 1, 100);
    qz::EngineParam p = DemoParam();
    p.controllers[0].device = &b.system.devices[0];
    qz::Engine& e = b.Start(p);
    std::vector<bool> shared;
    for (int i = 0; i < 30; ++i) {
        b.Frame();
        shared.push_back(e.normalDraw);
    }
    EXPECT_FALSE(shared[3]);
    EXPECT_TRUE(shared[10]);
    EXPECT_FALSE(shared[25]);
    EXPECT_FALSE(e.quit);
}

}  // namespace
