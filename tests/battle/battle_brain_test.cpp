// The brain controller and the brain script API: the flags a brain's analogue values give, the
// frozen state while tasks are off, the natives with good and bad arguments, the bullet report's
// table, and brain battles recorded and played back to the same hash log.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "battle/qzBrainApi.h"
#include "battle/qzBulletManager.h"
#include "battle/qzControllerBrain.h"
#include "control/Controller.h"
#include "script/Script.h"
#include "script/ScriptLibrary.h"
#include "tests/battle/battle_test_util.h"

namespace {

testing::Environment* const g_env =
    testing::AddGlobalTestEnvironment(new battletest::PlatformEnvironment);

using battletest::Battle;
using battletest::U16;

std::u16string BrainRoot() {
    return U16(battletest::ScriptRoot("brain"));
}

// A battle over the brain test scripts: two players without scripts of their own (or the
// walker), brains as given.
qz::EngineParam BrainParam(const char16_t* brain0, const char16_t* brain1,
                           const char16_t* fighter = nullptr) {
    const std::u16string root = BrainRoot();
    qz::EngineParam p;
    p.system = root + u"sys";
    p.stage = U16(battletest::ScriptRoot("order")) + u"stage";
    for (int i = 0; i < 2; ++i) {
        p.players[i] = fighter ? root + fighter : u"//<tmp>/no-fighter";
        p.playerPresent[i] = true;
    }
    if (brain0) p.controllers[0].brain = root + brain0;
    if (brain1) p.controllers[1].brain = root + brain1;
    return p;
}

std::string U8(const char16_t* s) {
    std::string out;
    morUtf16ToUtf8(s, std::char_traits<char16_t>::length(s), out);
    return out;
}

uint32_t g_seed = 0;
uint32_t ClockSeed() {
    return g_seed;
}

class Brain : public ::testing::Test {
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
    static qz::ControllerBrain& BrainOf(qz::Engine& e, int player) {
        Controller* c = e.players[player]->controller;
        EXPECT_EQ(c->getKind(), CONTROLLER_KIND_BRAIN);
        return *static_cast<qz::ControllerBrain*>(c);
    }
};

uint32_t Mask(const bool flags[]) {
    uint32_t m = 0;
    for (uint32_t b = 0; b < CONTROLLER_BUTTONS; ++b)
        if (flags[b]) m |= 1u << b;
    return m;
}

TEST_F(Brain, ValuesBecomeEventStatusAndIntr) {
    Battle b;
    qz::EngineParam p = BrainParam(u"edges", nullptr);
    p.inputHistorySave = u"//<localappdata>/edges.rpl";
    qz::Engine& e = b.Start(p);
    qz::ControllerBrain& brain = BrainOf(e, 0);
    ASSERT_NE(brain.history, nullptr);  // a recording battle: the brain keeps a history
    // Per frame: the values of buttons 0 to 3 (hundredths), then the masks over the buttons.
    struct Step {
        int32_t values[4];
        uint32_t event, status, intr;
    };
    const Step steps[] = {
        // 0 held at 0.7; 1 idle then a full swing; 2 rising slowly; 3 a full swing, off, 0.49
        // (not pressed) and 0.5 (pressed).
        {{70, 0, 20, 100}, 0b1001, 0b1001, 0b1000},
        {{70, 100, 40, 0}, 0b0010, 0b0011, 0b0010},
        {{70, 100, 60, 49}, 0b0100, 0b0111, 0b0000},
        {{0, 0, 100, 50}, 0b1000, 0b1100, 0b0000},
        // From 0 to 1.0 is a swing; from 0.5 to 1.0 is not.
        {{100, 100, 0, 100}, 0b0011, 0b1011, 0b0011},
    };
    int frame = 0;
    for (const Step& s : steps) {
        for (int i = 0; i < 4; ++i) e.systemParameters[i].value = s.values[i];
        b.Frame();
        ++frame;
        EXPECT_EQ(Mask(brain.event), s.event) << "frame " << frame;
        EXPECT_EQ(Mask(brain.status), s.status) << "frame " << frame;
        EXPECT_EQ(Mask(brain.intr), s.intr) << "frame " << frame;
        EXPECT_FLOAT_EQ(brain.analog[0], s.values[0] / 100.0f);
    }
    EXPECT_EQ(e.systemParameters[10].value, 5);
    const uint64_t held = brain.frameWord();
    // Tasks off: the script does not run and the last state is recorded again.
    e.taskEnable = false;
    for (int i = 0; i < 4; ++i) e.systemParameters[i].value = 0;
    b.Frame();
    b.Frame();
    EXPECT_EQ(e.systemParameters[10].value, 5);
    EXPECT_EQ(brain.frameWord(), held);
    ASSERT_EQ(brain.history->frameCount(), 7u);
    EXPECT_EQ(brain.history->current->words[5], held);
    EXPECT_EQ(brain.history->current->words[6], held);
    // Back on: the values (now 0) release every button.
    e.taskEnable = true;
    b.Frame();
    EXPECT_EQ(e.systemParameters[10].value, 6);
    EXPECT_EQ(brain.frameWord(), 0u);
    EXPECT_EQ(brain.history->frameCount(), 8u);
}

TEST_F(Brain, ReleaseDropsTheScriptAndThePlayer) {
    Battle b;
    qz::Engine& e = b.Start(BrainParam(nullptr, u"edges"));
    qz::ControllerBrain& brain = BrainOf(e, 1);
    EXPECT_EQ(brain.player, 1);
    ASSERT_NE(brain.script, nullptr);
    brain.release();
    EXPECT_EQ(brain.script, nullptr);
    EXPECT_EQ(brain.player, 2);
    EXPECT_EQ(brain.level, 0);
    EXPECT_EQ(brain.engine, nullptr);
    EXPECT_EQ(brain.dir, nullptr);
    // A released brain still refreshes (it keeps its state) and can be released again.
    brain.refresh();
    brain.release();
}

// The natives evaluated in a brain's own script context.
class BrainApi : public Brain {
protected:
    void SetUp() override {
        Brain::SetUp();
        qz::EngineParam p = BrainParam(nullptr, u"edges");
        p.players[0] = BrainRoot() + u"walker";
        p.controllers[1].brainLevel = 4;
        engine_ = &battle_.Start(p);
        brain_ = &BrainOf(*engine_, 1);
        // A context of its own with the brain API, as the brain's script sees it (the brain's
        // own context is suspended in its "work" between frames).
        probe_ = new Script(engine_->scripts);  // owned by the engine's script list
        qz::brainRegistApi(probe_);
        probe_->env.user = engine_;
        probe_->env.actor = brain_;
    }

