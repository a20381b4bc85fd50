// Event semantics: auto and manual reset, pulse, consuming zero-time-out waits,
// wait-any order, wait-all, time-outs and handle lifetime.
#include "compat/win32/win32_sync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

int64_t msSince(Clock::time_point t0) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
}

// Spins until the object has the given number of waiters.
void awaitWaiters(HANDLE h, uint32_t n) {
    while (win32WaiterCount(h) != n) std::this_thread::yield();
}

enum Op { kSet, kReset, kPulse, kProbe };  // kProbe: WaitForSingleObject(e, 0)

struct StateCase {
    const char* name;
    bool manual;
    bool initial;
    std::vector<Op> ops;
    std::vector<DWORD> probes;  // result of each kProbe, in order
};

TEST(Event, StateTable) {
    const StateCase cases[] = {
        {"auto initial is consumed by a zero wait",
         false,
         true,
         {kProbe, kProbe},
         {WAIT_OBJECT_0, WAIT_TIMEOUT}},
        {"manual initial stays", true, true, {kProbe, kProbe}, {WAIT_OBJECT_0, WAIT_OBJECT_0}},
        {"auto initial off", false, false, {kProbe}, {WAIT_TIMEOUT}},
        {"auto sets do not count",
         false,
         false,
         {kSet, kSet, kProbe, kProbe},
         {WAIT_OBJECT_0, WAIT_TIMEOUT}},
        {"manual reset clears",
         true,
         false,
         {kSet, kProbe, kReset, kProbe},
         {WAIT_OBJECT_0, WAIT_TIMEOUT}},
        {"auto reset clears", false, true, {kReset, kProbe}, {WAIT_TIMEOUT}},
        {"pulse without waiters leaves manual off", true, false, {kPulse, kProbe}, {WAIT_TIMEOUT}},
        {"pulse clears a signalled manual", true, true, {kPulse, kProbe}, {WAIT_TIMEOUT}},
        {"pulse clears a signalled auto", false, true, {kPulse, kProbe}, {WAIT_TIMEOUT}},
        {"set after consume", false, true, {kProbe, kSet, kProbe}, {WAIT_OBJECT_0, WAIT_OBJECT_0}},
    };
    for (const StateCase& c : cases) {
        SCOPED_TRACE(c.name);
        HANDLE e = CreateEventA(nullptr, c.manual, c.initial, nullptr);
        ASSERT_NE(e, nullptr);
        std::vector<DWORD> probes;
        for (Op op : c.ops) {
            switch (op) {
                case kSet: EXPECT_TRUE(SetEvent(e)); break;
                case kReset: EXPECT_TRUE(ResetEvent(e)); break;
                case kPulse: EXPECT_TRUE(PulseEvent(e)); break;
                case kProbe: probes.push_back(WaitForSingleObject(e, 0)); break;
            }
        }
        EXPECT_EQ(probes, c.probes);
        EXPECT_TRUE(CloseHandle(e));
    }
}

struct ReleaseCase {
    const char* name;
    bool manual;
    Op action;  // kSet or kPulse
    uint32_t released;
    DWORD probeAfter;  // WaitForSingleObject(e, 0) once the action is done
};

