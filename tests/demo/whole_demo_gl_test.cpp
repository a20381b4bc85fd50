// The whole demo, headless, driven by the recorded keyboard tests/demo/whole_demo.keys: the
// title screen, a battle of player 1 against the brain from its first item, the result screen and
// back to the title, where the recording chooses "Exit". The test program runs a copy of itself
// beside the built game packs; that copy runs the game in-process on a virtual clock with the
// sound mixer's capture back-end, so the run is quick and its sound can be measured. The
// screenshots come from the game's own debug capture (every 10th frame of the run); the copy
// also notes which scene each frame belongs to, the sound energy of each scene, and for battle
// screenshots where each fighter stands on screen, with a picture of the same frame drawn without
// the fighters to compare against.
#include "app/AppMain.h"
#include "app/DebugRun.h"
#include "app/QzEngineParam.h"
#include "app/SimpleEngine.h"
#include "app/System.h"
#include "base/DFile.h"
#include "base/DMathTable.h"
#include "base/lfmPack.h"
#include "battle/qzCamera.h"
#include "battle/qzEngine.h"
#include "battle/qzPlayer.h"
#include "compat/d3dx9/LMath.h"
#include "compat/dinput/dinput_fake.h"
#include "compat/dsound/dsound_capture.h"
#include "image/DimgYCrCb.h"
#include "main/DApplication.h"
#include "platform/morString.h"
#include "platform/morTimer.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kShotSpan = 10;    // a screenshot every 10th frame of the run
constexpr uint32_t kRunLimit = 3000;  // frames; the recording ends the game before
constexpr uint32_t kSampleRate = 22050;
// Milliseconds per reading of the virtual clock: every frame runs late, so only the saved frames
// and every sixth frame (the skip limit) are drawn.
constexpr uint32_t kClockStep = 20;

std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

fs::path Root() {
    const char* tmp = std::getenv("TMPDIR");
    return fs::path(tmp && *tmp ? tmp : "/tmp") / "whole_demo";
}

// ---- the copy: the game, noting what the parent checks ----

std::thread::id g_main;
std::atomic<uint32_t> g_now{1000};
Engine* g_engine = nullptr;
uint32_t g_framesSeen = 0;
std::ofstream g_scenes, g_probes;
std::map<std::string, std::pair<double, uint64_t>> g_sound;  // scene: sum of squares, samples
std::string g_scene;
uint64_t g_rendered = 0;  // stereo frames of sound rendered

std::string SceneName(Engine* e) {
    if (dynamic_cast<qz::Engine*>(e)) return "battle";
    auto* menu = dynamic_cast<simple::Engine*>(e);
    std::string dir;
    if (menu && menu->startDir)
        morUtf16ToUtf8(menu->startDir, std::char_traits<char16_t>::length(menu->startDir), dir);
    return dir.empty() ? "?" : dir;
}

// The run's sound up to the end of `frames` frames, added to the current scene's energy.
void RenderSound(uint32_t frames) {
    IDirectSound* device = g_system ? g_system->sound.GetDevice() : nullptr;
    if (device == nullptr) return;
    const uint64_t due = uint64_t{frames} * kSampleRate / 60;
    if (due <= g_rendered) return;
    std::vector<int16_t> out((due - g_rendered) * 2);
    if (FAILED(dsoundCaptureRender(device, out.data(), static_cast<uint32_t>(due - g_rendered))))
        return;
    g_rendered = due;
    auto& energy = g_sound[g_scene];
    for (int16_t s : out) energy.first += double(s) * double(s);
    energy.second += out.size();
}

