/*
 * Connects battle scripts to the engine: natives take the engine from the script environment,
 * check their indices and then read or change its parameters, flags, scoretips, input, music and
 * sound. The regist functions at the end bind these natives in groups, so system and stage scripts
 * share the common ones but get different extras. Parameter slots live in vectors that can grow
 * but not shrink here, and values are clamped when a slot has a range. A missing engine, player or
 * slot makes a native do nothing or return a neutral value.
 */
#include "battle/qzSystemApi.h"

#include <string>

#include "app/Config.h"
#include "app/BgmPlayer.h"
#include "app/InputEngine.h"
#include "app/SimpleEngine.h"
#include "app/System.h"
#include "app/SystemSprite.h"
#include "app/sprite/SpriteApi.h"
#include "platform/morTimer.h"
#include "battle/Da3dObject.h"
#include "battle/qzBattleMath.h"
#include "battle/qzEngine.h"
#include "battle/qzPlayer.h"
#include "control/Controller.h"
#include "script/ScriptBind.h"
#include "sound/LSeManager.h"

namespace qz {

namespace {

// The cast is unchecked: a script that gets these natives must run with an Engine as the user of
// its environment.
Engine* engineFrom(HSQUIRRELVM vm) {
    ScriptEnv* env = Script::envOf(vm);
    return env ? static_cast<Engine*>(env->user) : nullptr;
}

// The slot of a table by a script index, or null when the index is outside it.
template <typename T>
T* slotAt(std::vector<T>& table, int32_t index) {
    // The sign is tested before the cast, as a negative index would turn into a huge unsigned one.
    // The returned pointer holds just until the vector is resized.
    if (index < 0 || static_cast<size_t>(index) >= table.size()) return nullptr;
    return &table[static_cast<size_t>(index)];
}


// ---- common API ----

void nativeCommonReload(int32_t) {}

float nativeGetRandomValue(HSQUIRRELVM vm) {
    Engine* e = engineFrom(vm);
    // Shares engine->random with the battle code, so each call from a script shifts the values
    // that later scoretips receive.
    return e && e->random ? randomValue(e->random) : 0.0f;
}

int32_t nativeGetRandomRange(HSQUIRRELVM vm, int32_t a, int32_t b) {
    Engine* e = engineFrom(vm);
    // Without a random source the smaller bound is returned, whichever order the two are given in.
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
    // An index outside the table reads as 0, which a script can't tell from a stored 0.
    return s ? s->value : 0;
}

void nativeSetParameterValue(HSQUIRRELVM vm, int32_t index, int32_t value) {
    Engine* e = engineFrom(vm);
    // A range of 0 means no limit. With bounds -10 and 10 the range is 20, and setting 25 stores
    // 10.
    if (ParameterSlot* s = e ? slotAt(e->systemParameters, index) : nullptr)
        s->value = s->range != 0.0f ? clampToSlot(*s, value) : value;
}

// ---- system API ----

void nativeRequestExit(HSQUIRRELVM vm) {
    // Just raises a flag; the calling script carries on after this native.
    if (Engine* e = engineFrom(vm)) e->quit = true;
}

bool nativeIsTaskEnable(HSQUIRRELVM vm) {
    Engine* e = engineFrom(vm);
    // Reads the latch, not the flag that nativeSetTaskEnable writes, so a script does not see its
    // own change until the latch has been updated.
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

// Ends scoretips in flight but keeps their defines, so new ones can start without defining them
// again.
void nativeClearRuntimeResources(HSQUIRRELVM vm) {
    Engine* e = engineFrom(vm);
    if (!e) return;
    if (e->bulletManager) e->bulletManager->clear();
    if (e->scoretips) e->scoretips->clearPieces();
}

// Takes effect just when the count grows: asking for 4 after 6 keeps all 6 slots and their values.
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
    // Changes the definition list alone; parameter slots that a player already holds are not
    // touched here.
    if (PlayerParameterDefine* d = e ? slotAt(e->playerParameterDefines, index) : nullptr)
        *d = {initial, min, max, flags};
}

System* systemFrom(HSQUIRRELVM vm) {
    Engine* e = engineFrom(vm);
    return e ? e->system : nullptr;
}

// ---- scoretips, input ----

void nativeSetScoretipDefineCount(HSQUIRRELVM vm, int32_t count) {
    Engine* e = engineFrom(vm);
    // Discards all existing defines, so it has to come before the nativeDefineScoretip calls that
    // fill them.
    if (e && e->scoretips) e->scoretips->setDefineCount(count);
}

void nativeDefineScoretip(HSQUIRRELVM vm, int32_t index, ScriptObject desc) {
    Engine* e = engineFrom(vm);
    if (e && e->scoretips) e->scoretips->define(index, desc);
}

void nativeInputCustomize(HSQUIRRELVM vm, const char16_t* path) {
    System* s = systemFrom(vm);
    if (s && s->inputEngine) s->inputEngine->customize(path);
}

// ---- music ----

BgmPlayer* bgmFrom(HSQUIRRELVM vm) {
    // A player returned from here implies that the engine exists, since the lookup goes through
    // it. The music natives below use the engine on that ground without testing it again.
    System* s = systemFrom(vm);
    return s ? s->bgm : nullptr;
}

// The stage's track, from the stage directory.
void nativeBgmPlay(HSQUIRRELVM vm, const char16_t* intro, const char16_t* loop, bool forever) {
    Engine* e = engineFrom(vm);
    BgmPlayer* b = bgmFrom(vm);
    if (b && e->stage) b->play(intro, loop, e->stage->dir, forever);
}

void nativeBgmStop(HSQUIRRELVM vm) {
    if (BgmPlayer* b = bgmFrom(vm)) b->stopTrack();
}

void nativeBgmFadeout(HSQUIRRELVM vm, int32_t ms) {
    // A negative time becomes 1, while 0 is passed on as it is.
    if (BgmPlayer* b = bgmFrom(vm)) b->fadeOut(ms < 0 ? 1 : ms);
}

void nativeBgmSetVolume(HSQUIRRELVM vm, float volume) {
    BgmPlayer* b = bgmFrom(vm);
    // The volume goes straight to the current stream; without one it is dropped and not remembered
    // for the next track.
    if (b && b->stream) b->stream->SetVolume(volume);
}

void nativeBgmPlaySound(HSQUIRRELVM vm, const char16_t* name) {
    Engine* e = engineFrom(vm);
    if (BgmPlayer* b = bgmFrom(vm)) b->playSound(e->systemDir, name);
}

}  // namespace

// There are two player slots, and a valid index still gives null while its slot is empty, so
// callers test the result.
Player* findPlayer(Engine* e, int32_t index) {
    if (!e || index < 0 || index > 1) return nullptr;
    return e->players[index];
}

// The result points into the player's own vector and must not be kept across a resize of it.
ParameterSlot* findPlayerParameter(Engine* e, int32_t player, int32_t index) {
    Player* p = findPlayer(e, player);
    return p ? slotAt(p->parameters, index) : nullptr;
}

void setPlayerParameterValue(Engine* e, int32_t player, int32_t index, int32_t value) {
    // Player slots show "no limit" by equal bounds, where nativeSetParameterValue tests the range
    // instead. With bounds 0 and 100, setting 130 stores 100.
    if (ParameterSlot* s = findPlayerParameter(e, player, index))
        s->value = s->min != s->max ? clampToSlot(*s, value) : value;
}

// Returns a copy in 1/1024 units; scoretip pieces take it as their homing goal on each update.
Fixed3 damageTargetOf(const Player& player) {
    return player.damageTarget;
}

int32_t currentFps(Engine* e) {
    // The cast cuts off any fraction, so 59.9 would show as 59. Without a timer the rate is 0.
    return e && e->frameTimer ? static_cast<int32_t>(e->frameTimer->lastDrawn) : 0;
}

SpriteSystem battleSpriteSystem(System* system) {
    if (!system) return SpriteSystem{};
    SpriteSystem s = app_detail::spriteSystemOf(*system);
    // Without a renderer or a created device (device-less runs) nothing is drawn and no
    // texture is made.
    if (!s.renderer || !s.device || !s.device->GetDevice()) s.device = nullptr;
    return s;
}

// Binds just the natives of the chosen group, so a script that calls one from another group does
// not find it through this function.
void bgmRegistApi(Script* script, BgmApi which) {
    ScriptObject root = script->rootTable();
    switch (which) {
        case BgmApi::kStage:
            root.bind(u"bgmPlay", &nativeBgmPlay).bind(u"bgmStop", &nativeBgmStop);
            break;
        case BgmApi::kGuide:
            root.bind(u"bgmSetVolume", &nativeBgmSetVolume)
                .bind(u"bgmFadeout", &nativeBgmFadeout)
                .bind(u"bgmPlaySound", &nativeBgmPlaySound);
            break;
        case BgmApi::kSystem:
            root.bind(u"bgmStop", &nativeBgmStop).bind(u"bgmFadeout", &nativeBgmFadeout);
            break;
    }
}

// The lower bound is applied first, so with min above max the result is max. Callers decide
// whether the slot has a limit at all; equal bounds passed here would force that one value.
int32_t clampToSlot(const ParameterSlot& slot, int32_t value) {
    if (value < slot.min) value = slot.min;
    if (value > slot.max) value = slot.max;
    return value;
}

void growSystemParameters(Engine* e, int32_t count) {
    if (!e || count < 0) return;
    // Existing slots keep their values and new ones start with their defaults. Growing can move
    // the slots in memory, so pointers from slotAt become invalid.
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
        // The difference is taken in 64 bits because it can exceed 32: bounds of -2000000000 and
        // 2000000000 give 4000000000.
        s->range = static_cast<float>(int64_t(max) - min);
        // The current value is brought inside the new bounds at once: 50 becomes 10 under bounds 0
        // and 10. With equal bounds it is kept.
        s->value = clampToSlot(*s, s->value);
    }
}