TEST(Event, ReleaseOfWaitingThreads) {
    const ReleaseCase cases[] = {
        {"auto set wakes one and is consumed", false, kSet, 1, WAIT_TIMEOUT},
        {"manual set wakes all and stays", true, kSet, 3, WAIT_OBJECT_0},
        {"auto pulse wakes one", false, kPulse, 1, WAIT_TIMEOUT},
        {"manual pulse wakes all and clears", true, kPulse, 3, WAIT_TIMEOUT},
    };
    constexpr uint32_t kWaiters = 3;
    for (const ReleaseCase& c : cases) {
        SCOPED_TRACE(c.name);
        HANDLE e = CreateEventW(nullptr, c.manual, FALSE, nullptr);
        ASSERT_NE(e, nullptr);
        std::atomic<uint32_t> woken{0};
        std::atomic<int> firstWoken{-1};
        std::vector<std::thread> threads;
        for (uint32_t i = 0; i < kWaiters; ++i) {
            threads.emplace_back([&, i] {
                EXPECT_EQ(WaitForSingleObject(e, INFINITE), WAIT_OBJECT_0);
                int expected = -1;
                firstWoken.compare_exchange_strong(expected, static_cast<int>(i));
                woken.fetch_add(1);
            });
            awaitWaiters(e, i + 1);  // arrival order 0, 1, 2
        }
        if (c.action == kSet) {
            SetEvent(e);
        } else {
            PulseEvent(e);
        }
        // A released waiter leaves the queue inside the signalling call.
        EXPECT_EQ(win32WaiterCount(e), kWaiters - c.released);
        if (!c.manual) {
            while (woken.load() != 1) std::this_thread::yield();
            EXPECT_EQ(firstWoken.load(), 0) << "the longest waiter goes first";
        }
        if (c.probeAfter == WAIT_OBJECT_0) {
            EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_OBJECT_0);
        } else {
            EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT);
        }
        // Let the rest go.
        while (win32WaiterCount(e) != 0) {
            SetEvent(e);
            std::this_thread::yield();
        }
        for (auto& t : threads) t.join();
        EXPECT_EQ(woken.load(), kWaiters);
        CloseHandle(e);
    }
}

TEST(Event, WaitAnyReturnsLowestSignalledIndexAndTakesOnlyIt) {
    HANDLE e[4];
    for (auto& h : e) h = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    SetEvent(e[3]);
    SetEvent(e[1]);
    EXPECT_EQ(WaitForMultipleObjects(4, e, FALSE, 0), WAIT_OBJECT_0 + 1);
    EXPECT_EQ(WaitForMultipleObjects(4, e, FALSE, 0), WAIT_OBJECT_0 + 3);
    EXPECT_EQ(WaitForMultipleObjects(4, e, FALSE, 0), WAIT_TIMEOUT);

    // The same with a blocked waiter: it gets the index that was signalled.
    std::atomic<DWORD> result{WAIT_FAILED};
    std::thread waiter([&] { result = WaitForMultipleObjects(4, e, FALSE, INFINITE); });
    awaitWaiters(e[2], 1);
    SetEvent(e[2]);
    waiter.join();
    EXPECT_EQ(result.load(), WAIT_OBJECT_0 + 2);
    EXPECT_EQ(WaitForSingleObject(e[2], 0), WAIT_TIMEOUT) << "the wait consumed it";

    // A handle given more than once: the first of its places is reported.
    HANDLE repeated[4] = {e[0], e[3], e[0], e[3]};
    std::thread twice([&] { result = WaitForMultipleObjects(4, repeated, FALSE, INFINITE); });
    awaitWaiters(e[3], 2);
    SetEvent(e[3]);
    twice.join();
    EXPECT_EQ(result.load(), WAIT_OBJECT_0 + 1);
    EXPECT_EQ(win32WaiterCount(e[0]), 0u);
    for (auto& h : e) CloseHandle(h);
}

TEST(Event, WaitAllNeedsEveryObjectAndTakesThemTogether) {
    HANDLE autoEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    HANDLE manualEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE both[2] = {autoEvent, manualEvent};
    std::atomic<DWORD> result{WAIT_FAILED};
    std::thread waiter([&] { result = WaitForMultipleObjects(2, both, TRUE, INFINITE); });
    awaitWaiters(autoEvent, 1);
    SetEvent(autoEvent);
    // One of two is not enough, and the wait does not take the auto event early.
    EXPECT_EQ(win32WaiterCount(autoEvent), 1u);
    SetEvent(manualEvent);
    waiter.join();
    EXPECT_EQ(result.load(), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(autoEvent, 0), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForSingleObject(manualEvent, 0), WAIT_OBJECT_0);

    // A zero wait-all with one missing takes nothing.
    ResetEvent(manualEvent);
    SetEvent(autoEvent);
    EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 0), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForSingleObject(autoEvent, 0), WAIT_OBJECT_0);
    CloseHandle(autoEvent);
    CloseHandle(manualEvent);
}

