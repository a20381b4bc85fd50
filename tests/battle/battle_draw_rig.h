// A battle on a real device: a hidden window, System's device and an L3DRenderer over it, a
// resource pack over the disk, and a battle engine set up from a parameter block and drawn into
// the back buffer.
#pragma once

#include <string>

#include "app/Config.h"
#include "app/LFmMorva.h"
#include "app/System.h"
#include "base/lfmPack.h"
#include "battle/Da3dObject.h"
#include "battle/qzEngine.h"
#include "compat/d3d9/d3d9_window.h"
#include "l3d/render/L3DRenderer.h"
#include "tests/l3d/render/render_test.h"

namespace battletest {

class DrawRig {
public:
    System system;
    Config config;
    qz::Engine* engine = nullptr;
    HWND window = nullptr;
    vosk::rcptr<L3DRenderer> renderer;
    vosk::rcptr<LFmMorva> files;

    DrawRig(uint32_t width, uint32_t height) {
        system.scripts = new ScriptList();
        config.version = 7;
        config.video.mode.width = width;
        config.video.mode.height = height;
        config.resScale = 1;
        system.config = &config;
        files.New();
        lfmRegistOverride(vosk::rcptr<LFmOverride>(files));
        qz_detail::setResourcePack(lfmRegistPack(""));
        l3dInit(nullptr);
        window =
            d3d9CreateWindow(u"battle", 0, 0, int32_t(width), int32_t(height), SDL_WINDOW_HIDDEN);
        system.device.Create(window, 0, 0, 0, 0, L3D_CREATE_WINDOW | L3D_CREATE_COMPRESS);
        vosk::DFile archive;
        l3dtest::openMemory(archive, rendertest::fullArchive(), "renderer.csa");
        renderer.New();
        renderer->Create(vosk::rcptr<L3DDevice>::Unowned(&system.device),
                         vosk::rcptr<vosk::DsndManager>(), archive);
        system.renderer = renderer.get();
    }
    ~DrawRig() {
        delete engine;
        engine = nullptr;
        system.renderer = nullptr;
        renderer.Release();
        system.device.Destroy();
        l3dTerm();
        d3d9DestroyWindow(window);
        qz_detail::setResourcePack(-1);
        lfmRegistOverride(vosk::rcptr<LFmOverride>());
    }
    DrawRig(const DrawRig&) = delete;
    DrawRig& operator=(const DrawRig&) = delete;

    qz::Engine& Start(const qz::EngineParam& param) {
        engine = static_cast<qz::Engine*>(qz::createEngine(&system, param));
        engine->setupResources();
        return *engine;
    }
    // One frame as the engine loop runs it, without drawing.
    void Update() {
        engine->taskEnableLatch = engine->taskEnable;
        engine->update();
        engine->scripts->collectGarbageStep();
    }
    // The frame drawn over a cleared back buffer.
    void Draw(uint32_t background) {
        IDirect3DDevice9* d3d = system.device.GetDevice();
        d3d->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000u | background, 1.0f,
                   0);
        engine->draw();
    }
    IDirect3DDevice9* d3d() { return system.device.GetDevice(); }
};

}  // namespace battletest