    // The value of a script expression as text (7, 1.5, true, "text", null, other), or "fatal:
    // <message>" when it ended the game.
    std::string Eval(const std::u16string& expression) {
        const std::u16string source = u"return (" + expression + u");";
        HSQUIRRELVM vm = probe_->vm;
        if (SQ_FAILED(
                sq_compilebuffer(vm, source.c_str(), SQInteger(source.size()), u"case", SQTrue)))
            return "compile error";
        ScriptObject closure = ScriptObject::fromStackTop(vm);
        sq_pop(vm, 1);
        std::vector<std::u16string>& texts = Messages();
        texts.clear();
        morMessageSetOutput([](int32_t level, const char16_t* text) {
            if (level == MOR_LEVEL_ERROR) Messages().push_back(text);
        });
        std::string out;
        try {
            ScriptObject r = probe_->prepare(closure.value).execute();
            char text[48];
            switch (r.type()) {
                case OT_INTEGER: out = std::to_string(r.toInt()); break;
                case OT_FLOAT:
                    std::snprintf(text, sizeof text, "%.7g", double(r.toFloat()));
                    out = text;
                    break;
                case OT_BOOL: out = r.value._unVal.nInteger ? "true" : "false"; break;
                case OT_STRING: {
                    HSQOBJECT o = r.value;
                    out = "\"" + U8(sq_objtostring(&o)) + "\"";
                    break;
                }
                case OT_NULL: out = "null"; break;
                default: out = "other"; break;
            }
        } catch (const battletest::Fatal&) {
            out = texts.empty() ? "fatal" : "fatal: " + U8(texts.front().c_str());
        }
        morMessageSetOutput(nullptr);
        return out;
    }
    static std::vector<std::u16string>& Messages() {
        static std::vector<std::u16string> list;
        return list;
    }

    struct Case {
        const char16_t* expression;
        const char* expected;
    };
    void Check(const std::vector<Case>& cases) {
        for (const Case& c : cases) EXPECT_EQ(Eval(c.expression), c.expected) << U8(c.expression);
    }

