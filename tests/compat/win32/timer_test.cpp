// Waitable timers: relative and absolute due times, periods, manual and
// synchronisation timers, cancel, and timers among other objects in a wait.
#include "compat/win32/win32_sync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

int64_t msSince(Clock::time_point t0) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
}

LARGE_INTEGER relativeMs(int64_t ms) {
    LARGE_INTEGER due;
    due.QuadPart = -ms * 10000;
    return due;
}

LARGE_INTEGER absoluteIn(int64_t ms) {
    const int64_t unixUnits = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                  std::chrono::system_clock::now().time_since_epoch())
                                  .count() /
                              100;
    LARGE_INTEGER due;
    due.QuadPart = unixUnits + 116444736000000000 + ms * 10000;
    return due;
}

struct OneShotCase {
    const char* name;
    bool manual;
    bool absolute;
    int64_t ms;
    DWORD secondProbe;  // WaitForSingleObject(t, 0) after the satisfied wait
};

TEST(WaitableTimer, OneShotFiresNoEarlierThanItsDueTime) {
    const OneShotCase cases[] = {
        {"synchronisation timer is consumed", false, false, 30, WAIT_TIMEOUT},
        {"manual timer stays signalled", true, false, 30, WAIT_OBJECT_0},
        {"absolute due time", false, true, 40, WAIT_TIMEOUT},
    };
    for (const OneShotCase& c : cases) {
        SCOPED_TRACE(c.name);
        HANDLE t = CreateWaitableTimerA(nullptr, c.manual, nullptr);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(WaitForSingleObject(t, 0), WAIT_TIMEOUT) << "a new timer is not signalled";
        const LARGE_INTEGER due = c.absolute ? absoluteIn(c.ms) : relativeMs(c.ms);
        const auto t0 = Clock::now();
        ASSERT_TRUE(SetWaitableTimer(t, &due, 0, nullptr, nullptr, FALSE));
        EXPECT_EQ(WaitForSingleObject(t, INFINITE), WAIT_OBJECT_0);
        // The wall clock and the monotonic clock may differ by a little.
        EXPECT_GE(msSince(t0), c.absolute ? c.ms - 2 : c.ms);
        EXPECT_EQ(WaitForSingleObject(t, 0), c.secondProbe);
        EXPECT_EQ(WaitForSingleObject(t, 20), c.secondProbe) << "a one-shot timer fires once";
        CloseHandle(t);
    }
}

TEST(WaitableTimer, DueTimesInThePastFireAtOnce) {
    for (LONGLONG q : {LONGLONG{0}, LONGLONG{1}, absoluteIn(-5000).QuadPart}) {
        SCOPED_TRACE(q);
        HANDLE t = CreateWaitableTimerA(nullptr, FALSE, nullptr);
        LARGE_INTEGER due;
        due.QuadPart = q;
        ASSERT_TRUE(SetWaitableTimer(t, &due, 0, nullptr, nullptr, FALSE));
        EXPECT_EQ(WaitForSingleObject(t, 0), WAIT_OBJECT_0);
        CloseHandle(t);
    }
}

TEST(WaitableTimer, PeriodicTimerFiresEachPeriod) {
    HANDLE t = CreateWaitableTimerW(nullptr, FALSE, nullptr);
    LARGE_INTEGER due;
    due.QuadPart = 0;  // at once, then every 25 ms
    const auto t0 = Clock::now();
    ASSERT_TRUE(SetWaitableTimer(t, &due, 25, nullptr, nullptr, FALSE));
    for (int i = 0; i < 4; ++i) {
        ASSERT_EQ(WaitForSingleObject(t, INFINITE), WAIT_OBJECT_0);
        EXPECT_GE(msSince(t0), 25 * i) << "firing " << i;
    }
    EXPECT_TRUE(CancelWaitableTimer(t));
    CloseHandle(t);
}

TEST(WaitableTimer, CancelStopsTheTimerAndKeepsItsState) {
    HANDLE t = CreateWaitableTimerA(nullptr, TRUE, nullptr);
    LARGE_INTEGER due = relativeMs(30);
    ASSERT_TRUE(SetWaitableTimer(t, &due, 0, nullptr, nullptr, FALSE));
    ASSERT_TRUE(CancelWaitableTimer(t));
    EXPECT_EQ(WaitForSingleObject(t, 120), WAIT_TIMEOUT);

    // Fired, then cancelled: still signalled. Set again: unsignalled until due.
    due.QuadPart = 0;
    ASSERT_TRUE(SetWaitableTimer(t, &due, 0, nullptr, nullptr, FALSE));
    ASSERT_TRUE(CancelWaitableTimer(t));
    EXPECT_EQ(WaitForSingleObject(t, 0), WAIT_OBJECT_0);
    due = relativeMs(10000);
    ASSERT_TRUE(SetWaitableTimer(t, &due, 0, nullptr, nullptr, FALSE));
    EXPECT_EQ(WaitForSingleObject(t, 0), WAIT_TIMEOUT);
    CloseHandle(t);
}

