#include "app/FirstEngine.h"

#include <cstdlib>

#include "app/System.h"
#include "compat/win32/win32_profile.h"
#include "platform/morInit.h"
#include "script/ScriptBind.h"

namespace {

FirstEngine* engineOf(HSQUIRRELVM vm) {
    ScriptEnv* env = Script::envOf(vm);
    return env ? static_cast<FirstEngine*>(env->user) : nullptr;
}

int32_t clampByte(int32_t v) {
    return v < 0 ? 0 : v > 255 ? 255 : v;
}

void nativeSetClearColour(HSQUIRRELVM vm, int32_t r, int32_t g, int32_t b) {
    if (FirstEngine* e = engineOf(vm))
        e->clearColour = 0xFF000000u | (uint32_t(clampByte(r)) << 16) |
                         (uint32_t(clampByte(g)) << 8) | uint32_t(clampByte(b));
}

// The value (0-1) of a button of logical device 0.
float nativeGetButton(HSQUIRRELVM vm, int32_t button) {
    FirstEngine* e = engineOf(vm);
    if (!e || !e->system || button < 0) return 0.0f;
    morInputState* d = e->system->devices[0];
    if (!d || static_cast<uint32_t>(button) >= d->buttonCount) return 0.0f;
    return d->values[button];
}

void nativeQuit(HSQUIRRELVM vm) {
    if (FirstEngine* e = engineOf(vm)) e->quit = true;
}

std::u16string iniValue(const char16_t* key) {
    char16_t ini[1024];
    if (_morMswGetIniPath(ini, 1024) == 0) return {};
    char16_t value[260] = {};
    GetPrivateProfileStringW(u"debug", key, u"", value, 260, ini);
    return value;
}

uint32_t iniNumber(const char16_t* key) {
    const std::u16string v = iniValue(key);
    uint32_t n = 0;
    for (char16_t c : v) {
        if (c < u'0' || c > u'9') break;
        n = n * 10 + (c - u'0');
    }
    return n;
}

}  // namespace

void FirstEngineBindNatives(Script* s) {
    ScriptObject root = s->rootTable();
    root.bind(u"demoSetClearColor", &nativeSetClearColour);
    root.bind(u"demoGetButton", &nativeGetButton);
    root.bind(u"demoQuit", &nativeQuit);
}

void FirstEngine::setupResources() {
    Engine::setupResources();
    frameLimit = iniNumber(u"frames");
    capture = iniValue(u"capture");
    if (!capture.empty()) {
        capturePrefix = capture.c_str();
        captureInterval = iniNumber(u"captureSpan");
        captureCounter = captureInterval;  // the first frame is saved
    }
    frame = 0;
    script = new Script(scripts);
    FirstEngineBindNatives(script);
    script->runInDir(ScriptDir(startDir ? startDir : u"start/"), u"main", this, nullptr);
}

void FirstEngine::update() {
    if (system->devices[0]) morInputStateUpdate(system->devices[0]);
    if (script) script->work();
    ++frame;
    if (frameLimit != 0 && frame >= frameLimit) quit = true;
}

void FirstEngine::draw() {
    IDirect3DDevice9* d = system->device.GetDevice();
    if (d) d->Clear(0, nullptr, D3DCLEAR_TARGET, clearColour, 1.0f, 0);
}
