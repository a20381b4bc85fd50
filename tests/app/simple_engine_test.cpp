// The menu engine run by the engine loop on a fake clock: scripts from a
// pack, a fake input device, a renderer stand-in with a sound-effect manager.
#include "app/AppMain.h"
#include "app/DebugRun.h"
#include "app/LFmMorva.h"
#include "app/SimpleEngine.h"
#include "app/System.h"
#include "tests/app/app_test_util.h"

#include "base/lfmMessage.h"
#include "compat/dsound/dsound_capture.h"
#include "sound/DsndManager.h"
#include "base/lfmPack.h"
#include "platform/morPack.h"
#include "platform/morTimer.h"
#include "tools/formats/mafc.h"
#include "tools/formats/riff.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>
#include <vector>

namespace {

// Runs the real engine loop over menu scripts read from a pack that the fixture writes, with the
// clock, the input device, the renderer and the sound output all replaced. A scripted device
// changes its buttons on given frames, and the scripts leave their results in the System's integer
// parameters. The renderer hooks count renderers and note which sounds play. Each test prepares a
// first engine with Start, lets runEngines go until no engine is left, and then compares
// parameters, counters and logged errors.
testing::Environment* const g_env =
    testing::AddGlobalTestEnvironment(new apptest::PlatformEnvironment);

// Every read moves the clock on by one, so a loop that waits for time to pass gets on without
// sleeping, and each run sees the same times.
uint32_t g_now = 1000;
uint32_t FakeClock() {
    return g_now++;
}

// The sound-effect manager of the stand-in renderer, and the sounds it saw
// playing at each frame's task.
LSeManager* g_se = nullptr;
std::set<uint32_t> g_played;
// Counts the renderers created. Its address also serves as the renderer handle, which only has to
// be non-null.
int g_renderers = 0;

SystemRendererHooks TestHooks() {
    SystemRendererHooks h{};
    h.create = [](System*) -> void* {
        ++g_renderers;
        return &g_renderers;
    };
    // Nothing to free: the handle is the address of a static counter.
    h.release = [](void*) {};
    h.task = [](void*) {
        // The pointer difference is the sound's index in its group: 0 for cursor and 1 for decide.
        // It is taken before Task runs, so the set shows what was playing as the frame's task
        // began.
        for (auto* i = g_se->GetPlaying(); i; i = i->next)
            g_played.insert(uint32_t(i->sound - i->sound->group->sounds.get()));
        g_se->Task();
    };
    h.seManager = [](void*) { return g_se; };
    return h;
}

// A device whose buttons follow a script of frames: {frame, button, value}.
struct ScriptedDevice {
    struct Step {
        int frame;
        uint32_t button;
        float value;
    };
    std::vector<Step> steps;
    // Raised before the steps are compared, so the first update is frame 1 and a step given for
    // frame 0 has no effect.
    int frame = 0;
    // A value stays until another step changes it; one press step therefore means a held button
    // until a release step follows.
    float values[16] = {};

