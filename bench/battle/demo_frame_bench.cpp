// The demo battle as the game plays it: the demo stage, the demo fighters (every fighter folder of
// the battle content, the first two; one folder fights itself), the demo brain on both sides,
// the game's own renderer with its effect and sound-effect managers, at 640 x 480 on the
// hidden-window device (llvmpipe under SDL_VIDEODRIVER=offscreen; LP_NUM_THREADS=2 unless set).
// Each iteration is one whole frame of the engine loop: update, garbage step, sound-effect and
// effect tasks, drawing and presentation, timed by hand. The mixer renders the frame's samples
// between iterations (the game mixes on the audio thread). After a warm-up of 300 frames the
// measured frames give frames per second against the limit of 60 (16.67 ms a frame) and the
// share of the frame each subsystem took, charged by the scoped share timers (counters pct_<share>,
// which add up to 100), with the engine thread's own processor time, draws and triangles a frame
// and the heap allocations a frame (operator new). A round that ends is started again, warmed up
// and not measured.
//
// The peer beside it draws the same number of triangles a frame in plain GL (one pass covering the
// target, in as many draws as the engine issued) and presents: the floor of the frame's drawing
// on this GL.
#include <SDL.h>
#include <benchmark/benchmark.h>
#include <epoxy/gl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/AppMain.h"
#include "app/Config.h"
#include "app/LFmMorva.h"
#include "app/System.h"
#include "app/SystemRenderer.h"
#include "base/DExcept.h"
#include "base/FrameProfile.h"
#include "base/lfmMessage.h"
#include "base/lfmPack.h"
#include "battle/qzEngine.h"
#include "bench/support/alloc_counter.h"
#include "compat/d3d9/d3d9_testing.h"
#include "compat/d3d9/d3d9_window.h"
#include "compat/dsound/dsound_capture.h"
#include "l3d/effect/L3DEffectManager.h"
#include "l3d/render/L3DRenderer.h"
#include "platform/morInit.h"
#include "platform/morMessage.h"
#include "platform/morPack.h"
#include "platform/morString.h"

namespace {

constexpr uint32_t kWidth = 640, kHeight = 480;
constexpr double kLimitMilliseconds = 1000.0 / 60.0;
constexpr int kWarmUpFrames = 300;
// The device mixes at 22,050 Hz: 367.5 stereo samples a frame at 60 frames per second.
constexpr uint32_t kMixRate = 22050;
constexpr uint32_t kMixFrames = kMixRate / 60 + 1;

using frame_detail::FrameShare;
using frame_detail::kFrameShareCount;

// What one demo measurement leaves for the peer.
struct DrawLoad {
    double triangles = 0;
    double draws = 0;
};
DrawLoad g_load;

uint64_t ThreadCpuNanoseconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<uint64_t>(t.tv_sec) * 1000000000u + static_cast<uint64_t>(t.tv_nsec);
}

uint64_t Nanoseconds() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

void DefaultEnvironment() {
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    setenv("LP_NUM_THREADS", "2", 0);
}