TEST(Event, TimeOutsLastAtLeastTheirLength) {
    HANDLE e = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    HANDLE f = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE pair[2] = {e, f};
    for (DWORD ms : {1u, 15u, 60u}) {
        SCOPED_TRACE(ms);
        auto t0 = Clock::now();
        EXPECT_EQ(WaitForSingleObject(e, ms), WAIT_TIMEOUT);
        EXPECT_GE(msSince(t0), static_cast<int64_t>(ms));
        t0 = Clock::now();
        EXPECT_EQ(WaitForMultipleObjects(2, pair, FALSE, ms), WAIT_TIMEOUT);
        EXPECT_GE(msSince(t0), static_cast<int64_t>(ms));
        t0 = Clock::now();
        SetEvent(e);
        EXPECT_EQ(WaitForMultipleObjects(2, pair, TRUE, ms), WAIT_TIMEOUT);
        EXPECT_GE(msSince(t0), static_cast<int64_t>(ms));
        EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_OBJECT_0) << "a timed-out wait-all took nothing";
    }
    CloseHandle(e);
    CloseHandle(f);
}

TEST(Event, PingPongLosesNoSignal) {
    HANDLE ping = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    HANDLE pong = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    constexpr int kRounds = 20000;
    std::thread partner([&] {
        for (int i = 0; i < kRounds; ++i) {
            ASSERT_EQ(WaitForSingleObject(ping, INFINITE), WAIT_OBJECT_0);
            SetEvent(pong);
        }
    });
    int answered = 0;
    for (int i = 0; i < kRounds; ++i) {
        SetEvent(ping);
        if (WaitForSingleObject(pong, INFINITE) == WAIT_OBJECT_0) ++answered;
    }
    partner.join();
    EXPECT_EQ(answered, kRounds);
    CloseHandle(ping);
    CloseHandle(pong);
}

