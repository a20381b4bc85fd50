#include "app/SystemRenderer.h"

#include "app/AppMain.h"
#include "app/System.h"
#include "base/DFile.h"
#include "base/lfmPack.h"
#include "l3d/effect/L3DEffectManager.h"
#include "l3d/effect/L3DObjectEvents.h"
#include "l3d/render/L3DRenderer.h"
#include "sound/LSeManager.h"

#include <cstddef>
#include <vector>

namespace {

// The renderer's sound-effect manager, on the game's pack and the system's
// sound manager; StopAllWork stops every playing sound effect.
class SeAttachment : public L3DRendererAttachment {
public:
    explicit SeAttachment(int32_t pack) : se(pack) {}
    ~SeAttachment() override { se.Destroy(); }
    void StopAllWork() override {
        while (LSeManager::_INSTINFO* i = se.GetPlaying()) se._StopInstance(i);
    }
    LSeManager se;
};

// The renderers made here, with their sound-effect managers.
struct Made {
    L3DRenderer* renderer;
    SeAttachment* se;
};
std::vector<Made> g_made;

SeAttachment* SeOf(void* renderer) {
    for (const Made& m : g_made)
        if (m.renderer == renderer) return m.se;
    return nullptr;
}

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
    } catch (...) {
        delete renderer;
        throw;
    }
    SeAttachment* se = nullptr;
    try {
        if (sound) {
            vosk::rcptr<SeAttachment> attachment =
                vosk::rcptr<SeAttachment>::Make(AppGetPackNumber());
            attachment->se.SetSoundManager(sound);
            attachment->se.SetVelocityFactor(static_cast<float>(renderer->frameRate));
            se = attachment.get();
            renderer->SetSeManager(vosk::rcptr<L3DRendererAttachment>(attachment));
        }
        // Then the effect manager, which the renderer owns and which keeps a
        // plain pointer back; object instances play their events through both
        // managers.
        vosk::rcptr<L3DEffectManager> effects;
        effects.New(renderer, uint32_t(AppGetPackNumber()));
        renderer->SetEffectManager(effects);
        effects->objectEvents =
            l3dInstallObjectEvents(renderer, effects.get(), se ? &se->se : nullptr);
    } catch (...) {
        renderer->Destroy();
        delete renderer;
        throw;
    }
    g_made.push_back({renderer, se});
    return renderer;
}

void ReleaseRenderer(void* renderer) {
    auto* r = static_cast<L3DRenderer*>(renderer);
    for (size_t i = 0; i < g_made.size(); ++i)
        if (g_made[i].renderer == r) {
            g_made.erase(g_made.begin() + static_cast<std::ptrdiff_t>(i));
            break;
        }
    r->Destroy();
    delete r;
}

void StopRendererWork(void* renderer) {
    static_cast<L3DRenderer*>(renderer)->StopAllWork();
}

// The frame's sound-effect task, then its effect task.
void RendererTask(void* renderer) {
    if (SeAttachment* se = SeOf(renderer)) se->se.Task();
    if (L3DRendererAttachment* effects = static_cast<L3DRenderer*>(renderer)->GetEffectManager())
        effects->Task();
}

LSeManager* RendererSeManager(void* renderer) {
    SeAttachment* se = SeOf(renderer);
    return se ? &se->se : nullptr;
}

}  // namespace

void AppInstallRenderer() {
    static const SystemRendererHooks hooks = {&CreateRenderer,   &ReleaseRenderer,
                                              &StopRendererWork, &RendererTask,
                                              nullptr,           &RendererSeManager};
    SystemSetRendererHooks(&hooks);
}