// These natives need just the engine, not an actor, so scripts of different kinds can share them.
void commonRegistApi(Script* script) {
    ScriptObject root = script->rootTable();
    root.bind(u"commonReload", &nativeCommonReload)
        .bind(u"commonGetRandomValue", &nativeGetRandomValue)
        .bind(u"commonGetRandomRange", &nativeGetRandomRange)
        .bind(u"systemPlaySe", &nativeSystemPlaySe)
        .bind(u"systemGetParameterValue", &nativeGetParameterValue)
        .bind(u"systemSetParameterValue", &nativeSetParameterValue);
}

void systemRegistApi(Script* script, Engine* e) {
    // Without a sprite manager the script gets no sprite natives, neither here nor from the create
    // call below, while the rest is still bound.
    if (e && e->spriteManager) spriteRegistApi(*script, *e->spriteManager);
    commonRegistApi(script);
    simple::globalRegistApi(script);
    ScriptObject root = script->rootTable();
    root.bind(u"systemRequestExit", &nativeRequestExit)
        .bind(u"systemIsTaskEnable", &nativeIsTaskEnable)
        .bind(u"systemSetTaskEnable", &nativeSetTaskEnable)
        .bind(u"systemSetDrawTypeNormal", &nativeSetDrawTypeNormal)
        .bind(u"systemResetFrameController", &nativeResetFrameController)
        .bind(u"systemClearRuntimeResources", &nativeClearRuntimeResources)
        .bind(u"systemSetParameterCount", &nativeSetParameterCount)
        .bind(u"systemSetParameterDefine", &nativeSetParameterDefine)
        .bind(u"playerSetParameterCount", &nativePlayerSetParameterCount)
        .bind(u"playerSetParameterDefine", &nativePlayerSetParameterDefine)
        .bind(u"playerGetParameterValue", &qz_detail::nativePlayerGetParameterValue)
        .bind(u"systemSetScoretipDefineCount", &nativeSetScoretipDefineCount)
        .bind(u"systemDefineScoretip", &nativeDefineScoretip)
        .bind(u"inputCustomize", &nativeInputCustomize)
        .bind(u"ctrlGetEvent", &qz_detail::nativeCtrlGetEvent);
    if (e && e->spriteManager) spriteRegistCreateApi(*script, *e->spriteManager, e->systemDir);
    bgmRegistApi(script, BgmApi::kSystem);
}

}  // namespace qz

namespace qz_detail {

// Reads the live slot of a player, not the definition list, so it returns 0 while that player does
// not exist.
int32_t nativePlayerGetParameterValue(HSQUIRRELVM vm, int32_t player, int32_t index) {
    ScriptEnv* env = Script::envOf(vm);
    auto* e = static_cast<qz::Engine*>(env ? env->user : nullptr);
    const qz::ParameterSlot* s = qz::findPlayerParameter(e, player, index);
    return s ? s->value : 0;
}

bool nativeCtrlGetEvent(HSQUIRRELVM vm, int32_t player, int32_t button) {
    ScriptEnv* env = Script::envOf(vm);
    auto* e = static_cast<qz::Engine*>(env ? env->user : nullptr);
    const qz::Player* p = qz::findPlayer(e, player);
    // The limit of 16 guards the index into the controller's event array and must not exceed that
    // array's size. A player without a controller reports no event.
    if (!p || !p->controller || button < 0 || button >= 16) return false;
    return p->controller->event[button];
}

}  // namespace qz_detail
