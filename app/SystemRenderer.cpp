#include "app/SystemRenderer.h"

#include "app/AppMain.h"
#include "app/System.h"
#include "base/DFile.h"
#include "base/lfmPack.h"
#include "l3d/effect/L3DEffectManager.h"
#include "l3d/effect/L3DObjectEvents.h"
#include "l3d/render/L3DRenderer.h"

namespace {

void* CreateRenderer(System* system) {
    vosk::DFile archive;
    lfmOpenPackData(AppGetPackNumber(), archive, "sys/renderer.csa");
    // The device and the sound manager live inside System, which outlives
    // every renderer it makes.
    vosk::rcptr<vosk::DsndManager> sound;
    if (system->sound.GetDevice() != nullptr)
        sound = vosk::rcptr<vosk::DsndManager>::Unowned(&system->sound);
    auto* renderer = new L3DRenderer();
    try {
        renderer->Create(vosk::rcptr<L3DDevice>::Unowned(&system->device), sound, archive);
        // The renderer owns its effect manager, which keeps a plain pointer back.
        vosk::rcptr<L3DEffectManager> effects;
        effects.New(renderer, uint32_t(AppGetPackNumber()));
        renderer->SetEffectManager(effects);
        // Object instances play their events through it (no sound-effect
        // manager is attached yet).
        effects->objectEvents = l3dInstallObjectEvents(renderer, effects.get(), nullptr);
    } catch (...) {
        delete renderer;
        throw;
    }
    return renderer;
}

void ReleaseRenderer(void* renderer) {
    auto* r = static_cast<L3DRenderer*>(renderer);
    r->Destroy();
    delete r;
}

void StopRendererWork(void* renderer) {
    static_cast<L3DRenderer*>(renderer)->StopAllWork();
}

void RendererTask(void* renderer) {
    if (L3DRendererAttachment* effects = static_cast<L3DRenderer*>(renderer)->GetEffectManager())
        effects->Task();
}

}  // namespace

void AppInstallRenderer() {
    static const SystemRendererHooks hooks = {&CreateRenderer, &ReleaseRenderer, &StopRendererWork,
                                              &RendererTask, nullptr};
    SystemSetRendererHooks(&hooks);
}