    morInputSource source() {
        morInputSource s{};
        s.user = this;
        s.update = [](void* u) {
            auto* d = static_cast<ScriptedDevice*>(u);
            ++d->frame;
            for (const Step& st : d->steps)
                if (st.frame == d->frame) d->values[st.button] = st.value;
        };
        s.getButtonCount = [](void*) { return 16u; };
        s.isAnalog = [](void*, uint32_t) { return false; };
        s.getValue = [](void* u, uint32_t b) { return static_cast<ScriptedDevice*>(u)->values[b]; };
        return s;
    }
};

std::string Wave() {
    return toolfmt::WaveFile(toolfmt::WaveFormat(),
                             toolfmt::Pcm16Bytes(std::vector<int16_t>(200, 900)));
}

// Sets up packs, sound and hooks around a System, and takes them down again, since many of them
// are process-wide.
class SimpleEngineRun : public ::testing::Test {
protected:
    void SetUp() override {
        morMessageSetFatal(&apptest::ThrowingHook);
        g_now = 1000;
        mor_detail::morTimerSetClock(&FakeClock);
        const char* bin = std::getenv("ORV_BINARY_DIR");
        // The compiled scripts are read from below this directory, so the test cannot run without
        // the variable.
        ASSERT_NE(bin, nullptr);
        const std::string dir = std::string(bin) + "/tests/app/scripts/engines/";
        std::vector<toolfmt::MafcEntry> entries;
        // "empty" is left out of the pack on purpose: the first test needs a directory with no
        // main script.
        for (const char* name : {"twice", "first", "second", "menu", "next"})
            entries.push_back({apptest::U16(std::string("engines/") + name + "/main.cnut"),
                               apptest::ReadAll(dir + name + "/main.cnut")});
        // The order of the entries fixes the indices seen in g_played: se0 is cursor and se1 is
        // decide.
        entries.push_back({u"engines/menu/seList.prp",
                           "@prop count=2 priority=0\n@se0 name=cursor\n@se1 name=decide\n"});
        entries.push_back({u"engines/menu/cursor.wav", Wave()});
        entries.push_back({u"engines/menu/decide.wav", Wave()});
        const std::string pack = apptest::Scratch() + "/engines.dat";
        apptest::WriteAll(pack, toolfmt::MafcWrite(entries));
        ASSERT_EQ(morFileRegisterPack(apptest::U16(pack).c_str()), MOR_OK);

        lfmReleasePacks();
        AppSetPackNumber(lfmRegistPack(""));
        vosk::rcptr<LFmMorva> override;
        override.New();
        lfmRegistOverride(vosk::rcptr<LFmOverride>(override));
        lfmLogThreshold.store(0);

        // Chosen before Create, so that the sound manager is made on the capturing backend and no
        // audio device is needed.
        dsoundSelectBackend(DsoundBackend::Capture);
        sound_.New();
        ASSERT_TRUE(sound_->Create(nullptr));
        // Takes the pack number registered above, so the packs have to be set up first.
        se_ = new LSeManager(AppGetPackNumber());
        se_->SetSoundManager(sound_);
        g_se = se_;
        g_played.clear();
        g_renderers = 0;
        hooks_ = TestHooks();
        SystemSetRendererHooks(&hooks_);

        system_.scripts = new ScriptList();
        system_.setIntegerParameterCount(3);
        system_.devices[0] = morInputStateCreate(device_.source(), 20, 10);
        // Comes last because it creates a renderer through the hooks. This is the first of those
        // counted in g_renderers.
        system_.resetRenderer();
    }
    void TearDown() override {
        // Engines go first, while the renderer, the sounds and the device they use still exist.
        delete system_.nextEngine;
        system_.nextEngine = nullptr;
        delete system_.currentEngine;
        system_.currentEngine = nullptr;
        SystemSetRendererHooks(nullptr);
        // Only cleared, not released: the handle never owned anything.
        system_.renderer = nullptr;
        // The sound-effect manager goes before the sound manager it was given.
        se_->Destroy();
        delete se_;
        g_se = nullptr;
        sound_->Release();
        sound_.Release();
        dsoundSelectBackend(DsoundBackend::Sdl);
        morInputStateDestroy(system_.devices[0]);
        system_.devices[0] = nullptr;
        lfmReleasePacks();
        AppSetPackNumber(-1);
        mor_detail::morPackUnregisterAll();
        mor_detail::morTimerSetClock(nullptr);
        morMessageSetFatal(nullptr);
    }

    // Makes the engine the System will run next and hands it over. The returned pointer is for
    // settings made before runEngines, such as frameLimit.
    simple::Engine* Start(const char16_t* dir) {
        auto* e = new simple::Engine();
        Engine::init(&system_, e);
        e->startDir = e->scripts->internDir(dir);
        system_.nextEngine = e;
        return e;
    }

    std::vector<std::u16string> Errors() const {
        std::vector<std::u16string> out;
        for (const apptest::Message& m : messages_.All())
            if (m.level == MOR_LEVEL_ERROR) out.push_back(m.text);
        return out;
    }

