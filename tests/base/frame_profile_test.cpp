// The frame share timers: exclusive charging of nested spans, nothing charged without a profile,
// and the sums of a profile that is installed and removed around a frame.
#include <gtest/gtest.h>

#include <cstring>

#include "base/FrameProfile.h"

namespace {

using frame_detail::FrameProfile;
using frame_detail::FrameShare;
using frame_detail::FrameShareScope;

// A clock that the test moves by hand.
uint64_t g_now = 0;
uint64_t FakeClock() {
    return g_now;
}

uint64_t Ns(const FrameProfile& p, FrameShare s) {
    return p.nanoseconds[static_cast<uint32_t>(s)];
}
uint64_t Entries(const FrameProfile& p, FrameShare s) {
    return p.entries[static_cast<uint32_t>(s)];
}

class FrameShares : public ::testing::Test {
protected:
    void SetUp() override {
        g_now = 1000;
        profile.clock = &FakeClock;
    }
    void TearDown() override { frame_detail::frameProfileInstall(nullptr); }
    FrameProfile profile;
};

TEST_F(FrameShares, NestedTimersChargeOnlyTheirOwnSpan) {
    frame_detail::frameProfileInstall(&profile);
    g_now += 5;  // other
    {
        const FrameShareScope script(FrameShare::Script);
        g_now += 10;
        {
            const FrameShareScope animation(FrameShare::Animation);
            g_now += 7;
            {
                // A script called back from inside the animation.
                const FrameShareScope inner(FrameShare::Script);
                g_now += 2;
            }
            g_now += 1;
        }
        g_now += 3;
    }
    g_now += 4;  // other again
    frame_detail::frameProfileInstall(nullptr);
    g_now += 100;  // after removal: charged to nothing

    EXPECT_EQ(Ns(profile, FrameShare::Other), 9u);
    EXPECT_EQ(Ns(profile, FrameShare::Script), 15u);
    EXPECT_EQ(Ns(profile, FrameShare::Animation), 8u);
    EXPECT_EQ(profile.total(), 32u);
    EXPECT_EQ(Entries(profile, FrameShare::Script), 2u);
    EXPECT_EQ(Entries(profile, FrameShare::Animation), 1u);
    EXPECT_EQ(Entries(profile, FrameShare::Other), 0u);
    EXPECT_EQ(profile.current, FrameShare::Other);
}

TEST_F(FrameShares, WithoutAProfileNothingIsCharged) {
    FrameProfile before = profile;
    {
        const FrameShareScope s(FrameShare::Render);
        g_now += 50;
    }
    EXPECT_EQ(std::memcmp(before.nanoseconds, profile.nanoseconds, sizeof profile.nanoseconds), 0);
    EXPECT_EQ(profile.total(), 0u);
    EXPECT_EQ(Entries(profile, FrameShare::Render), 0u);
}

TEST_F(FrameShares, FramesAddUpAndTheTimeBetweenThemIsLeftOut) {
    for (int frame = 0; frame < 3; ++frame) {
        frame_detail::frameProfileInstall(&profile);
        {
            const FrameShareScope s(FrameShare::Present);
            g_now += 4;
        }
        g_now += 1;
        frame_detail::frameProfileInstall(nullptr);
        g_now += 1000;
    }
    EXPECT_EQ(Ns(profile, FrameShare::Present), 12u);
    EXPECT_EQ(Ns(profile, FrameShare::Other), 3u);
    EXPECT_EQ(Entries(profile, FrameShare::Present), 3u);
    profile.reset();
    EXPECT_EQ(profile.total(), 0u);
    EXPECT_EQ(Entries(profile, FrameShare::Present), 0u);
}

TEST_F(FrameShares, ATimerOpenWhenTheProfileChangesLeavesTheNewOneAlone) {
    FrameProfile next;
    next.clock = &FakeClock;
    frame_detail::frameProfileInstall(&profile);
    {
        const FrameShareScope s(FrameShare::Effects);
        g_now += 6;
        frame_detail::frameProfileInstall(&next);  // charges the 6 to `profile`
        g_now += 2;
        {
            const FrameShareScope t(FrameShare::Sprites);
            g_now += 3;
        }
    }  // closes on `profile`, which is no longer installed
    EXPECT_EQ(next.current, FrameShare::Other);
    frame_detail::frameProfileInstall(nullptr);
    EXPECT_GE(Ns(profile, FrameShare::Effects), 6u);
    EXPECT_EQ(Ns(next, FrameShare::Sprites), 3u);
    EXPECT_EQ(Ns(next, FrameShare::Other), 2u);
    EXPECT_EQ(Ns(next, FrameShare::Effects), 0u);
}

TEST(FrameShareNames, EveryShareHasAUniqueName) {
    for (uint32_t i = 0; i < frame_detail::kFrameShareCount; ++i) {
        const char* a = frame_detail::frameShareName(static_cast<FrameShare>(i));
        ASSERT_NE(a, nullptr);
        EXPECT_STRNE(a, "?");
        for (uint32_t j = 0; j < i; ++j)
            EXPECT_STRNE(a, frame_detail::frameShareName(static_cast<FrameShare>(j)));
    }
    EXPECT_STREQ(frame_detail::frameShareName(FrameShare::Count), "?");
}

}  // namespace