TEST(Event, NamedEventsShareOneObject) {
    HANDLE a = CreateEventW(nullptr, TRUE, FALSE, u"stream.notify");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    HANDLE b = CreateEventA(nullptr, FALSE, TRUE, "stream.notify");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_NE(a, b);
    EXPECT_EQ(WaitForSingleObject(b, 0), WAIT_TIMEOUT)
        << "the existing event's state and kind hold";
    SetEvent(a);
    EXPECT_EQ(WaitForSingleObject(b, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(b, 0), WAIT_OBJECT_0);
    // A timer may not take an event's name.
    EXPECT_EQ(CreateWaitableTimerW(nullptr, FALSE, u"stream.notify"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    CloseHandle(a);
    CloseHandle(b);
    // The last close frees the name.
    HANDLE c = CreateEventA(nullptr, FALSE, FALSE, "stream.notify");
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    CloseHandle(c);
}

TEST(Event, CloseWhileAnotherThreadWaits) {
    const uint32_t live = win32LiveObjectCount();
    HANDLE a = CreateEventA(nullptr, FALSE, FALSE, "close.while.waiting");
    HANDLE b = CreateEventA(nullptr, FALSE, FALSE, "close.while.waiting");
    std::atomic<DWORD> result{WAIT_FAILED};
    std::thread waiter([&] { result = WaitForSingleObject(a, INFINITE); });
    awaitWaiters(b, 1);
    EXPECT_TRUE(CloseHandle(a));
    EXPECT_EQ(win32WaiterCount(b), 1u) << "the wait goes on after its handle is closed";
    SetEvent(b);
    waiter.join();
    EXPECT_EQ(result.load(), WAIT_OBJECT_0);
    CloseHandle(b);

    // With no other handle the wait ends by its time-out and frees the object.
    HANDLE c = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    std::thread timed([&] { result = WaitForSingleObject(c, 40); });
    awaitWaiters(c, 1);
    CloseHandle(c);
    timed.join();
    EXPECT_EQ(result.load(), WAIT_TIMEOUT);
    EXPECT_EQ(win32LiveObjectCount(), live);
}

TEST(Event, BadHandlesFailCleanly) {
    HANDLE closed = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    CloseHandle(closed);
    HANDLE timer = CreateWaitableTimerA(nullptr, FALSE, nullptr);
    int dummy = 0;
    const HANDLE bad[] = {nullptr,
                          closed,
                          INVALID_HANDLE_VALUE,
                          GetCurrentThread(),
                          reinterpret_cast<HANDLE>(&dummy),
                          reinterpret_cast<HANDLE>(uintptr_t{0x1234567800000004})};
    for (HANDLE h : bad) {
        SCOPED_TRACE(reinterpret_cast<uintptr_t>(h));
        SetLastError(0);
        EXPECT_FALSE(SetEvent(h));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
        EXPECT_FALSE(ResetEvent(h));
        EXPECT_FALSE(PulseEvent(h));
        EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_FAILED);
        HANDLE pair[2] = {timer, h};
        EXPECT_EQ(WaitForMultipleObjects(2, pair, FALSE, 10), WAIT_FAILED);
        if (h != GetCurrentThread()) {
            EXPECT_FALSE(CloseHandle(h));
        }
    }
    // An event call on a timer is refused; the timer is unchanged.
    EXPECT_FALSE(SetEvent(timer));
    EXPECT_EQ(WaitForSingleObject(timer, 0), WAIT_TIMEOUT);
    // Counts and duplicates.
    HANDLE e = CreateEventA(nullptr, TRUE, TRUE, nullptr);
    HANDLE many[MAXIMUM_WAIT_OBJECTS + 1];
    for (auto& h : many) h = e;
    EXPECT_EQ(WaitForMultipleObjects(0, many, FALSE, 0), WAIT_FAILED);
    EXPECT_EQ(WaitForMultipleObjects(MAXIMUM_WAIT_OBJECTS + 1, many, FALSE, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(WaitForMultipleObjects(MAXIMUM_WAIT_OBJECTS, many, FALSE, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForMultipleObjects(2, many, TRUE, 0), WAIT_FAILED)
        << "wait-all refuses a handle twice";
    CloseHandle(e);
    CloseHandle(timer);
}

TEST(Event, SetFromManyThreadsWhileWaitAnySpins) {
    // Several signalling threads (as an audio callback would) against one waiter.
    constexpr int kSignallers = 4;
    constexpr int kEach = 1000;
    HANDLE ev[kSignallers];
    for (auto& h : ev) h = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    std::atomic<int> received[kSignallers] = {};
    std::vector<std::thread> threads;
    for (int i = 0; i < kSignallers; ++i) {
        threads.emplace_back([&, i] {
            for (int n = 0; n < kEach; ++n) {
                SetEvent(ev[i]);
                // Wait until the consumer has taken this one, so none is merged.
                while (received[i].load() != n + 1) std::this_thread::yield();
            }
        });
    }
    int total = 0;
    while (total < kSignallers * kEach) {
        const DWORD r = WaitForMultipleObjects(kSignallers, ev, FALSE, INFINITE);
        ASSERT_LT(r, WAIT_OBJECT_0 + kSignallers);
        received[r - WAIT_OBJECT_0].fetch_add(1);
        ++total;
    }
    for (auto& t : threads) t.join();
    for (auto& r : received) EXPECT_EQ(r.load(), kEach);
    for (auto& h : ev) CloseHandle(h);
}

}  // namespace