// The clock moves kClockStep milliseconds per reading of the game thread; each reading also follows
// the engine loop: a new engine starts a scene, a new frame renders its share of sound.
uint32_t VirtualClock() {
    if (std::this_thread::get_id() != g_main) return g_now.load();
    const uint32_t now = g_now.fetch_add(kClockStep);
    Engine* e = g_system ? g_system->currentEngine : nullptr;
    if (e == nullptr) return now;
    const uint32_t frames = app_detail::debugRun().frames;
    if (e != g_engine || e->framesRun < g_framesSeen) {
        RenderSound(frames);
        g_scene = SceneName(e);
        g_scenes << frames << ' ' << g_scene << '\n' << std::flush;
        dinputFakeSetFocus(g_mainWindow);
    }
    g_engine = e;
    g_framesSeen = e->framesRun;
    RenderSound(frames);
    return now;
}

// The battle engine with a look at each frame the debug capture saves: the fighters' places on
// screen, and the same frame drawn once before without them (hidden players are not drawn).
class ProbedBattle : public qz::Engine {
public:
    void draw() override {
        app_detail::DebugRun& debug = app_detail::debugRun();
        const bool saved = capturePrefix != nullptr && debug.captureCounter == captureInterval;
        if (saved && stage != nullptr) {
            const uint32_t shot = debug.shots;
            Probe(shot);
            int32_t flags[2] = {};
            for (int i = 0; i < 2; ++i)
                if (players[i]) {
                    flags[i] = players[i]->flags;
                    players[i]->flags |= 4;
                }
            qz::Engine::draw();
            SaveReference(shot);
            for (int i = 0; i < 2; ++i)
                if (players[i]) players[i]->flags = flags[i];
            if (IDirect3DDevice9* d = system->device.GetDevice())
                d->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
        }
        qz::Engine::draw();
    }

private:
    // "shot player left width x y": the player's body centre in each view that shows it, in
    // pixels of the back buffer, with the view's left edge and width.
    void Probe(uint32_t shot) {
        IDirect3DDevice9* d = system->device.GetDevice();
        if (d == nullptr) return;
        D3DVIEWPORT9 port{};
        d->GetViewport(&port);
        struct View {
            int32_t target;
            uint32_t left, width;
            int32_t count;
        };
        std::vector<View> views;
        if (drawType == 1 || (drawType == 2 && normalDraw)) {
            views.push_back({viewTargets[0], port.X, port.Width, 1});
        } else if (drawType == 2) {
            const uint32_t half = port.Width >> 1;
            views.push_back({viewTargets[0], port.X, half, 2});
            views.push_back({viewTargets[1], port.X + half, half, 2});
        }
        for (const View& v : views) {
            qz::Camera* camera = v.target >= 0 && v.target < 2 ? cameras[v.target] : nullptr;
            if (camera == nullptr) continue;
            LMat view, projection, both;
            camera->getViewProjection(view, projection, v.count);
            D3DXMatrixMultiply(&both, &view, &projection);
            for (int i = 0; i < 2; ++i) {
                if (players[i] == nullptr) continue;
                const auto& c = players[i]->damageTarget;
                D3DXVECTOR3 at(c.x / 1024.0f, c.y / 1024.0f, c.z / 1024.0f), ndc;
                D3DXVec3TransformCoord(&ndc, &at, &both);
                if (ndc.x < -1 || ndc.x > 1 || ndc.y < -1 || ndc.y > 1 || ndc.z < 0 || ndc.z > 1)
                    continue;
                const long x = v.left + std::lround((ndc.x + 1.0) * v.width / 2.0);
                const long y = port.Y + std::lround((1.0 - ndc.y) * port.Height / 2.0);
                g_probes << shot << ' ' << i << ' ' << v.left << ' ' << v.width << ' ' << x << ' '
                         << y << '\n';
            }
        }
        g_probes << std::flush;
    }

    void SaveReference(uint32_t shot) {
        const std::string name = (Root() / ("bare" + std::to_string(shot) + ".bmp")).string();
        vosk::DFile file;
        lfmOpenFile(name.c_str(), file,
                    vosk::DFile::kOpenWrite | vosk::DFile::kOpenAlways | vosk::DFile::kOpenNew);
        system->device.CaptureBackBuffer(file);
        file.Close();
    }
};

