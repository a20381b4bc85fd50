// The battle set-up: the order in which the scripts run, the controllers, cameras, views and
// guides made for the parameter block, the parameter tables, the replay header and the folders
// recordings and captures may go to.
#include <gtest/gtest.h>

#include "battle/qzControllerBrain.h"
#include "control/Controller.h"
#include "tests/battle/battle_test_util.h"

namespace {

// Built during static initialisation, before any test runs, so morInit runs ahead of the first
// battle and morTerm after the last. The framework owns the environment and deletes it.
testing::Environment* const g_env =
    testing::AddGlobalTestEnvironment(new battletest::PlatformEnvironment);

using battletest::Battle;
using battletest::OrderParam;
using battletest::U16;

// Stands in for a varying seed, so the engine's seed and the second word of a recording can be
// compared with a constant.
uint32_t FixedSeed() {
    return 4242;
}

// The hooks are global, so each test installs them and puts them back to null. ThrowingHook turns
// a message of level MOR_LEVEL_ERROR into a Fatal exception: a test that expects no error fails on
// one, and a refusal can be caught with EXPECT_THROW.
class BattleSetup : public ::testing::Test {
protected:
    void SetUp() override {
        morMessageSetFatal(&battletest::ThrowingHook);
        qz_detail::setSeedSource(&FixedSeed);
    }
    void TearDown() override {
        qz_detail::setSeedSource(nullptr);
        morMessageSetFatal(nullptr);
        // SetUp installs no output hook, but the save path test does, and that one writes to a
        // vector local to the test. Left in place, it would be called with a dangling pointer.
        morMessageSetOutput(nullptr);
    }
    static int32_t Slot(const qz::Engine& e, size_t i) { return e.systemParameters.at(i).value; }
};

// Slots 1 to 8 hold the step at which each script ran, and slot 0 the last step handed out.
TEST_F(BattleSetup, ScriptsRunInTheSetUpOrder) {
    Battle b;
    qz::EngineParam p = OrderParam(2);
    p.controllers[1].brain = U16(battletest::ScriptRoot("order")) + u"brain";
    p.drawTargets[0] = true;
    qz::Engine& e = b.Start(p);
    // System script, stage, player 0, player 1, the brain after both players, the camera of
    // player 0, the system guide, then the player guide of view 0.
    EXPECT_EQ(Slot(e, 1), 1);
    EXPECT_EQ(Slot(e, 2), 2);
    EXPECT_EQ(Slot(e, 3), 3);
    EXPECT_EQ(Slot(e, 4), 4);
    EXPECT_EQ(Slot(e, 5), 5);
    EXPECT_EQ(Slot(e, 6), 6);
    EXPECT_EQ(Slot(e, 7), 7);
    EXPECT_EQ(Slot(e, 8), 8);
    EXPECT_EQ(Slot(e, 0), 8);  // no second camera script, no second player guide
    EXPECT_EQ(e.seed, 4242u);
    ASSERT_NE(e.players[0], nullptr);
    ASSERT_NE(e.players[1], nullptr);
    EXPECT_EQ(e.players[0]->controller->getKind(), CONTROLLER_KIND_NONE);
    EXPECT_EQ(e.players[1]->controller->getKind(), CONTROLLER_KIND_BRAIN);
    EXPECT_EQ(e.players[0]->controller->history, nullptr);  // not recording
    // The undrawn view of a present player still gets a camera object, a CameraNone. Only a
    // missing player leaves the pointer null.
    EXPECT_NE(dynamic_cast<qz::CameraPlayer*>(e.cameras[0]), nullptr);
    EXPECT_NE(dynamic_cast<qz::CameraNone*>(e.cameras[1]), nullptr);
}

TEST_F(BattleSetup, PlayersStartAtTheStagePlaces) {
    Battle b;
    qz::Engine& e = b.Start(OrderParam(2));
    // Positions are fixed point with 1024 to the unit, and 3217 is half a turn (pi * 1024,
    // rounded). Player 0 at z = 1 is turned toward player 1 at z = -1.
    EXPECT_EQ(e.players[0]->position.z, 1024);
    EXPECT_EQ(e.players[0]->rot, 3217);
    EXPECT_EQ(e.players[1]->position.z, -1024);
    EXPECT_EQ(e.players[1]->rot, 0);
    EXPECT_EQ(e.players[1]->index, 1);
}

TEST_F(BattleSetup, PlayerParametersComeFromTheDefinitions) {
    Battle b;
    qz::Engine& e = b.Start(OrderParam(1));
    // Fatal on purpose: the lines below index the table.
    ASSERT_EQ(e.players[0]->parameters.size(), 2u);
    EXPECT_EQ(e.players[0]->parameters[0].value, 100);  // 150 clamped to [0, 100]
    EXPECT_EQ(e.players[0]->parameters[0].range, 100.0f);
    EXPECT_EQ(e.players[0]->parameters[0].flags, 1);
    EXPECT_EQ(e.players[0]->parameters[1].value, -3);  // equal bounds: no range, kept
    EXPECT_EQ(e.players[0]->parameters[1].range, 0.0f);
}

TEST_F(BattleSetup, OnePlayerOnly) {
    Battle b;
    qz::EngineParam p = OrderParam(1);
    // Both views are asked for although only player 0 exists, so the layout has to drop the second
    // one itself.
    p.drawTargets[0] = p.drawTargets[1] = true;
    qz::Engine& e = b.Start(p);
    EXPECT_NE(e.players[0], nullptr);
    EXPECT_EQ(e.players[1], nullptr);
    EXPECT_NE(e.cameras[0], nullptr);
    EXPECT_EQ(e.cameras[1], nullptr);
    // The view of the missing player is not laid out: it has no camera.
    EXPECT_EQ(e.viewTargets[0], 0);
    // 2 marks an unused place, since player indices end at 1.
    EXPECT_EQ(e.viewTargets[1], 2);
    EXPECT_EQ(e.drawType, 1);
    EXPECT_NE(e.playerGuides[0], nullptr);
    EXPECT_EQ(e.playerGuides[1], nullptr);
    // Nothing is compared here: the frames must simply get through the null player, camera and
    // guide.
    for (int i = 0; i < 3; ++i) b.Frame();
}

// Drawn views are packed to the front. With only target 1 set, player 1 takes the first place and
// the list is {1, 2}.
TEST_F(BattleSetup, ViewLayoutFollowsTheDrawTargets) {
    struct Case {
        bool targets[2];
        int32_t views[2];
        int32_t drawType;
        int guides;
    };
    const Case cases[] = {
        {{false, false}, {2, 2}, 0, 0},
        {{true, false}, {0, 2}, 1, 1},
        {{false, true}, {1, 2}, 1, 1},
        {{true, true}, {0, 1}, 2, 2},
    };
    for (const Case& c : cases) {
        // A new Battle for each case, because Start overwrites the engine pointer without deleting
        // the old engine.
        Battle b;
        qz::EngineParam p = OrderParam(2);
        p.drawTargets[0] = c.targets[0];
        p.drawTargets[1] = c.targets[1];
        qz::Engine& e = b.Start(p);
        EXPECT_EQ(e.viewTargets[0], c.views[0]);
        EXPECT_EQ(e.viewTargets[1], c.views[1]);
        EXPECT_EQ(e.drawType, c.drawType);
        EXPECT_EQ((e.playerGuides[0] != nullptr) + (e.playerGuides[1] != nullptr), c.guides);
        EXPECT_NE(e.systemGuide, nullptr);
        // This block names no brain, so the step numbers differ from those of the first test. The
        // checks therefore compare neighbouring steps, not fixed numbers.
        if (c.guides == 2) {
            EXPECT_EQ(e.playerGuides[1]->target, 1);
            EXPECT_EQ(Slot(e, 11), Slot(e, 8) + 1);  // the second player guide ran after the first
            EXPECT_EQ(Slot(e, 10), Slot(e, 6) + 1);  // the second camera right after the first
        }
    }
}

TEST_F(BattleSetup, InitCopiesAndInternsTheBlock) {
    Battle b;
    qz::EngineParam p = OrderParam(2);
    p.controllers[0].brainLevel = 3;
    p.drawSave = u"//<localappdata>/Shots";
    p.drawSaveSpan = 4;
    p.inputHistoryReplay = u"Some/Name";
    // createEngine is called without setupResources, so only the copying of the block is tested.
    // Storing the result in the Battle lets its destructor delete the engine.
    b.engine = static_cast<qz::Engine*>(qz::createEngine(&b.system, p));
    const qz::EngineParamCopy& c = b.engine->param;
    EXPECT_EQ(std::u16string(c.drawSave), u"//<localappdata>/shots/");
    EXPECT_EQ(c.drawSaveSpan, 4);
    EXPECT_EQ(std::u16string(c.inputHistoryReplay), u"some/name");  // a name: no '/' added
    // A path that was not given is stored as null, not as an empty string.
    EXPECT_EQ(c.inputHistorySave, nullptr);
    EXPECT_EQ(c.brainLevels[0], 3);
    EXPECT_EQ(c.brains[0], nullptr);
    EXPECT_EQ(std::u16string(c.players[1]).back(), u'/');
    // The span is taken only with a capture folder.
    qz::EngineParam q = OrderParam(1);
    q.drawSaveSpan = 9;
    Battle b2;
    b2.engine = static_cast<qz::Engine*>(qz::createEngine(&b2.system, q));
    EXPECT_EQ(b2.engine->param.drawSaveSpan, 0);
}

TEST_F(BattleSetup, RecordingWritesTheHeaderAndWinsOverReplay) {
    // Four different bytes, so a swapped byte order in the file would show: GetU32 reads the
    // highest byte first.
    Battle b(0x01020304);
    qz::EngineParam p = OrderParam(2);
    p.inputHistorySave = u"//<localappdata>/rec.rpl";
    p.inputHistoryReplay = u"//<localappdata>/missing.rpl";  // never opened
    qz::Engine& e = b.Start(p);
    ASSERT_NE(e.recordFile, nullptr);
    EXPECT_EQ(e.replayFile, nullptr);
    EXPECT_NE(e.players[0]->controller->history, nullptr);
    b.engine->systemParameters[9].value = 3;  // exit in the third frame
    for (int i = 0; i < 3; ++i) b.Frame();
    EXPECT_TRUE(e.quit);
    EXPECT_EQ(e.recordFile, nullptr);
    // Each track has a kind, a frame count and 8 bytes a frame: 8 + 3 * 8 = 32. After the 8-byte
    // header the tracks start at 8 and 40, and the conditions at 72.
    const std::string bytes = battletest::ReadAll(battletest::UserData() + "/rec.rpl");
    // Header, two tracks of 3 frames, then the battle conditions.
    ASSERT_GT(bytes.size(), 8u + 2 * (8 + 3 * 8));
    EXPECT_EQ(battletest::GetU32(bytes, 0), 0x01020304u);
    EXPECT_EQ(battletest::GetU32(bytes, 4), 4242u);
    EXPECT_EQ(battletest::GetU32(bytes, 8), 1u);   // kind
    EXPECT_EQ(battletest::GetU32(bytes, 12), 3u);  // frames, the exit frame included
    EXPECT_EQ(battletest::GetU32(bytes, 8 + 32), 1u);
    EXPECT_EQ(battletest::GetU32(bytes, 8 + 32 + 4), 3u);
    EXPECT_EQ(battletest::GetU32(bytes, 8 + 64), 0x4F525652u);  // "ORVR"
    // Further frames after the exit write nothing more.
    b.Frame();
    EXPECT_EQ(battletest::ReadAll(battletest::UserData() + "/rec.rpl"), bytes);
}

TEST_F(BattleSetup, SavePathsOutsideTheUserDataFoldersAreRefused) {
    struct Case {
        const char16_t* path;
        bool allowed;
    };
    // "x/../../" goes one folder down and two up, so it ends outside, and backslashes count as
    // separators too. A folder without a file name is refused as well.
    const Case cases[] = {
        {u"//<localappdata>/replays/a.rpl", true},
        {u"//<UserAppData>/a.rpl", true},
        {u"//<localappdata>/../a.rpl", false},
        {u"//<localappdata>/x/../../a.rpl", false},
        {u"//<localappdata>/x\\..\\..\\a.rpl", false},
        {u"//<localappdata>/", false},
        {u"//<tmp>/a.rpl", false},
        {u"/etc/a.rpl", false},
        {u"a.rpl", false},
        {u"//<exe>/a.rpl", false},
    };
    for (const Case& c : cases) EXPECT_EQ(qz_detail::isUserDataPath(c.path), c.allowed);

    std::vector<std::u16string> seen;
    // Static, because the hook below is a lambda without captures and could not reach a plain
    // local.
    static std::vector<std::u16string>* sink = nullptr;
    sink = &seen;
    morMessageSetOutput([](int32_t, const char16_t* text) { sink->push_back(text); });
    Battle b;
    qz::EngineParam p = OrderParam(1);
    p.inputHistorySave = u"../escape.rpl";
    p.drawSave = u"/tmp/shots";
    // A refused path does not stop the battle: it starts without recording or capture, and the
    // fatal hook does not throw.
    qz::Engine& e = b.Start(p);
    EXPECT_EQ(e.recordFile, nullptr);
    EXPECT_EQ(e.capturePrefix, nullptr);
    EXPECT_EQ(e.players[0]->controller->history, nullptr);
    // One message is expected for each of the two bad paths. They are found by a phrase of their
    // text, so rewording the message changes this count.
    int refusals = 0;
    for (const std::u16string& t : seen)
        if (t.find(u"ユーザーデータ") != std::u16string::npos) ++refusals;
    EXPECT_EQ(refusals, 2);
}

TEST_F(BattleSetup, ReplayOfAnotherVersionIsRefused) {
    {
        // The inner scope destroys the recording engine before the second one opens the file.
        Battle rec(7);
        qz::EngineParam p = OrderParam(1);
        p.inputHistorySave = u"//<localappdata>/v7.rpl";
        rec.Start(p);
        rec.engine->quit = true;
        rec.Frame();
    }
    Battle play(8);
    qz::EngineParam p = OrderParam(1);
    // A replay may be named by its plain path, a form that is refused for saving.
    p.inputHistoryReplay = U16(battletest::UserData() + "/v7.rpl");
    // Start stores the engine before setupResources, so one that throws there is still deleted by
    // the Battle.
    EXPECT_THROW(play.Start(p), battletest::Fatal);
}

TEST_F(BattleSetup, MissingScriptsAreQuietlyAbsent) {
    Battle b;
    qz::EngineParam p;
    p.system = u"//<tmp>/none/sys";
    p.stage = u"//<tmp>/none/stage";
    p.players[0] = u"//<tmp>/none/fighter";
    p.playerPresent[0] = true;
    qz::Engine& e = b.Start(p);
    // playerPresent alone makes the player, even when its folder holds no script.
    EXPECT_NE(e.players[0], nullptr);
    EXPECT_TRUE(e.systemParameters.empty());
    for (int i = 0; i < 3; ++i) b.Frame();
}

}  // namespace
