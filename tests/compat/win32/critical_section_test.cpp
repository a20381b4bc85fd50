// Critical sections: recursion, exclusion between threads, try-enter, spin counts.
#include "compat/win32/win32_report.h"
#include "compat/win32/win32_sync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

TEST(CriticalSection, RecursionHoldsUntilTheLastLeave) {
    for (DWORD spin : {0u, 4096u}) {
        SCOPED_TRACE(spin);
        CRITICAL_SECTION cs;
        ASSERT_TRUE(InitializeCriticalSectionAndSpinCount(&cs, spin));
        EnterCriticalSection(&cs);
        EXPECT_TRUE(TryEnterCriticalSection(&cs));
        EnterCriticalSection(&cs);
        EXPECT_EQ(cs.RecursionCount, 3);
        EXPECT_EQ(cs.OwningThread.load(), GetCurrentThreadId());
        for (int leaves = 0; leaves < 3; ++leaves) {
            BOOL other = TRUE;
            std::thread t([&] {
                other = TryEnterCriticalSection(&cs);
                if (other) LeaveCriticalSection(&cs);
            });
            t.join();
            EXPECT_FALSE(other) << "still held after " << leaves << " leaves";
            LeaveCriticalSection(&cs);
        }
        EXPECT_EQ(cs.OwningThread.load(), 0u);
        BOOL other = FALSE;
        std::thread t([&] {
            other = TryEnterCriticalSection(&cs);
            if (other) LeaveCriticalSection(&cs);
        });
        t.join();
        EXPECT_TRUE(other);
        DeleteCriticalSection(&cs);
    }
}

TEST(CriticalSection, ContendedCounterIsExact) {
    for (DWORD spin : {0u, 4096u}) {
        SCOPED_TRACE(spin);
        CRITICAL_SECTION cs;
        InitializeCriticalSectionAndSpinCount(&cs, spin);
        constexpr int kThreads = 4;
        constexpr int kEach = 50000;
        int64_t counter = 0;  // guarded by cs only
        std::vector<std::thread> threads;
        for (int i = 0; i < kThreads; ++i) {
            threads.emplace_back([&] {
                for (int n = 0; n < kEach; ++n) {
                    EnterCriticalSection(&cs);
                    EnterCriticalSection(&cs);  // recursive inner use
                    ++counter;
                    LeaveCriticalSection(&cs);
                    LeaveCriticalSection(&cs);
                }
            });
        }
        for (auto& t : threads) t.join();
        EXPECT_EQ(counter, int64_t{kThreads} * kEach);
        DeleteCriticalSection(&cs);
    }
}

// Threads that find the section held go to sleep (no spinning); each is
// woken in turn as the holders leave, one inside at a time.
TEST(CriticalSection, SleepersAreWokenOneAfterAnother) {
    static CRITICAL_SECTION cs;  // static: outlives threads left behind by a failure
    InitializeCriticalSectionAndSpinCount(&cs, 0);
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        constexpr int kThreads = 6;
        std::atomic<int> inside{0}, most{0}, done{0};
        EnterCriticalSection(&cs);
        std::vector<std::thread> threads;
        for (int i = 0; i < kThreads; ++i) {
            threads.emplace_back([&] {
                EnterCriticalSection(&cs);
                const int now = inside.fetch_add(1) + 1;
                int seen = most.load();
                while (now > seen && !most.compare_exchange_weak(seen, now)) {}
                std::this_thread::yield();
                inside.fetch_sub(1);
                LeaveCriticalSection(&cs);
                done.fetch_add(1);
            });
        }
        // Every other thread counted as a sleeper before the holder leaves.
        for (int spins = 0; cs.Sleepers.load() < kThreads && spins < 20000; ++spins)
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        EXPECT_EQ(cs.Sleepers.load(), uint32_t(kThreads));
        LeaveCriticalSection(&cs);
        for (int waits = 0; done.load() < kThreads && waits < 20000; ++waits)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_EQ(done.load(), kThreads) << "a sleeper was never woken";
        for (auto& t : threads) t.join();
        EXPECT_EQ(most.load(), 1);
        EXPECT_EQ(cs.Sleepers.load(), 0u);
        EXPECT_EQ(cs.LockWord.load(), 0u);
        EXPECT_EQ(cs.OwningThread.load(), 0u);
    }
    DeleteCriticalSection(&cs);
}

std::atomic<int> g_reports{0};
std::u16string g_lastReport;
void countReport(int32_t level, const char16_t* text) {
    if (level == 1) g_lastReport = text;
    g_reports.fetch_add(1);
}

TEST(CriticalSection, LeaveByANonOwnerIsReportedAndIgnored) {
    g_reports = 0;
    win32SetReportHook(&countReport);
    CRITICAL_SECTION cs;
    InitializeCriticalSection(&cs);
    EnterCriticalSection(&cs);
    std::thread t([&] { LeaveCriticalSection(&cs); });
    t.join();
    EXPECT_EQ(g_reports.load(), 1);
    EXPECT_NE(g_lastReport.find(u"LeaveCriticalSection"), std::u16string::npos);
    EXPECT_EQ(cs.RecursionCount, 1) << "the owner's hold is intact";
    LeaveCriticalSection(&cs);
    LeaveCriticalSection(&cs);  // one leave too many
    EXPECT_EQ(g_reports.load(), 2);
    DeleteCriticalSection(&cs);
    win32SetReportHook(nullptr);
    EXPECT_NE(win32GetReportHook(), &countReport);
}

TEST(CriticalSection, DeletingAHeldSectionIsReported) {
    g_reports = 0;
    win32SetReportHook(&countReport);
    CRITICAL_SECTION cs;
    InitializeCriticalSection(&cs);
    EnterCriticalSection(&cs);
    DeleteCriticalSection(&cs);
    EXPECT_EQ(g_reports.load(), 1);
    EXPECT_NE(g_lastReport.find(u"still held"), std::u16string::npos);
    LeaveCriticalSection(&cs);
    CRITICAL_SECTION free;
    InitializeCriticalSection(&free);
    DeleteCriticalSection(&free);
    EXPECT_EQ(g_reports.load(), 1);
    win32SetReportHook(nullptr);
}

TEST(CriticalSection, SpinCountIsKeptOnlyWithSeveralProcessors) {
    CRITICAL_SECTION cs;
    InitializeCriticalSectionAndSpinCount(&cs, 4096);
    const DWORD expected = std::thread::hardware_concurrency() > 1 ? 4096u : 0u;
    EXPECT_EQ(cs.SpinCount, expected);
    EXPECT_EQ(SetCriticalSectionSpinCount(&cs, 10), expected);
    DeleteCriticalSection(&cs);
}

}  // namespace
