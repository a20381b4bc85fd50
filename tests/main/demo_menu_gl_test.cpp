// The demo's own menu scripts played through with keys: the test program runs
// a copy of itself beside the built game packs, and that copy runs the whole
// game headless with a scripted keyboard (the fake input back-end) whose keys
// go down and up on given frames of given engines. It chooses "Sound test",
// then "Settings", lengthens the round there, goes back with X, moves up to
// "Exit" and chooses it: the game then ends by itself, and the parameter file
// keeps the changed setting.
#include "app/AppMain.h"
#include "app/Config.h"
#include "app/SimpleEngine.h"
#include "app/System.h"
#include "base/DMathTable.h"
#include "compat/dinput/dinput_fake.h"
#include "image/DimgYCrCb.h"
#include "main/DApplication.h"
#include "platform/morString.h"
#include "platform/morTimer.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// ---- the child: the game with scripted keys ----

struct Key {
    uint32_t scene;  // 0 the first engine, 1 the next, ...
    uint32_t frame;  // of that engine's run
    SDL_Scancode key;
    bool down;
};

// Each press lasts six frames.
const std::vector<Key>& Schedule() {
    static const std::vector<Key> keys = [] {
        std::vector<Key> k;
        auto press = [&](uint32_t scene, uint32_t frame, SDL_Scancode key) {
            k.push_back({scene, frame, key, true});
            k.push_back({scene, frame + 6, key, false});
        };
        press(0, 20, SDL_SCANCODE_UP);      // cursor round to "Exit"
        press(0, 35, SDL_SCANCODE_UP);      // "Sound test"
        press(0, 50, SDL_SCANCODE_Z);       // the jingle plays beside the music
        press(0, 65, SDL_SCANCODE_UP);      // "Settings"
        press(0, 80, SDL_SCANCODE_RETURN);  // the settings scene, 30 frames later
        press(1, 20, SDL_SCANCODE_RIGHT);   // round time 30 -> 60 s
        press(1, 35, SDL_SCANCODE_X);       // back to the title screen
        press(2, 30, SDL_SCANCODE_UP);      // from the first item round to "Exit"
        press(2, 45, SDL_SCANCODE_Z);       // the music fades and the game ends
        return k;
    }();
    return keys;
}

constexpr uint32_t kTimeLimit = 30000;  // half a minute of game time
std::atomic<uint32_t> g_now{1000};
std::thread::id g_main;
Engine* g_engine = nullptr;
uint32_t g_frames = 0;
uint32_t g_scene = 0;
size_t g_next = 0;
std::string g_scenes;         // the start directory of every engine that ran
bool g_secondDevice = false;  // the second player's device existed (without pads)

// The clock moves one millisecond per reading of the game thread (other
// threads read it as it stands); each reading also follows the engine loop
// and presses and releases the keys of the schedule on their frames.
uint32_t ScriptedClock() {
    if (std::this_thread::get_id() != g_main) return g_now.load();
    const uint32_t now = g_now.fetch_add(1);
    Engine* e = g_system ? g_system->currentEngine : nullptr;
    if (e == nullptr) return now;
    if (g_engine == nullptr || e != g_engine || e->framesRun < g_frames) {
        if (g_engine != nullptr) ++g_scene;
        dinputFakeSetFocus(g_mainWindow);
        auto* menu = dynamic_cast<simple::Engine*>(e);
        std::string dir;
        if (menu && menu->startDir)
            morUtf16ToUtf8(menu->startDir, std::char_traits<char16_t>::length(menu->startDir), dir);
        g_scenes += dir + " ";
    }
    g_engine = e;
    g_frames = e->framesRun;
    g_secondDevice = g_system->devices[1] != nullptr;
    // A menu that does not follow its keys would run on without end.
    if (now > kTimeLimit) {
        if (!e->quit) g_scenes += "(time limit) ";
        e->quit = true;
    }
    const std::vector<Key>& keys = Schedule();
    while (g_next < keys.size() &&
           (keys[g_next].scene < g_scene ||
            (keys[g_next].scene == g_scene && g_frames >= keys[g_next].frame))) {
        if (keys[g_next].scene == g_scene)
            dinputFakeSetKey(keys[g_next].key, keys[g_next].down);
        else
            g_scenes += "(missed a key) ";
        ++g_next;
    }
    return now;
}

int RunGame() {
    vosk::DmathInit();
    DimgInitYCrCbTables();
    dinputFakeInstall();
    g_main = std::this_thread::get_id();
    mor_detail::morTimerSetClock(&ScriptedClock);
    int code = 1;
    {
        vosk::DApplication application;
        if (!application.Init(nullptr, 10, nullptr)) return 3;
        vosk::DApplication::Publish(&application);
        code = AppMain();
        vosk::DApplication::Publish(nullptr);
    }
    std::printf("scenes: %s\n", g_scenes.c_str());
    std::printf("second device: %s\n", g_secondDevice ? "yes" : "no");
    std::fflush(stdout);
    // Keys not yet pressed when the game ended: the menu did not follow them.
    if (code == 0 && g_next != Schedule().size()) code = 4;
    return code;
}

