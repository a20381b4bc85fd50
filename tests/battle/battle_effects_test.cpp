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

// A model battle whose renderer owns an effect manager, with the game's object events in place
// of the collision-only stand-in.
struct EffectBattle : battletest::ModelBattle {
    vosk::rcptr<L3DEffectManager> effects;
    vosk::rcptr<vosk::DObject> binding;
    EffectBattle() {
        // NNID 0 is "system", as the renderer's creation registers it.
        renderer.GetResManager().AddNnid("system");
        effects.New(&renderer, uint32_t(battleResourcePack()));
        effects->SetTextureLoader(
            [](vosk::rcptr<L3DTexture>& out, const char*, uint32_t, bool) { out = nullptr; });
        renderer.SetEffectManager(effects);
        binding = l3dInstallObjectEvents(&renderer, effects.get(), nullptr);
        effects->objectEvents = binding;
    }
    ~EffectBattle() {
        delete engine;
        engine = nullptr;
        renderer.SetEffectManager(vosk::rcptr<L3DRendererAttachment>());
    }
};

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
    qz::Engine& e = b.Start(DemoParam());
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
