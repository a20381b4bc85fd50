// The main loop on a fake clock and a system without window or device, and
// the engine switch loop.
#include "app/Engine.h"
#include "app/System.h"
#include "tests/app/app_test_util.h"

#include "base/DExcept.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

testing::Environment* const g_env =
    testing::AddGlobalTestEnvironment(new apptest::PlatformEnvironment);

// Every read of the clock moves it by one millisecond, so waits end.
uint32_t g_now = 1000;
uint32_t FakeClock() {
    return g_now++;
}

std::vector<std::string> g_events;

struct TestEngine : Engine {
    std::string name;
    uint32_t frames = 0;
    uint32_t stopAfter = 1;
    std::function<uint32_t(uint32_t)> cost = [](uint32_t) { return 0u; };  // ms per frame
    std::function<void(TestEngine&)> onLast;
    std::vector<uint32_t> drawnFrames;

    explicit TestEngine(std::string n) : name(std::move(n)) {}
    ~TestEngine() override { g_events.push_back(name + " deleted"); }
    void setupResources() override {
        Engine::setupResources();
        g_events.push_back(name + " set up");
    }
    void update() override {
        ++frames;
        g_now += cost(frames);
        if (frames >= stopAfter) {
            if (onLast) onLast(*this);
            quit = true;
        }
    }
    void draw() override { drawnFrames.push_back(frames); }
};

int g_renderers = 0;
SystemRendererHooks CountingHooks() {
    SystemRendererHooks h{};
    h.create = [](System*) -> void* {
        g_events.push_back("renderer");
        return &g_renderers;
    };
    h.release = [](void*) {};
    return h;
}

class EngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_events.clear();
        g_now = 1000;
        mor_detail::morTimerSetClock(&FakeClock);
        system_.scripts = new ScriptList();
    }
    void TearDown() override {
        mor_detail::morTimerSetClock(nullptr);
        SystemSetRendererHooks(nullptr);
    }
    System system_;
};

TEST_F(EngineTest, InitAttachesWithTheDefaults) {
    TestEngine e("a");
    Engine::init(&system_, &e);
    EXPECT_EQ(e.system, &system_);
    EXPECT_FALSE(e.quit);
    EXPECT_EQ(e.capturePrefix, nullptr);
    ASSERT_NE(e.frameTimer, nullptr);
    EXPECT_EQ(e.frameTimer->period, 1092267u);  // 60 frames per second
    EXPECT_EQ(e.frameTimer->skipLimit, 5u);
    ASSERT_NE(e.scripts, nullptr);
    EXPECT_EQ(e.scripts->gcCountdown, ScriptList::GC_INTERVAL);
    EXPECT_TRUE(e.taskEnable);
    e.setFps(30);
    EXPECT_EQ(e.frameTimer->period, 2184533u);
    e.setFps(0);
    EXPECT_EQ(e.frameTimer->period, 65536000u);  // at least one frame per second
}

TEST_F(EngineTest, LateFramesSkipAtMostFiveDrawingsInARow) {
    TestEngine e("a");
    Engine::init(&system_, &e);
    e.stopAfter = 15;
    e.cost = [](uint32_t) { return 100u; };  // every frame far too slow
    e.run();
    // Frames 1 and 2 draw (the timer restarts after the first), then five
    // in a row are skipped before one is drawn again.
    EXPECT_EQ(e.drawnFrames, (std::vector<uint32_t>{1, 2, 8, 14}));
    EXPECT_EQ(e.framesRun, 15u);
}

TEST_F(EngineTest, ASlowFirstFrameDoesNotMakeTheNextOnesLate) {
    TestEngine e("a");
    Engine::init(&system_, &e);
    e.stopAfter = 6;
    e.cost = [](uint32_t frame) { return frame == 1 ? 2000u : 0u; };
    const uint32_t start = g_now;
    e.run();
    EXPECT_EQ(e.drawnFrames, (std::vector<uint32_t>{1, 2, 3, 4, 5, 6}));
    // The frames after the first are paced at 60 per second.
    EXPECT_GE(g_now - start, 2000u + 5 * 16);
}

TEST_F(EngineTest, TheEngineScriptListIsCollectedOnceEveryFrame) {
    TestEngine e("a");
    Engine::init(&system_, &e);
    e.stopAfter = 10;
    e.run();
    EXPECT_EQ(e.scripts->gcCountdown, ScriptList::GC_INTERVAL - 10);
    EXPECT_EQ(system_.scripts->gcCountdown, ScriptList::GC_INTERVAL - 10);
}

TEST_F(EngineTest, EnginesRunInTurnEachOnAFreshRenderer) {
    const SystemRendererHooks hooks = CountingHooks();
    SystemSetRendererHooks(&hooks);
    auto* a = new TestEngine("a");
    Engine::init(&system_, a);
    a->stopAfter = 3;
    a->onLast = [this](TestEngine&) {
        auto* b = new TestEngine("b");
        Engine::init(&system_, b);
        system_.nextEngine = b;
    };
    system_.nextEngine = a;
    system_.runEngines();
    EXPECT_EQ(g_events, (std::vector<std::string>{"a set up", "a deleted", "renderer", "b set up",
                                                  "b deleted", "renderer"}));
    EXPECT_EQ(system_.currentEngine, nullptr);
    EXPECT_EQ(system_.nextEngine, nullptr);
}

TEST_F(EngineTest, ASystemQuitRequestEndsTheLoopWithTheGameException) {
    auto* a = new TestEngine("a");
    Engine::init(&system_, a);
    a->stopAfter = 100;
    a->cost = [this](uint32_t frame) {
        if (frame == 2) system_.flags |= SYSTEM_FLAG_QUIT;
        return 0u;
    };
    system_.nextEngine = a;
    EXPECT_THROW(system_.runEngines(), LExceptGame);
    // The frame after the request did not update; the engine stays for the
    // system's destructor.
    EXPECT_EQ(a->frames, 2u);
    EXPECT_TRUE(system_.endedByRequest);
    EXPECT_EQ(system_.currentEngine, a);
    EXPECT_EQ(g_events, (std::vector<std::string>{"a set up"}));
}

}  // namespace
