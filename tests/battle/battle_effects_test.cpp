// The demo battle with the game's event layer: the system effects loaded at set-up are the
// common effect data, the fighter's directory brings its own, and a whole round of punches
// plays their effects without a fatal message.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "l3d/effect/L3DEffectManager.h"
#include "l3d/effect/L3DObjectEvents.h"
#include "tests/battle/battle_model_util.h"

namespace {

testing::Environment* const g_env =
    testing::AddGlobalTestEnvironment(new battletest::PlatformEnvironment);

using battletest::U16;

uint32_t ClockSeed() {
    return 7;
}

qz::EngineParam DemoParam() {
    const std::u16string root = battletest::DemoBattleRoot();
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

using battletest::EffectBattle;

class EffectDemo : public ::testing::Test {
protected:
    void SetUp() override {
        morMessageSetOutput([](int32_t, const char16_t* text) {
            std::fprintf(stderr, "%s\n", morUtf8From(text).c_str());
        });
        morMessageSetFatal(&battletest::ThrowingHook);
        qz_detail::setSeedSource(&ClockSeed);
    }
    void TearDown() override {
        qz_detail::setSeedSource(nullptr);
        morMessageSetFatal(nullptr);
        morMessageSetOutput(nullptr);
    }
};

TEST_F(EffectDemo, SystemAndFighterEffectDataAreLoadedOnce) {
    EffectBattle b;
    b.Start(DemoParam());
    b.Frame();
    L3DEffectManager& effects = *b.effects;
    // The system's data is the first registered, so object instances take it as their common
    // data; both fighters share their directory's own data.
    qz::Player* p0 = b.engine->players[0];
    qz::Player* p1 = b.engine->players[1];
    ASSERT_NE(p0, nullptr);
    ASSERT_NE(p1, nullptr);
    ASSERT_NE(p0->currentGeometry, nullptr);
    ASSERT_NE(p1->currentGeometry, nullptr);
    L3DObjectInstance* i0 = p0->currentGeometry->model.instance.get();
    L3DObjectInstance* i1 = p1->currentGeometry->model.instance.get();
    ASSERT_NE(i0, nullptr);
    ASSERT_NE(i1, nullptr);
    ASSERT_NE(i0->commonEffectData, nullptr);
    ASSERT_NE(i0->ownEffectData, nullptr);
    EXPECT_EQ(i0->commonEffectData->rootCount, 5u) << i0->commonEffectData->name;
    EXPECT_EQ(i0->ownEffectData->rootCount, 2u);
    EXPECT_EQ(i0->ownEffectData, i1->ownEffectData);
    EXPECT_NE(i0->ownEffectData, i0->commonEffectData);
    ASSERT_NE(i0->parameters.resourceName, nullptr);
    const int32_t nnid = b.renderer.GetResManager().FindNnid(i0->parameters.resourceName->name);
    EXPECT_EQ(effects.GetData(uint32_t(nnid)), i0->ownEffectData);
}

TEST_F(EffectDemo, ARoundOfPunchesPlaysTheirEffects) {
    EffectBattle b;
    // The fighters move only as their controllers say: two brains fight.
    qz::EngineParam p = DemoParam();
    for (int i = 0; i < 2; ++i) {
        p.controllers[i].brain = battletest::DemoBattleRoot() + u"brain";
        p.controllers[i].brainLevel = 2;
    }
    qz::Engine& e = b.Start(p);
    e.systemParameters[0].value = 600;
    int frames = 0, withEffects = 0;
    while (!e.quit && frames < 2000) {
        b.Frame();
        b.effects->Task();
        if (b.effects->GetActive()) ++withEffects;
        ++frames;
    }
    EXPECT_TRUE(e.quit);
    EXPECT_GT(withEffects, 0);
}

}  // namespace

namespace {

TEST_F(EffectDemo, AHitStopPausesAndHidesTheEffectsAlreadyPlaying) {
    EffectBattle b;
    qz::Engine& e = b.Start(DemoParam());
    b.Frame();
    L3DEffectManager& effects = *b.effects;
    L3D_EFFECT_DATA* common =
        b.engine->players[0]->currentGeometry->model.instance->commonEffectData;
    ASSERT_NE(common, nullptr);
    const D3DXVECTOR3 at(0, 0, 0), one(1, 1, 1);
    const D3DXQUATERNION turn(0, 0, 0, 1);
    const uint32_t pair[2] = {0, 0};
    int key;
    effects.Play(common, 0, 0, -1, &at, &turn, &one, pair, &key, nullptr, nullptr, nullptr);
    L3D_EFFECT_WORKROOT* before = effects.GetActive();
    ASSERT_NE(before, nullptr);
    e.quiescenceRequestPlayer = 0;
    e.quiescenceRequestFrames = 4;
    b.Frame();
    EXPECT_EQ(before->pauseMode, L3D_EFFECT_PAUSE_HOLD | L3D_EFFECT_PAUSE_HIDE);
    EXPECT_EQ(before->pauseCount, 4u);
    // An effect started during the hit-stop is not paused.
    effects.Play(common, 0, 0, -1, &at, &turn, &one, pair, &key, nullptr, nullptr, nullptr);
    for (L3D_EFFECT_WORKROOT* r = effects.GetActive(); r; r = r->next)
        if (r != before) EXPECT_EQ(r->pauseMode, 0u);
    // The task counts the pause down and then lets the effect go on.
    for (int i = 0; i < 5; ++i) effects.Task();
    EXPECT_EQ(before->pauseMode, 0u);
}

}  // namespace

namespace {

TEST_F(EffectDemo, ShowEffectPlaysFromTheChosenDataOwnedByTheInstance) {
    EffectBattle b;
    qz::Engine& e = b.Start(DemoParam());
    b.Frame();
    qz::Player& p = *e.players[0];
    L3DObjectInstance* inst = p.currentGeometry->model.instance.get();
    const uint32_t before = b.effects->GetActiveCount();
    const D3DXVECTOR3 at(0, 1, 0), one(1, 1, 1);
    const D3DXQUATERNION turn(0, 0, 0, 1);
    EXPECT_TRUE(p.showEffect(at, 4, true, -1, turn, one));
    L3D_EFFECT_WORKROOT* root = b.effects->GetActive();
    ASSERT_NE(root, nullptr);
    bool common = false;
    for (L3D_EFFECT_WORKROOT* r = root; r; r = r->next)
        common = common || (r->data == inst->commonEffectData &&
                            r->dataRoot == &inst->commonEffectData->roots[4]);
    EXPECT_TRUE(common);
    EXPECT_TRUE(p.showEffect(at, 1, false, 30, turn, one));
    EXPECT_EQ(b.effects->GetActiveCount(), before + 2);
    // The instance's address is the key: releasing it ends both.
    b.effects->ReleaseKey(inst);
    for (int i = 0; i < 200 && b.effects->GetActive(); ++i) b.effects->Task();
    EXPECT_EQ(b.effects->GetActive(), nullptr);
}

}  // namespace
