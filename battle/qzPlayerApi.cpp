/*
 * Gives a player's script its native functions and binds them to names in the script's root table.
 * A native starts from the VM: the script environment yields the engine and the calling player,
 * handle numbers become pointers through that player's registry, and floats or degrees become
 * fixed-point values or angle units. Most natives then just read or write fields of the player,
 * its controller or the engine; the movement fields take effect later, when the object prepares
 * and applies its move. A call that can't be resolved returns a neutral value such as 0 or false,
 * or changes nothing, so the script keeps running. playerRegistApi has to run before any script
 * code that uses these names.
 */
#include "battle/qzPlayerApi.h"

#include <charconv>
#include <string>

#include "battle/qzBulletApi.h"
#include "battle/qzEngine.h"
#include "battle/qzPlayer.h"
#include "control/Controller.h"
#include "math/dfixed.h"
#include "platform/morMessage.h"
#include "script/Script.h"
#include "script/ScriptBind.h"
#include "script/ScriptLibrary.h"

namespace qz {

namespace {

// Null when the VM has no script environment or the environment carries no engine, so callers must
// test the result.
Engine* engineFrom(HSQUIRRELVM vm) {
    ScriptEnv* env = Script::envOf(vm);
    return env ? static_cast<Engine*>(env->user) : nullptr;
}

// The calling player: the actor of the script, when it is one of the engine's players.
Player* self(HSQUIRRELVM vm) {
    ScriptEnv* env = Script::envOf(vm);
    Engine* e = env ? static_cast<Engine*>(env->user) : nullptr;
    if (!e) return nullptr;
    // The actor is only compared, never cast: the pointer returned is the engine's own Player
    // entry, so an actor that is not a player ends as null.
    for (Player* p : e->players)
        if (p && p == env->actor) return p;
    return nullptr;
}

// Reaches either player by number, 0 or 1, the caller included. An index in range can still give
// null when that place is empty.
Player* playerAt(HSQUIRRELVM vm, int32_t index) {
    Engine* e = engineFrom(vm);
    if (!e || index < 0 || index > 1) return nullptr;
    return e->players[index];
}

// Each text is the middle of the message in record(): Stale with id 12 reads "a released
// handle(12)". None has no wording because record() returns before asking for it.
const char16_t* faultText(HandleFault f) {
    switch (f) {
        case HandleFault::Zero: return u"no";
        case HandleFault::OtherOwner: return u"another player's";
        case HandleFault::WrongKind: return u"a wrong kind of";
        case HandleFault::Stale: return u"a released";
        case HandleFault::None: break;
    }
    return u"";
}

// The record of a live handle of the calling player, else null after a script error.
template <typename T>
T* record(Player* p, int32_t id, HandleKind kind, const char* native) {
    // A missing player is silent; the error message below is kept for a handle that a real player
    // passed wrongly.
    if (!p) return nullptr;
    // check() runs first because it tells why a handle is refused, while a null from find() could
    // not. A non-null result therefore also proves that p is not null, which several callers rely
    // on.
    const HandleFault f = p->handles.check(id, kind);
    if (f == HandleFault::None) return p->handles.find<T>(id, kind);
    morMessagePrint(MOR_LEVEL_ERROR, u"[%s] Script Error: %ls handle(%d)", native, faultText(f),
                    id);
    return nullptr;
}

ScriptVec3 toScript(const Fixed3& v) {
    return {dmath::fromFixed(v.x), dmath::fromFixed(v.y), dmath::fromFixed(v.z)};
}

Fixed3 toFixed3(const ScriptVec3& v) {
    Fixed3 out;
    toFixedVec3(out, v.x, v.y, v.z);
    return out;
}

// Returns a reference so that setAxis can write through it. 0 is x, 1 is y and any other index
// falls to z, so callers must stay within 0..2.
int32_t& axis(Fixed3& v, int i) {
    return i == 0 ? v.x : i == 1 ? v.y : v.z;
}

// ---- identity, geometry, animation, effects ----

int32_t nativeGetId(HSQUIRRELVM vm) {
    Player* p = self(vm);
    return p ? p->index : 0;
}

int32_t nativeLoadGeometry(HSQUIRRELVM vm, const char16_t* name) {
    Player* p = self(vm);
    if (!p) return 0;
    // Registering covers the geometry's animation entries too, which is what lets the animation
    // getters below answer with handles through idOf.
    return p->registerGeometry(p->loadGeometry(name));
}

int32_t nativeGetAnimation(HSQUIRRELVM vm, int32_t geometry, const char16_t* name) {
    Player* p = self(vm);
    auto* g = record<Geometry>(p, geometry, HandleKind::Geometry, "playerGetAnimation");
    return g ? p->handles.idOf(g->findAnimation(name)) : 0;
}

int32_t nativeGetAnimationDefault(HSQUIRRELVM vm, int32_t geometry) {
    Player* p = self(vm);
    auto* g = record<Geometry>(p, geometry, HandleKind::Geometry, "playerGetAnimationDefault");
    return g ? p->handles.idOf(g->defaultAnimation()) : 0;
}

// 0 stands for no current animation, and also for no calling player.
int32_t nativeGetCurrentAnimation(HSQUIRRELVM vm) {
    Player* p = self(vm);
    return p && p->currentAnimation ? p->handles.idOf(p->currentAnimation) : 0;
}

void nativeSetCurrentAnimation(HSQUIRRELVM vm, int32_t animation) {
    Player* p = self(vm);
    // No separate test of p is needed: record() gives null for a null player.
    if (auto* a = record<AnimationEntry>(p, animation, HandleKind::Animation,
                                         "playerSetCurrentAnimation"))
        p->setAnimation(a);
}

// Starts a further animation on the current geometry's instance. Unlike playerSetCurrentAnimation,
// the normal path does not assign currentAnimation here, so the entry passed in does not become
// the one that playerGetCurrentAnimation reports.
void nativeAddCurrentAnimation(HSQUIRRELVM vm, int32_t animation) {
    Player* p = self(vm);
    auto* a =
        record<AnimationEntry>(p, animation, HandleKind::Animation, "playerAddCurrentAnimation");
    if (!a) return;
    // With no current geometry there is no instance to add to, so the call acts as
    // playerSetCurrentAnimation.
    if (!p->currentGeometry) {
        p->setAnimation(a);
        return;
    }
    // An animation instance drives the parts of the instance it was made for, so only an entry
    // of the current geometry can be added to it.
    if (a->geometry != p->currentGeometry) {
        morMessagePrint(MOR_LEVEL_ERROR,
                        u"[%s] Script Error: the animation is not of the current geometry(%d)",
                        "playerAddCurrentAnimation", animation);
        return;
    }
    // The keys held for the running animation are released before the new one starts, so that the
    // release can't touch what the new one creates.
    p->releaseAnimationKeys();
    if (p->currentGeometry->model.instance)
        p->currentGeometry->model.instance->SetAnim(a->animation, false);
}

// A refused handle gives 0 after the script error, the same number an entry could report itself.
int32_t nativeGetAnimationLastFrame(HSQUIRRELVM vm, int32_t animation) {
    auto* a = record<AnimationEntry>(self(vm), animation, HandleKind::Animation,
                                     "playerGetAnimationLastFrame");
    return a ? a->lastFrame() : 0;
}

int32_t nativeGetAnimationLoopFrame(HSQUIRRELVM vm, int32_t animation) {
    auto* a = record<AnimationEntry>(self(vm), animation, HandleKind::Animation,
                                     "playerGetAnimationLoopFrame");
    return a ? a->loopFrame() : 0;
}

// The fallback serves two cases: the key is absent, or its value is not a vector.
D3DXVECTOR3 slotVec3(const ScriptObject& table, const char16_t* key, const D3DXVECTOR3& fallback) {
    if (!table.hasSlot(key)) return fallback;
    const ScriptVec3* v = scriptGetVec3(table.getSlot(key));
    return v ? D3DXVECTOR3(v->x, v->y, v->z) : fallback;
}

void nativeShowEffect(HSQUIRRELVM vm, int32_t number, ScriptObject table) {
    Player* p = self(vm);
    if (!p) return;
    // The error is reported but the effect is still shown: an empty table makes every option below
    // take its default. The 3 is the argument's stack position, as Squirrel puts `this` at 1 and
    // number at 2.
    if (table.type() != OT_TABLE) {
        scriptReportError(u"[%ls] Script Error: get table from stack(%d)", 3);
        table = ScriptObject::newTable(vm);
    }
    const bool system = table.hasSlot(u"system") && table.getSlotBool(u"system");
    const int32_t life = table.hasSlot(u"life") ? table.getSlotInt(u"life") : -1;
    D3DXVECTOR3 pos = slotVec3(table, u"pos", D3DXVECTOR3(0, 0, 0));
    // The round trip through fixed point snaps the offset to values the fixed-point format can
    // hold. The scale below stays a plain float.
    pos = {dmath::fromFixed(toFixed(pos.x)), dmath::fromFixed(toFixed(pos.y)),
           dmath::fromFixed(toFixed(pos.z))};
    const D3DXVECTOR3 scale = slotVec3(table, u"scale", D3DXVECTOR3(1, 1, 1));
    D3DXQUATERNION rotation(0, 0, 0, 1);
    // "rot" wins over "rots" when a table has both; with neither, the rotation stays the identity.
    if (table.hasSlot(u"rot")) {
        rotation = qz_detail::effectRotation(table.getSlotString(u"rot"));
    } else if (table.hasSlot(u"rots")) {
        const ScriptObject rots = table.getSlot(u"rots");
        // A "rots" that is not an array counts as empty and leaves the identity.
        const int32_t n = rots.type() == OT_ARRAY ? rots.getSize() : 0;
        for (int32_t i = 0; i < n; ++i) {
            const D3DXQUATERNION r = qz_detail::effectRotation(rots.getStringAt(i));
            // D3DXQuaternionMultiply applies its first operand, then its second, so each new entry
            // goes before those already gathered. For [A, B] the effect is turned by B first and
            // then by A; swapping the operands would reverse that.
            D3DXQuaternionMultiply(&rotation, &r, &rotation);
        }
    }
    p->showEffect(pos, number, system, life, rotation, scale);
}

// ---- drawing and parameters ----

bool nativeIsDraw(HSQUIRRELVM vm) {
    Player* p = self(vm);
    // Bit 2 (value 4) means hidden, so the test is inverted. Without a calling player the answer
    // is false.
    return p && !(p->flags & 4);
}

void nativeSetDraw(HSQUIRRELVM vm, bool draw) {
    // Changes bit 2 alone; the active and notify bits in the same field must survive.
    if (Player* p = self(vm)) p->flags = draw ? (p->flags & ~4) : (p->flags | 4);
}

// An index outside the slots reads as 0, which a script can't tell from a stored 0.
int32_t nativeGetParameterValue(HSQUIRRELVM vm, int32_t index) {
    Player* p = self(vm);
    ParameterSlot* s = p ? p->parameter(index) : nullptr;
    return s ? s->value : 0;
}

void nativeSetParameterValue(HSQUIRRELVM vm, int32_t index, int32_t value) {
    if (Player* p = self(vm)) p->setParameterValue(index, value);
}

void nativeInitParameterValue(HSQUIRRELVM vm, int32_t index) {
    Player* p = self(vm);
    // The slot test also rules out a negative index, which the cast to size_t below would turn
    // into a huge one.
    if (!p || !p->parameter(index)) return;
    const auto& defines = p->engine->playerParameterDefines;
    // The definitions are a separate list from the slots, so the index is checked against their
    // size as well.
    if (static_cast<size_t>(index) >= defines.size()) return;
    // Goes through the clamping setter, so a range narrowed since setup still holds: an initial
    // 100 in a slot now limited to 0..50 is stored as 50.
    p->setParameterValue(index, defines[static_cast<size_t>(index)].initial);
}

void nativeSetParameterRange(HSQUIRRELVM vm, int32_t index, int32_t min, int32_t max) {
    Player* p = self(vm);
    ParameterSlot* s = p ? p->parameter(index) : nullptr;
    if (!s) return;
    s->min = min;
    s->max = max;
    // Equal limits mean no range, marked by 0. The subtraction is done in 64 bits because the full
    // int32 span, 4294967295, would overflow 32.
    s->range = min == max ? 0.0f : static_cast<float>(int64_t(max) - min);
    // The stored value is brought into the new range at once: 150 in a slot set to 0..100 becomes
    // 100. With no range it is left as it was.
    if (s->range != 0.0f) s->value = clampToSlot(*s, s->value);
}

// Replaces the whole flag word; to change one bit the script has to pass the others too.
void nativeSetParameterFlag(HSQUIRRELVM vm, int32_t index, int32_t flags) {
    Player* p = self(vm);
    if (ParameterSlot* s = p ? p->parameter(index) : nullptr) s->flags = flags;
}

// The number is a player index, not "the opponent": passing the caller's own index reads its own
// slot.
int32_t nativeOtherGetParameterValue(HSQUIRRELVM vm, int32_t player, int32_t index) {
    Player* p = playerAt(vm, player);
    ParameterSlot* s = p ? p->parameter(index) : nullptr;
    return s ? s->value : 0;
}

// Player::postUpdate works out the target, so this reads the result of the latest such pass rather
// than following a move still pending.
ScriptVec3 nativeOtherGetDamageTarget(HSQUIRRELVM vm, int32_t player) {
    Player* p = playerAt(vm, player);
    return p ? toScript(p->damageTarget) : ScriptVec3{0, 0, 0};
}

// ---- position and movement ----

ScriptVec3 nativeGetPos(HSQUIRRELVM vm) {
    Player* p = self(vm);
    return p ? toScript(p->position) : ScriptVec3{0, 0, 0};
}

// Bit 0 is read by prepareMove: when set, the velocity is used as it stands instead of being
// turned by the orientation.
void nativeSetMoveFlags(HSQUIRRELVM vm, int32_t flags) {
    if (Player* p = self(vm)) p->moveFlags = flags;
}

int32_t nativeGetMoveResult(HSQUIRRELVM vm) {
    Player* p = self(vm);
    return p ? p->moveResult : 0;
}

void nativeSetMoveResult(HSQUIRRELVM vm, int32_t value) {
    if (Player* p = self(vm)) p->moveResult = value;
}

// Writes all four movement values of one axis together, so nothing of an earlier mode lingers: a
// plain move after an accelerated one also resets the acceleration. The resting values are
// acceleration 0 and bias 1024, the same as in a new Object.
void setAxis(Player* p, int i, int32_t v, int32_t t, int32_t a, int32_t b) {
    axis(p->velocity, i) = v;
    axis(p->targetVelocity, i) = t;
    axis(p->acceleration, i) = a;
    axis(p->bias, i) = b;
}

void nativeMove(HSQUIRRELVM vm, ScriptVec3 v) {
    Player* p = self(vm);
    if (!p) return;
    Fixed3 f = toFixed3(v);
    // Target equals velocity, so there is nothing to approach and the speed holds until another
    // movement call.
    for (int i = 0; i < 3; ++i) setAxis(p, i, axis(f, i), axis(f, i), 0, 1024);
}

// The velocity approaches the target by acceleration, with the bias at its resting 1024. The Bias
// form below does the reverse: acceleration 0 and a bias from the script.
void nativeMoveAccel(HSQUIRRELVM vm, ScriptVec3 v, ScriptVec3 target, ScriptVec3 accel) {
    Player* p = self(vm);
    if (!p) return;
    Fixed3 fv = toFixed3(v), ft = toFixed3(target), fa = toFixed3(accel);
    for (int i = 0; i < 3; ++i) setAxis(p, i, axis(fv, i), axis(ft, i), axis(fa, i), 1024);
}

void nativeMoveBias(HSQUIRRELVM vm, ScriptVec3 v, ScriptVec3 target, ScriptVec3 bias) {
    Player* p = self(vm);
    if (!p) return;
    Fixed3 fv = toFixed3(v), ft = toFixed3(target), fb = toFixed3(bias);
    for (int i = 0; i < 3; ++i) setAxis(p, i, axis(fv, i), axis(ft, i), 0, axis(fb, i));
}

// Zeroes the target along with the velocity; a target left behind would start the player moving
// again.
void nativeMoveStop(HSQUIRRELVM vm) {
    Player* p = self(vm);
    if (!p) return;
    for (int i = 0; i < 3; ++i) setAxis(p, i, 0, 0, 0, 1024);
}

// The one-axis natives: I is 0 for "Side" (x), 1 for "Up" (y), 2 for "Forward" (z).
template <int I>
void nativeAxisMove(HSQUIRRELVM vm, float v) {
    // The other two axes keep their motion, so playerMoveUp after playerMove changes y alone. The
    // axis is a template argument because bind takes a plain function pointer, which has no room
    // for an extra value.
    if (Player* p = self(vm)) setAxis(p, I, toFixed(v), toFixed(v), 0, 1024);
}
template <int I>
void nativeAxisAccel(HSQUIRRELVM vm, float v, float target, float accel) {
    if (Player* p = self(vm)) setAxis(p, I, toFixed(v), toFixed(target), toFixed(accel), 1024);
}
template <int I>
void nativeAxisBias(HSQUIRRELVM vm, float v, float target, float bias) {
    if (Player* p = self(vm)) setAxis(p, I, toFixed(v), toFixed(target), 0, toFixed(bias));
}
template <int I>
void nativeAxisStop(HSQUIRRELVM vm) {
    if (Player* p = self(vm)) setAxis(p, I, 0, 0, 0, 1024);
}

// ---- rotation ----

float nativeGetRot(HSQUIRRELVM vm) {
    Player* p = self(vm);
    return p ? dmath::angleToDegrees(p->rot) : 0.0f;
}

void nativeSetRot(HSQUIRRELVM vm, float degrees) {
    // setRot wraps the angle itself and turns the orientation too, so moves relative to the
    // orientation follow the new heading.
    if (Player* p = self(vm)) p->setRot(dmath::angleFromDegrees(degrees));
}

float nativeGetRotTrack(HSQUIRRELVM vm) {
    Player* p = self(vm);
    return p ? dmath::angleToDegrees(p->rotTrack) : 0.0f;
}

void nativeSetRotTrack(HSQUIRRELVM vm, float degrees) {
    // Just stores the angle and turns nothing, so the wrapping that setRot does for the rotation
    // has to happen here.
    if (Player* p = self(vm)) p->rotTrack = dmath::angleWrap(dmath::angleFromDegrees(degrees));
}

// ---- damage and attacks ----

bool nativeIsDamageExist(HSQUIRRELVM vm) {
    Player* p = self(vm);
    return p && p->damageExists;
}

float nativeGetDamageRot(HSQUIRRELVM vm) {
    Player* p = self(vm);
    return p ? dmath::angleToDegrees(p->damageRot) : 0.0f;
}

// Every call appends a new definition to the player's list, so calling it twice with the same
// table gives two handles. Scripts should define once and keep the number.
int32_t nativeDefineAttack(HSQUIRRELVM vm, ScriptObject table) {
    Player* p = self(vm);
    if (!p) return 0;
    // As in nativeShowEffect, a wrong argument is reported and then read as an empty table, so a
    // definition and its handle still result. Here the table is the first argument, hence stack
    // position 2.
    if (table.type() != OT_TABLE) {
        scriptReportError(u"[%ls] Script Error: get table from stack(%d)", 2);
        table = ScriptObject::newTable(vm);
    }
    return p->defineAttack(readNotifyDefine(table, false))->handle;
}

// Returns to 0 once the attack has hit, because testAttack clears the active attack; a script can
// use this to see whether it is still pending.
int32_t nativeGetAttackDefine(HSQUIRRELVM vm) {
    Player* p = self(vm);
    return p && p->activeAttack ? p->activeAttack->handle : 0;
}

void nativeSetAttackDefine(HSQUIRRELVM vm, int32_t attack) {
    Player* p = self(vm);
    if (!p) return;
    // 0 asks for no attack; any other handle that is not live leaves none active as well.
    p->activeAttack =
        attack == 0 ? nullptr
                    : record<AttackDefine>(p, attack, HandleKind::Attack, "playerSetAttackDefine");
}

void nativeClearAttackDefine(HSQUIRRELVM vm) {
    if (Player* p = self(vm)) p->activeAttack = nullptr;
}

// ---- controller ----

Controller* controllerOf(HSQUIRRELVM vm) {
    Player* p = self(vm);
    return p ? p->controller : nullptr;
}

// Guards every index into the controller's button arrays. The cast keeps the comparison signed, as
// the button count is used as an unsigned number elsewhere.
bool button(int32_t b) {
    return b >= 0 && b < static_cast<int32_t>(CONTROLLER_BUTTONS);
}

// Player::update refreshes the controller before the script's "work", so a clear made there hides
// the input from the rest of that script pass.
void nativeCtrlClear(HSQUIRRELVM vm) {
    Controller* c = controllerOf(vm);
    if (!c) return;
    for (uint32_t i = 0; i < CONTROLLER_BUTTONS; ++i) {
        c->event[i] = c->status[i] = c->intr[i] = false;
        c->analog[i] = 0.0f;
    }
}

bool nativeCtrlGetEvent(HSQUIRRELVM vm, int32_t b) {
    Controller* c = controllerOf(vm);
    // The range test must stand before the array access. An unknown button reads as false here,
    // and the setters ignore one.
    return c && button(b) && c->event[b];
}
void nativeCtrlSetEvent(HSQUIRRELVM vm, int32_t b, bool v) {
    Controller* c = controllerOf(vm);
    if (c && button(b)) c->event[b] = v;
}
bool nativeCtrlGetStatus(HSQUIRRELVM vm, int32_t b) {
    Controller* c = controllerOf(vm);
    return c && button(b) && c->status[b];
}
void nativeCtrlSetStatus(HSQUIRRELVM vm, int32_t b, bool v) {
    Controller* c = controllerOf(vm);
    if (c && button(b)) c->status[b] = v;
}
bool nativeCtrlGetIntr(HSQUIRRELVM vm, int32_t b) {
    Controller* c = controllerOf(vm);
    return c && button(b) && c->intr[b];
}
void nativeCtrlSetIntr(HSQUIRRELVM vm, int32_t b, bool v) {
    Controller* c = controllerOf(vm);
    if (c && button(b)) c->intr[b] = v;
}

// ---- hit-stop ----

void nativeRequestQuiescenceMode(HSQUIRRELVM vm, int32_t frames) {
    Player* p = self(vm);
    if (!p || !p->engine) return;
    // This is just a request: one shared pair of fields holds it, so if both players ask before
    // the engine reads them, the later call replaces the earlier. The frame count is passed on
    // unchecked.
    p->engine->quiescenceRequestPlayer = p->index;
    p->engine->quiescenceRequestFrames = frames;
}

// Compares with the current owner, not the request, so asking for the mode does not by itself make
// this true.
bool nativeIsQuiescenceOwner(HSQUIRRELVM vm) {
    Player* p = self(vm);
    return p && p->engine && p->engine->quiescenceOwner == p->index;
}

}  // namespace

// The strings are the contract with the scripts, which find natives by exact spelling; changing
// one, even its odd letters, breaks scripts that call it. The order of the bindings carries no
// meaning, since each has its own name.
void playerRegistApi(Script* script) {
    commonRegistApi(script);
    ScriptObject root = script->rootTable();
    root.bind(u"playerGetId", &nativeGetId)
        .bind(u"playerLoadGeometry", &nativeLoadGeometry)
        .bind(u"playerGetAnimation", &nativeGetAnimation)
        .bind(u"playerGetAnimationDefault", &nativeGetAnimationDefault)
        .bind(u"playerGetCurrentAnimation", &nativeGetCurrentAnimation)
        .bind(u"playerSetCurrentAnimation", &nativeSetCurrentAnimation)
        .bind(u"playerAddCurrentAnimation", &nativeAddCurrentAnimation)
        .bind(u"playerGetAnimationLastFrame", &nativeGetAnimationLastFrame)
        .bind(u"playerGetAnimationLoopFrame", &nativeGetAnimationLoopFrame)
        .bind(u"playerShowEffect", &nativeShowEffect)
        .bind(u"playerIsDraw", &nativeIsDraw)
        .bind(u"playerSetDraw", &nativeSetDraw)
        .bind(u"playerGetParameterValue", &nativeGetParameterValue)
        .bind(u"playerSetParameterValue", &nativeSetParameterValue)
        .bind(u"playerInitParameterValue", &nativeInitParameterValue)
        .bind(u"playerSetParameterRange", &nativeSetParameterRange)
        .bind(u"playerSetParameterFlag", &nativeSetParameterFlag)
        .bind(u"playerGetPos", &nativeGetPos)
        .bind(u"playerSetMoveFlags", &nativeSetMoveFlags)
        .bind(u"playerGetMoveResult", &nativeGetMoveResult)
        .bind(u"playerSetMoveResult", &nativeSetMoveResult)
        .bind(u"playerMove", &nativeMove)
        .bind(u"playerMoveAccel", &nativeMoveAccel)
        .bind(u"playerMoveBias", &nativeMoveBias)
        .bind(u"playerMoveStop", &nativeMoveStop)
        .bind(u"playerMoveForward", &nativeAxisMove<2>)
        .bind(u"playerMoveForwardAccel", &nativeAxisAccel<2>)
        .bind(u"playerMoveForwardBias", &nativeAxisBias<2>)
        .bind(u"playerMoveForwardStop", &nativeAxisStop<2>)
        .bind(u"playerMoveSide", &nativeAxisMove<0>)
        .bind(u"playerMoveSideAccel", &nativeAxisAccel<0>)
        .bind(u"playerMoveSideBias", &nativeAxisBias<0>)
        .bind(u"playerMoveSideStop", &nativeAxisStop<0>)
        .bind(u"playerMoveUp", &nativeAxisMove<1>)
        .bind(u"playerMoveUpAccel", &nativeAxisAccel<1>)
        .bind(u"playerMoveUpBias", &nativeAxisBias<1>)
        .bind(u"playerMoveUpStop", &nativeAxisStop<1>)
        .bind(u"playerGetRot", &nativeGetRot)
        .bind(u"playerSetRot", &nativeSetRot)
        .bind(u"playerGetRotTrack", &nativeGetRotTrack)
        .bind(u"playerSetRotTrack", &nativeSetRotTrack)
        .bind(u"playerIsDamageExist", &nativeIsDamageExist)
        .bind(u"playerGetDamageRot", &nativeGetDamageRot)
        .bind(u"playerDefineAttack", &nativeDefineAttack)
        .bind(u"playerGetAttackDefine", &nativeGetAttackDefine)
        .bind(u"playerSetAttackDefine", &nativeSetAttackDefine)
        .bind(u"playerClearAttackDefine", &nativeClearAttackDefine)
        .bind(u"otherGetParameterValue", &nativeOtherGetParameterValue)
        .bind(u"otherGetDamageTarget", &nativeOtherGetDamageTarget)
        .bind(u"ctrlClear", &nativeCtrlClear)
        .bind(u"ctrlGetEvent", &nativeCtrlGetEvent)
        .bind(u"ctrlSetEvent", &nativeCtrlSetEvent)
        .bind(u"ctrlGetStatus", &nativeCtrlGetStatus)
        .bind(u"ctrlSetStatus", &nativeCtrlSetStatus)
        .bind(u"ctrlGetIntr", &nativeCtrlGetIntr)
        .bind(u"ctrlSetIntr", &nativeCtrlSetIntr)
        .bind(u"bulletDefineType", &bulletNativeDefineType)
        .bind(u"bulletDefineMotion", &bulletNativeDefineMotion)
        .bind(u"bulletCanAdd", &bulletNativeCanAdd)
        .bind(u"bulletAdd", &bulletNativeAdd)
        .bind(u"systemRequestQuiescenceMode", &nativeRequestQuiescenceMode)
        .bind(u"systemIsQuiesceneceOwner", &nativeIsQuiescenceOwner);
}

}  // namespace qz

