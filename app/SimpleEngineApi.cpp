// The menu engine's script API and the global natives it shares with the
// battle's system API.
#include "app/SimpleEngine.h"

#include "app/BgmPlayer.h"
#include "app/Config.h"
#include "app/InputEngine.h"
#include "app/sprite/SpriteApi.h"
#include "app/System.h"
#include "platform/morRandom.h"
#include "script/Script.h"
#include "script/ScriptBind.h"

#include <cstdlib>

namespace {

using simple_detail::kControllers;

// The engine of the calling script (its user), or null.
::Engine* baseOf(HSQUIRRELVM vm) {
    ScriptEnv* env = Script::envOf(vm);
    return env ? static_cast<::Engine*>(env->user) : nullptr;
}

// The cast is unchecked and holds just for scripts run by a menu engine. The global natives are
// shared with the battle and must therefore go through baseOf or systemOf.
simple::Engine* engineOf(HSQUIRRELVM vm) {
    return static_cast<simple::Engine*>(baseOf(vm));
}

System* systemOf(HSQUIRRELVM vm) {
    ::Engine* e = baseOf(vm);
    return e ? e->system : nullptr;
}

// An index of a parameter kind; a script error outside [0, count).
bool checkIndex(int32_t index, size_t count, const char16_t* message) {
    // The sign is tested before the cast, which would turn a negative index into a huge one.
    if (index >= 0 && static_cast<size_t>(index) < count) return true;
    scriptReportError(message, index);
    return false;
}

constexpr const char16_t* kIntIndex =
    u"[%ls] Script Error: integer parameter index(%d) is out of range";
constexpr const char16_t* kStringIndex =
    u"[%ls] Script Error: string parameter index(%d) is out of range";

// ---- global natives ----

int32_t globalGetIntegerParameterCount(HSQUIRRELVM vm) {
    System* s = systemOf(vm);
    return s ? static_cast<int32_t>(s->params.ints.size()) : 0;
}

void globalSetIntegerParameterCount(HSQUIRRELVM vm, int32_t count) {
    // A negative count is taken as 0; cast directly, -1 would ask for 4294967295 entries.
    if (System* s = systemOf(vm)) s->setIntegerParameterCount(count < 0 ? 0u : uint32_t(count));
}

int32_t globalGetIntegerParameterValue(HSQUIRRELVM vm, int32_t index) {
    System* s = systemOf(vm);
    // A missing system and a bad index both give 0, so a script cannot tell them from a stored 0
    // by the value alone.
    if (!s || !checkIndex(index, s->params.ints.size(), kIntIndex)) return 0;
    return s->params.ints[size_t(index)];
}

void globalSetIntegerParameterValue(HSQUIRRELVM vm, int32_t index, int32_t value) {
    System* s = systemOf(vm);
    if (s && checkIndex(index, s->params.ints.size(), kIntIndex))
        s->params.ints[size_t(index)] = value;
}

// Sets the given bits and keeps the others: a value of 5 with bits 2 becomes 7.
void globalSetIntegerParameterFlag(HSQUIRRELVM vm, int32_t index, int32_t bits) {
    System* s = systemOf(vm);
    if (s && checkIndex(index, s->params.ints.size(), kIntIndex))
        s->params.ints[size_t(index)] |= bits;
}

// Clears the given bits and keeps the others: a value of 7 with bits 2 becomes 5.
void globalUnsetIntegerParameterFlag(HSQUIRRELVM vm, int32_t index, int32_t bits) {
    System* s = systemOf(vm);
    if (s && checkIndex(index, s->params.ints.size(), kIntIndex))
        s->params.ints[size_t(index)] &= ~bits;
}

void globalSetStringParameterCount(HSQUIRRELVM vm, int32_t count) {
    if (System* s = systemOf(vm)) s->setStringParameterCount(count < 0 ? 0u : uint32_t(count));
}

const char16_t* globalGetStringParameterValue(HSQUIRRELVM vm, int32_t index) {
    System* s = systemOf(vm);
    if (!s || !checkIndex(index, s->params.strings.size(), kStringIndex)) return u"";
    // The pointer leads into the System's own string and holds until that entry is changed or
    // removed.
    return s->params.strings[size_t(index)].c_str();
}

void globalSetStringParameterValue(HSQUIRRELVM vm, int32_t index, const char16_t* text) {
    System* s = systemOf(vm);
    if (s && checkIndex(index, s->params.strings.size(), kStringIndex))
        s->params.strings[size_t(index)] = text;
}

bool globalIsNetSync(HSQUIRRELVM vm) {
    System* s = systemOf(vm);
    return s != nullptr && s->net != nullptr;
}

int32_t globalGetGameVersion(HSQUIRRELVM vm) {
    System* s = systemOf(vm);
    // The system's configuration comes first and the global one is the fallback; with neither the
    // version is -1.
    const Config* c = s && s->config ? s->config : g_config;
    return c ? static_cast<int32_t>(c->version) : -1;
}

// The table argument of the preparation natives, or a script error.
bool isTable(const ScriptObject& params) {
    if (params.type() == OT_TABLE) return true;
    scriptReportError(u"[%ls] Script Error: get table from stack(%d)", 2);
    return false;
}

// Replaces the prepared next engine (one prepared before is deleted).
void setNextEngine(System* s, ::Engine* next) {
    ::Engine* old = s->nextEngine;
    // The new engine is stored before the old one is deleted, so nextEngine does not point at a
    // dying engine while its destructor runs. An engine that is already stored must not be passed
    // in again, as it would be deleted here.
    s->nextEngine = next;
    delete old;
}

// Builds and initialises the engine but does not start it. startDir is all it needs from the
// table, and setupResources turns that into dir later.
void globalPrepareNextSimpleEngine(HSQUIRRELVM vm, ScriptObject params) {
    System* s = systemOf(vm);
    if (!s || !isTable(params)) return;
    std::u16string dir = params.getSlotString(u"dir");
    auto* next = new simple::Engine();
    ::Engine::init(s, next);
    // The local dir ends with this call, so startDir has to point at the text interned in the new
    // engine's own scripts.
    next->startDir = next->scripts->internDir(dir.c_str());
    setNextEngine(s, next);
}

void globalPrepareNextQzEngine(HSQUIRRELVM vm, ScriptObject params) {
    System* s = systemOf(vm);
    if (!s || !isTable(params)) return;
    qz::EngineParam param;
    simple_detail::readQzEngineParam(s, params, param);
    // param is a local passed by reference, so the factory has to copy what the new engine keeps.
    QzEngineFactory factory = SystemGetQzEngineFactory();
    ::Engine* next = factory ? factory(s, param) : nullptr;
    // Returning here leaves an engine prepared earlier in its place, since setNextEngine is not
    // reached.
    if (next == nullptr) {
        scriptReportError(
            u"[%ls] Script Error: globalPrepareNextQzEngine: this program has no battle engine");
        return;
    }
    setNextEngine(s, next);
}

// ---- engine natives ----

void engineRequestExit(HSQUIRRELVM vm) {
    // Just raises the flag that the frame limit in simple::Engine::update also uses; the calling
    // script carries on after this native returns.
    if (::Engine* e = baseOf(vm)) e->quit = true;
}

void engineReload(HSQUIRRELVM) {}

void engineResetFrameController(HSQUIRRELVM vm) {
    ::Engine* e = baseOf(vm);
    if (e && e->frameTimer) morFrameTimerReset(e->frameTimer);
}

void engineSetFps(HSQUIRRELVM vm, int32_t fps) {
    // Rates below 1, including 0 and negative numbers, are raised to 1.
    if (::Engine* e = baseOf(vm)) e->setFps(fps < 1 ? 1 : fps);
}

void engineSwitchSeGroup(HSQUIRRELVM vm, const char16_t* name) {
    simple::Engine* e = engineOf(vm);
    if (!e) return;
    LSeManager* se = e->system ? e->system->seManager() : nullptr;
    if (e->seGroup && se) se->UnloadGroup(e->seGroup);
    // Cleared so that a null or empty name, which loads nothing, leaves no pointer to the unloaded
    // group. A group that is not found gives null too, and enginePlaySe is then silent.
    e->seGroup = nullptr;
    if (name && *name) e->seGroup = simple_detail::loadSeGroup(e->system, name, e->dir);
}

void enginePlaySe(HSQUIRRELVM vm, int32_t index) {
    simple::Engine* e = engineOf(vm);
    // A negative index is dropped before the cast to unsigned would turn it into a large one.
    if (!e || index < 0 || !e->seGroup) return;
    if (LSeManager* se = e->system ? e->system->seManager() : nullptr)
        se->Play(e->seGroup, nullptr, uint32_t(index), nullptr);
}

// The generator is seeded from the engine's seed at the first draw. Both random natives draw from
// it, so a call to one shifts the values the other gets next.
uint32_t nextRandom(::Engine* e) {
    if (!e->random) e->setRandomSeed(e->seed);
    return morRandomNext(e->random);
}

float engineGetRandomValue(HSQUIRRELVM vm) {
    ::Engine* e = baseOf(vm);
    if (!e) return 0.0f;
    // The product rounds to 1.0 for the top values of the generator; those
    // give the largest float below 1, so the result stays in [0, 1).
    const float v = static_cast<float>(nextRandom(e)) * 0x1p-32f;
    // A raw 2147483648 gives 0.5. A raw 4294967295 becomes 4294967296 as a float, gives 1.0 and is
    // replaced by about 0.99999994.
    return v < 1.0f ? v : 0x1.fffffep-1f;
}

// Both ends are included and may come in either order. Without an engine the lower one is
// returned.
int32_t engineGetRandomRange(HSQUIRRELVM vm, int32_t a, int32_t b) {
    ::Engine* e = baseOf(vm);
    if (!e) return a < b ? a : b;
    const int64_t low = a < b ? a : b;
    // Worked out in 64 bits because the full int32_t range has 4294967296 values, one more than 32
    // bits can hold.
    const uint64_t span = static_cast<uint64_t>(std::llabs(int64_t(b) - int64_t(a))) + 1;
    // Scales the 32-bit draw to the span by taking the upper half of the product. For 3 and 1 the
    // low end is 1 and the span 3; a draw of 2147483648 picks 1, so the result is 2. Even the
    // largest span times the largest draw fits into 64 bits.
    const uint64_t pick = (uint64_t(nextRandom(e)) * span) >> 32;
    return static_cast<int32_t>(low + static_cast<int64_t>(pick));
}

void inputCustomize(HSQUIRRELVM vm, const char16_t* path) {
    System* s = systemOf(vm);
    if (s && s->inputEngine) s->inputEngine->customize(path);
}

// A negative number means controller 0, while 4 and above give null. A slot without a device at
// setupResources is null as well, so callers have to test the result.
ControllerInput* controllerOf(HSQUIRRELVM vm, int32_t n) {
    simple::Engine* e = engineOf(vm);
    if (!e) return nullptr;
    if (n < 0) n = 0;
    return n < int32_t(kControllers) ? e->controllers[n] : nullptr;
}

bool ctrlIsExist(HSQUIRRELVM vm, int32_t n) {
    return controllerOf(vm, n) != nullptr;
}

bool ctrlGetEvent(HSQUIRRELVM vm, int32_t n, int32_t button) {
    // Checked before the controller is looked up, so a bad button is reported even when that
    // controller does not exist.
    if (button < 0 || button >= int32_t(CONTROLLER_BUTTONS)) {
        scriptReportError(u"[%ls] Script Error: button(%d) is out of range", button);
        return false;
    }
    ControllerInput* c = controllerOf(vm, n);
    return c ? c->event[button] : false;
}

BgmPlayer* bgmOf(HSQUIRRELVM vm) {
    System* s = systemOf(vm);
    return s ? s->bgm : nullptr;
}

void bgmPlay(HSQUIRRELVM vm, const char16_t* intro, const char16_t* loop, bool loopForever) {
    simple::Engine* e = engineOf(vm);
    // bgmOf finds a player just when the script has an engine, so e is not null inside this
    // branch.
    if (BgmPlayer* b = bgmOf(vm)) b->play(intro, loop, e->dir, loopForever);
}

void bgmStop(HSQUIRRELVM vm) {
    if (BgmPlayer* b = bgmOf(vm)) b->stopTrack();
}

void bgmFadeout(HSQUIRRELVM vm, int32_t ms) {
    if (BgmPlayer* b = bgmOf(vm)) b->fadeOut(ms);
}

void bgmPlaySound(HSQUIRRELVM vm, const char16_t* name) {
    simple::Engine* e = engineOf(vm);
    // Here too a player implies an engine, which makes e->dir usable without a test of its own.
    if (BgmPlayer* b = bgmOf(vm)) b->playSound(e->dir, name);
}

}  // namespace

