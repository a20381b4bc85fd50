#include "base/DEvent.h"
#include "base/DThread.h"
#include "compat/win32/win32_sync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <type_traits>

using vosk::DEvent;
using vosk::DLockObject;
using vosk::DThread;

namespace {

static_assert(std::is_abstract_v<DLockObject> && std::is_base_of_v<vosk::DObject, DLockObject>);
static_assert(std::is_base_of_v<DLockObject, DEvent> && std::is_base_of_v<vosk::DObject, DThread>);

struct Work {
    std::atomic<int> runs{0};
    void* seen = nullptr;
    DEvent release;  // the thread waits for it before returning
};

uint32_t Body(void* argument) {
    auto* w = static_cast<Work*>(argument);
    w->seen = argument;
    w->runs.fetch_add(1);
    w->release.Lock(INFINITE);
    return 0xC0DEu;
}

TEST(DThread, RunsTheFunctionOnceWithItsArgumentAndReportsItsResult) {
    Work w;
    ASSERT_TRUE(w.release.Create(false, true));
    DThread t;
    EXPECT_FALSE(t.IsStarted());
    EXPECT_FALSE(t.Close());  // never started
    ASSERT_TRUE(t.Start(&Body, &w));
    EXPECT_TRUE(t.IsStarted());
    EXPECT_NE(t.GetHandle(), nullptr);
    EXPECT_NE(t.GetThreadId(), 0u);
    EXPECT_EQ(GetThreadId(t.GetHandle()), t.GetThreadId());
    // A second start while the handle is held starts nothing.
    EXPECT_FALSE(t.Start(&Body, &w));

    // The handle is not signalled while the function runs.
    EXPECT_EQ(WaitForSingleObject(t.GetHandle(), 20), WAIT_TIMEOUT);
    ASSERT_TRUE(w.release.Set());
    ASSERT_EQ(WaitForSingleObject(t.GetHandle(), INFINITE), WAIT_OBJECT_0);
    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeThread(t.GetHandle(), &code));
    EXPECT_EQ(code, 0xC0DEu);
    EXPECT_EQ(w.runs.load(), 1);
    EXPECT_EQ(w.seen, &w);

    EXPECT_TRUE(t.Close());
    EXPECT_FALSE(t.IsStarted());
    EXPECT_EQ(t.GetHandle(), nullptr);
    EXPECT_EQ(t.GetThreadId(), 0u);
    EXPECT_FALSE(t.Close());
    // Once closed, it can start again.
    ASSERT_TRUE(t.Start(&Body, &w));
    ASSERT_EQ(WaitForSingleObject(t.GetHandle(), INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(w.runs.load(), 2);
}

TEST(DThread, ClosingDoesNotWaitForTheThread) {
    static Work w;  // outlives the thread, which runs on after Close
    ASSERT_TRUE(w.release.Create(false, true));
    {
        DThread t;
        ASSERT_TRUE(t.Start(&Body, &w));
        EXPECT_TRUE(t.Close());
    }  // the destructor has nothing left to close
    // Close returned while the thread still waits to be released.
    while (w.runs.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(w.release.Set());
}

// Each row: how the event is created, then what the wrappers report.
TEST(DEvent, MapsOntoTheEventObject) {
    struct Case {
        bool initial, manual;
        bool lockedAtStart;    // IsLocked right after Create
        bool lockedAfterTest;  // IsLocked again (an auto-reset signal is used up)
    };
    const Case cases[] = {
        {true, true, false, false},
        {true, false, false, true},
        {false, true, true, true},
        {false, false, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.initial) + " " + std::to_string(c.manual));
        DEvent e;
        EXPECT_EQ(e.GetHandle(), nullptr);
        ASSERT_TRUE(e.Create(c.initial, c.manual));
        EXPECT_EQ(e.IsLocked(), c.lockedAtStart);
        EXPECT_EQ(e.IsLocked(), c.lockedAfterTest);

        // Unlock signals exactly as Set does.
        ASSERT_TRUE(e.Reset());
        EXPECT_TRUE(e.Unlock());
        EXPECT_EQ(e.Lock(0), WAIT_OBJECT_0);
        EXPECT_EQ(e.Lock(0), c.manual ? WAIT_OBJECT_0 : WAIT_TIMEOUT);
        ASSERT_TRUE(e.Set());
        EXPECT_EQ(WaitForSingleObject(e.GetHandle(), 0), WAIT_OBJECT_0);

        // Reset and the time-out come back unchanged from the wait.
        ASSERT_TRUE(e.Reset());
        EXPECT_TRUE(e.IsLocked());
        EXPECT_EQ(e.Lock(5), WAIT_TIMEOUT);
        // A pulse with nobody waiting leaves the event unsignalled.
        EXPECT_TRUE(e.Pulse());
        EXPECT_TRUE(e.IsLocked());

        // Create on an existing event fails and keeps the handle.
        const HANDLE h = e.GetHandle();
        EXPECT_FALSE(e.Create(true, true));
        EXPECT_EQ(e.GetHandle(), h);
        EXPECT_TRUE(e.Close());
        EXPECT_EQ(e.GetHandle(), nullptr);
        EXPECT_TRUE(e.Close());
        // A closed event reports failures, never success.
        EXPECT_FALSE(e.Set());
        EXPECT_EQ(e.Lock(0), WAIT_FAILED);
        EXPECT_TRUE(e.IsLocked());
    }
}

TEST(DEvent, NamedEventsShareOneObject) {
    DEvent a, b;
    ASSERT_TRUE(a.Create(false, true, "orv.packs.test"));
    ASSERT_TRUE(b.Create(false, true, "orv.packs.test"));
    EXPECT_NE(a.GetHandle(), b.GetHandle());
    ASSERT_TRUE(a.Set());
    EXPECT_FALSE(b.IsLocked());
}

TEST(DEvent, ReleasesItsObjectWhenDestroyed) {
    HANDLE h;
    {
        DEvent e;
        ASSERT_TRUE(e.Create(true, true));
        h = e.GetHandle();
        EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_OBJECT_0);
    }
    // Handles are never reused, so the closed one stays invalid.
    EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_FAILED);
}

}  // namespace