::Engine* CreateProbedBattle(System* system, const qz::EngineParam& param) {
    auto* e = new ProbedBattle();
    qz::Engine::init(system, e, param);
    return e;
}

int RunGame() {
    vosk::DmathInit();
    DimgInitYCrCbTables();
    dinputFakeInstall();
    dsoundSelectBackend(DsoundBackend::Capture);
    g_main = std::this_thread::get_id();
    g_scenes.open(Root() / "scenes.txt");
    g_probes.open(Root() / "probes.txt");
    mor_detail::morTimerSetClock(&VirtualClock);
    SystemSetQzEngineFactory(&CreateProbedBattle);
    int code = 1;
    {
        vosk::DApplication application;
        if (!application.Init(nullptr, 10, nullptr)) return 3;
        vosk::DApplication::Publish(&application);
        code = AppMain();
        vosk::DApplication::Publish(nullptr);
    }
    g_scenes << app_detail::debugRun().frames << " end\n";
    g_scenes.close();
    std::ofstream sound(Root() / "sound.txt");
    for (const auto& [scene, energy] : g_sound)
        sound << scene << ' '
              << (energy.second ? std::sqrt(energy.first / double(energy.second)) : 0.0) << '\n';
    return code;
}

// ---- the parent: one run, checked scene by scene ----

struct Shot {
    uint32_t width = 0, height = 0;
    std::string bmp;

    bool Load(const fs::path& path) {
        bmp = ReadAll(path);
        if (bmp.size() < 54 || bmp.substr(0, 2) != "BM") return false;
        width = U32(18);
        height = U32(22);
        const size_t stride = (width * 3 + 3) & ~size_t{3};
        return bmp.size() >= U32(10) + stride * height;
    }
    uint32_t U32(size_t at) const {
        return uint32_t(uint8_t(bmp[at])) | uint32_t(uint8_t(bmp[at + 1])) << 8 |
               uint32_t(uint8_t(bmp[at + 2])) << 16 | uint32_t(uint8_t(bmp[at + 3])) << 24;
    }
    // r, g, b at pixel (x, y) from the top left.
    std::vector<int> Pixel(uint32_t x, uint32_t y) const {
        const size_t stride = (width * 3 + 3) & ~size_t{3};
        const size_t at = U32(10) + (height - 1 - y) * stride + x * 3;
        return {uint8_t(bmp[at + 2]), uint8_t(bmp[at + 1]), uint8_t(bmp[at])};
    }
    // The same at (x, y) of a 640 x 480 canvas.
    std::vector<int> At(uint32_t x, uint32_t y) const {
        return Pixel(x * width / 640, y * height / 480);
    }
};

bool Near(const std::vector<int>& a, const std::vector<int>& b, int tolerance) {
    for (size_t i = 0; i < 3; ++i)
        if (std::abs(a[i] - b[i]) > tolerance) return false;
    return true;
}

struct Scene {
    uint32_t first = 0;  // run frame
    uint32_t end = 0;    // run frame after its last
    std::string name;
};

struct Probe {
    uint32_t shot, player, left, width;
    long x, y;
};

