/*
 * Lets a brain script read the battle and set the analogue values of its own controller. Each
 * native recovers the engine from the environment of the calling VM and then works directly on the
 * battle's objects, keeping no state of its own between calls. A missing engine, player, stage or
 * controller gives zeros or empty data. The environment must already hold the engine and the actor
 * when a script calls a native.
 */
#include "battle/qzBrainApi.h"

#include "battle/qzBulletManager.h"
#include "battle/qzControllerBrain.h"
#include "battle/qzEngine.h"
#include "battle/qzPlayer.h"
#include "math/dfixed.h"
#include "script/Script.h"
#include "script/ScriptBind.h"
#include "script/ScriptLibrary.h"

namespace qz {

namespace {

Engine* engineFrom(HSQUIRRELVM vm) {
    ScriptEnv* env = Script::envOf(vm);
    // The cast is unchecked: the environment's user pointer must be an Engine or null.
    return env ? static_cast<Engine*>(env->user) : nullptr;
}

// The calling brain: the actor of the script, when it is the controller of one of the engine's
// players.
ControllerBrain* self(HSQUIRRELVM vm) {
    ScriptEnv* env = Script::envOf(vm);
    Engine* e = env ? static_cast<Engine*>(env->user) : nullptr;
    if (!e || !env->actor) return nullptr;
    for (Player* p : e->players) {
        // The first empty slot ends the search, so the players have to fill the array from the
        // front.
        if (!p) break;
        // The address alone does not prove the type, so the kind is tested before the downcast.
        if (p->controller == env->actor && p->controller->getKind() == CONTROLLER_KIND_BRAIN)
            return static_cast<ControllerBrain*>(p->controller);
    }
    return nullptr;
}

// An existing player by a script index, else null.
Player* playerAt(HSQUIRRELVM vm, int32_t index) {
    Engine* e = engineFrom(vm);
    // Only 0 and 1 are valid indexes, and the slot itself may still be null, so the callers test
    // the result.
    if (!e || index < 0 || index > 1) return nullptr;
    return e->players[index];
}

ScriptVec3 toScript(const Fixed3& v) {
    // One model unit is 1024 fixed units: x = 1536 reaches the script as 1.5.
    return {dmath::fromFixed(v.x), dmath::fromFixed(v.y), dmath::fromFixed(v.z)};
}

int32_t nativeGetLevel(HSQUIRRELVM vm) {
    ControllerBrain* b = self(vm);
    return b ? b->level : 0;
}

int32_t nativeGetPlayerId(HSQUIRRELVM vm) {
    ControllerBrain* b = self(vm);
    return b ? b->player : 0;
}

void nativeCtrlSetValue(HSQUIRRELVM vm, int32_t button, float value) {
    ControllerBrain* b = self(vm);
    // A button outside the array is ignored without telling the script; the value is stored as
    // given, with no clamping at this point.
    if (!b || button < 0 || button >= static_cast<int32_t>(CONTROLLER_BUTTONS)) return;
    b->analog[button] = value;
}

const char16_t* nativePlayerGetName(HSQUIRRELVM vm, int32_t player) {
    Player* p = playerAt(vm, player);
    return p && p->directory ? p->directory : u"";
}

int32_t nativePlayerGetParameterValue(HSQUIRRELVM vm, int32_t player, int32_t index) {
    Player* p = playerAt(vm, player);
    const ParameterSlot* s = p ? p->parameter(index) : nullptr;
    return s ? s->value : 0;
}

ScriptObject nativePlayerGetCollMove(HSQUIRRELVM vm, int32_t player) {
    const Player* p = playerAt(vm, player);
    // Works on a copy; without a player the default cylinder keeps all three keys in the table,
    // each 0.
    const Cylinder c = p ? p->cylinder : Cylinder{};
    ScriptObject t = ScriptObject::newTable(vm);
    t.setSlotFloat(u"radius", dmath::fromFixed(c.radius));
    t.setSlotFloat(u"top", dmath::fromFixed(c.top));
    t.setSlotFloat(u"bottom", dmath::fromFixed(c.bottom));
    return t;
}

ScriptVec3 nativePlayerGetPos(HSQUIRRELVM vm, int32_t player) {
    const Player* p = playerAt(vm, player);
    return p ? toScript(p->position) : ScriptVec3{0, 0, 0};
}

float nativePlayerGetRot(HSQUIRRELVM vm, int32_t player) {
    const Player* p = playerAt(vm, player);
    return p ? dmath::angleToDegrees(p->rot) : 0.0f;
}

ScriptVec3 nativePlayerGetDamageTarget(HSQUIRRELVM vm, int32_t player) {
    const Player* p = playerAt(vm, player);
    return p ? toScript(p->damageTarget) : ScriptVec3{0, 0, 0};
}

ScriptObject nativeBulletGetReport(HSQUIRRELVM vm, int32_t player) {
    Engine* e = engineFrom(vm);
    int32_t count = 0;
    const BulletReportEntry* entries = nullptr;
    // playerAt doubles as the range check for report[player]. When it fails, the null entries and
    // count 0 still give the script a table, with an empty report.
    if (playerAt(vm, player) && e->bulletManager) {
        count = e->bulletManager->getReport(player);
        entries = e->bulletManager->report[player];
    }
    return qz_detail::makeBulletReport(vm, entries, count);
}

ScriptObject nativeStageGetCollMove(HSQUIRRELVM vm) {
    Engine* e = engineFrom(vm);
    const Box box = e && e->stage ? e->stage->moveBox : Box{};
    ScriptObject t = ScriptObject::newTable(vm);
    t.setSlotFloat(u"minX", dmath::fromFixed(box.min.x));
    t.setSlotFloat(u"minY", dmath::fromFixed(box.min.y));
    t.setSlotFloat(u"minZ", dmath::fromFixed(box.min.z));
    t.setSlotFloat(u"maxX", dmath::fromFixed(box.max.x));
    t.setSlotFloat(u"maxY", dmath::fromFixed(box.max.y));
    t.setSlotFloat(u"maxZ", dmath::fromFixed(box.max.z));
    return t;
}

}  // namespace

void brainRegistApi(Script* script) {
    commonRegistApi(script);
    ScriptObject root = script->rootTable();
    root.bind(u"brainGetLevel", &nativeGetLevel)
        .bind(u"brainGetPlayerId", &nativeGetPlayerId)
        .bind(u"ctrlSetValue", &nativeCtrlSetValue)
        .bind(u"playerGetName", &nativePlayerGetName)
        .bind(u"playerGetParameterValue", &nativePlayerGetParameterValue)
        .bind(u"playerGetCollMove", &nativePlayerGetCollMove)
        .bind(u"playerGetPos", &nativePlayerGetPos)
        .bind(u"playerGetRot", &nativePlayerGetRot)
        .bind(u"playerGetDamageTarget", &nativePlayerGetDamageTarget)
        .bind(u"bulletGetReport", &nativeBulletGetReport)
        .bind(u"stageGetCollMove", &nativeStageGetCollMove);
}

}  // namespace qz

namespace qz_detail {

ScriptObject makeBulletReport(HSQUIRRELVM vm, const qz::BulletReportEntry* entries, int32_t count) {
    // A count out of range becomes 0 and is not cut to 4, so no entry is read when the length is
    // in doubt.
    if (!entries || count < 0 || count > 4) count = 0;
    ScriptObject table = ScriptObject::newTable(vm);
    table.setSlotInt(u"count", count);
    // The array is flat, with four slots per entry: two entries give length 8, and the second has
    // its position at 4, direction at 5, speed at 6 and distance at 7.
    ScriptObject data = ScriptObject::newArray(vm, 4 * count);
    for (int32_t k = 0; k < count; ++k) {
        const qz::BulletReportEntry& b = entries[k];
        data.setObjectAt(4 * k, scriptNewVec3(vm, b.x, b.y, b.z));
        data.setObjectAt(4 * k + 1, scriptNewVec3(vm, b.dirX, b.dirY, b.dirZ));
        data.setFloatAt(4 * k + 2, b.speed);
        data.setFloatAt(4 * k + 3, b.distance);
    }
    table.setSlotObject(u"data", data);
    return table;
}

}  // namespace qz_detail
