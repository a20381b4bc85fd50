// The share timers of the battle frame: a brain-against-brain round of the demo fighters under a
// profile charges the script VM, the animation frames, the collision tests and the bullet step
// every frame, and closes every timer it opens.
#include <gtest/gtest.h>

#include "base/FrameProfile.h"
#include "tests/battle/battle_model_util.h"

namespace {

testing::Environment* const g_env =
    testing::AddGlobalTestEnvironment(new battletest::PlatformEnvironment);

using frame_detail::FrameProfile;
using frame_detail::FrameShare;

uint32_t ClockSeed() {
    return 4242;
}

uint64_t Entries(const FrameProfile& p, FrameShare s) {
    return p.entries[static_cast<uint32_t>(s)];
}

class BattleShares : public ::testing::Test {
protected:
    void SetUp() override {
        morMessageSetFatal(&battletest::ThrowingHook);
        qz_detail::setSeedSource(&ClockSeed);
    }
    void TearDown() override {
        frame_detail::frameProfileInstall(nullptr);
        qz_detail::setSeedSource(nullptr);
        morMessageSetFatal(nullptr);
    }
};

TEST_F(BattleShares, EveryFrameChargesTheBattleSubsystems) {
    const std::u16string root = battletest::DemoBattleRoot();
    qz::EngineParam p;
    p.system = root + u"sys";
    p.se = root + u"se";
    p.stage = root + u"stage";
    for (int i = 0; i < 2; ++i) {
        p.players[i] = root + u"fighter";
        p.playerPresent[i] = true;
        p.controllers[i].brain = root + u"brain";
        p.controllers[i].brainLevel = 5;
    }
    p.drawTargets[0] = true;
    battletest::ModelBattle b;
    qz::Engine& e = b.Start(p);
    for (int f = 0; f < 60; ++f) b.Frame();  // the fighters walk in

    const int frames = 120;
    FrameProfile profile;
    uint64_t normal = 0;  // frames that are no hit-stop
    for (int f = 0; f < frames && !e.quit; ++f) {
        const bool stopping = e.quiescenceOwner != 2 ||
                              (e.quiescenceRequestPlayer != 2 && e.quiescenceRequestFrames > 0);
        normal += stopping || !e.taskEnable ? 0 : 1;
        frame_detail::frameProfileInstall(&profile);
        b.Frame();
        frame_detail::frameProfileInstall(nullptr);
        // Every timer the frame opened is closed again.
        ASSERT_EQ(profile.current, FrameShare::Other) << "frame " << f;
    }
    ASSERT_FALSE(e.quit);
    const uint64_t n = normal;
    ASSERT_GT(n, 0u);
    // In each normal frame the system, stage, camera and guide scripts and both fighters and
    // brains resume.
    EXPECT_GE(Entries(profile, FrameShare::Script), 6 * n);
    // Both fighters and the stage step their animation.
    EXPECT_GE(Entries(profile, FrameShare::Animation), 3 * n);
    // The stage clamp and push-apart, both players' sphere sets, the attack and bullet tests.
    EXPECT_GE(Entries(profile, FrameShare::Collision), 5 * n);
    // The bullet step runs once in every normal frame and never in a hit-stop.
    EXPECT_EQ(Entries(profile, FrameShare::Bullets), n);
    EXPECT_GT(profile.nanoseconds[static_cast<uint32_t>(FrameShare::Script)], 0u);
    EXPECT_GT(profile.nanoseconds[static_cast<uint32_t>(FrameShare::Animation)], 0u);
    // Nothing is drawn without a device: no render, raster or presentation time.
    EXPECT_EQ(Entries(profile, FrameShare::Render), 0u);
    EXPECT_EQ(Entries(profile, FrameShare::Present), 0u);
    EXPECT_EQ(profile.total(), [&] {
        uint64_t sum = 0;
        for (uint64_t ns : profile.nanoseconds) sum += ns;
        return sum;
    }());
}

}  // namespace