class WholeDemo : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (std::getenv("ORV_WHOLE_DEMO_CHILD")) return;  // the copy runs the game in Title
        const char* bin = std::getenv("ORV_BINARY_DIR");
        const char* src = std::getenv("ORV_SOURCE_DIR");
        ASSERT_NE(bin, nullptr);
        ASSERT_NE(src, nullptr);
        const fs::path built = fs::path(bin) / "main";
        ASSERT_TRUE(fs::exists(built / "system.dat"));
        const fs::path root = Root();
        fs::remove_all(root);
        const fs::path game = root / "game";
        fs::create_directories(game);
        fs::create_directories(root / "data" / "orvandel-demo");
        fs::create_directories(root / "config");
        fs::copy_file("/proc/self/exe", game / "orvandel");
        fs::copy_file(built / "system.dat", game / "system.dat");
        fs::copy_file(built / "ver", game / "ver");
        {
            std::ofstream ini(root / "data" / "orvandel-demo" / "orvandel.ini");
            ini << "[debug]\nheadless=true\nframes=" << kRunLimit
                << "\ncapture=" << (root / "shot").string() << "\ncaptureSpan=" << kShotSpan - 1
                << "\n";
        }
        const std::string command =
            "env ORV_WHOLE_DEMO_CHILD=1 ORV_INPUT='" +
            (fs::path(src) / "tests" / "demo" / "whole_demo.keys").string() + "' XDG_DATA_HOME='" +
            (root / "data").string() + "' XDG_CONFIG_HOME='" + (root / "config").string() + "' '" +
            (game / "orvandel").string() + "' --gtest_filter=WholeDemo.Title >'" +
            (root / "out.txt").string() + "' 2>'" + (root / "err.txt").string() + "'";
        const int status = std::system(command.c_str());
        run_ = new Run();
        run_->exited = WIFEXITED(status);
        run_->code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        run_->log = ReadAll(root / "data" / "orvandel-demo" / "orvandel.log");
        run_->err = ReadAll(root / "err.txt");

        std::istringstream scenes(ReadAll(root / "scenes.txt"));
        Scene s;
        while (scenes >> s.first >> s.name) {
            if (!run_->scenes.empty()) run_->scenes.back().end = s.first;
            run_->scenes.push_back(s);
        }
        std::istringstream probes(ReadAll(root / "probes.txt"));
        Probe p{};
        while (probes >> p.shot >> p.player >> p.left >> p.width >> p.x >> p.y)
            run_->probes.push_back(p);
        std::istringstream sound(ReadAll(root / "sound.txt"));
        std::string name;
        double rms = 0;
        while (sound >> name >> rms) run_->rms[name] = rms;
        for (uint32_t i = 0;; ++i) {
            Shot shot;
            if (!shot.Load(root / ("shot" + std::to_string(i) + ".bmp"))) break;
            ++run_->shots;
        }
        // The last line gives the frames of the whole run.
        if (!run_->scenes.empty() && run_->scenes.back().name == "end") {
            run_->frames = run_->scenes.back().first;
            run_->scenes.pop_back();
        }
    }
    void SetUp() override {
        if (std::getenv("ORV_WHOLE_DEMO_CHILD")) return;
        ASSERT_NE(run_, nullptr) << "the game did not run";
    }
    static void TearDownTestSuite() {
        delete run_;
        run_ = nullptr;
    }

    struct Run {
        bool exited = false;
        int code = -1;
        std::string log, err;
        std::vector<Scene> scenes;
        std::vector<Probe> probes;
        std::map<std::string, double> rms;
        uint32_t shots = 0;
        uint32_t frames = 0;
    };
    static Run* run_;

    // The screenshots taken inside the n-th scene of that name (0: the first), skipping its
    // first `settle` frames.
    static std::vector<uint32_t> ShotsOf(const std::string& name, int n = 0, uint32_t settle = 0) {
        std::vector<uint32_t> out;
        for (const Scene& s : run_->scenes) {
            if (s.name != name || n-- != 0) continue;
            for (uint32_t i = 0; i < run_->shots; ++i)
                if (i * kShotSpan >= s.first + settle && i * kShotSpan < s.end) out.push_back(i);
            break;
        }
        return out;
    }
    static Shot Load(uint32_t i) {
        Shot s;
        EXPECT_TRUE(s.Load(Root() / ("shot" + std::to_string(i) + ".bmp"))) << i;
        return s;
    }
    static std::string Scenes() {
        std::string out;
        for (const Scene& s : run_->scenes) out += s.name + "@" + std::to_string(s.first) + " ";
        return out;
    }
};

