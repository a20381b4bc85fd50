// The demo game's own menu scripts (start, settings, result and the input
// mapping, as the build compiles them) under the menu engine, scene by scene,
// on a hidden-window device with the game's shader archive and scripted
// buttons: where each menu item leads, the battle block each
// kind of battle gets, what the settings change, and how the result scene
// hands back.
#include "app/AppMain.h"
#include "app/InputEngine.h"
#include "app/LFmMorva.h"
#include "app/SimpleEngine.h"
#include "app/System.h"
#include "control/Net.h"
#include "tests/app/app_test_util.h"
#include "tests/support/d3d9_test_device.h"

#include "base/DFile.h"
#include "base/lfmMessage.h"
#include "base/lfmPack.h"
#include "compat/d3d9/d3d9_window.h"
#include "compat/dsound/dsound_capture.h"
#include "l3d/device/L3DDevice.h"
#include "l3d/render/L3DRenderer.h"
#include "platform/morPack.h"
#include "platform/morTimer.h"
#include "sound/DsndManager.h"
#include "tools/formats/mafc.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

testing::Environment* const g_env =
    testing::AddGlobalTestEnvironment(new apptest::PlatformEnvironment);

// The places of the global integer parameters (start/main.nut).
enum Param {
    P_LAYOUT,
    P_ROUND,
    P_LEVEL,
    P_FIGHTER0,
    P_FIGHTER1,
    P_MUSIC,
    P_MODE,
    P_BATTLE_ROUND,
    P_OUTCOME,
    P_FINISH,
    P_REPLAY_MODE,
    P_REPLAY_ROUND,
    P_REPLAY_LEVEL,
    P_REPLAY_FIGHTER0,
    P_REPLAY_FIGHTER1,
    P_COUNT
};
enum Button { UP = 0, DOWN = 1, LEFT = 2, RIGHT = 3, ATTACK = 4, GUARD = 5, START = 7 };
enum Se { SE_CURSOR = 0, SE_DECIDE = 1, SE_CANCEL = 2 };
constexpr const char16_t* kReplay = u"//<localappdata>/replay.rpl";

// A clock that runs ahead of the frames (20 ms a reading): the engine loop never sleeps, and
// draws every sixth frame.
uint32_t g_now = 1000;
uint32_t FakeClock() {
    return g_now += 20;
}

LSeManager* g_se = nullptr;
std::set<uint32_t> g_played;

// A renderer of the game's shader archive for every engine, and the test's sound-effect
// manager, whose playing sounds each frame's task notes.
SystemRendererHooks TestHooks() {
    SystemRendererHooks h{};
    h.create = [](System* system) -> void* {
        vosk::DFile archive;
        lfmOpenPackData(AppGetPackNumber(), archive, "sys/renderer.csa");
        auto* renderer = new L3DRenderer();
        renderer->Create(vosk::rcptr<L3DDevice>::Unowned(&system->device),
                         vosk::rcptr<vosk::DsndManager>(), archive);
        return renderer;
    };
    h.release = [](void* r) {
        static_cast<L3DRenderer*>(r)->Destroy();
        delete static_cast<L3DRenderer*>(r);
    };
    h.task = [](void*) {
        for (auto* i = g_se->GetPlaying(); i; i = i->next)
            g_played.insert(uint32_t(i->sound - i->sound->group->sounds.get()));
        g_se->Task();
    };
    h.seManager = [](void*) { return g_se; };
    return h;
}

// A battle as the menu prepares it: the block is kept, the engine never runs.
qz::EngineParam g_block;
int g_battles = 0;
class PreparedBattle : public ::Engine {};
::Engine* CaptureBattle(System* s, const qz::EngineParam& param) {
    g_block = param;
    ++g_battles;
    auto* e = new PreparedBattle();
    ::Engine::init(s, e);
    return e;
}

