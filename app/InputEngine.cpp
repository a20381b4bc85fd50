#include "app/InputEngine.h"

#include <algorithm>

#include "app/System.h"
#include "script/Script.h"
#include "script/ScriptBind.h"

namespace {

// The sources over the logical rows: update does nothing, 16 buttons, none
// analogue. The user is the row itself.
void logicalUpdate(void*) {}
uint32_t logicalCount(void*) {
    return INPUT_BUTTONS;
}
bool logicalAnalog(void*, uint32_t) {
    return false;
}
float logicalValue(void* user, uint32_t button) {
    return button < INPUT_BUTTONS ? static_cast<const float*>(user)[button] : 0.0f;
}

InputEngine* bridgeOf(HSQUIRRELVM vm) {
    ScriptEnv* env = Script::envOf(vm);
    return env ? static_cast<InputEngine*>(env->user) : nullptr;
}

int32_t nativeGetDeviceKeyboard(HSQUIRRELVM vm) {
    InputEngine* b = bridgeOf(vm);
    return b && b->keyboard.user ? 0 : -1;
}

int32_t nativeGetDevicePad(HSQUIRRELVM vm, int32_t pad) {
    InputEngine* b = bridgeOf(vm);
    if (!b || pad < 0 || pad > 3 || !b->hasPad(static_cast<uint32_t>(pad))) return -1;
    return pad + 1;
}

int32_t nativeGetDeviceButtonCount(HSQUIRRELVM vm, int32_t device) {
    InputEngine* b = bridgeOf(vm);
    const morInputSource* s = b ? b->physical(device) : nullptr;
    return s ? static_cast<int32_t>(s->getButtonCount(s->user)) : 0;
}

float nativeGetDeviceButtonState(HSQUIRRELVM vm, int32_t device, int32_t button) {
    InputEngine* b = bridgeOf(vm);
    const morInputSource* s = b ? b->physical(device) : nullptr;
    if (!s || button < 0 || static_cast<uint32_t>(button) >= s->getButtonCount(s->user))
        return 0.0f;
    return s->getValue(s->user, static_cast<uint32_t>(button));
}

int32_t nativeGetDeviceType(HSQUIRRELVM vm, int32_t device) {
    InputEngine* b = bridgeOf(vm);
    if (!b || !b->physical(device)) return -1;
    if (device <= 0) return static_cast<int32_t>(b->keyboardType);
    return static_cast<int32_t>(b->padTypes[device - 1]);
}

void nativeSetButtonState(HSQUIRRELVM vm, int32_t device, int32_t button, float value) {
    InputEngine* b = bridgeOf(vm);
    if (!b || device < 0 || device > 3 || button < 0 || button > 15) return;
    b->values[device][button] = value;
}

}  // namespace

InputEngine::~InputEngine() {
    releaseMapping();
}

void InputEngine::attachKeyboard(const morInputSource& source, uint32_t type) {
    keyboard = source;
    keyboardType = type;
}

void InputEngine::attachPad(uint32_t pad, const morInputSource& source, uint32_t type) {
    if (pad >= INPUT_DEVICES) return;
    pads[pad] = source;
    padTypes[pad] = type;
}

const morInputSource* InputEngine::physical(int32_t device) const {
    if (device <= 0) return keyboard.user ? &keyboard : nullptr;
    if (device > 4) return nullptr;
    return pads[device - 1].user ? &pads[device - 1] : nullptr;
}

morInputSource InputEngine::logicalSource(uint32_t device) {
    morInputSource s{};
    s.user = values[device < INPUT_DEVICES ? device : 0];
    s.update = &logicalUpdate;
    s.getButtonCount = &logicalCount;
    s.isAnalog = &logicalAnalog;
    s.getValue = &logicalValue;
    return s;
}

void InputEngine::update() {
    for (auto& row : values) std::fill(std::begin(row), std::end(row), 0.0f);
    if (mapping) {
        for (morInputSource& pad : pads)
            if (pad.user) pad.update(pad.user);
        if (keyboard.user) keyboard.update(keyboard.user);
        mapping->work();
        return;
    }
    for (uint32_t i = 0; i < INPUT_DEVICES; ++i) {
        morInputSource& pad = pads[i];
        if (!pad.user) continue;
        pad.update(pad.user);
        const uint32_t n = std::min(pad.getButtonCount(pad.user), INPUT_BUTTONS);
        for (uint32_t b = 0; b < n; ++b) values[i][b] = pad.getValue(pad.user, b);
    }
    if (keyboard.user) {
        keyboard.update(keyboard.user);
        const uint32_t n = std::min(keyboard.getButtonCount(keyboard.user), INPUT_BUTTONS);
        for (uint32_t b = 0; b < n; ++b)
            values[0][b] = std::max(values[0][b], keyboard.getValue(keyboard.user, b));
    }
}

void InputEngine::releaseMapping() {
    delete mapping;
    mapping = nullptr;
}

void InputEngine::customize(const char16_t* path) {
    releaseMapping();
    if (path == nullptr || path[0] == 0) return;
    if (system == nullptr || system->scripts == nullptr) return;
    mapping = new Script(system->scripts);
    InputEngineBindNatives(mapping);
    mapping->run(path, this, nullptr, true);
}

void InputEngineBindNatives(Script* script) {
    ScriptObject root = script->rootTable();
    root.bind(u"inputGetDeviceKeyboard", &nativeGetDeviceKeyboard);
    root.bind(u"inputGetDevicePad", &nativeGetDevicePad);
    root.bind(u"inputGetDeviceButtonCount", &nativeGetDeviceButtonCount);
    root.bind(u"inputGetDeviceButtonState", &nativeGetDeviceButtonState);
    root.bind(u"inputGetDeviceType", &nativeGetDeviceType);
    root.bind(u"inputSetButtonState", &nativeSetButtonState);
}
