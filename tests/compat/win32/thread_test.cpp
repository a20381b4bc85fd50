// Thread handles: exit codes, waiting on the handle, suspended start, ids,
// stack sizes, priorities and closing a running thread's handle.
#include "compat/win32/win32_sync.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <thread>

namespace {

struct Gate {
    HANDLE go = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    std::atomic<int> ran{0};
    std::atomic<DWORD> seenId{0};
    SIZE_T stack = 0;
    DWORD code = 0;
    ~Gate() { CloseHandle(go); }
};

DWORD WINAPI waitThenReturn(LPVOID p) {
    Gate* g = static_cast<Gate*>(p);
    g->seenId = GetCurrentThreadId();
    WaitForSingleObject(g->go, INFINITE);
    g->ran.fetch_add(1);
    return g->code;
}

DWORD WINAPI measureStack(LPVOID p) {
    Gate* g = static_cast<Gate*>(p);
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
        size_t size = 0;
        pthread_attr_getstacksize(&attr, &size);
        g->stack = size;
        pthread_attr_destroy(&attr);
    }
    return 0;
}

TEST(Thread, ExitCodeAndWaitOnTheHandle) {
    for (DWORD code : {0u, 1u, 42u, 0xFFFFFFFEu}) {
        SCOPED_TRACE(code);
        Gate g;
        g.code = code;
        DWORD id = 0;
        HANDLE h = CreateThread(nullptr, 0, &waitThenReturn, &g, 0, &id);
        ASSERT_NE(h, nullptr);
        EXPECT_NE(id, 0u);
        EXPECT_NE(id, GetCurrentThreadId());
        EXPECT_EQ(GetThreadId(h), id);
        DWORD exit = 0;
        ASSERT_TRUE(GetExitCodeThread(h, &exit));
        EXPECT_EQ(exit, STILL_ACTIVE);
        EXPECT_EQ(WaitForSingleObject(h, 10), WAIT_TIMEOUT);
        SetEvent(g.go);
        EXPECT_EQ(WaitForSingleObject(h, INFINITE), WAIT_OBJECT_0);
        EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_OBJECT_0) << "an ended thread stays signalled";
        ASSERT_TRUE(GetExitCodeThread(h, &exit));
        EXPECT_EQ(exit, code);
        EXPECT_EQ(g.seenId.load(), id) << "the id is the thread's own";
        EXPECT_TRUE(CloseHandle(h));
    }
}