// A network peer that exchanges nothing: the scripts only see that one exists.
class QuietPeer : public Net {
protected:
    uint32_t playerMask(uint32_t) const override { return 0; }
};

// Buttons pressed for three frames from a frame of the scene's run.
struct Press {
    int frame;
    uint32_t button;
};

struct ScriptedPad {
    std::vector<Press> presses;
    int frame = 0;
    float values[16] = {};

    morInputSource source() {
        morInputSource s{};
        s.user = this;
        s.update = [](void* u) {
            auto* d = static_cast<ScriptedPad*>(u);
            ++d->frame;
            for (float& v : d->values) v = 0.0f;
            for (const Press& p : d->presses)
                if (d->frame >= p.frame && d->frame < p.frame + 3) d->values[p.button] = 1.0f;
        };
        s.getButtonCount = [](void*) { return 16u; };
        s.isAnalog = [](void*, uint32_t) { return false; };
        s.getValue = [](void* u, uint32_t b) { return static_cast<ScriptedPad*>(u)->values[b]; };
        return s;
    }
};

// What a scene left behind.
struct Outcome {
    std::u16string nextScene;  // the next menu scene's directory, or empty
    bool battle = false;       // a battle was prepared (its block in g_block)
    uint32_t frames = 0;       // frames the scene ran
    uint32_t corner = 0;       // its last picture's colour at the top left, 0xRRGGBB
};

class DemoScripts : public ::testing::Test {
protected:
    void SetUp() override {
        morMessageSetFatal(&apptest::ThrowingHook);
        g_now = 1000;
        mor_detail::morTimerSetClock(&FakeClock);
        const char* bin = std::getenv("ORV_BINARY_DIR");
        ASSERT_NE(bin, nullptr);
        const std::string root = std::string(bin) + "/content/system/";
        std::vector<toolfmt::MafcEntry> entries;
        for (const char* file :
             {"start/main.cnut", "settings/main.cnut", "result/main.cnut", "sys/input.cnut",
              "se/system.prp", "se/cursor.wav", "se/decide.wav", "se/cancel.wav", "se/hit.wav",
              "se/guard.wav", "se/shot.wav", "sys/renderer.csa"}) {
            const std::string bytes = apptest::ReadAll(root + file);
            ASSERT_FALSE(bytes.empty()) << file;
            entries.push_back({apptest::U16(file), bytes});
        }
        const std::string pack = apptest::Scratch() + "/system.dat";
        apptest::WriteAll(pack, toolfmt::MafcWrite(entries));
        ASSERT_EQ(morFileRegisterPack(apptest::U16(pack).c_str()), MOR_OK);
        lfmReleasePacks();
        AppSetPackNumber(lfmRegistPack(""));
        vosk::rcptr<LFmMorva> override;
        override.New();
        lfmRegistOverride(vosk::rcptr<LFmOverride>(override));

        dsoundSelectBackend(DsoundBackend::Capture);
        sound_.New();
        ASSERT_TRUE(sound_->Create(nullptr));
        se_ = new LSeManager(AppGetPackNumber());
        se_->SetSoundManager(sound_);
        g_se = se_;
        hooks_ = TestHooks();
        SystemSetRendererHooks(&hooks_);
        SystemSetQzEngineFactory(&CaptureBattle);
        g_battles = 0;
        g_block = qz::EngineParam();

        l3dInit(nullptr);
        window_ = d3d9CreateWindow(u"demo scripts", 0, 0, 160, 120, SDL_WINDOW_HIDDEN);
        ASSERT_NE(window_, nullptr);
        system_.device.Create(window_, 0, 0, 0, 0, L3D_CREATE_WINDOW);
        system_.scripts = new ScriptList();
        for (int i = 0; i < 2; ++i)
            system_.devices[i] = morInputStateCreate(pads_[i].source(), 20, 10);
        system_.resetRenderer();
    }
    void TearDown() override {
        delete system_.nextEngine;
        system_.nextEngine = nullptr;
        delete system_.net;
        system_.net = nullptr;
        SystemSetQzEngineFactory(nullptr);
        if (void* r = system_.renderer) hooks_.release(r);
        system_.renderer = nullptr;
        SystemSetRendererHooks(nullptr);
        system_.device.Destroy();
        l3dTerm();
        d3d9DestroyWindow(window_);
        se_->Destroy();
        delete se_;
        g_se = nullptr;
        sound_->Release();
        sound_.Release();
        dsoundSelectBackend(DsoundBackend::Sdl);
        for (morInputState*& d : system_.devices) {
            morInputStateDestroy(d);
            d = nullptr;
        }
        lfmRegistOverride(vosk::rcptr<LFmOverride>());
        lfmReleasePacks();
        AppSetPackNumber(-1);
        mor_detail::morPackUnregisterAll();
        mor_detail::morTimerSetClock(nullptr);
        morMessageSetFatal(nullptr);
    }