    Battle battle_;
    qz::Engine* engine_ = nullptr;
    qz::ControllerBrain* brain_ = nullptr;
    Script* probe_ = nullptr;
};

TEST_F(BrainApi, ReadsTheBattleBeforeTheFirstUpdate) {
    const std::string walker = "\"" + U8(engine_->players[0]->directory) + "\"";
    Check({
        {u"brainGetLevel()", "4"},
        {u"brainGetPlayerId()", "1"},
        {u"playerGetName(0)", walker.c_str()},
        {u"playerGetName(1)", "\"//<tmp>/no-fighter/\""},
        {u"playerGetName(2)", "\"\""},
        {u"playerGetName(-1)", "\"\""},
        {u"playerGetParameterValue(0, 0)", "1000"},
        {u"playerGetParameterValue(1, 1)", "7"},
        {u"playerGetParameterValue(0, 2)", "0"},  // index past the slots
        {u"playerGetParameterValue(0, -1)", "0"},
        {u"playerGetParameterValue(5, 0)", "0"},
        // The cylinder is not known before the first update.
        {u"playerGetCollMove(1).radius", "0"},
        {u"playerGetCollMove(1).top", "0"},
        {u"playerGetCollMove(1).bottom", "0"},
        {u"playerGetCollMove(3).radius", "0"},
        // The stage's default start places and rotations.
        {u"playerGetPos(0).z", "1"},
        {u"playerGetPos(1).z", "-1"},
        {u"playerGetPos(2).z", "0"},
        {u"playerGetRot(0)", "180.0005"},
        {u"playerGetRot(1)", "0"},
        {u"playerGetRot(-4)", "0"},
        {u"playerGetDamageTarget(1).z", "-1"},
        {u"playerGetDamageTarget(9).z", "0"},
        {u"bulletGetReport(0).count", "0"},
        {u"bulletGetReport(0).data.len()", "0"},
        {u"bulletGetReport(2).count", "0"},
        {u"stageGetCollMove().minX", "-5"},
        {u"stageGetCollMove().maxZ", "5"},
        // Arguments of the wrong type are script errors, which end the game.
        {u"playerGetPos(\"one\")", "fatal: [] Script Error: get integer from stack(2)"},
        {u"ctrlSetValue(0)", "fatal: [] Script Error: get float from stack(3)"},
        {u"playerGetParameterValue(0)", "fatal: [] Script Error: get integer from stack(3)"},
    });
}

TEST_F(BrainApi, ReadsTheBattleAsItMoves) {
    qz::Engine& e = *engine_;
    e.systemParameters[1].value = 100;  // the edges brain presses button 1
    battle_.Frame();
    qz::Player& p0 = *e.players[0];
    qz::Player& p1 = *e.players[1];
    p0.position = {1536, -512, 2048};
    p0.setRot(1000);
    p1.cylinder.radius = 512;
    p1.cylinder.top = 2048;
    p1.cylinder.bottom = -1024;
    p1.damageTarget = {256, 1024, -3072};
    p1.parameters[0].value = 250;
    e.stage->moveBox = {{-2048, 0, -3072}, {4096, 5120, 1024}};
    Check({
        {u"playerGetPos(0).x", "1.5"},
        {u"playerGetPos(0).y", "-0.5"},
        {u"playerGetPos(0).z", "2"},
        {u"playerGetRot(0)", "55.95291"},
        {u"playerGetCollMove(1).radius", "0.5"},
        {u"playerGetCollMove(1).top", "2"},
        {u"playerGetCollMove(1).bottom", "-1"},
        {u"playerGetDamageTarget(1).x", "0.25"},
        {u"playerGetDamageTarget(1).y", "1"},
        {u"playerGetParameterValue(1, 0)", "250"},
        {u"stageGetCollMove().minX", "-2"},
        {u"stageGetCollMove().minY", "0"},
        {u"stageGetCollMove().minZ", "-3"},
        {u"stageGetCollMove().maxX", "4"},
        {u"stageGetCollMove().maxY", "5"},
        {u"stageGetCollMove().maxZ", "1"},
    });
    // The brain's button reached the player it drives.
    EXPECT_TRUE(p1.controller->status[1]);
    EXPECT_TRUE(p1.controller->intr[1]);
}

TEST_F(BrainApi, SetValueWritesOnlyButtonsZeroToFifteen) {
    float before[CONTROLLER_BUTTONS];
    std::copy(std::begin(brain_->analog), std::end(brain_->analog), before);
    Check({
        {u"ctrlSetValue(0, 0.75)", "null"},
        {u"ctrlSetValue(15, 1.0)", "null"},
        {u"ctrlSetValue(3, 2)", "null"},  // an integer is taken as a float
        {u"ctrlSetValue(16, 1.0)", "null"},
        {u"ctrlSetValue(-1, 1.0)", "null"},
    });
    for (uint32_t i = 0; i < CONTROLLER_BUTTONS; ++i) {
        const float want = i == 0 ? 0.75f : i == 15 ? 1.0f : i == 3 ? 2.0f : before[i];
        EXPECT_EQ(brain_->analog[i], want) << i;
    }
    // The other controller is untouched.
    for (float v : engine_->players[0]->controller->analog) EXPECT_EQ(v, 0.0f);
}

TEST_F(BrainApi, BulletReportTable) {
    HSQUIRRELVM vm = probe_->vm;
    qz::BulletReportEntry entries[4] = {};
    for (int k = 0; k < 4; ++k) {
        entries[k].x = 1.0f + k;
        entries[k].y = 2.0f;
        entries[k].z = -3.0f;
        entries[k].dirX = entries[k].dirY = 0.0f;
        entries[k].dirZ = k % 2 ? 1.0f : -1.0f;
        entries[k].speed = 0.25f * (k + 1);
        entries[k].distance = 0.5f + k;
        entries[k].distanceSquared = entries[k].distance * entries[k].distance;
    }
    const ScriptObject four = qz_detail::makeBulletReport(vm, entries, 4);
    EXPECT_EQ(four.getSlotInt(u"count"), 4);
    const ScriptObject data = four.getSlot(u"data");
    ASSERT_EQ(data.type(), OT_ARRAY);
    ASSERT_EQ(data.getSize(), 16);
    for (int k = 0; k < 4; ++k) {
        const ScriptVec3* pos = scriptGetVec3(data.getAt(4 * k));
        const ScriptVec3* dir = scriptGetVec3(data.getAt(4 * k + 1));
        ASSERT_NE(pos, nullptr);
        ASSERT_NE(dir, nullptr);
        EXPECT_EQ(pos->x, 1.0f + k);
        EXPECT_EQ(pos->z, -3.0f);
        EXPECT_EQ(dir->z, k % 2 ? 1.0f : -1.0f);
        EXPECT_EQ(data.getFloatAt(4 * k + 2), 0.25f * (k + 1));
        EXPECT_EQ(data.getFloatAt(4 * k + 3), 0.5f + k);
    }
    // Counts outside 0..4, or no entries, give an empty report.
    for (const auto& [count, list] :
         {std::pair{0, entries}, std::pair{5, entries}, std::pair{-1, entries},
          std::pair{3, static_cast<qz::BulletReportEntry*>(nullptr)}}) {
        const ScriptObject r = qz_detail::makeBulletReport(vm, list, count);
        EXPECT_EQ(r.getSlotInt(u"count"), 0) << count;
        EXPECT_EQ(r.getSlot(u"data").getSize(), 0) << count;
    }
}

TEST_F(BrainApi, BulletReportComesFromTheManagerForThatPlayer) {
    battle_.Frame();
    qz::BulletManager& m = *engine_->bulletManager;
    // This frame's report of player 1 as the manager keeps it: two bullets of player 0.
    m.reportComputed[1] = true;
    m.reportCount[1] = 2;
    m.report[1][0] = {0.25f, 0.5f, 1.0f, 2.0f, 3.0f, 0.0f, 0.0f, 1.0f, 0.125f};
    m.report[1][1] = {4.0f, 2.0f, -1.0f, 0.0f, 0.5f, 1.0f, 0.0f, 0.0f, 0.75f};
    Check({
        {u"bulletGetReport(1).count", "2"},
        {u"bulletGetReport(1).data.len()", "8"},
        {u"bulletGetReport(1).data[0].x", "1"},
        {u"bulletGetReport(1).data[0].z", "3"},
        {u"bulletGetReport(1).data[1].z", "1"},
        {u"bulletGetReport(1).data[2]", "0.125"},
        {u"bulletGetReport(1).data[3]", "0.5"},
        {u"bulletGetReport(1).data[4].x", "-1"},
        {u"bulletGetReport(1).data[5].x", "1"},
        {u"bulletGetReport(1).data[6]", "0.75"},
        {u"bulletGetReport(1).data[7]", "2"},
        // No bullets of player 1 are in flight.
        {u"bulletGetReport(0).count", "0"},
    });
}

struct HashLog {
    std::vector<uint64_t> hashes;
    static void Sink(void* user, uint32_t, uint64_t h) {
        static_cast<HashLog*>(user)->hashes.push_back(h);
    }
};

// Two random-drawing brains drive two walkers; the brains also write system slots. Recorded for
// `frames` frames, then played back.
TEST_F(Brain, BrainBattleReplaysItsDrawsAndParameters) {
    const int frames = 700;  // past one history chunk
    const qz::EngineParam base = BrainParam(u"rand", u"rand", u"walker");
    const std::u16string path = U16(battletest::UserData() + "/brains.rpl");
    g_seed = 4242;
    HashLog recorded;
    int32_t sums[2] = {};
    {
        qz_detail::setFrameHashSink(&HashLog::Sink, &recorded);
        Battle b;
        qz::EngineParam p = base;
        p.inputHistorySave = u"//<localappdata>/brains.rpl";
        qz::Engine& e = b.Start(p);
        e.systemParameters[19].value = frames;
        while (!e.quit) b.Frame();
        sums[0] = e.systemParameters[11].value;
        sums[1] = e.systemParameters[12].value;
        // The walkers were moved by their brains.
        EXPECT_NE(e.players[0]->position.x, 0);
        qz_detail::setFrameHashSink(nullptr, nullptr);
    }
    ASSERT_EQ(recorded.hashes.size(), size_t(frames));
    g_seed = 1;
    HashLog played;
    qz_detail::setFrameHashSink(&HashLog::Sink, &played);
    Battle b;
    qz::EngineParam p = base;
    p.inputHistoryReplay = path;
    qz::Engine& e = b.Start(p);
    EXPECT_EQ(e.seed, 4242u);
    for (int i = 0; i < 2; ++i) {
        qz::ControllerBrain& brain = BrainOf(e, i);
        EXPECT_TRUE(brain.playingBack());
        EXPECT_EQ(brain.history, nullptr);
    }
    e.systemParameters[19].value = frames;
    while (!e.quit && played.hashes.size() < size_t(frames) + 10) b.Frame();
    EXPECT_EQ(e.systemParameters[11].value, sums[0]);
    EXPECT_EQ(e.systemParameters[12].value, sums[1]);
    for (int i = 0; i < 2; ++i) EXPECT_EQ(BrainOf(e, i).playbackMismatches(), 0u) << i;
    ASSERT_EQ(played.hashes.size(), recorded.hashes.size());
    for (size_t i = 0; i < recorded.hashes.size(); ++i)
        ASSERT_EQ(played.hashes[i], recorded.hashes[i]) << "first difference at frame " << i;
}

// The recorded track wins over what the brain computes at playback.
TEST_F(Brain, PlaybackTakesTheRecordedButtons) {
    const qz::EngineParam base = BrainParam(u"edges", nullptr);
    {
        Battle b;
        qz::EngineParam p = base;
        p.inputHistorySave = u"//<localappdata>/override.rpl";
        qz::Engine& e = b.Start(p);
        e.systemParameters[19].value = 3;
        e.systemParameters[2].value = 100;  // button 2 held while recording
        while (!e.quit) b.Frame();
    }
    Battle b;
    qz::EngineParam p = base;
    p.inputHistoryReplay = U16(battletest::UserData() + "/override.rpl");
    qz::Engine& e = b.Start(p);
    e.systemParameters[19].value = 3;
    e.systemParameters[0].value = 100;  // the brain now presses button 0 instead
    b.Frame();
    qz::ControllerBrain& brain = BrainOf(e, 0);
    EXPECT_EQ(Mask(brain.status), 0b100u);
    EXPECT_EQ(Mask(brain.event), 0b100u);
    // The brain's own values stay (a buttons-only track holds none).
    EXPECT_EQ(brain.analog[0], 1.0f);
    EXPECT_EQ(brain.playbackMismatches(), 1u);
    b.Frame();
    EXPECT_EQ(Mask(brain.status), 0b100u);
    EXPECT_EQ(Mask(brain.event), 0u);
    EXPECT_EQ(brain.playbackMismatches(), 2u);
}

}  // namespace
