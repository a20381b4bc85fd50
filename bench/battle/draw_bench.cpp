// The demo battle drawn at 640 x 480 on the hidden-window device (llvmpipe in CI): one whole frame
// (update, both views of the split screen or the one view, the guides and the presentation)
// against the limit of 16.67 ms a frame (60 frames per second). Runs with SDL_VIDEODRIVER=offscreen
// unless set.
#include <benchmark/benchmark.h>

#include <SDL.h>

#include <cstdlib>
#include <string>

#include "app/Config.h"
#include "app/LFmMorva.h"
#include "app/System.h"
#include "base/DFile.h"
#include "base/lfmPack.h"
#include "battle/Da3dObject.h"
#include "battle/qzEngine.h"
#include "battle/qzPlayer.h"
#include "compat/d3d9/d3d9_window.h"
#include "l3d/render/L3DRenderer.h"
#include "platform/morInit.h"

namespace {

constexpr uint32_t kWidth = 640, kHeight = 480;
constexpr double kLimitMilliseconds = 1000.0 / 60.0;

void DrawFrames(benchmark::State& state, bool split) {
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    morInit();
    {
        System system;
        system.scripts = new ScriptList();
        Config config;
        config.version = 1;
        config.video.mode.width = kWidth;
        config.video.mode.height = kHeight;
        system.config = &config;
        vosk::rcptr<LFmMorva> files;
        files.New();
        lfmRegistOverride(vosk::rcptr<LFmOverride>(files));
        qz_detail::setResourcePack(lfmRegistPack(""));
        l3dInit(nullptr);
        HWND window = d3d9CreateWindow(u"battle bench", 0, 0, kWidth, kHeight, SDL_WINDOW_HIDDEN);
        system.device.Create(window, 0, 0, 0, 0, L3D_CREATE_WINDOW | L3D_CREATE_COMPRESS);
        vosk::rcptr<L3DRenderer> renderer;
        {
            vosk::DFile archive;
            archive.Open(BATTLE_RENDERER_ARCHIVE, vosk::DFile::kOpenRead);
            renderer.New();
            renderer->Create(vosk::rcptr<L3DDevice>::Unowned(&system.device),
                             vosk::rcptr<vosk::DsndManager>(), archive);
        }
        system.renderer = renderer.get();
        const std::u16string root = u"" BATTLE_DEMO_DIR;
        qz::EngineParam p;
        p.system = root + u"sys";
        p.se = root + u"se";
        p.stage = root + u"stage";
        for (int i = 0; i < 2; ++i) {
            p.players[i] = root + u"fighter";
            p.playerPresent[i] = true;
            p.drawTargets[i] = split || i == 0;
        }
        auto* e = static_cast<qz::Engine*>(qz::createEngine(&system, p));
        e->setupResources();
        IDirect3DDevice9* d3d = system.device.GetDevice();
        auto frame = [&] {
            e->taskEnableLatch = e->taskEnable;
            e->update();
            d3d->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000u, 1.0f, 0);
            e->draw();
            d3d->Present(nullptr, nullptr, nullptr, nullptr);
        };
        for (int i = 0; i < 30; ++i) frame();
        for (auto _ : state) frame();
        state.counters["views"] = e->drawType == 2 ? 2.0 : 1.0;
        state.counters["limit_ms"] = kLimitMilliseconds;
        delete e;
        system.renderer = nullptr;
        renderer.Release();
        system.device.Destroy();
        l3dTerm();
        d3d9DestroyWindow(window);
        qz_detail::setResourcePack(-1);
        lfmRegistOverride(vosk::rcptr<LFmOverride>());
    }
    morTerm();
}

void BM_DemoBattleFrameSplitScreen(benchmark::State& state) {
    DrawFrames(state, true);
}
void BM_DemoBattleFrameOneView(benchmark::State& state) {
    DrawFrames(state, false);
}
BENCHMARK(BM_DemoBattleFrameSplitScreen)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DemoBattleFrameOneView)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
