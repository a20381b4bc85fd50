#include "battle/qzSystemApi.h"

#include "app/Config.h"
#include "app/System.h"
#include "battle/Da3dObject.h"
#include "battle/qzBattleMath.h"
#include "battle/qzEngine.h"
#include "battle/qzPlayer.h"
#include "control/Controller.h"
#include "script/ScriptBind.h"
#include "sound/LSeManager.h"

namespace qz {

namespace {

Engine* engineFrom(HSQUIRRELVM vm) {
    ScriptEnv* env = Script::envOf(vm);
    return env ? static_cast<Engine*>(env->user) : nullptr;
}

// The slot of a table by a script index, or null when the index is outside it.
template <typename T>
T* slotAt(std::vector<T>& table, int32_t index) {
    if (index < 0 || static_cast<size_t>(index) >= table.size()) return nullptr;
    return &table[static_cast<size_t>(index)];
}

Player* playerAt(Engine* e, int32_t index) {
    if (!e || index < 0 || index > 1) return nullptr;
    return e->players[index];
}

// ---- common API ----

void nativeCommonReload(int32_t) {}

float nativeGetRandomValue(HSQUIRRELVM vm) {
    Engine* e = engineFrom(vm);
    return e && e->random ? randomValue(e->random) : 0.0f;
}

int32_t nativeGetRandomRange(HSQUIRRELVM vm, int32_t a, int32_t b) {
    Engine* e = engineFrom(vm);
    return e && e->random ? randomRange(e->random, a, b) : (a < b ? a : b);
}

void nativeSystemPlaySe(HSQUIRRELVM vm, int32_t index) {
    Engine* e = engineFrom(vm);
    if (!e || index < 0 || !e->systemSeGroup) return;
    if (LSeManager* se = battleSeManager(e->system))
        se->Play(e->systemSeGroup, nullptr, static_cast<uint32_t>(index), nullptr);
}

int32_t nativeGetParameterValue(HSQUIRRELVM vm, int32_t index) {
    Engine* e = engineFrom(vm);
    ParameterSlot* s = e ? slotAt(e->systemParameters, index) : nullptr;
    return s ? s->value : 0;
}

void nativeSetParameterValue(HSQUIRRELVM vm, int32_t index, int32_t value) {
    Engine* e = engineFrom(vm);
    if (ParameterSlot* s = e ? slotAt(e->systemParameters, index) : nullptr)
        s->value = s->range != 0.0f ? clampToSlot(*s, value) : value;
}

// ---- system API ----

void nativeRequestExit(HSQUIRRELVM vm) {
    if (Engine* e = engineFrom(vm)) e->quit = true;
}

bool nativeIsTaskEnable(HSQUIRRELVM vm) {
    Engine* e = engineFrom(vm);
    return e && e->taskEnableLatch;
}

void nativeSetTaskEnable(HSQUIRRELVM vm, bool enable) {
    if (Engine* e = engineFrom(vm)) e->taskEnable = enable;
}

void nativeSetDrawTypeNormal(HSQUIRRELVM vm, bool normal) {
    if (Engine* e = engineFrom(vm)) e->normalDraw = normal;
}

void nativeResetFrameController(HSQUIRRELVM vm) {
    if (Engine* e = engineFrom(vm)) e->resetFrameController();
}

void nativeClearRuntimeResources(HSQUIRRELVM vm) {
    Engine* e = engineFrom(vm);
    if (!e) return;
    if (e->bulletManager) e->bulletManager->clear();
    if (e->scoretips) e->scoretips->clearPieces();
}

void nativeSetParameterCount(HSQUIRRELVM vm, int32_t count) {
    growSystemParameters(engineFrom(vm), count);
}

void nativeSetParameterDefine(HSQUIRRELVM vm, int32_t index, int32_t min, int32_t max,
                              int32_t flags) {
    defineSystemParameter(engineFrom(vm), index, min, max, flags);
}

void nativePlayerSetParameterCount(HSQUIRRELVM vm, int32_t count) {
    growPlayerParameterDefines(engineFrom(vm), count);
}

void nativePlayerSetParameterDefine(HSQUIRRELVM vm, int32_t index, int32_t initial, int32_t min,
                                    int32_t max, int32_t flags) {
    Engine* e = engineFrom(vm);
    if (PlayerParameterDefine* d = e ? slotAt(e->playerParameterDefines, index) : nullptr)
        *d = {initial, min, max, flags};
}

int32_t nativePlayerGetParameterValue(HSQUIRRELVM vm, int32_t player, int32_t index) {
    Player* p = playerAt(engineFrom(vm), player);
    ParameterSlot* s = p ? slotAt(p->parameters, index) : nullptr;
    return s ? s->value : 0;
}

bool nativeCtrlGetEvent(HSQUIRRELVM vm, int32_t player, int32_t button) {
    Player* p = playerAt(engineFrom(vm), player);
    if (!p || !p->controller || button < 0 || button >= 16) return false;
    return p->controller->event[button];
}

bool nativeIsNetSync(HSQUIRRELVM) {
    return false;  // no network peer in this build
}

int32_t nativeGetGameVersion(HSQUIRRELVM vm) {
    Engine* e = engineFrom(vm);
    if (!e || !e->system || !e->system->config) return 0;
    return static_cast<int32_t>(e->system->config->version);
}

}  // namespace

int32_t clampToSlot(const ParameterSlot& slot, int32_t value) {
    if (value < slot.min) value = slot.min;
    if (value > slot.max) value = slot.max;
    return value;
}

void growSystemParameters(Engine* e, int32_t count) {
    if (!e || count < 0) return;
    if (static_cast<size_t>(count) > e->systemParameters.size())
        e->systemParameters.resize(static_cast<size_t>(count));
}

void growPlayerParameterDefines(Engine* e, int32_t count) {
    if (!e || count < 0) return;
    if (static_cast<size_t>(count) > e->playerParameterDefines.size())
        e->playerParameterDefines.resize(static_cast<size_t>(count));
}

void defineSystemParameter(Engine* e, int32_t index, int32_t min, int32_t max, int32_t flags) {
    ParameterSlot* s = e ? slotAt(e->systemParameters, index) : nullptr;
    if (!s) return;
    s->min = min;
    s->max = max;
    s->flags = flags;
    if (min == max) {
        s->range = 0.0f;
    } else {
        s->range = static_cast<float>(int64_t(max) - min);
        s->value = clampToSlot(*s, s->value);
    }
}

void commonRegistApi(Script* script) {
    ScriptObject root = script->rootTable();
    root.bind(u"commonReload", &nativeCommonReload)
        .bind(u"commonGetRandomValue", &nativeGetRandomValue)
        .bind(u"commonGetRandomRange", &nativeGetRandomRange)
        .bind(u"systemPlaySe", &nativeSystemPlaySe)
        .bind(u"systemGetParameterValue", &nativeGetParameterValue)
        .bind(u"systemSetParameterValue", &nativeSetParameterValue);
}

void systemRegistApi(Script* script) {
    commonRegistApi(script);
    ScriptObject root = script->rootTable();
    root.bind(u"globalIsNetSync", &nativeIsNetSync)
        .bind(u"globalGetGameVersion", &nativeGetGameVersion)
        .bind(u"systemRequestExit", &nativeRequestExit)
        .bind(u"systemIsTaskEnable", &nativeIsTaskEnable)
        .bind(u"systemSetTaskEnable", &nativeSetTaskEnable)
        .bind(u"systemSetDrawTypeNormal", &nativeSetDrawTypeNormal)
        .bind(u"systemResetFrameController", &nativeResetFrameController)
        .bind(u"systemClearRuntimeResources", &nativeClearRuntimeResources)
        .bind(u"systemSetParameterCount", &nativeSetParameterCount)
        .bind(u"systemSetParameterDefine", &nativeSetParameterDefine)
        .bind(u"playerSetParameterCount", &nativePlayerSetParameterCount)
        .bind(u"playerSetParameterDefine", &nativePlayerSetParameterDefine)
        .bind(u"playerGetParameterValue", &nativePlayerGetParameterValue)
        .bind(u"ctrlGetEvent", &nativeCtrlGetEvent);
}

}  // namespace qz