WholeDemo::Run* WholeDemo::run_ = nullptr;

// The title screen: its fill colour, and the cursor, which moves down on frame 20 and back up
// on frame 40 (the picture changes where the cursor is and comes back as it was).
TEST_F(WholeDemo, Title) {
    if (std::getenv("ORV_WHOLE_DEMO_CHILD")) std::_Exit(RunGame());
    ASSERT_TRUE(run_->exited);
    ASSERT_NE(run_->log.find("recorded input"), std::string::npos) << run_->log;
    EXPECT_EQ(run_->log.find("[Err]"), std::string::npos) << run_->log;
    ASSERT_FALSE(run_->scenes.empty()) << run_->err;
    EXPECT_EQ(run_->scenes[0].name, "start/");
    const std::vector<uint32_t> title = ShotsOf("start/");
    ASSERT_GE(title.size(), 6u) << Scenes();
    for (uint32_t i : title) {
        const Shot s = Load(i);
        for (auto [x, y] : {std::pair<uint32_t, uint32_t>{2, 2}, {637, 2}, {2, 477}, {637, 477}})
            EXPECT_EQ(s.At(x, y), (std::vector<int>{32, 40, 80})) << "shot " << i << " " << x;
    }
    // Frames 10, 30 and 50: cursor on item 0, on item 1, on item 0 again.
    const Shot first = Load(1), moved = Load(3), back = Load(5);
    ASSERT_EQ(first.width, moved.width);
    uint32_t changed = 0, restored = 0;
    uint32_t top = first.height, bottom = 0;
    for (uint32_t y = 0; y < first.height; ++y)
        for (uint32_t x = 0; x < first.width; ++x) {
            if (!Near(first.Pixel(x, y), moved.Pixel(x, y), 24)) {
                ++changed;
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
            if (!Near(first.Pixel(x, y), back.Pixel(x, y), 24)) ++restored;
        }
    EXPECT_GT(changed, 50u) << "the cursor moved";
    EXPECT_EQ(restored, 0u) << "the cursor came back to the first item";
    // What changed lies in the lower part of the screen, where the items are, below the title.
    EXPECT_GT(top, first.height / 4) << top;
    EXPECT_LE(bottom - top, first.height / 2) << top << " " << bottom;
}

// The scenes of the run: the title, the battle, the result and the title again, where the
// recording chooses "Exit" and the game ends by itself before the run's frame limit.
TEST_F(WholeDemo, ScenesInOrder) {
    ASSERT_TRUE(run_->exited);
    EXPECT_EQ(run_->code, 0) << run_->err;
    ASSERT_EQ(run_->scenes.size(), 4u) << Scenes();
    EXPECT_EQ(run_->scenes[0].name, "start/");
    EXPECT_EQ(run_->scenes[1].name, "battle");
    EXPECT_EQ(run_->scenes[2].name, "result/");
    EXPECT_EQ(run_->scenes[3].name, "start/");
    // Z on frame 60 starts the battle (after a short pause for the sound of the choice at
    // most); the round lasts 1800 frames at most, the result 300.
    EXPECT_GE(run_->scenes[1].first, 60u) << Scenes();
    EXPECT_LE(run_->scenes[1].first, 120u) << Scenes();
    EXPECT_LE(run_->scenes[2].first - run_->scenes[1].first, 1801u) << Scenes();
    EXPECT_LE(run_->scenes[3].first - run_->scenes[2].first, 301u) << Scenes();
    EXPECT_LT(run_->frames, kRunLimit) << "the game ended before the limit";
    EXPECT_GT(run_->frames, 2420u) << "the recording chose Exit on frame 2420";
    EXPECT_NE(run_->log.find("the game ended (exit code 0)"), std::string::npos);
}

// Green pixels of the life bars (0.2, 0.85, 0.3) in the top eighth of a battle picture.
uint32_t LifePixels(const Shot& s) {
    uint32_t n = 0;
    for (uint32_t y = 0; y < s.height / 8; ++y)
        for (uint32_t x = 0; x < s.width; ++x)
            if (Near(s.Pixel(x, y), {51, 217, 77}, 30)) ++n;
    return n;
}

// In battle: the life bars at the top, full at first and shorter after hits; never longer.
TEST_F(WholeDemo, BattleLifeBarsDropAfterHits) {
    const std::vector<uint32_t> battle = ShotsOf("battle", 0, 2);
    ASSERT_GE(battle.size(), 10u) << Scenes();
    const uint32_t full = LifePixels(Load(battle.front()));
    // A bar is 240 x 16 canvas pixels: a few thousand back-buffer pixels in any layout.
    EXPECT_GT(full, 1000u);
    uint32_t least = full;
    for (uint32_t i : battle) {
        const uint32_t n = LifePixels(Load(i));
        EXPECT_LE(n, full + full / 50) << "shot " << i;
        least = std::min(least, n);
    }
    EXPECT_LT(least, full - full / 20) << "hits took life";
}

// In battle: each fighter is drawn where it stands, in the views that show it: around its body
// centre the picture differs from the same frame drawn without the fighters.
TEST_F(WholeDemo, BattleDrawsBothFighters) {
    ASSERT_FALSE(run_->probes.empty());
    uint32_t seen[2] = {}, looked[2] = {};
    Shot shot, bare;
    uint32_t loaded = UINT32_MAX;
    for (const Probe& p : run_->probes) {
        if (p.shot != loaded) {
            shot = Load(p.shot);
            ASSERT_TRUE(bare.Load(Root() / ("bare" + std::to_string(p.shot) + ".bmp"))) << p.shot;
            loaded = p.shot;
        }
        uint32_t differ = 0;
        for (long y = p.y - 4; y <= p.y + 4; ++y)
            for (long x = p.x - 4; x <= p.x + 4; ++x) {
                if (x < long(p.left) || x >= long(p.left + p.width) || y < 0 ||
                    y >= long(shot.height))
                    continue;
                // Both pictures come from the same renderer: elsewhere they are the same.
                if (!Near(shot.Pixel(uint32_t(x), uint32_t(y)),
                          bare.Pixel(uint32_t(x), uint32_t(y)), 3))
                    ++differ;
            }
        ++looked[p.player];
        if (differ >= 20) ++seen[p.player];
    }
    for (int i = 0; i < 2; ++i) {
        EXPECT_GT(looked[i], 5u) << "player " << i;
        // Nearly always: another fighter or a bullet in front may hide one now and then.
        EXPECT_GE(seen[i] * 10, looked[i] * 9)
            << "player " << i << ": " << seen[i] << " of " << looked[i];
    }
}

// The battle is not silent: hits, shots and music reach the mixer.
TEST_F(WholeDemo, BattleSoundIsHeard) {
    ASSERT_TRUE(run_->rms.count("battle")) << Scenes();
    EXPECT_GT(run_->rms["battle"], 100.0);
}

// The result scene's fill colour, then the title's again.
TEST_F(WholeDemo, ResultAndBackToTitle) {
    const std::vector<uint32_t> result = ShotsOf("result/", 0, 2);
    ASSERT_FALSE(result.empty()) << Scenes();
    for (uint32_t i : result) {
        const Shot s = Load(i);
        for (auto [x, y] : {std::pair<uint32_t, uint32_t>{2, 2}, {637, 477}})
            EXPECT_EQ(s.At(x, y), (std::vector<int>{80, 32, 40})) << "shot " << i;
    }
    const std::vector<uint32_t> again = ShotsOf("start/", 1, 2);
    ASSERT_FALSE(again.empty()) << Scenes();
    for (uint32_t i : again) EXPECT_EQ(Load(i).At(2, 2), (std::vector<int>{32, 40, 80})) << i;
}

}  // namespace