TEST(Thread, SuspendedStartRunsOnlyAfterResume) {
    Gate g;
    SetEvent(g.go);
    HANDLE h = CreateThread(nullptr, 0, &waitThenReturn, &g, CREATE_SUSPENDED, nullptr);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(WaitForSingleObject(h, 50), WAIT_TIMEOUT);
    EXPECT_EQ(g.ran.load(), 0);
    EXPECT_TRUE(SetThreadPriority(h, THREAD_PRIORITY_BELOW_NORMAL));
    EXPECT_EQ(ResumeThread(h), 1u);
    EXPECT_EQ(WaitForSingleObject(h, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(g.ran.load(), 1);
    EXPECT_EQ(ResumeThread(h), 0u) << "a running thread has no suspend count";
    CloseHandle(h);
}

TEST(Thread, SeveralWaitersOfOneThread) {
    Gate g;
    HANDLE h = CreateThread(nullptr, 0, &waitThenReturn, &g, 0, nullptr);
    HANDLE e = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    HANDLE pair[2] = {e, h};
    std::atomic<int> done{0};
    std::thread a([&] {
        if (WaitForSingleObject(h, INFINITE) == WAIT_OBJECT_0) ++done;
    });
    std::thread b([&] {
        if (WaitForMultipleObjects(2, pair, FALSE, INFINITE) == WAIT_OBJECT_0 + 1) ++done;
    });
    while (win32WaiterCount(h) != 2) std::this_thread::yield();
    SetEvent(g.go);
    a.join();
    b.join();
    EXPECT_EQ(done.load(), 2);
    CloseHandle(e);
    CloseHandle(h);
}

TEST(Thread, ClosingTheHandleOfARunningThreadLetsItFinish) {
    Gate g;
    HANDLE finished = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    const uint32_t live = win32LiveObjectCount();
    struct Ctx {
        Gate* g;
        HANDLE finished;
    } ctx{&g, finished};
    HANDLE h = CreateThread(
        nullptr, 0,
        [](LPVOID p) -> DWORD {
            Ctx* c = static_cast<Ctx*>(p);
            WaitForSingleObject(c->g->go, INFINITE);
            c->g->ran.fetch_add(1);
            SetEvent(c->finished);
            return 0;
        },
        &ctx, 0, nullptr);
    ASSERT_NE(h, nullptr);
    EXPECT_TRUE(CloseHandle(h));
    DWORD exit = 0;
    EXPECT_FALSE(GetExitCodeThread(h, &exit)) << "the handle is gone";
    SetEvent(g.go);
    EXPECT_EQ(WaitForSingleObject(finished, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(g.ran.load(), 1);
    // The detached thread drops its object when it ends.
    while (win32LiveObjectCount() != live) std::this_thread::yield();
    CloseHandle(finished);
}

TEST(Thread, StackSizeIsAsAskedButNeverBelow256KiB) {
    struct Case {
        SIZE_T asked;
        SIZE_T atLeast;
    };
    const Case cases[] = {{1, 256 * 1024},
                          {64 * 1024, 256 * 1024},
                          {256 * 1024 + 1, 256 * 1024 + 1},
                          {1024 * 1024, 1024 * 1024},
                          {4 * 1024 * 1024, 4 * 1024 * 1024}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.asked);
        Gate g;
        HANDLE h = CreateThread(nullptr, c.asked, &measureStack, &g,
                                STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
        ASSERT_NE(h, nullptr);
        WaitForSingleObject(h, INFINITE);
        EXPECT_GE(g.stack, c.atLeast);
        CloseHandle(h);
    }
}

TEST(Thread, PrioritiesAreRecordedAndLoweringReachesTheScheduler) {
    errno = 0;
    const int base = getpriority(PRIO_PROCESS, 0);
    ASSERT_EQ(errno, 0);
    struct Case {
        int32_t priority;
        int32_t niceDelta;  // checked only where lowering (always allowed)
    };
    const Case cases[] = {{THREAD_PRIORITY_BELOW_NORMAL, 5},    {THREAD_PRIORITY_LOWEST, 10},
                          {THREAD_PRIORITY_IDLE, 19},           {THREAD_PRIORITY_HIGHEST, -10},
                          {THREAD_PRIORITY_TIME_CRITICAL, -20}, {THREAD_PRIORITY_ABOVE_NORMAL, -5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.priority);
        Gate g;
        DWORD id = 0;
        HANDLE h = CreateThread(nullptr, 0, &waitThenReturn, &g, 0, &id);
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(GetThreadPriority(h), THREAD_PRIORITY_NORMAL);
        // Raising may be refused by the system; the call still succeeds.
        EXPECT_TRUE(SetThreadPriority(h, c.priority));
        EXPECT_EQ(GetThreadPriority(h), c.priority);
        if (c.niceDelta > 0) {
            const int want = base + c.niceDelta > 19 ? 19 : base + c.niceDelta;
            EXPECT_EQ(getpriority(PRIO_PROCESS, static_cast<id_t>(id)), want);
        }
        SetEvent(g.go);
        WaitForSingleObject(h, INFINITE);
        CloseHandle(h);
    }
    Gate g;
    HANDLE h = CreateThread(nullptr, 0, &waitThenReturn, &g, 0, nullptr);
    for (int32_t bad : {3, -3, 7, 100, THREAD_PRIORITY_ERROR_RETURN}) {
        EXPECT_FALSE(SetThreadPriority(h, bad)) << bad;
    }
    EXPECT_EQ(GetThreadPriority(h), THREAD_PRIORITY_NORMAL);
    SetEvent(g.go);
    WaitForSingleObject(h, INFINITE);
    CloseHandle(h);
    HANDLE e = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    EXPECT_FALSE(SetThreadPriority(e, THREAD_PRIORITY_NORMAL));
    EXPECT_EQ(GetThreadPriority(e), THREAD_PRIORITY_ERROR_RETURN);
    CloseHandle(e);
}

TEST(Thread, CurrentThreadPseudoHandle) {
    HANDLE self = GetCurrentThread();
    EXPECT_EQ(GetThreadId(self), GetCurrentThreadId());
    EXPECT_EQ(GetCurrentThreadId(), static_cast<DWORD>(syscall(SYS_gettid)));
    EXPECT_TRUE(CloseHandle(self));
    // Lower a helper thread's own priority through the pseudo handle.
    std::atomic<int32_t> seen{0};
    std::thread t([&] {
        EXPECT_TRUE(SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_LOWEST));
        seen = GetThreadPriority(GetCurrentThread());
    });
    t.join();
    EXPECT_EQ(seen.load(), THREAD_PRIORITY_LOWEST);
}

unsigned WINAPI beginProc(void* p) {
    return *static_cast<unsigned*>(p) * 2;
}

TEST(Thread, RuntimeShapedCreator) {
    unsigned value = 21;
    unsigned id = 0;
    const uintptr_t raw = _beginthreadex(nullptr, 0, &beginProc, &value, 0, &id);
    ASSERT_NE(raw, 0u);
    HANDLE h = reinterpret_cast<HANDLE>(raw);
    EXPECT_NE(id, 0u);
    EXPECT_EQ(WaitForSingleObject(h, INFINITE), WAIT_OBJECT_0);
    DWORD code = 0;
    GetExitCodeThread(h, &code);
    EXPECT_EQ(code, 42u);
    CloseHandle(h);
    EXPECT_EQ(CreateThread(nullptr, 0, nullptr, nullptr, 0, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(Thread, ThreadIdsDiffer) {
    constexpr int kThreads = 8;
    Gate g;
    SetEvent(g.go);
    HANDLE h[kThreads];
    DWORD ids[kThreads];
    for (int i = 0; i < kThreads; ++i)
        h[i] = CreateThread(nullptr, 0, &waitThenReturn, &g, CREATE_SUSPENDED, &ids[i]);
    for (int i = 0; i < kThreads; ++i) {
        for (int j = 0; j < i; ++j) EXPECT_NE(ids[i], ids[j]);
        ResumeThread(h[i]);
    }
    EXPECT_EQ(WaitForMultipleObjects(kThreads, h, TRUE, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(g.ran.load(), kThreads);
    for (HANDLE x : h) CloseHandle(x);
}

}  // namespace
