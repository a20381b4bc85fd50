// Drawing never reaches the battle state: the demo battle (its fighters, a brain on each side,
// the game's effects and object events on a real device) gives the same hash log whether every
// frame is drawn, some frames are dropped as a late frame timer drops them, or none is drawn.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "l3d/effect/L3DEffectManager.h"
#include "l3d/effect/L3DObjectEvents.h"
#include "tests/battle/battle_draw_rig.h"
#include "tests/battle/battle_test_util.h"
#include "tests/support/hash_log.h"

namespace {

testing::Environment* const g_env =
    testing::AddGlobalTestEnvironment(new battletest::PlatformEnvironment);

constexpr int kFrames = 480;

uint32_t FixedSeed() {
    return 4242;
}

qz::EngineParam DemoParam() {
    const char* bin = std::getenv("ORV_BINARY_DIR");
    const std::string built = std::string(bin ? bin : ".") + "/content/system/battle/";
    const std::u16string root = battletest::U16(built);
    qz::EngineParam p;
    p.system = root + u"sys";
    p.se = root + u"se";
    p.stage = root + u"stage";
    p.players[0] = root + u"fighter";
    const bool second = std::filesystem::is_directory(built + "fighter2");
    p.players[1] = root + (second ? u"fighter2" : u"fighter");
    for (int i = 0; i < 2; ++i) {
        p.playerPresent[i] = true;
        p.controllers[i].brain = root + u"brain";
        p.drawTargets[i] = true;  // split screen: both views drawn
    }
    p.controllers[0].brainLevel = 4;
    p.controllers[1].brainLevel = 6;
    return p;
}

// The rig with the game's effect manager and object events on its renderer.
struct GameRig : battletest::DrawRig {
    GameRig() : DrawRig(320, 240) {
        vosk::rcptr<L3DEffectManager> effects;
        effects.New(renderer.get(), uint32_t(battleResourcePack()));
        renderer->SetEffectManager(effects);
        effects->objectEvents = l3dInstallObjectEvents(renderer.get(), effects.get(), nullptr);
    }
};

// The hash log of kFrames frames, drawing the frames `draw` picks.
std::string Battle(const char* name, bool (*draw)(int frame)) {
    const std::string path = battletest::UserData() + "/" + name + ".hashes";
    std::filesystem::remove(path);
    qz_detail::setHashLogPath(path.c_str());
    {
        GameRig rig;
        qz::Engine& e = rig.Start(DemoParam());
        EXPECT_EQ(e.drawType, 2);
        for (int f = 0; f < kFrames && !e.quit; ++f) {
            rig.Update();
            if (draw(f)) {
                rig.Draw(0x102030u);
                rig.d3d()->Present(nullptr, nullptr, nullptr, nullptr);
            }
        }
    }
    qz_detail::setHashLogPath("");
    return hashlog::ReadFile(path);
}

class FrameDrop : public ::testing::Test {
protected:
    void SetUp() override {
        morMessageSetFatal(&battletest::ThrowingHook);
        qz_detail::setSeedSource(&FixedSeed);
    }
    void TearDown() override {
        qz_detail::setHashLogPath(nullptr);
        qz_detail::setSeedSource(nullptr);
        morMessageSetFatal(nullptr);
    }
};

TEST_F(FrameDrop, DroppedDrawsLeaveTheHashLogAlone) {
    const std::string every = Battle("every", [](int) { return true; });
    std::vector<hashlog::Line> lines;
    std::string error;
    ASSERT_TRUE(hashlog::Parse(every, lines, error)) << error;
    ASSERT_EQ(lines.size(), size_t(kFrames));
    // Every 7th frame dropped, and a run of 40 as after a stall.
    const std::string dropped =
        Battle("dropped", [](int f) { return f % 7 != 6 && (f < 200 || f >= 240); });
    hashlog::Difference d = hashlog::Compare(every, dropped);
    EXPECT_TRUE(d.same()) << "dropping draws changes the battle at frame " << d.frame << ": "
                          << d.what;
    const std::string none = Battle("none", [](int) { return false; });
    d = hashlog::Compare(every, none);
    EXPECT_TRUE(d.same()) << "drawing changes the battle at frame " << d.frame << ": " << d.what;
}

}  // namespace
