// The frame timer on an injected clock, and the wait on the real one.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "compat/win32/win32_time.h"
#include "platform/morTimer.h"

namespace {

std::atomic<uint32_t> g_now{0};
uint32_t fakeClock() {
    return g_now.load();
}

class MorTimerTest : public testing::Test {
protected:
    void SetUp() override {
        g_now = 0;
        mor_detail::morTimerSetClock(&fakeClock);
    }
    void TearDown() override { mor_detail::morTimerSetClock(nullptr); }

    // A timer as the game starts one: reset at the current time, then the rate.
    static morFrameTimer start(int32_t fps, uint32_t skipLimit) {
        morFrameTimer t;
        morFrameTimerReset(&t);
        t.skipLimit = skipLimit;
        morFrameTimerSetRate(&t, fps);
        return t;
    }
};

TEST_F(MorTimerTest, PeriodsFollowTheRateInSinglePrecision) {
    struct Case {
        int32_t fps;
        int32_t correction;
        uint32_t period;
    };
    const Case cases[] = {
        {60, 0, 1092267},  {30, 0, 2184533}, {1, 0, 65536000},  {0, 0, 65536000},
        {-5, 0, 65536000}, {58, 2, 1092267}, {62, -2, 1092267}, {60, -60, 65536000},
        {1000, 0, 65536},  {120, 0, 546133}, {INT32_MAX, 1, 0},  // 1000/2^31 * 65536 rounds to 0
    };
    for (const Case& c : cases) {
        morFrameTimer t;
        t.rateCorrection = c.correction;
        morFrameTimerSetRate(&t, c.fps);
        EXPECT_EQ(t.period, c.period) << c.fps << " + " << c.correction;
        EXPECT_EQ(t.fps, c.fps);
    }
}

// At 60 frames per second the due time moves 16, 17, 17 ms, and 60 frames take
// exactly one second.
TEST_F(MorTimerTest, DueTimesCarryTheFractions) {
    g_now = 5000;
    morFrameTimer t = start(60, 5);
    std::vector<uint32_t> steps;
    uint32_t before = t.due;
    for (int i = 0; i < 60; ++i) {
        morFrameTimerTick(&t);
        steps.push_back(t.due - before);
        before = t.due;
        EXPECT_LT(t.fraction, 0x10000u);
    }
    for (size_t i = 0; i < steps.size(); ++i)
        EXPECT_EQ(steps[i], (i % 3 == 0) ? 16u : 17u) << "frame " << i;
    EXPECT_EQ(t.due, 6000u);

    // 30 frames per second: the period is a little under 33 1/3 ms.
    g_now = 0;
    t = start(30, 0);
    std::vector<uint32_t> dues;
    for (int i = 0; i < 6; ++i) {
        morFrameTimerTick(&t);
        dues.push_back(t.due);
    }
    EXPECT_EQ(dues, (std::vector<uint32_t>{33, 66, 99, 133, 166, 199}));
}

TEST_F(MorTimerTest, LateFramesAreLimitedByTheSkipLimit) {
    // The clock stands 1 s ahead of the due time, so every frame is late.
    struct Case {
        uint32_t limit;
        std::vector<uint8_t> late;  // per tick
    };
    const Case cases[] = {
        {0, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}},
        {5, {1, 1, 1, 1, 1, 0, 1, 1, 1, 1, 1, 0, 1}},
        {1, {1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1}},
    };
    for (const Case& c : cases) {
        g_now = 0;
        morFrameTimer t = start(60, c.limit);
        g_now = 1000;
        std::vector<uint8_t> late;
        for (size_t i = 0; i < c.late.size(); ++i) {
            morFrameTimerTick(&t);
            late.push_back(t.late);
        }
        EXPECT_EQ(late, c.late) << "limit " << c.limit;
    }

