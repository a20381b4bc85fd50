#include "app/SimpleEngine.h"

#include "app/AppMain.h"
#include "app/Config.h"
#include "app/SeGroup.h"
#include "app/SystemSprite.h"
#include "app/System.h"
#include "base/lfmPack.h"
#include "compat/win32/win32_profile.h"
#include "platform/morInit.h"
#include "platform/morInput.h"
#include "platform/morPath.h"
#include "platform/morString.h"
#include "script/Script.h"

namespace simple_detail {

namespace {

std::u16string iniValue(const char16_t* key) {
    char16_t ini[1024];
    if (_morMswGetIniPath(ini, 1024) == 0) return {};
    char16_t value[260] = {};
    GetPrivateProfileStringW(u"debug", key, u"", value, 260, ini);
    return value;
}

// A decimal number; false when the key is absent or not a number.
bool iniNumber(const char16_t* key, uint32_t& out) {
    const std::u16string v = iniValue(key);
    if (v.empty()) return false;
    uint64_t n = 0;
    for (char16_t c : v) {
        if (c < u'0' || c > u'9') break;
        n = n * 10 + (c - u'0');
        if (n > UINT32_MAX) n = UINT32_MAX;
    }
    out = static_cast<uint32_t>(n);
    return true;
}

}  // namespace

LSeManager::_GROUPINFO* loadSeGroup(System* system, const char16_t* name, const char16_t* dir) {
    return app_detail::loadSeGroup(system ? system->seManager() : nullptr, AppGetPackNumber(), name,
                                   dir);
}

}  // namespace simple_detail

namespace simple {

Engine::~Engine() {
    if (dir != nullptr) {
        delete script;
        script = nullptr;
        for (auto*& c : controllers) {
            delete c;
            c = nullptr;
        }
        if (seGroup != nullptr) {
            if (LSeManager* se = system ? system->seManager() : nullptr) se->UnloadGroup(seGroup);
            seGroup = nullptr;
        }
        delete sprites;
        sprites = nullptr;
    }
}

void Engine::useDebugSettings() {
    if (!simple_detail::iniNumber(u"frames", frameLimit))
        frameLimit = ConfigIsHeadless() ? kHeadlessFrames : 0;
    capture = simple_detail::iniValue(u"capture");
}

void Engine::setupResources() {
    ::Engine::setupResources();
    dir = scripts->internDir(startDir ? startDir : u"");
    for (uint32_t i = 0; i < simple_detail::kControllers; ++i) {
        delete controllers[i];
        controllers[i] = nullptr;
        if (system && system->devices[i])
            controllers[i] = new ControllerInput(0, system->devices[i]);
    }
    if (!capture.empty()) {
        capturePrefix = capture.c_str();
        uint32_t span = 0;
        simple_detail::iniNumber(u"captureSpan", span);
        captureInterval = span;
        captureCounter = span;  // the first frame is saved
    }
    frame = 0;
    loadScript();
}

void Engine::loadScript() {
    delete script;
    script = nullptr;
    if (seGroup != nullptr) {
        if (LSeManager* se = system ? system->seManager() : nullptr) se->UnloadGroup(seGroup);
        seGroup = nullptr;
    }
    delete sprites;
    sprites = new SpriteManager();
    if (system) sprites->init(app_detail::spriteSystemOf(*system));
    seGroup = simple_detail::loadSeGroup(system, u"seList", dir);
    script = new Script(scripts);
    engineRegistApi(script, this);
    ::Engine* self = this;
    script->runInDir(ScriptDir(dir), u"main", self, self);
}

void Engine::update() {
    for (auto* c : controllers)
        if (c) c->refresh();
    if (script) script->work();
    ++frame;
    if (frameLimit != 0 && frame >= frameLimit) quit = true;
}

void Engine::draw() {
    // Without a device (tests of the logic) there is nothing to draw on.
    IDirect3DDevice9* d = system ? system->device.GetDevice() : nullptr;
    if (!d) return;
    d->BeginScene();
    if (sprites) sprites->draw();
    d->EndScene();
}

}  // namespace simple