    // Runs one scene to its end (at most `limit` frames) with the players' presses.
    Outcome Run(const char16_t* dir, std::vector<Press> presses, uint32_t limit = 600,
                std::vector<Press> secondPresses = {}) {
        pads_[0].presses = std::move(presses);
        pads_[1].presses = std::move(secondPresses);
        pads_[0].frame = pads_[1].frame = 0;
        // The sounds of the scene before end with it (as the renderer's work stops).
        while (LSeManager::_INSTINFO* i = g_se->GetPlaying()) g_se->_StopInstance(i);
        g_played.clear();
        auto* e = new simple::Engine();
        ::Engine::init(&system_, e);
        e->startDir = e->scripts->internDir(dir);
        e->frameLimit = limit;
        system_.currentEngine = e;
        e->run();
        Outcome out;
        out.frames = e->framesRun;
        // The scene's sprites drawn once more over black, read back.
        IDirect3DDevice9* d3d = system_.device.GetDevice();
        d3d->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000u, 1.0f, 0);
        e->draw();
        out.corner = d3d9test::capture(d3d).rgb(2, 2);
        system_.currentEngine = nullptr;
        delete e;
        system_.resetRenderer();
        ::Engine* next = system_.nextEngine;
        system_.nextEngine = nullptr;
        if (auto* menu = dynamic_cast<simple::Engine*>(next)) out.nextScene = menu->startDir;
        out.battle = dynamic_cast<PreparedBattle*>(next) != nullptr;
        delete next;
        return out;
    }

    int32_t P(int index) const { return system_.params.ints.at(size_t(index)); }
    void SetP(int index, int32_t value) {
        system_.setIntegerParameterCount(P_COUNT);
        system_.params.ints[size_t(index)] = value;
    }
    // The settings a first start writes, then a finished battle of `mode` in the replay file.
    void Defaults() {
        system_.setIntegerParameterCount(P_COUNT);
        const int32_t values[P_COUNT] = {1, 30, 2, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0};
        for (int i = 0; i < P_COUNT; ++i) system_.params.ints[size_t(i)] = values[i];
    }

    std::vector<std::u16string> ScriptErrors() const {
        std::vector<std::u16string> out;
        for (const apptest::Message& m : messages_.All())
            if (m.level <= MOR_LEVEL_WARNING) out.push_back(m.text);
        return out;
    }

    apptest::MessageCapture messages_;
    SystemRendererHooks hooks_{};
    LSeManager* se_ = nullptr;
    vosk::rcptr<vosk::DsndManager> sound_;
    ScriptedPad pads_[2];
    HWND window_ = nullptr;
    System system_;
};

// What a battle block holds, for comparison in one piece.
struct Block {
    std::u16string fighter0, fighter1;
    bool device0 = false, device1 = false;
    std::u16string brain1;
    int32_t brainLevel1 = 0;
    std::u16string save, replay;
    bool operator==(const Block&) const = default;
};

