// Critical sections: recursion, exclusion between threads, try-enter, spin counts.
#include "compat/win32/win32_report.h"
#include "compat/win32/win32_sync.h"

#include <gtest/gtest.h>

#include <atomic>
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

TEST(CriticalSection, SpinCountIsKeptOnlyWithSeveralProcessors) {
    CRITICAL_SECTION cs;
    InitializeCriticalSectionAndSpinCount(&cs, 4096);
    const DWORD expected = std::thread::hardware_concurrency() > 1 ? 4096u : 0u;
    EXPECT_EQ(cs.SpinCount, expected);
    EXPECT_EQ(SetCriticalSectionSpinCount(&cs, 10), expected);
    DeleteCriticalSection(&cs);
}

}  // namespace