// ---- the parent ----

struct Shot {
    uint32_t width = 0, height = 0;
    std::string bmp;
    // The colour at canvas (x, y) of a 640 x 480 canvas, as r, g, b.
    std::vector<int> At(uint32_t x, uint32_t y) const {
        const auto u32 = [&](size_t at) {
            return uint32_t(uint8_t(bmp[at])) | uint32_t(uint8_t(bmp[at + 1])) << 8 |
                   uint32_t(uint8_t(bmp[at + 2])) << 16 | uint32_t(uint8_t(bmp[at + 3])) << 24;
        };
        const uint32_t offset = u32(10);
        const size_t stride = (width * 3 + 3) & ~size_t{3};
        const uint32_t px = x * width / 640, py = y * height / 480;
        const size_t at = offset + (height - 1 - py) * stride + px * 3;
        return {uint8_t(bmp[at + 2]), uint8_t(bmp[at + 1]), uint8_t(bmp[at])};
    }
};

TEST(DemoMenu, KeysLeadThroughTheSettingsToTheExit) {
    if (std::getenv("ORV_DEMO_CHILD")) std::_Exit(RunGame());

    const char* bin = std::getenv("ORV_BINARY_DIR");
    ASSERT_NE(bin, nullptr);
    const fs::path built = fs::path(bin) / "main";
    ASSERT_TRUE(fs::exists(built / "system.dat"));
    const char* tmp = std::getenv("TMPDIR");
    const fs::path root = fs::path(tmp && *tmp ? tmp : "/tmp") / "demo_menu";
    fs::remove_all(root);
    const fs::path game = root / "game";
    fs::create_directories(game);
    fs::create_directories(root / "data" / "orvandel-demo");
    fs::create_directories(root / "config");
    fs::copy_file("/proc/self/exe", game / "orvandel");
    fs::copy_file(built / "system.dat", game / "system.dat");
    fs::copy_file(built / "ver", game / "ver");
    {
        // A safety limit far beyond the script's end; screenshots every 30 frames.
        std::ofstream ini(root / "data" / "orvandel-demo" / "orvandel.ini");
        ini << "[debug]\nheadless=true\nframes=3000\ncapture=" << (root / "shot").string()
            << "\ncaptureSpan=29\n";
    }
    const std::string command =
        "env ORV_DEMO_CHILD=1 XDG_DATA_HOME='" + (root / "data").string() + "' XDG_CONFIG_HOME='" +
        (root / "config").string() + "' '" + (game / "orvandel").string() +
        "' --gtest_filter=DemoMenu.KeysLeadThroughTheSettingsToTheExit >'" +
        (root / "out.txt").string() + "' 2>'" + (root / "err.txt").string() + "'";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    const std::string log = ReadAll(root / "data" / "orvandel-demo" / "orvandel.log");
    ASSERT_EQ(WEXITSTATUS(status), 0) << ReadAll(root / "err.txt") << log;
    EXPECT_EQ(log.find("[Err]"), std::string::npos) << log;

    // The engines that ran: the title, the settings, the title again.
    EXPECT_NE(ReadAll(root / "out.txt").find("scenes: start/ settings/ start/ \n"),
              std::string::npos)
        << ReadAll(root / "out.txt");
    // The keyboard's second key set has a device to feed without a second pad.
    EXPECT_NE(ReadAll(root / "out.txt").find("second device: yes\n"), std::string::npos);
    // The settings are in the parameter file: 15 integers, the round time
    // (place 1) now 60 seconds, the layout mark (place 0) 1.
    const std::string prm = ReadAll(root / "data" / "orvandel-demo" / "orvandel.prm");
    ASSERT_GE(prm.size(), 4u + 15 * 4 + 4);
    const auto be32 = [&](size_t at) {
        return uint32_t(uint8_t(prm[at])) << 24 | uint32_t(uint8_t(prm[at + 1])) << 16 |
               uint32_t(uint8_t(prm[at + 2])) << 8 | uint32_t(uint8_t(prm[at + 3]));
    };
    EXPECT_EQ(be32(0), 15u);
    EXPECT_EQ(be32(4), 1u);
    EXPECT_EQ(be32(8), 60u);
    // Screenshots every 30 frames of the whole run, numbered across the
    // scenes: the title, the settings scene (the same background) and the
    // title again.
    std::vector<std::vector<int>> colours;
    for (int shot = 0;; ++shot) {
        const std::string bmp = ReadAll(root / ("shot" + std::to_string(shot) + ".bmp"));
        if (bmp.size() < 54) break;
        Shot s;
        s.bmp = bmp;
        s.width = uint32_t(uint8_t(bmp[18])) | uint32_t(uint8_t(bmp[19])) << 8;
        s.height = uint32_t(uint8_t(bmp[22])) | uint32_t(uint8_t(bmp[23])) << 8;
        colours.push_back(s.At(4, 4));
    }
    const std::vector<int> title{32, 40, 80};
    ASSERT_GT(colours.size(), 5u);
    for (size_t shot = 0; shot < colours.size(); ++shot) EXPECT_EQ(colours[shot], title) << shot;
}

}  // namespace