// The fighter folders of the battle content (names relative to the content root): folders with a
// main script other than the system's, the stage's and the brains' ("brain..."), sorted by name.
std::vector<std::u16string> FighterDirs(const std::filesystem::path& root) {
    namespace fs = std::filesystem;
    std::vector<std::string> names;
    std::error_code ec;
    for (const fs::directory_entry& d : fs::directory_iterator(root / "battle", ec)) {
        const std::string name = d.path().filename().string();
        if (!d.is_directory() || name == "sys" || name == "stage" || name.rfind("brain", 0) == 0)
            continue;
        if (fs::exists(d.path() / "main.cnut", ec)) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    std::vector<std::u16string> dirs;
    for (const std::string& n : names) dirs.push_back(u"battle/" + morUtf16FromUtf8(n));
    return dirs;
}

// The game's system on the hidden window: the game's "system" pack, the device, a capture sound
// device and the renderer the game's renderer hooks make.
class DemoSystem {
public:
    explicit DemoSystem(bool split) : split_(split) {
        lfmMessageMode = 0;
        lfmLogThreshold = 0;
        packed_ = morFileRegisterPack(u"" BATTLE_SYSTEM_PACK) == MOR_OK;
        files_.New();
        lfmRegistOverride(vosk::rcptr<LFmOverride>(files_));
        AppSetPackNumber(lfmRegistPack(""));
        l3dInit(nullptr);
        window_ = d3d9CreateWindow(u"battle bench", 0, 0, kWidth, kHeight, SDL_WINDOW_HIDDEN);
        system_ = std::make_unique<System>();
        system_->scripts = new ScriptList();
        config_.version = 1;
        config_.video.mode.width = kWidth;
        config_.video.mode.height = kHeight;
        system_->config = &config_;
        system_->device.Create(window_, 0, 0, 0, 0, L3D_CREATE_WINDOW | L3D_CREATE_MIPMAP);
        dsoundSelectBackend(DsoundBackend::Capture);
        system_->sound.Create(window_);
        AppInstallRenderer();
        system_->resetRenderer();
        fighters_ = FighterDirs(BATTLE_CONTENT_DIR);
    }
    ~DemoSystem() {
        delete engine;
        engine = nullptr;
        system_.reset();
        dsoundSelectBackend(DsoundBackend::Sdl);
        SystemSetRendererHooks(nullptr);
        l3dTerm();
        if (window_) d3d9DestroyWindow(window_);
        AppSetPackNumber(-1);
        lfmReleasePacks();
        lfmRegistOverride(vosk::rcptr<LFmOverride>());
    }
    DemoSystem(const DemoSystem&) = delete;
    DemoSystem& operator=(const DemoSystem&) = delete;

    // Empty when the system is ready; otherwise why not.
    std::string problem() const {
        if (!packed_) return "no system pack (build target content_system)";
        if (!system_->device.GetDevice()) return "no 3D device";
        if (!system_->renderer) return "no renderer (sys/renderer.csa)";
        if (fighters_.empty()) return "no fighter folder in battle/";
        if (!std::filesystem::exists(std::filesystem::path(BATTLE_CONTENT_DIR) / "battle/brain"))
            return "no brain folder battle/brain";
        return {};
    }

    // A new battle: the game's parameter block of a brain-against-brain battle.
    void startBattle() {
        if (engine) {
            // As the engine loop switches engines: the old one goes, the renderer is made anew.
            delete engine;
            engine = nullptr;
            // The round's end asks for the menu scene; the bench fights again instead.
            delete system_->nextEngine;
            system_->nextEngine = nullptr;
            system_->resetRenderer();
        }
        qz::EngineParam p;
        p.system = u"battle/sys";
        p.se = u"se";
        p.stage = u"battle/stage";
        for (int i = 0; i < 2; ++i) {
            p.players[i] = fighters_[static_cast<size_t>(i) % fighters_.size()];
            p.playerPresent[i] = true;
            p.controllers[i].brain = u"battle/brain";
            p.controllers[i].brainLevel = i == 0 ? 3 : 7;
            p.drawTargets[i] = split_ || i == 0;
        }
        engine = static_cast<qz::Engine*>(qz::createEngine(system_.get(), p));
        engine->setupResources();
        system_->rendererStopAllWork();
        ++battles;
    }

    // One frame of the engine loop; with `finish` the GL's work on the frame's pixels is waited for
    // before the presentation (llvmpipe rasterises when the frame is flushed).
    void frame(bool finish = false) {
        qz::Engine& e = *engine;
        e.taskEnableLatch = e.taskEnable;
        system_->scripts->collectGarbageStep();
        e.update();
        e.scripts->collectGarbageStep();
        if (e.taskEnableLatch) system_->rendererTask();
        IDirect3DDevice9* d3d = system_->device.GetDevice();
        {
            const frame_detail::FrameShareScope share(FrameShare::Render);
            system_->device.SetViewport();
            d3d->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
            e.draw();
        }
        if (finish) {
            const frame_detail::FrameShareScope share(FrameShare::Raster);
            glFinish();
        }
        {
            const frame_detail::FrameShareScope share(FrameShare::Present);
            d3d->Present(nullptr, nullptr, nullptr, nullptr);
        }
    }

    // The samples of one frame, as the audio thread would take them.
    void mix() {
        const uint64_t due = (mixed_ + 1) * kMixRate / 60 - mixed_ * kMixRate / 60;
        ++mixed_;
        if (IDirectSound* ds = system_->sound.GetDevice())
            dsoundCaptureRender(ds, mixBuffer_, static_cast<uint32_t>(due));
    }

    // A frame, a new battle first when the last one ended.
    void warmFrame() {
        if (!engine || engine->quit) startBattle();
        frame();
        mix();
    }

    IDirect3DDevice9* d3d() const { return system_->device.GetDevice(); }
    bool hasSound() const { return system_->sound.GetDevice() != nullptr; }
    L3DEffectManager* effects() const {
        return l3dEffectManagerOf(static_cast<L3DRenderer*>(system_->renderer));
    }

    qz::Engine* engine = nullptr;
    int battles = 0;

private:
    bool split_;
    bool packed_ = false;
    Config config_;
    vosk::rcptr<LFmMorva> files_;
    HWND window_ = nullptr;
    std::unique_ptr<System> system_;
    std::vector<std::u16string> fighters_;
    uint64_t mixed_ = 0;  // frames mixed
    int16_t mixBuffer_[kMixFrames * 2] = {};
};

// Triangles and draws a frame over a second of frames, the triangles from a GL query of the
// primitives generated.
DrawLoad CountLoad(DemoSystem& demo) {
    constexpr int kFrames = 60;
    const uint64_t before = d3d9GetDeviceStats(demo.d3d()).drawsIssued;
    GLuint query = 0;
    glGenQueries(1, &query);
    glBeginQuery(GL_PRIMITIVES_GENERATED, query);
    for (int i = 0; i < kFrames; ++i) demo.warmFrame();
    glEndQuery(GL_PRIMITIVES_GENERATED);
    GLuint64 n = 0;
    glGetQueryObjectui64v(query, GL_QUERY_RESULT, &n);
    glDeleteQueries(1, &query);
    const uint64_t draws = d3d9GetDeviceStats(demo.d3d()).drawsIssued - before;
    return {static_cast<double>(n) / kFrames, static_cast<double>(draws) / kFrames};
}

void DemoBattle(benchmark::State& state, bool split, bool finish) {
    DefaultEnvironment();
    morInit();
    // The engine's reports go to standard error; a fatal one ends the run with its reason.
    morMessageSetOutput([](int32_t level, const char16_t* text) {
        if (level <= MOR_LEVEL_WARNING) std::fprintf(stderr, "%s\n", morUtf8From(text).c_str());
    });
    try {
        DemoSystem demo(split);
        const std::string problem = demo.problem();
        if (!problem.empty()) {
            state.SkipWithError(problem.c_str());
        } else {
            bench_alloc::counting = false;
            for (int i = 0; i < kWarmUpFrames; ++i) demo.warmFrame();

            frame_detail::FrameProfile profile;
            uint64_t frames = 0, allocations = 0, wall = 0, cpu = 0;
            double effects = 0, bullets = 0;
            const uint64_t drawsBefore = d3d9GetDeviceStats(demo.d3d()).drawsIssued;
            uint64_t drawsRestarted = 0;
            for (auto _ : state) {
                if (demo.engine->quit) {
                    // A new round, warmed up, outside the measurement.
                    const uint64_t d0 = d3d9GetDeviceStats(demo.d3d()).drawsIssued;
                    demo.startBattle();
                    for (int i = 0; i < kWarmUpFrames && !demo.engine->quit; ++i) demo.warmFrame();
                    drawsRestarted += d3d9GetDeviceStats(demo.d3d()).drawsIssued - d0;
                }
                const uint64_t a0 = bench_alloc::count.load();
                bench_alloc::counting = true;
                const uint64_t c0 = ThreadCpuNanoseconds();
                const uint64_t t0 = Nanoseconds();
                frame_detail::frameProfileInstall(&profile);
                demo.frame(finish);
                frame_detail::frameProfileInstall(nullptr);
                const uint64_t t1 = Nanoseconds();
                cpu += ThreadCpuNanoseconds() - c0;
                bench_alloc::counting = false;
                allocations += bench_alloc::count.load() - a0;
                wall += t1 - t0;
                state.SetIterationTime(static_cast<double>(t1 - t0) * 1e-9);
                ++frames;
                if (L3DEffectManager* m = demo.effects()) effects += m->GetActiveCount();
                const qz::BulletManager* b = demo.engine->bulletManager;
                if (b) bullets += static_cast<double>(b->flight[0].size() + b->flight[1].size());
                demo.mix();
            }
            const double n = frames ? static_cast<double>(frames) : 1.0;
            const double draws = static_cast<double>(d3d9GetDeviceStats(demo.d3d()).drawsIssued -
                                                     drawsBefore - drawsRestarted) /
                                 n;
            const DrawLoad load = CountLoad(demo);
            if (split) g_load = load;

            const double frameMs = static_cast<double>(wall) * 1e-6 / n;
            state.counters["fps"] = frameMs > 0 ? 1000.0 / frameMs : 0.0;
            state.counters["frame_ms"] = frameMs;
            // The engine thread's own processor time; the rest of the frame it waits for the GL.
            state.counters["cpu_ms"] = static_cast<double>(cpu) * 1e-6 / n;
            state.counters["limit_ms"] = kLimitMilliseconds;
            state.counters["of_limit"] = frameMs / kLimitMilliseconds;
            const double total = static_cast<double>(profile.total());
            uint64_t timers = 0;
            for (uint32_t i = 0; i < kFrameShareCount; ++i) {
                const auto s = static_cast<FrameShare>(i);
                state.counters[std::string("pct_") + frame_detail::frameShareName(s)] =
                    total > 0 ? 100.0 * static_cast<double>(profile.nanoseconds[i]) / total : 0.0;
                timers += profile.entries[i];
            }
            state.counters["timers"] = static_cast<double>(timers) / n;
            state.counters["draws"] = draws;
            state.counters["triangles"] = load.triangles;
            state.counters["effects"] = effects / n;
            state.counters["bullets"] = bullets / n;
            state.counters["allocs_per_frame"] = static_cast<double>(allocations) / n;
            state.counters["views"] = demo.engine->drawType == 2 ? 2.0 : 1.0;
            state.counters["rounds"] = demo.battles;
            state.counters["sound_device"] = demo.hasSound() ? 1.0 : 0.0;
        }
        bench_alloc::counting = true;
    } catch (const LExceptGame&) {
        bench_alloc::counting = true;
        state.SkipWithError("the battle stopped on an error (see standard error)");
    }
    morMessageSetOutput(nullptr);
    morTerm();
}

// As the demo menu starts it: both players drawn, side by side. With finish:1 the wait for the
// frame's pixels is a share of its own; finish:0 is the frame exactly as the game runs it, where
// that wait falls inside the presentation.
void BM_DemoBattleFrame(benchmark::State& state) {
    DemoBattle(state, true, state.range(0) != 0);
}
BENCHMARK(BM_DemoBattleFrame)
    ->ArgName("finish")
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->MinTime(3.0);

// One view of player 0.
void BM_DemoBattleFrameOneView(benchmark::State& state) {
    DemoBattle(state, false, true);
}
BENCHMARK(BM_DemoBattleFrameOneView)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(3.0);

// ---- the peer -------------------------------------------------------------------

const char* kPeerVertex = R"(#version 330 core
layout(location = 0) in vec2 p;
layout(location = 1) in vec4 c;
out vec4 colour;
void main() { colour = c; gl_Position = vec4(p, 0.5, 1.0); }
)";
const char* kPeerFragment = R"(#version 330 core
in vec4 colour;
out vec4 o;
void main() { o = colour; }
)";