void PrintTo(const Block& b, std::ostream* os) {
    std::string f0, f1, brain, save, replay;
    morUtf16ToUtf8(b.fighter0.c_str(), b.fighter0.size(), f0);
    morUtf16ToUtf8(b.fighter1.c_str(), b.fighter1.size(), f1);
    morUtf16ToUtf8(b.brain1.c_str(), b.brain1.size(), brain);
    morUtf16ToUtf8(b.save.c_str(), b.save.size(), save);
    morUtf16ToUtf8(b.replay.c_str(), b.replay.size(), replay);
    *os << "{" << f0 << " dev " << b.device0 << ", " << f1 << " dev " << b.device1 << " brain '"
        << brain << "' " << b.brainLevel1 << ", save '" << save << "', replay '" << replay << "'}";
}

Block BlockOf(const qz::EngineParam& p, System& s) {
    Block b;
    b.fighter0 = p.players[0];
    b.fighter1 = p.players[1];
    b.device0 = p.controllers[0].device == &s.devices[0];
    b.device1 = p.controllers[1].device == &s.devices[1];
    b.brain1 = p.controllers[1].brain;
    b.brainLevel1 = p.controllers[1].brainLevel;
    b.save = p.inputHistorySave;
    b.replay = p.inputHistoryReplay;
    return b;
}

// The battle's fixed parts: the system, SE and stage folders, a view for each player.
void ExpectBattleFrame(const qz::EngineParam& p) {
    EXPECT_EQ(p.system, u"battle/sys");
    EXPECT_EQ(p.se, u"se");
    EXPECT_EQ(p.stage, u"battle/stage");
    EXPECT_TRUE(p.playerPresent[0] && p.playerPresent[1]);
    EXPECT_TRUE(p.drawTargets[0] && p.drawTargets[1]);
    EXPECT_TRUE(p.controllers[0].brain.empty());
}

TEST_F(DemoScripts, TheFirstStartWritesTheDefaultSettings) {
    const Outcome o = Run(u"start", {}, 10);
    EXPECT_EQ(o.frames, 10u);        // nothing chosen: the title stays
    EXPECT_EQ(o.corner, 0x202850u);  // the title's fill (0.125, 0.157, 0.314)
    ASSERT_EQ(system_.params.ints.size(), size_t(P_COUNT));
    EXPECT_EQ(P(P_LAYOUT), 1);
    EXPECT_EQ(P(P_ROUND), 30);
    EXPECT_EQ(P(P_LEVEL), 2);
    EXPECT_EQ(P(P_FIGHTER0), 0);
    EXPECT_EQ(P(P_FIGHTER1), 1);
    EXPECT_EQ(P(P_MUSIC), 1);
    EXPECT_EQ(P(P_REPLAY_MODE), 0);
    // Stored settings are kept.
    SetP(P_ROUND, 99);
    Run(u"start", {}, 2);
    EXPECT_EQ(P(P_ROUND), 99);
    EXPECT_EQ(ScriptErrors(), std::vector<std::u16string>{});
}