    // Lives as long as the fixture, so Errors also reports what went wrong during set-up.
    apptest::MessageCapture messages_;
    // A member because the hooks are registered by address and must stay valid until TearDown
    // unregisters them.
    SystemRendererHooks hooks_{};
    LSeManager* se_ = nullptr;
    vosk::rcptr<vosk::DsndManager> sound_;
    ScriptedDevice device_;
    System system_;
};

TEST_F(SimpleEngineRun, ADirectoryWithoutMainRunsAnEngineThatDoesNothing) {
    simple::Engine* e = Start(u"engines/empty");
    // No script is there to ask for an exit, so the limit is what ends the run.
    e->frameLimit = 4;
    system_.runEngines();
    EXPECT_EQ(system_.currentEngine, nullptr);
    EXPECT_EQ(system_.nextEngine, nullptr);
    EXPECT_EQ(device_.frame, 4);  // the controller was refreshed every frame
    EXPECT_EQ(Errors(), std::vector<std::u16string>{});
}

TEST_F(SimpleEngineRun, PreparingTwiceRunsOnlyTheSecondEngine) {
    Start(u"engines/twice");
    system_.runEngines();
    EXPECT_EQ(system_.params.ints, (std::vector<int32_t>{0, 2, 0}));
    // One renderer at set-up, then one after each of the two engines.
    EXPECT_EQ(g_renderers, 3);
    EXPECT_EQ(Errors(), std::vector<std::u16string>{});
}

// Down is pressed on frame 3 and held, released on 6, pressed again on 8;
// the choice comes on frame 11.
TEST_F(SimpleEngineRun, AMenuDrivenByInputSelectsAnItemAndSwitchesEngine) {
    // Button 1 held on frames 3 to 5 counts once, and 0.9 is enough for the second press on frame
    // 8, which makes two moves. Button 4 then chooses on frame 11.
    device_.steps = {{3, 1, 1.0f}, {6, 1, 0.0f}, {8, 1, 0.9f}, {9, 1, 0.3f}, {11, 4, 1.0f}};
    Start(u"engines/menu");
    system_.runEngines();
    EXPECT_EQ(system_.params.ints[0], 2);   // moved down twice
    EXPECT_EQ(system_.params.ints[2], 11);  // chosen on the frame of the press
    EXPECT_EQ(system_.params.ints[1], 42);  // the next scene ran
    EXPECT_EQ(g_played, (std::set<uint32_t>{0, 1}));
    EXPECT_EQ(Errors(), std::vector<std::u16string>{});
}

// The debug frame limit counts the frames of every engine of the run: the menu
// chooses on its frame 11, the next scene runs two frames. A limit that ends
// the menu also drops the scene it prepared.
TEST_F(SimpleEngineRun, TheDebugFrameLimitEndsTheWholeRun) {
    struct Case {
        uint32_t limit;
        int chosenOn;  // integer parameter 2
        int nextRan;   // integer parameter 1
        uint32_t frames;
    };
    // The menu chooses on frame 11. Limit 5 stops before that; 11 lets it choose but drops the
    // scene; 12 leaves the scene one of its two frames; 0 means no limit and gives 11 + 2 = 13.
    const Case cases[] = {{5, 0, 0, 5}, {11, 11, 0, 11}, {12, 11, 42, 12}, {0, 11, 42, 13}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.limit);
        // The debug state is process-wide and its frame count runs on across engines, so every
        // case starts from a fresh one.
        app_detail::debugRun() = app_detail::DebugRun{};
        app_detail::debugRun().frameLimit = c.limit;
        system_.params.ints.assign(3, 0);
        // Back to 0 so that the steps for frames 11 and 12 come round again in this case.
        device_.frame = 0;
        // With limit 11 the run ends before the release on frame 12, so button 4 would still be
        // held at the start of the next case.
        std::fill(std::begin(device_.values), std::end(device_.values), 0.0f);
        device_.steps = {{11, 4, 1.0f}, {12, 4, 0.0f}};
        Start(u"engines/menu");
        system_.runEngines();
        EXPECT_EQ(system_.nextEngine, nullptr);
        EXPECT_EQ(system_.params.ints[2], c.chosenOn);
        EXPECT_EQ(system_.params.ints[1], c.nextRan);
        EXPECT_EQ(app_detail::debugRun().frames, c.frames);
    }
    app_detail::debugRun() = app_detail::DebugRun{};
    EXPECT_EQ(Errors(), std::vector<std::u16string>{});
}

}  // namespace
