/*
 * Runs a scene whose behaviour lives in a script. setupResources resolves the directory, wraps the
 * input devices and calls loadScript, which rebuilds the sprites, sound group and script; update
 * and draw then work on these objects. The destructor releases them again.
 */
#include "app/SimpleEngine.h"

#include "app/AppMain.h"
#include "app/Config.h"
#include "app/DebugRun.h"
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

constexpr uint32_t kPathCapacity = 128;

}  // namespace

LSeManager::_GROUPINFO* loadSeGroup(System* system, const char16_t* name, const char16_t* dir) {
    return app_detail::loadSeGroup(system ? system->seManager() : nullptr, AppGetPackNumber(), name,
                                   dir);
}

}  // namespace simple_detail

namespace simple {

Engine::~Engine() {
    // dir is set in setupResources, so an engine that was prepared but never started skips the
    // releases. The script goes before the sprite manager its natives were registered on.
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
    frameLimit = app_detail::debugRunFirstSceneLimit(ConfigIsHeadless());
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
    frame = 0;
    loadScript();
}

// Can run again on a live engine, as the old script, group and sprites are released first. The new
// sprite manager must exist before engineRegistApi, which leaves out the sprite natives without
// one.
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
    // The user is passed as ::Engine, the type to which baseOf casts it back.
    script->runInDir(ScriptDir(dir), u"main", self, self);
}

void Engine::update() {
    for (auto* c : controllers)
        if (c) c->refresh();
    if (script) script->work();
    ++frame;
    // Counted after the script's work, so a limit of 3 sets quit in the third update.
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