// Each menu item by the buttons that reach it: the next scene, the battle block and the sounds.
TEST_F(DemoScripts, EachMenuItemLeadsWhereItShould) {
    const std::u16string fighter = u"battle/fighter", fighter2 = u"battle/fighter2";
    struct Case {
        const char* name;
        std::vector<Press> presses;
        std::u16string nextScene;
        bool battle;
        Block block;
        int32_t mode;  // P_MODE afterwards
        std::set<uint32_t> sounds;
    };
    const std::vector<Case> cases = {
        {"1P vs CPU with Attack",
         {{5, ATTACK}},
         u"",
         true,
         {fighter, fighter2, true, false, u"battle/brain/", 2, kReplay, u""},
         1,
         {SE_DECIDE}},
        {"1P vs CPU with Start",
         {{5, START}},
         u"",
         true,
         {fighter, fighter2, true, false, u"battle/brain/", 2, kReplay, u""},
         1,
         {SE_DECIDE}},
        {"2P",
         {{5, DOWN}, {12, ATTACK}},
         u"",
         true,
         {fighter, fighter2, true, true, u"", 0, kReplay, u""},
         2,
         {SE_CURSOR, SE_DECIDE}},
        {"Settings",
         {{5, DOWN}, {12, DOWN}, {19, DOWN}, {26, START}},
         u"settings/",
         false,
         {},
         0,
         {SE_CURSOR, SE_DECIDE}},
        {"Exit (up from the first item)",
         {{5, UP}, {12, ATTACK}},
         u"",
         false,
         {},
         0,
         {SE_CURSOR, SE_DECIDE}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Defaults();
        g_battles = 0;
        const Outcome o = Run(u"start", c.presses);
        EXPECT_LT(o.frames, 600u);  // the scene ended by itself
        EXPECT_EQ(o.nextScene, c.nextScene);
        EXPECT_EQ(o.battle, c.battle);
        EXPECT_EQ(g_played, c.sounds);
        EXPECT_EQ(P(P_MODE), c.mode);
        if (!c.battle) {
            EXPECT_EQ(g_battles, 0);
            continue;
        }
        ExpectBattleFrame(g_block);
        EXPECT_EQ(BlockOf(g_block, system_), c.block);
        EXPECT_EQ(P(P_BATTLE_ROUND), 1800);
        // The replay file is being rewritten: not playable until the battle finishes.
        EXPECT_EQ(P(P_REPLAY_MODE), 0);
        EXPECT_EQ(P(P_REPLAY_ROUND), 1800);
        EXPECT_EQ(P(P_REPLAY_LEVEL), c.block.brainLevel1);
    }
    EXPECT_EQ(ScriptErrors(), std::vector<std::u16string>{});
}

TEST_F(DemoScripts, SoundTestAndAMissingReplayStayInTheMenu) {
    struct Case {
        const char* name;
        std::vector<Press> presses;
        std::set<uint32_t> sounds;
    };
    const std::vector<Case> cases = {
        {"Replay without a finished battle",
         {{5, DOWN}, {12, DOWN}, {19, ATTACK}},
         {SE_CURSOR, SE_CANCEL}},
        {"Sound test", {{5, UP}, {12, UP}, {19, ATTACK}}, {SE_CURSOR, SE_DECIDE}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Defaults();
        const Outcome o = Run(u"start", c.presses, 120);
        EXPECT_EQ(o.frames, 120u);
        EXPECT_EQ(o.nextScene, u"");
        EXPECT_FALSE(o.battle);
        EXPECT_EQ(g_played, c.sounds);
    }
    EXPECT_EQ(g_battles, 0);
}

// The replay is played under the conditions it was recorded with, not the settings of now.
TEST_F(DemoScripts, ReplayUsesTheRecordedConditions) {
    const std::u16string fighter = u"battle/fighter", fighter2 = u"battle/fighter2";
    struct Case {
        const char* name;
        int32_t mode;
        Block block;
    };
    const std::vector<Case> cases = {
        {"a 1P battle", 1, {fighter2, fighter, true, false, u"battle/brain/", 8, u"", kReplay}},
        {"a 2P battle", 2, {fighter2, fighter, true, true, u"", 0, u"", kReplay}},
        {"a network battle", 3, {fighter2, fighter, true, true, u"", 0, u"", kReplay}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Defaults();
        SetP(P_REPLAY_MODE, c.mode);
        SetP(P_REPLAY_ROUND, 3600);
        SetP(P_REPLAY_LEVEL, c.block.brainLevel1);
        SetP(P_REPLAY_FIGHTER0, 1);
        SetP(P_REPLAY_FIGHTER1, 0);
        SetP(P_ROUND, 99);  // settings changed since
        SetP(P_LEVEL, 1);
        const Outcome o = Run(u"start", {{5, DOWN}, {12, DOWN}, {19, START}});
        ASSERT_TRUE(o.battle);
        ExpectBattleFrame(g_block);
        EXPECT_EQ(BlockOf(g_block, system_), c.block);
        EXPECT_EQ(P(P_MODE), 4);
        EXPECT_EQ(P(P_BATTLE_ROUND), 3600);
        EXPECT_EQ(P(P_REPLAY_MODE), c.mode);  // still playable afterwards
    }
    EXPECT_EQ(ScriptErrors(), std::vector<std::u16string>{});
}

TEST_F(DemoScripts, NetworkPlayStartsItsBattleByItself) {
    Defaults();
    SetP(P_ROUND, 99);  // local settings do not reach a network battle
    SetP(P_FIGHTER0, 1);
    SetP(P_FIGHTER1, 1);
    system_.net = new QuietPeer();
    const Outcome o = Run(u"start", {{5, DOWN}, {12, ATTACK}});
    EXPECT_EQ(o.frames, 121u);  // the title for two seconds, nothing chosen by the buttons
    EXPECT_EQ(o.corner, 0x202850u);
    ASSERT_TRUE(o.battle);
    ExpectBattleFrame(g_block);
    EXPECT_EQ(BlockOf(g_block, system_),
              (Block{u"battle/fighter", u"battle/fighter2", true, true, u"", 0, kReplay, u""}));
    EXPECT_EQ(P(P_MODE), 3);
    EXPECT_EQ(P(P_BATTLE_ROUND), 1800);
    EXPECT_EQ(ScriptErrors(), std::vector<std::u16string>{});
}

// The settings scene changes the stored settings, which the next battle block follows.
TEST_F(DemoScripts, SettingsChangeTheBattleBlock) {
    Defaults();
    const Outcome o = Run(u"settings", {
                                           {5, RIGHT},    // round 30 -> 60
                                           {12, DOWN},    // CPU level
                                           {19, RIGHT},   // 2 -> 3
                                           {26, RIGHT},   // 3 -> 1 (round again)
                                           {33, DOWN},    // 1P fighter
                                           {40, ATTACK},  // 0 -> 1
                                           {47, DOWN},    // 2P fighter
                                           {54, LEFT},    // 1 -> 0
                                           {61, DOWN},    // music
                                           {68, RIGHT},   // on -> off
                                           {75, GUARD},   // back
                                       });
    EXPECT_EQ(o.nextScene, u"start/");
    EXPECT_EQ(o.corner, 0x202850u);
    EXPECT_EQ(P(P_ROUND), 60);
    EXPECT_EQ(P(P_LEVEL), 1);
    EXPECT_EQ(P(P_FIGHTER0), 1);
    EXPECT_EQ(P(P_FIGHTER1), 0);
    EXPECT_EQ(P(P_MUSIC), 0);
    EXPECT_EQ(g_played, (std::set<uint32_t>{SE_CURSOR, SE_CANCEL}));

    ASSERT_TRUE(Run(u"start", {{5, ATTACK}}).battle);
    EXPECT_EQ(BlockOf(g_block, system_), (Block{u"battle/fighter2", u"battle/fighter", true, false,
                                                u"battle/brain/", 1, kReplay, u""}));
    EXPECT_EQ(P(P_BATTLE_ROUND), 3600);

    // "Back" chosen with Attack leaves the settings as well; up from the first line reaches it.
    const Outcome back = Run(u"settings", {{5, UP}, {12, ATTACK}});
    EXPECT_EQ(back.nextScene, u"start/");
    EXPECT_EQ(P(P_ROUND), 60);
    EXPECT_EQ(ScriptErrors(), std::vector<std::u16string>{});
}

TEST_F(DemoScripts, ResultSceneReturnsToTheTitle) {
    struct Case {
        const char* name;
        std::vector<Press> presses, secondPresses;
        bool network;
        uint32_t framesAtMost;
        std::u16string nextScene;
    };
    const std::vector<Case> cases = {
        {"by itself after 300 frames", {}, {}, false, 301, u"start/"},
        {"with Attack", {{40, ATTACK}}, {}, false, 60, u"start/"},
        {"with Start", {{40, START}}, {}, false, 60, u"start/"},
        {"with player 2's Start", {}, {{40, START}}, false, 60, u"start/"},
        // Buttons still mashed from the battle do not skip it at once.
        {"a press in its first frames", {{3, ATTACK}}, {}, false, 301, u"start/"},
        {"in network play: the game ends", {{40, ATTACK}}, {}, true, 60, u""},
        {"in network play, after 300 frames", {}, {}, true, 301, u""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Defaults();
        SetP(P_OUTCOME, 2);
        SetP(P_FINISH, 1);
        delete system_.net;
        system_.net = c.network ? new QuietPeer() : nullptr;
        const Outcome o = Run(u"result", c.presses, 1000, c.secondPresses);
        EXPECT_LE(o.frames, c.framesAtMost);
        EXPECT_GE(o.frames, c.framesAtMost - 20);
        EXPECT_EQ(o.nextScene, c.nextScene);
        EXPECT_FALSE(o.battle);
        EXPECT_EQ(o.corner, 0x502028u);  // the result's fill (0.314, 0.125, 0.157)
    }
    EXPECT_EQ(ScriptErrors(), std::vector<std::u16string>{});
}

// The mapping script: the keyboard's first eight buttons and pad 0 feed player 1, its last
// eight and pad 1 feed player 2; the larger value wins where both feed a button.
TEST_F(DemoScripts, InputMappingRoutesTheSecondKeySetToPlayerTwo) {
    struct Fixed {
        uint32_t count = 16;
        float values[16] = {};
        morInputSource source() {
            morInputSource s{};
            s.user = this;
            s.update = [](void*) {};
            s.getButtonCount = [](void* u) { return static_cast<Fixed*>(u)->count; };
            s.isAnalog = [](void*, uint32_t) { return true; };
            s.getValue = [](void* u, uint32_t b) { return static_cast<Fixed*>(u)->values[b]; };
            return s;
        }
    } keyboard, pad0, pad1;
    keyboard.values[4] = 1.0f;   // Z: player 1 attack
    keyboard.values[8] = 1.0f;   // W: player 2 up
    keyboard.values[13] = 1.0f;  // G: player 2 guard
    pad0.values[4] = 0.25f;
    pad0.values[6] = 0.5f;
    pad0.values[12] = 1.0f;  // beyond a player's buttons: not used
    pad1.values[1] = 0.75f;
    InputEngine input(&system_);
    input.attachKeyboard(keyboard.source(), 0);
    input.attachPad(0, pad0.source(), 0);
    input.attachPad(1, pad1.source(), 0);
    input.customize(u"sys/input");
    input.update();
    input.update();
    const std::vector<float> player1(input.values[0], input.values[0] + 16);
    const std::vector<float> player2(input.values[1], input.values[1] + 16);
    std::vector<float> want1(16, 0.0f), want2(16, 0.0f);
    want1[4] = 1.0f;
    want1[6] = 0.5f;
    want2[0] = 1.0f;
    want2[1] = 0.75f;
    want2[5] = 1.0f;
    EXPECT_EQ(player1, want1);
    EXPECT_EQ(player2, want2);
    // A keyboard of eight buttons (an older configuration) leaves player 2 to pad 1.
    keyboard.count = 8;
    input.update();
    EXPECT_EQ(input.values[1][0], 0.0f);
    EXPECT_EQ(input.values[1][1], 0.75f);
    input.releaseMapping();
    EXPECT_EQ(ScriptErrors(), std::vector<std::u16string>{});
}

}  // namespace