    // A frame on time ends the run of late ones.
    g_now = 0;
    morFrameTimer t = start(60, 5);
    g_now = 1000;
    for (int i = 0; i < 4; ++i) morFrameTimerTick(&t);
    EXPECT_EQ(t.consecutiveLate, 4u);
    g_now = t.due;  // exactly due counts as late
    morFrameTimerTick(&t);
    EXPECT_EQ(t.late, 0);  // due moved on by 16 or 17
    EXPECT_EQ(t.consecutiveLate, 0u);
    g_now = t.due;
    morFrameTimerTick(&t);
    EXPECT_EQ(t.late, 0);
    g_now = t.due + 100;
    morFrameTimerTick(&t);
    EXPECT_EQ(t.late, 1);
    EXPECT_EQ(t.consecutiveLate, 1u);
}

TEST_F(MorTimerTest, CountsArePublishedEverySecond) {
    g_now = 100;
    morFrameTimer t = start(60, 5);
    EXPECT_EQ(t.windowEnd, 1100u);
    // A steady game: the clock reaches each due time just before the tick, so
    // nothing is late.
    uint32_t published = 0;
    for (int i = 0; i < 120; ++i) {
        g_now = t.due;  // before the tick moves due on
        morFrameTimerTick(&t);
        EXPECT_EQ(t.late, 0);
        if (t.frames == 0) {
            ++published;
            EXPECT_EQ(t.lastFrames, 60u) << "frame " << i;
            EXPECT_EQ(t.lastDrawn, 60u);
        }
    }
    EXPECT_EQ(published, 2u);
    EXPECT_EQ(t.windowEnd, 2100u + 1000u);

    // Late frames count as frames but not as drawn ones. A clock far ahead of
    // the window publishes at every tick until the window has caught up.
    g_now = 0;
    t = start(60, 0);
    g_now = 5000;
    for (int i = 0; i < 10; ++i) morFrameTimerTick(&t);
    EXPECT_EQ(t.windowEnd, 6000u);
    EXPECT_EQ(t.lastFrames, 1u);
    EXPECT_EQ(t.lastDrawn, 0u);
    EXPECT_EQ(t.frames, 5u);
    EXPECT_EQ(t.drawn, 0u);
}

TEST_F(MorTimerTest, ResetKeepsTheRateAndRestartsTheCounts) {
    g_now = 40;
    morFrameTimer t = start(60, 5);
    g_now = 9999;
    for (int i = 0; i < 3; ++i) morFrameTimerTick(&t);
    g_now = 12345;
    morFrameTimerReset(&t);
    EXPECT_EQ(t.period, 1092267u);
    EXPECT_EQ(t.skipLimit, 5u);
    EXPECT_EQ(t.due, 12345u);
    EXPECT_EQ(t.windowEnd, 13345u);
    EXPECT_EQ(t.fraction, 0u);
    EXPECT_EQ(t.late, 0);
    EXPECT_EQ(t.frames + t.drawn + t.lastFrames + t.lastDrawn + t.consecutiveLate, 0u);
}

// ---- the wait, on the real clock ----

class MorTimerWaitTest : public testing::Test {};

TEST_F(MorTimerWaitTest, WaitsAtLeastTheGivenTime) {
    for (uint32_t n : {0u, 1u, 2u, 3u, 10u, 25u}) {
        const uint32_t before = timeGetTime();
        morTimerWait(n);
        EXPECT_GE(timeGetTime() - before, n) << n;
    }
}

TEST_F(MorTimerWaitTest, WaitsOnAnotherThreadToo) {
    uint32_t elapsed = 0;
    std::thread other([&] {
        const uint32_t before = timeGetTime();
        morTimerWait(12);
        elapsed = timeGetTime() - before;
    });
    other.join();
    EXPECT_GE(elapsed, 12u);
}

TEST_F(MorTimerWaitTest, InitAndTermRunOnce) {
    EXPECT_FALSE(morTimerInitDone());
    morTimerInit();
    EXPECT_TRUE(morTimerInitDone());
    morTimerInit();
    EXPECT_TRUE(morTimerInitDone());
    morTimerTerm();
    EXPECT_FALSE(morTimerInitDone());
    morTimerTerm();
    morTimerInit();  // again after a term
    EXPECT_TRUE(morTimerInitDone());
    morTimerTerm();
}

}  // namespace
