#include "base/DSection.h"
#include "base/rcptr.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using vosk::DSection;
using vosk::DSectionLock;

namespace {

TEST(Section, SetsItselfUpOnFirstUseOnly) {
    DSection s;
    EXPECT_FALSE(s.IsInitialised()) << "construction makes no system call";
    s.Lock();
    EXPECT_TRUE(s.IsInitialised());
    s.Unlock();
}

TEST(Section, ResetByItsOwnerAndUsedAgain) {
    DSection s;
    s.Lock();
    s.Unlock();
    s.Reset();
    EXPECT_FALSE(s.IsInitialised());
    s.Reset();  // a second reset is harmless
    s.Lock();
    EXPECT_TRUE(s.IsInitialised());
    s.Unlock();
}

TEST(Section, TheHoldingThreadMayEnterAgain) {
    DSection s;
    s.Lock();
    s.Lock();
    { DSectionLock inner(s); }
    s.Unlock();
    s.Unlock();
    // Released fully: another thread can take it now.
    std::atomic<bool> taken{false};
    std::thread t([&] {
        DSectionLock g(s);
        taken = true;
    });
    t.join();
    EXPECT_TRUE(taken);
}

// Many threads use a fresh section at once: the first-use set-up must happen
// exactly once and the lock must exclude.
TEST(Section, FirstUseFromManyThreadsAtOnce) {
    for (int round = 0; round < 20; ++round) {
        DSection s;
        std::atomic<int> ready{0};
        int counter = 0;  // guarded by s
        std::vector<std::thread> threads;
        for (int i = 0; i < 4; ++i)
            threads.emplace_back([&] {
                ++ready;
                while (ready.load() < 4)
                    ;
                for (int k = 0; k < 2000; ++k) {
                    DSectionLock g(s);
                    ++counter;
                }
            });
        for (auto& t : threads) t.join();
        EXPECT_EQ(counter, 8000);
    }
}

TEST(Section, HeldThroughAHandleAndDestroyedWithIt) {
    vosk::rcptr<DSection> s;
    s.NewArray(3);
    s[1].Lock();
    s[1].Unlock();
    EXPECT_FALSE(s[0].IsInitialised());
    EXPECT_TRUE(s[1].IsInitialised());
    s.Release();  // every element torn down; the sanitizer build checks the memory
}

}  // namespace