namespace simple_detail {

namespace {

// A string key: its text, or "" when missing or of another type.
std::u16string stringOf(const ScriptObject& value) {
    if (value.type() != OT_STRING) return {};
    // sq_objtostring wants a pointer to a non-const object, hence the copy of the handle. The text
    // itself is copied into the result and no longer depends on the script's string.
    HSQOBJECT o = value.value;
    const char16_t* s = sq_objtostring(&o);
    return s ? s : u"";
}

// An integer key: an integer, or a float truncated; 0 otherwise.
int32_t intOf(const ScriptObject& value) {
    // 2.9 gives 2, while the string "2" gives 0.
    return value.type() == OT_INTEGER || value.type() == OT_FLOAT ? value.toInt() : 0;
}

// A boolean key: false unless it holds true.
bool boolOf(const ScriptObject& value) {
    // The type is tested first, so an integer 1 does not count as true.
    return value.type() == OT_BOOL && value.value._unVal.nInteger == 1;
}

// Lists may be written as an array or as a table; the callers then read entries 0 and 1 with
// getAt.
bool isContainer(const ScriptObject& value) {
    return value.type() == OT_ARRAY || value.type() == OT_TABLE;
}

}  // namespace

void readQzEngineParam(System* system, const ScriptObject& table, qz::EngineParam& param) {
    // Resets the block first, so nothing from an earlier use survives where the table has no list
    // or an entry is skipped.
    param = qz::EngineParam();
    param.system = stringOf(table.getSlot(u"system"));
    param.se = stringOf(table.getSlot(u"se"));
    param.stage = stringOf(table.getSlot(u"stage"));

    const ScriptObject players = table.getSlot(u"players");
    if (isContainer(players)) {
        for (int32_t i = 0; i < 2; ++i) {
            const ScriptObject p = players.getAt(i);
            // Presence goes by type, not by content: an empty string is still a player, while
            // another type is not.
            param.playerPresent[i] = p.type() == OT_STRING;
            param.players[i] = stringOf(p);
        }
    }

    const ScriptObject controllers = table.getSlot(u"controllers");
    if (isContainer(controllers)) {
        for (int32_t i = 0; i < 2; ++i) {
            const ScriptObject c = controllers.getAt(i);
            // An entry that is not a table keeps the defaults: no device, no brain and level 0.
            if (c.type() != OT_TABLE) continue;
            qz::EngineControllerParam& out = param.controllers[i];
            // The block gets the address of the System's slot and not the device in it, so the
            // System must outlive the block's users. Controller i can ask just for slot i, and a
            // slot that is empty now leaves the pointer null.
            if (boolOf(c.getSlot(u"device")) && system && system->devices[i])
                out.device = &system->devices[i];
            if (c.hasSlot(u"brain")) out.brain = stringOf(c.getSlot(u"brain"));
            out.brainLevel = intOf(c.getSlot(u"brainLevel"));
        }
    }

    const ScriptObject targets = table.getSlot(u"drawTargets");
    if (isContainer(targets))
        for (int32_t i = 0; i < 2; ++i) param.drawTargets[i] = boolOf(targets.getAt(i));

    param.inputHistorySave = stringOf(table.getSlot(u"inputHistorySave"));
    param.inputHistoryReplay = stringOf(table.getSlot(u"inputHistoryReplay"));
    param.drawSave = stringOf(table.getSlot(u"drawSave"));
    param.drawSaveSpan = intOf(table.getSlot(u"drawSaveSpan"));
}

}  // namespace simple_detail