namespace qz_detail {

// Reads four numbers, an axis and an angle in degrees, parted by spaces, commas or tabs.
// "0,1,0,90" is a quarter turn about y, the quaternion (0, 0.707, 0, 0.707).
D3DXQUATERNION effectRotation(std::u16string_view text) {
    std::string narrow;
    // std::from_chars reads char, so the text is narrowed first. A character outside ASCII becomes
    // a space and thus acts as a separator.
    for (char16_t c : text) narrow.push_back(c < 0x80 ? static_cast<char>(c) : ' ');
    // Numbers that are missing stay 0: "0 1 0" has no angle and gives no turn.
    float v[4] = {0, 0, 0, 0};
    const char* at = narrow.data();
    const char* end = at + narrow.size();
    for (int i = 0; i < 4; ++i) {
        while (at < end && (*at == ' ' || *at == ',' || *at == '\t')) ++at;
        if (at >= end) break;
        // std::from_chars does not accept a leading plus, so "+90" would otherwise end the parse.
        if (*at == '+') ++at;
        const auto r = std::from_chars(at, end, v[i]);
        // The first unreadable number ends the parse and the rest stay 0: "0 1 x 90" keeps the y
        // axis but loses the angle.
        if (r.ec != std::errc()) break;
        at = r.ptr;
    }
    D3DXVECTOR3 axis(v[0], v[1], v[2]);
    D3DXVec3Normalize(&axis, &axis);
    float angle = dmath::radianWrap(v[3] * dmath::kDegToRad);
    // True for NaN alone, which the text can bring in because std::from_chars accepts "nan". Left
    // in, it would spread to all four parts of the quaternion.
    if (angle != angle) angle = 0.0f;
    D3DXQUATERNION q;
    D3DXQuaternionRotationAxis(&q, &axis, angle);
    return q;
}

}  // namespace qz_detail