struct PeerVertex {
    float x, y;
    uint8_t rgba[4];
};

// `triangles` triangles in pairs over a grid that covers the target once.
std::vector<PeerVertex> PeerGrid(uint32_t triangles) {
    const uint32_t cells = std::max<uint32_t>(1, (triangles + 1) / 2);
    uint32_t columns = 1;
    while (columns * columns * 3 < cells * 4) ++columns;  // about 4:3 cells
    const uint32_t rows = (cells + columns - 1) / columns;
    std::vector<PeerVertex> v;
    v.reserve(static_cast<size_t>(triangles) * 3);
    for (uint32_t i = 0; i < cells && v.size() < static_cast<size_t>(triangles) * 3; ++i) {
        const float x0 =
            -1.0f + 2.0f * static_cast<float>(i % columns) / static_cast<float>(columns);
        const float y0 = -1.0f + 2.0f * static_cast<float>(i / columns) / static_cast<float>(rows);
        const float x1 = x0 + 2.0f / static_cast<float>(columns);
        const float y1 = y0 + 2.0f / static_cast<float>(rows);
        const uint8_t shade = static_cast<uint8_t>(i * 37u);
        const PeerVertex a{x0, y0, {shade, 96, 160, 255}}, b{x1, y0, {shade, 96, 160, 255}},
            c{x1, y1, {shade, 96, 160, 255}}, d{x0, y1, {shade, 96, 160, 255}};
        for (const PeerVertex& q : {a, b, c}) v.push_back(q);
        if (v.size() < static_cast<size_t>(triangles) * 3)
            for (const PeerVertex& q : {a, c, d}) v.push_back(q);
    }
    return v;
}