namespace simple {

// These natives find their system through the script's user at each call, so nothing about the
// engine is stored while binding.
void globalRegistApi(Script* script) {
    ScriptObject root = script->rootTable();
    root.bind(u"globalGetIntegerParameterCount", &globalGetIntegerParameterCount);
    root.bind(u"globalSetIntegerParameterCount", &globalSetIntegerParameterCount);
    root.bind(u"globalGetIntegerParameterValue", &globalGetIntegerParameterValue);
    root.bind(u"globalSetIntegerParameterValue", &globalSetIntegerParameterValue);
    root.bind(u"globalSetIntegerParameterFlag", &globalSetIntegerParameterFlag);
    root.bind(u"globalUnsetIntegerParameterFlag", &globalUnsetIntegerParameterFlag);
    root.bind(u"globalSetStringParameterCount", &globalSetStringParameterCount);
    root.bind(u"globalGetStringParameterValue", &globalGetStringParameterValue);
    root.bind(u"globalSetStringParameterValue", &globalSetStringParameterValue);
    root.bind(u"globalIsNetSync", &globalIsNetSync);
    root.bind(u"globalGetGameVersion", &globalGetGameVersion);
    root.bind(u"globalPrepareNextSimpleEngine", &globalPrepareNextSimpleEngine);
    root.bind(u"globalPrepareNextQzEngine", &globalPrepareNextQzEngine);
}

void engineRegistApi(Script* script, Engine* engine) {
    // Takes the sprite manager by reference, so loadScript has to create it before calling this.
    // Without a manager the script still gets the other natives.
    if (engine && engine->sprites) spriteRegistApi(*script, *engine->sprites);
    globalRegistApi(script);
    ScriptObject root = script->rootTable();
    root.bind(u"engineRequestExit", &engineRequestExit);
    root.bind(u"engineReload", &engineReload);
    root.bind(u"engineResetFrameController", &engineResetFrameController);
    root.bind(u"engineSetFps", &engineSetFps);
    root.bind(u"engineSwitchSeGroup", &engineSwitchSeGroup);
    root.bind(u"enginePlaySe", &enginePlaySe);
    root.bind(u"engineGetRandomValue", &engineGetRandomValue);
    root.bind(u"engineGetRandomRange", &engineGetRandomRange);
    // "spriteCreateImage" (under dir), "spriteCreateDynamicImage",
    // "spriteCreateFont" and "spriteCreateRenderer" on the engine's manager.
    if (engine && engine->sprites) spriteRegistCreateApi(*script, *engine->sprites, engine->dir);
    // The natives from here on look up the engine or system when called; a missing device or music
    // player makes them do nothing or return false.
    root.bind(u"inputCustomize", &inputCustomize);
    root.bind(u"ctrlIsExist", &ctrlIsExist);
    root.bind(u"ctrlGetEvent", &ctrlGetEvent);
    root.bind(u"bgmPlay", &bgmPlay);
    root.bind(u"bgmStop", &bgmStop);
    root.bind(u"bgmFadeout", &bgmFadeout);
    root.bind(u"bgmPlaySound", &bgmPlaySound);
}

}  // namespace simple
