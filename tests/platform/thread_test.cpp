#include "platform/morThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "compat/win32/win32_time.h"

namespace {

class MorThreadTest : public testing::Test {
protected:
    void SetUp() override {
        _morSystemInfoInit();
        _morThreadInit();
    }
};

// ---- system information ----

TEST_F(MorThreadTest, ProcessorCountAndFlags) {
    const uint32_t n = morSystemProcessorCount();
    EXPECT_GE(n, 1u);
    EXPECT_LE(n, std::thread::hardware_concurrency() ? std::thread::hardware_concurrency() : n);
    EXPECT_EQ(morSystemFlags() & MOR_SYSTEM_SSE2, MOR_SYSTEM_SSE2);
}

// ---- morLock ----

TEST_F(MorThreadTest, LockIsRecursiveAndFreeOnlyAfterAsManyReleases) {
    morLock lock;
    const int depth = 3;
    for (int i = 0; i < depth; ++i) EXPECT_EQ(morLockTryEnter(&lock), MOR_OK);
    morLockEnter(&lock);  // once more through the waiting entry
    auto otherTries = [&lock] {
        morResult r = 0;
        std::thread t([&] {
            r = morLockTryEnter(&lock);
            if (r == MOR_OK) morLockLeave(&lock);
        });
        t.join();
        return r;
    };
    for (int released = 0; released < depth; ++released) {
        EXPECT_EQ(otherTries(), MOR_ERR_BUSY) << "after " << released << " releases";
        morLockLeave(&lock);
    }
    EXPECT_EQ(otherTries(), MOR_ERR_BUSY);
    morLockLeave(&lock);
    EXPECT_EQ(lock.state.load(), 0u);
    EXPECT_EQ(otherTries(), MOR_OK);
    // The owner id stays behind, and does not let this thread in by mistake.
    EXPECT_NE(lock.owner.load(), morThreadCurrentId());
    EXPECT_EQ(morLockTryEnter(&lock), MOR_OK);
    EXPECT_EQ(lock.count, 1u);
    morLockLeave(&lock);
}

TEST_F(MorThreadTest, EnterWaitsForTheHolderToRelease) {
    morLock lock;
    morLockEnter(&lock);
    std::atomic<bool> released{false}, acquired{false}, sawReleased{false};
    std::thread waiter([&] {
        morLockEnter(&lock);
        sawReleased = released.load();
        acquired = true;
        morLockLeave(&lock);
    });
    Sleep(30);
    EXPECT_FALSE(acquired.load());
    released = true;
    morLockLeave(&lock);
    waiter.join();
    EXPECT_TRUE(acquired.load());
    EXPECT_TRUE(sawReleased.load());
}

TEST_F(MorThreadTest, LockKeepsContendingThreadsApart) {
    for (int threads : {2, 4, 8}) {
        morLock lock;
        uint64_t counter = 0;  // plain on purpose: only the lock protects it
        std::atomic<int> inside{0};
        std::atomic<int> overlaps{0};
        constexpr int kRounds = 20000;
        std::vector<std::thread> pool;
        for (int t = 0; t < threads; ++t) {
            pool.emplace_back([&] {
                for (int i = 0; i < kRounds; ++i) {
                    if (i % 3 == 0) {
                        while (morLockTryEnter(&lock) != MOR_OK) {}
                    } else {
                        morLockEnter(&lock);
                    }
                    morLockEnter(&lock);  // nested
                    if (inside.fetch_add(1) != 0) ++overlaps;
                    ++counter;
                    inside.fetch_sub(1);
                    morLockLeave(&lock);
                    morLockLeave(&lock);
                }
            });
        }
        for (auto& th : pool) th.join();
        EXPECT_EQ(counter, uint64_t(threads) * kRounds) << threads << " threads";
        EXPECT_EQ(overlaps.load(), 0);
        EXPECT_EQ(lock.state.load(), 0u);
    }
}

TEST_F(MorThreadTest, LockGuardReleasesOnScopeExit) {
    morLock lock;
    {
        morLockGuard a(&lock);
        morLockGuard b(&lock);
        EXPECT_EQ(lock.count, 2u);
    }
    EXPECT_EQ(lock.state.load(), 0u);
}

// ---- critical sections ----

TEST_F(MorThreadTest, CriticalSectionIsRecursiveAndExcludesOthers) {
    CRITICAL_SECTION section;
    morCriticalSectionInit(&section);
    EnterCriticalSection(&section);
    EnterCriticalSection(&section);
    bool entered = true;
    std::thread t([&] { entered = TryEnterCriticalSection(&section) != FALSE; });
    t.join();
    EXPECT_FALSE(entered);
    LeaveCriticalSection(&section);
    LeaveCriticalSection(&section);
    std::thread u([&] {
        entered = TryEnterCriticalSection(&section) != FALSE;
        if (entered) LeaveCriticalSection(&section);
    });
    u.join();
    EXPECT_TRUE(entered);
    DeleteCriticalSection(&section);
}

// ---- threads ----

TEST_F(MorThreadTest, PriorityTableRunsFromHighestToLowest) {
    const int32_t expected[] = {THREAD_PRIORITY_HIGHEST, THREAD_PRIORITY_ABOVE_NORMAL,
                                THREAD_PRIORITY_NORMAL,  THREAD_PRIORITY_BELOW_NORMAL,
                                THREAD_PRIORITY_LOWEST,  THREAD_PRIORITY_LOWEST};
    for (uint32_t i = 0; i < 6; ++i) EXPECT_EQ(morThreadPriorityValue(i), expected[i]) << i;
}

TEST_F(MorThreadTest, CreateRunsTheProcedureWithItsPriorityAndJoinReturnsTheExitCode) {
    for (uint32_t index = 0; index < MOR_THREAD_PRIORITY_COUNT; ++index) {
        HANDLE handle = nullptr;
        ASSERT_EQ(morThreadCreate(
                      &handle,
                      [](void*) -> uint32_t {
                          return static_cast<uint32_t>(GetThreadPriority(GetCurrentThread()) + 100);
                      },
                      nullptr, index, 0),
                  MOR_OK);
        ASSERT_NE(handle, nullptr);
        // A raise the process may not make is ignored; the recorded priority is the table's.
        EXPECT_EQ(morThreadJoin(handle), static_cast<uint32_t>(morThreadPriorityValue(index) + 100))
            << index;
    }
}

TEST_F(MorThreadTest, ThreadsSeeTheirArgumentAndKnowTheyAreNotMain) {
    struct Probe {
        uint32_t value;
        bool main;
        bool platform;
    } probe{41, true, false};
    HANDLE handle;
    ASSERT_EQ(morThreadCreate(
                  &handle,
                  [](void* p) -> uint32_t {
                      Probe* probe = static_cast<Probe*>(p);
                      probe->main = morThreadIsMain();
                      probe->platform = morThreadIsPlatform();
                      return probe->value + 1;
                  },
                  &probe, 2, 1024),  // a tiny stack request is raised by the thread layer
              MOR_OK);
    EXPECT_EQ(morThreadJoin(handle), 42u);
    EXPECT_FALSE(probe.main);
    EXPECT_TRUE(probe.platform);
    EXPECT_TRUE(morThreadIsMain());
    EXPECT_FALSE(morThreadIsPlatform());
    bool foreignMain = true;
    std::thread([&] { foreignMain = morThreadIsMain(); }).join();
    EXPECT_FALSE(foreignMain);
}

TEST_F(MorThreadTest, ThreadWithoutAHandleSlotRunsDetached) {
    static std::atomic<int> ran;
    ran = 0;
    constexpr int kThreads = 12;  // more than one registry block
    for (int i = 0; i < kThreads; ++i) {
        ASSERT_EQ(morThreadCreate(
                      nullptr,
                      [](void*) -> uint32_t {
                          ran.fetch_add(1);
                          return 0;
                      },
                      nullptr, 2, 0),
                  MOR_OK);
    }
    for (int i = 0; i < 500 && ran.load() < kThreads; ++i) Sleep(10);
    EXPECT_EQ(ran.load(), kThreads);
}

TEST_F(MorThreadTest, CreateRefusesANullProcedure) {
    HANDLE handle = reinterpret_cast<HANDLE>(1);
    EXPECT_EQ(morThreadCreate(&handle, nullptr, nullptr, 2, 0), MOR_ERR_CREATE);
    EXPECT_EQ(handle, nullptr);
}

// ---- worker pool ----

TEST_F(MorThreadTest, WorkerPoolBuildsOneRecordPerProcessorAndStopsCleanly) {
    uint32_t count = 99;
    morWorkerInit();
    morWorkerInit();  // once
    const morWorkerProcessor* records = morWorkerProcessors(&count);
    ASSERT_NE(records, nullptr);
    EXPECT_EQ(count, morSystemProcessorCount());
    for (uint32_t i = 0; i < count; ++i) {
        EXPECT_EQ(records[i].index, i);
        EXPECT_EQ(records[i].flags & 1u, i == 0 ? 1u : 0u);
        for (const morList& q : records[i].queues) EXPECT_EQ(q.count, 0u);
    }
    morWorkerStop();
    morWorkerStop();
    morWorkerTerm();
    morWorkerTerm();
    EXPECT_EQ(morWorkerProcessors(&count), nullptr);
    EXPECT_EQ(count, 0u);
    mor_detail::morThreadTerm();
}

}  // namespace