TEST(WaitableTimer, ReArmingWakesAWaiterEarlier) {
    HANDLE t = CreateWaitableTimerA(nullptr, FALSE, nullptr);
    LARGE_INTEGER due = relativeMs(600000);
    ASSERT_TRUE(SetWaitableTimer(t, &due, 0, nullptr, nullptr, FALSE));
    std::atomic<DWORD> result{WAIT_FAILED};
    std::thread waiter([&] { result = WaitForSingleObject(t, INFINITE); });
    while (win32WaiterCount(t) != 1) std::this_thread::yield();
    due = relativeMs(20);
    ASSERT_TRUE(SetWaitableTimer(t, &due, 0, nullptr, nullptr, FALSE));
    waiter.join();
    EXPECT_EQ(result.load(), WAIT_OBJECT_0);
    CloseHandle(t);
}

TEST(WaitableTimer, TimerAmongEventsInWaitAny) {
    // The stream thread's shape: notify event, fade timer, command event.
    HANDLE notify = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    HANDLE fade = CreateWaitableTimerA(nullptr, FALSE, nullptr);
    HANDLE command = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    HANDLE all[3] = {notify, fade, command};
    LARGE_INTEGER due = relativeMs(30);
    const auto t0 = Clock::now();
    ASSERT_TRUE(SetWaitableTimer(fade, &due, 0, nullptr, nullptr, FALSE));
    EXPECT_EQ(WaitForMultipleObjects(3, all, FALSE, INFINITE), WAIT_OBJECT_0 + 1);
    EXPECT_GE(msSince(t0), 30);

    // A due timer and a set event: the lower index wins, the other stays.
    due.QuadPart = 0;
    SetWaitableTimer(fade, &due, 0, nullptr, nullptr, FALSE);
    SetEvent(command);
    SetEvent(notify);
    EXPECT_EQ(WaitForMultipleObjects(3, all, FALSE, 0), WAIT_OBJECT_0 + 0);
    EXPECT_EQ(WaitForMultipleObjects(3, all, FALSE, 0), WAIT_OBJECT_0 + 1);
    EXPECT_EQ(WaitForMultipleObjects(3, all, FALSE, 0), WAIT_OBJECT_0 + 2);
    EXPECT_EQ(WaitForMultipleObjects(3, all, FALSE, 0), WAIT_TIMEOUT);

    // Wait-all with a timer completes when the timer fires.
    HANDLE pair[2] = {command, fade};
    SetEvent(command);
    due = relativeMs(25);
    const auto t1 = Clock::now();
    SetWaitableTimer(fade, &due, 0, nullptr, nullptr, FALSE);
    EXPECT_EQ(WaitForMultipleObjects(2, pair, TRUE, INFINITE), WAIT_OBJECT_0);
    EXPECT_GE(msSince(t1), 25);
    EXPECT_EQ(WaitForSingleObject(command, 0), WAIT_TIMEOUT);
    for (HANDLE h : all) CloseHandle(h);
}

TEST(WaitableTimer, SynchronisationTimerReleasesOneWaiterPerFiring) {
    HANDLE t = CreateWaitableTimerA(nullptr, FALSE, nullptr);
    std::atomic<int> woken{0};
    std::thread a([&] {
        if (WaitForSingleObject(t, INFINITE) == WAIT_OBJECT_0) ++woken;
    });
    std::thread b([&] {
        if (WaitForSingleObject(t, INFINITE) == WAIT_OBJECT_0) ++woken;
    });
    while (win32WaiterCount(t) != 2) std::this_thread::yield();
    LARGE_INTEGER due;
    due.QuadPart = 0;
    SetWaitableTimer(t, &due, 0, nullptr, nullptr, FALSE);
    EXPECT_EQ(win32WaiterCount(t), 1u);
    SetWaitableTimer(t, &due, 0, nullptr, nullptr, FALSE);
    a.join();
    b.join();
    EXPECT_EQ(woken.load(), 2);
    CloseHandle(t);
}

TEST(WaitableTimer, RefusedArguments) {
    HANDLE t = CreateWaitableTimerA(nullptr, FALSE, nullptr);
    LARGE_INTEGER due = relativeMs(1);
    auto apc = [](LPVOID, DWORD, DWORD) {};
    EXPECT_FALSE(SetWaitableTimer(t, &due, 0, apc, nullptr, FALSE));
    EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
    EXPECT_FALSE(SetWaitableTimer(t, &due, -1, nullptr, nullptr, FALSE));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(SetWaitableTimer(t, nullptr, 0, nullptr, nullptr, FALSE));
    // The most negative due time is clamped, not overflowed.
    due.QuadPart = INT64_MIN;
    EXPECT_TRUE(SetWaitableTimer(t, &due, 0, nullptr, nullptr, FALSE));
    EXPECT_EQ(WaitForSingleObject(t, 5), WAIT_TIMEOUT);
    due.QuadPart = INT64_MAX;
    EXPECT_TRUE(SetWaitableTimer(t, &due, 0, nullptr, nullptr, FALSE));
    EXPECT_EQ(WaitForSingleObject(t, 5), WAIT_TIMEOUT);
    HANDLE e = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    EXPECT_FALSE(SetWaitableTimer(e, &due, 0, nullptr, nullptr, FALSE));
    EXPECT_FALSE(CancelWaitableTimer(e));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    CloseHandle(e);
    CloseHandle(t);
}

}  // namespace