void RawGl_SameTriangles(benchmark::State& state) {
    DefaultEnvironment();
    if (g_load.triangles <= 0) {
        // The split-screen demo's load, counted here when its benchmark has not run before.
        morInit();
        try {
            DemoSystem demo(true);
            if (demo.problem().empty()) {
                for (int i = 0; i < kWarmUpFrames; ++i) demo.warmFrame();
                g_load = CountLoad(demo);
            }
        } catch (const LExceptGame&) {}
        morTerm();
        if (g_load.triangles <= 0) return state.SkipWithError("the demo battle did not run");
    }
    SDL_InitSubSystem(SDL_INIT_VIDEO);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_Window* window =
        SDL_CreateWindow("peer", 0, 0, kWidth, kHeight, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    SDL_GLContext context = window ? SDL_GL_CreateContext(window) : nullptr;
    if (!context) {
        if (window) SDL_DestroyWindow(window);
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        return state.SkipWithError("no GL");
    }
    SDL_GL_MakeCurrent(window, context);
    SDL_GL_SetSwapInterval(0);
    // The device's frame: an off-screen colour and depth target blitted to the window.
    GLuint colour = 0, depth = 0, fbo = 0, vao = 0, vbo = 0;
    glGenRenderbuffers(1, &colour);
    glBindRenderbuffer(GL_RENDERBUFFER, colour);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, kWidth, kHeight);
    glGenRenderbuffers(1, &depth);
    glBindRenderbuffer(GL_RENDERBUFFER, depth);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, kWidth, kHeight);
    glGenFramebuffers(1, &fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, colour);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, depth);
    glViewport(0, 0, kWidth, kHeight);
    const GLuint program = glCreateProgram();
    for (auto [kind, text] :
         {std::pair{GL_VERTEX_SHADER, kPeerVertex}, std::pair{GL_FRAGMENT_SHADER, kPeerFragment}}) {
        const GLuint s = glCreateShader(kind);
        glShaderSource(s, 1, &text, nullptr);
        glCompileShader(s);
        glAttachShader(program, s);
        glDeleteShader(s);
    }
    glLinkProgram(program);
    glUseProgram(program);
    const uint32_t triangles = static_cast<uint32_t>(g_load.triangles);
    const std::vector<PeerVertex> grid = PeerGrid(triangles);
    glGenVertexArrays(1, &vao);
    glBindVertexArray(vao);
    glGenBuffers(1, &vbo);
    glBindBuffer(GL_ARRAY_BUFFER, vbo);
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(grid.size() * sizeof(PeerVertex)),
                 grid.data(), GL_STATIC_DRAW);
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, sizeof(PeerVertex), nullptr);
    glEnableVertexAttribArray(1);
    glVertexAttribPointer(1, 4, GL_UNSIGNED_BYTE, GL_TRUE, sizeof(PeerVertex),
                          reinterpret_cast<const void*>(offsetof(PeerVertex, rgba)));
    glEnable(GL_DEPTH_TEST);
    // The engine's draws, each a share of the triangles.
    const uint32_t draws = std::max<uint32_t>(1, static_cast<uint32_t>(g_load.draws + 0.5));
    const GLsizei vertices = static_cast<GLsizei>(grid.size());
    auto frame = [&] {
        glBindFramebuffer(GL_FRAMEBUFFER, fbo);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        for (uint32_t i = 0; i < draws; ++i) {
            const GLsizei first = static_cast<GLsizei>(vertices / 3 * i / draws * 3);
            const GLsizei last = static_cast<GLsizei>(vertices / 3 * (i + 1) / draws * 3);
            if (last > first) glDrawArrays(GL_TRIANGLES, first, last - first);
        }
        glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
        glBlitFramebuffer(0, 0, kWidth, kHeight, 0, 0, kWidth, kHeight, GL_COLOR_BUFFER_BIT,
                          GL_NEAREST);
        SDL_GL_SwapWindow(window);
    };
    for (int i = 0; i < 30; ++i) frame();
    GLuint query = 0;
    glGenQueries(1, &query);
    glBeginQuery(GL_PRIMITIVES_GENERATED, query);
    frame();
    glEndQuery(GL_PRIMITIVES_GENERATED);
    GLuint64 counted = 0;
    glGetQueryObjectui64v(query, GL_QUERY_RESULT, &counted);
    glDeleteQueries(1, &query);
    uint64_t wall = 0, frames = 0;
    for (auto _ : state) {
        const uint64_t t0 = Nanoseconds();
        frame();
        const uint64_t t1 = Nanoseconds();
        wall += t1 - t0;
        ++frames;
        state.SetIterationTime(static_cast<double>(t1 - t0) * 1e-9);
    }
    const double frameMs =
        frames ? static_cast<double>(wall) * 1e-6 / static_cast<double>(frames) : 0;
    state.counters["fps"] = frameMs > 0 ? 1000.0 / frameMs : 0.0;
    state.counters["frame_ms"] = frameMs;
    state.counters["limit_ms"] = kLimitMilliseconds;
    state.counters["triangles"] = static_cast<double>(counted);
    state.counters["draws"] = draws;
    glDeleteBuffers(1, &vbo);
    glDeleteVertexArrays(1, &vao);
    glDeleteProgram(program);
    glDeleteFramebuffers(1, &fbo);
    glDeleteRenderbuffers(1, &depth);
    glDeleteRenderbuffers(1, &colour);
    SDL_GL_DeleteContext(context);
    SDL_DestroyWindow(window);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}
BENCHMARK(RawGl_SameTriangles)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(3.0);

}  // namespace
