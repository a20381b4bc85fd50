// timeGetTime, Sleep, the multimedia timer calls and the performance counter.
#include "compat/win32/win32_time.h"

#include <gtest/gtest.h>

#include <chrono>

namespace {

using Clock = std::chrono::steady_clock;

TEST(Time, TimeGetTimeNeverGoesBackAndSleepLastsAtLeastItsLength) {
    DWORD last = timeGetTime();
    for (int i = 0; i < 100000; ++i) {
        const DWORD now = timeGetTime();
        ASSERT_LE(last, now);
        last = now;
    }
    for (DWORD ms : {1u, 10u, 35u}) {
        SCOPED_TRACE(ms);
        const DWORD t0 = timeGetTime();
        const auto c0 = Clock::now();
        Sleep(ms);
        EXPECT_GE(std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - c0).count(),
                  int64_t{ms} * 1000);
        EXPECT_GE(timeGetTime() - t0, ms);
    }
    Sleep(0);  // yields and returns
}

TEST(Time, WrapsInUnsignedArithmetic) {
    const DWORD now = timeGetTime();
    win32SetTimeOffset(0xFFFFFFFFu - now - 5);  // 5 ms before the wrap
    const DWORD before = timeGetTime();
    Sleep(30);
    const DWORD after = timeGetTime();
    win32SetTimeOffset(0);
    EXPECT_GT(before, 0xFFFFFF00u);
    EXPECT_LT(after, before) << "the counter wrapped";
    EXPECT_GE(static_cast<DWORD>(after - before), 30u);
}

TEST(Time, MultimediaTimerCalls) {
    struct Case {
        UINT period;
        MMRESULT result;
    };
    for (const Case& c :
         {Case{0, TIMERR_NOCANDO}, Case{1, TIMERR_NOERROR}, Case{16, TIMERR_NOERROR}}) {
        EXPECT_EQ(timeBeginPeriod(c.period), c.result) << c.period;
        EXPECT_EQ(timeEndPeriod(c.period), c.result) << c.period;
    }
    TIMECAPS caps{};
    EXPECT_EQ(timeGetDevCaps(&caps, sizeof caps), TIMERR_NOERROR);
    EXPECT_EQ(caps.wPeriodMin, 1u);
    EXPECT_GE(caps.wPeriodMax, caps.wPeriodMin);
    EXPECT_EQ(timeGetDevCaps(nullptr, sizeof caps), TIMERR_NOCANDO);
    EXPECT_EQ(timeGetDevCaps(&caps, 4), TIMERR_NOCANDO);
}

TEST(Time, PerformanceCounter) {
    LARGE_INTEGER f, a, b;
    ASSERT_TRUE(QueryPerformanceFrequency(&f));
    EXPECT_EQ(f.QuadPart, 1000000000);
    ASSERT_TRUE(QueryPerformanceCounter(&a));
    Sleep(5);
    ASSERT_TRUE(QueryPerformanceCounter(&b));
    EXPECT_GE(b.QuadPart - a.QuadPart, 5 * f.QuadPart / 1000);
    EXPECT_FALSE(QueryPerformanceCounter(nullptr));
    EXPECT_FALSE(QueryPerformanceFrequency(nullptr));
}

}  // namespace
