/*
 * Lets a player's script define bullet types and motions and fire bullets. Each native finds the
 * calling player through the VM, copies the script's table into plain C++ values and passes them
 * to the engine's bullet manager. New types and motions go back to the script as integer handles
 * from the player's handle table, with 0 for failure. A script therefore defines a type first,
 * then a motion of that type, and fires with the motion's handle.
 */
#include "battle/qzBulletApi.h"

#include <cmath>
#include <string>
#include <vector>

#include "battle/qzBulletManager.h"
#include "battle/qzEngine.h"
#include "battle/qzPlayer.h"
#include "math/dfixed.h"
#include "script/Script.h"
#include "script/ScriptBind.h"
#include "script/ScriptLibrary.h"

namespace qz {

namespace {

void holdKeys(HSQUIRRELVM vm);

// Looks for env->actor among the engine's players and returns the match, so an actor that is not
// one of them gives null. The natives all start here, which is why the keys are registered at this
// point, before the first table lookup.
Player* self(HSQUIRRELVM vm) {
    holdKeys(vm);
    ScriptEnv* env = Script::envOf(vm);
    Engine* e = env ? static_cast<Engine*>(env->user) : nullptr;
    if (!e) return nullptr;
    for (Player* p : e->players)
        if (p && p == env->actor) return p;
    return nullptr;
}

// Every key the bullet natives look up, kept alive in the VM's registry: a key string that no
// live value holds is created and freed again on every lookup, which would allocate each time a
// script fires.
void holdKeys(HSQUIRRELVM vm) {
    static const char16_t* const keys[] = {
        u"geometryName", u"notifyPlayers", u"eraseScoretips", u"victimLevel", u"victimCost",
        u"erosionLevel", u"erosionCost",   u"count",          u"type",        u"flags",
        u"timeout",      u"events",        u"frame",          u"move",        u"lockon",
        u"rot",          u"rots",          u"drot",           u"drots",       u"rotYTop",
        u"genRand",      u"genSet",        u"genPat",         u"genColl",     u"binds",
        u"pos",          u"rotAxis",       u"rotAngle",       u"target",      u"targetOffset",
        u"playerTrack",  u"lockonBias"};
    static const char16_t kSlot[] = u"qzBulletKeys";
    const SQInteger top = sq_gettop(vm);
    sq_pushregistrytable(vm);
    sq_pushstring(vm, kSlot, -1);
    // A successful get means an earlier call on this VM already stored the array. A failed one
    // pops the key and pushes nothing, leaving the registry table on top for the code below.
    if (SQ_SUCCEEDED(sq_rawget(vm, -2))) {
        sq_settop(vm, top);
        return;
    }
    sq_pushstring(vm, kSlot, -1);
    sq_newarray(vm, 0);
    for (const char16_t* k : keys) {
        sq_pushstring(vm, k, -1);
        sq_arrayappend(vm, -2);
    }
    // Here the registry table is at -3, the slot name at -2 and the array at -1. Once the array
    // sits in the registry, it holds a reference to each key string.
    sq_newslot(vm, -3, SQFalse);
    // Puts the stack back as it was, so the native's own arguments keep their positions.
    sq_settop(vm, top);
}

// Accepts null, so a native that checks the manager for null has also checked its player.
BulletManager* managerOf(const Player* p) {
    return p && p->engine ? p->engine->bulletManager : nullptr;
}

// A value that is not a table is reported and replaced by an empty one, so the caller carries on
// with the default of each field.
ScriptObject tableOrEmpty(HSQUIRRELVM vm, const ScriptObject& t, int32_t index) {
    if (t.type() == OT_TABLE) return t;
    scriptReportError(u"[%ls] Script Error: get table from stack(%d)", index);
    return ScriptObject::newTable(vm);
}

// The fallback stands in only for a missing key.
int32_t slotInt(const ScriptObject& t, const char16_t* key, int32_t fallback) {
    return t.hasSlot(key) ? t.getSlotInt(key) : fallback;
}

std::u16string slotString(const ScriptObject& t, const char16_t* key) {
    if (!t.hasSlot(key)) return {};
    return t.getSlotString(key);
}

// A Vec3 value, or null (false) for a null element.
bool vec3Of(const ScriptObject& v, D3DXVECTOR3& out) {
    if (v.isNull()) return false;
    const ScriptVec3* s = scriptGetVec3(v);
    if (!s) return false;
    out = D3DXVECTOR3(s->x, s->y, s->z);
    return true;
}

Fixed3 fixedOf(const D3DXVECTOR3& v) {
    Fixed3 f;
    toFixedVec3(f, v.x, v.y, v.z);
    return f;
}

// The single text wins: the array key is looked at only when the single key is missing. With
// neither present, has keeps the value it came in with. An empty array still sets both has and
// isArray.
void readRotations(const ScriptObject& ev, const char16_t* key, const char16_t* arrayKey, bool& has,
                   bool& isArray, std::u16string& text, std::vector<std::u16string>& list) {
    if (ev.hasSlot(key)) {
        has = true;
        text = ev.getSlotString(key);
        return;
    }
    if (!ev.hasSlot(arrayKey)) return;
    const ScriptObject a = ev.getSlot(arrayKey);
    if (a.type() != OT_ARRAY) return;
    has = isArray = true;
    for (int32_t i = 0; i < a.getSize(); ++i) list.emplace_back(a.getStringAt(i));
}

// Reads a flat array with five values per bind: motion handle, offset, rotation axis, angle in
// degrees, target offset. A null vector leaves that field of the bind at its default.
void readBinds(const ScriptObject& ev, std::vector<BulletBind>& out) {
    if (!ev.hasSlot(u"binds")) return;
    const ScriptObject a = ev.getSlot(u"binds");
    if (a.type() != OT_ARRAY) return;
    // Leftover values that do not fill a group of five are ignored: 12 elements give 2 binds.
    const int32_t n = a.getSize() / 5;
    for (int32_t k = 0; k < n; ++k) {
        BulletBind b;
        b.motion = a.getIntAt(5 * k);
        D3DXVECTOR3 v(0, 0, 0);
        if (vec3Of(a.getAt(5 * k + 1), v)) b.offset = fixedOf(v);
        D3DXVECTOR3 axis(0, 0, 0);
        const bool hasAxis = vec3Of(a.getAt(5 * k + 2), axis);
        // Degrees: 90 becomes about 1.5708 radians below.
        const float angle = a.getFloatAt(5 * k + 3);
        // A non-finite angle (inf, nan) is no rotation, like a tiny one.
        if (hasAxis && std::isfinite(angle) && !(angle < 0.0001f && angle > -0.0001f))
            D3DXQuaternionRotationAxis(&b.rotation, &axis, angle * 3.14159265f / 180.0f);
        if (vec3Of(a.getAt(5 * k + 4), v)) b.targetOffset = fixedOf(v);
        out.push_back(b);
    }
}

}  // namespace

void readBulletEvents(const ScriptObject& t, std::vector<BulletEventDesc>& out) {
    if (!t.hasSlot(u"events")) return;
    const ScriptObject events = t.getSlot(u"events");
    if (events.type() != OT_ARRAY) return;
    for (int32_t i = 0; i < events.getSize(); ++i) {
        const ScriptObject ev = events.getAt(i);
        // A skipped element leaves no gap, so later events move down one place in out.
        if (ev.type() != OT_TABLE) continue;
        BulletEventDesc d;
        d.frame = slotInt(ev, u"frame", 0);
        d.move = slotString(ev, u"move");
        d.lockon = slotString(ev, u"lockon");
        readRotations(ev, u"rot", u"rots", d.hasRot, d.rotIsArray, d.rot, d.rots);
        readRotations(ev, u"drot", u"drots", d.hasDrot, d.drotIsArray, d.drot, d.drots);
        d.rotYTop = ev.hasSlot(u"rotYTop") && ev.getSlotBool(u"rotYTop");
        d.genRand = slotString(ev, u"genRand");
        d.genSet = slotString(ev, u"genSet");
        d.genPat = slotString(ev, u"genPat");
        d.genColl = slotString(ev, u"genColl");
        readBinds(ev, d.binds);
        out.push_back(std::move(d));
    }
}

// Returns the handle of the new type, or 0 when the VM has no player or manager.
int32_t bulletNativeDefineType(HSQUIRRELVM vm, ScriptObject table) {
    Player* p = self(vm);
    BulletManager* m = managerOf(p);
    if (!m) return 0;
    const ScriptObject t = tableOrEmpty(vm, table, 2);
    const std::u16string geometry = slotString(t, u"geometryName");
    // Missing numbers count as 0. Without "count" the pool is empty, and canAdd then refuses each
    // motion of the type.
    BulletType* type = m->defineType(p->index, p->directory, geometry.c_str(),
                                     readNotifyDefine(t, false), slotInt(t, u"victimLevel", 0),
                                     slotInt(t, u"victimCost", 0), slotInt(t, u"erosionLevel", 0),
                                     slotInt(t, u"erosionCost", 0), slotInt(t, u"count", 0));
    return p->handles.add(HandleKind::BulletType, type);
}

int32_t bulletNativeDefineMotion(HSQUIRRELVM vm, ScriptObject table) {
    Player* p = self(vm);
    BulletManager* m = managerOf(p);
    if (!m) return 0;
    const ScriptObject t = tableOrEmpty(vm, table, 2);
    BulletType* type = p->handles.find<BulletType>(slotInt(t, u"type", 0), HandleKind::BulletType);
    // The handle must name a type that this manager still owns, since the motion will keep a raw
    // pointer to it.
    if (!type || !m->holds(type)) return 0;
    std::vector<BulletEventDesc> events;
    readBulletEvents(t, events);
    BulletMotion* motion = m->defineMotion(type, slotInt(t, u"flags", 0), slotInt(t, u"timeout", 0),
                                           readNotifyDefine(t, true), events);
    return motion ? p->handles.add(HandleKind::BulletMotion, motion) : 0;
}

bool bulletNativeCanAdd(HSQUIRRELVM vm, int32_t motion) {
    Player* p = self(vm);
    BulletManager* m = managerOf(p);
    if (!m) return false;
    // An unknown handle resolves to null, which canAdd answers with false.
    return m->canAdd(m->resolveMotion(p->index, motion));
}

// True means the request was queued, not that the bullet exists yet: it leaves the pool when the
// manager serves its queue.
bool bulletNativeAdd(HSQUIRRELVM vm, int32_t motion, ScriptObject table) {
    Player* p = self(vm);
    BulletManager* m = managerOf(p);
    if (!m) return false;
    BulletMotion* mo = m->resolveMotion(p->index, motion);
    if (!mo) return false;
    const ScriptObject t = tableOrEmpty(vm, table, 3);
    D3DXVECTOR3 pos(0, 0, 0);
    if (t.hasSlot(u"pos")) vec3Of(t.getSlot(u"pos"), pos);
    D3DXQUATERNION rotation(0, 0, 0, 1);
    D3DXVECTOR3 axis(0, 0, 0);
    // The rotation needs both axis and angle; with either missing, or a null axis, it stays the
    // identity.
    if (t.hasSlot(u"rotAxis") && t.hasSlot(u"rotAngle") && vec3Of(t.getSlot(u"rotAxis"), axis)) {
        const float angle = t.getSlotFloat(u"rotAngle");
        D3DXVec3Normalize(&axis, &axis);
        if (std::isfinite(angle))
            D3DXQuaternionRotationAxis(&rotation, &axis, angle * dmath::kDegToRad);
    }
    Object* target = nullptr;
    if (t.hasSlot(u"target")) {
        const int32_t k = t.getSlotInt(u"target");
        // The target is a player index, 0 or 1. Another number, an absent player or one whose
        // lowest flag bit is clear fires the bullet without a target.
        if ((k == 0 || k == 1) && p->engine->players[k] && (p->engine->players[k]->flags & 1))
            target = p->engine->players[k];
    }
    D3DXVECTOR3 offset(0, 0, 0);
    if (t.hasSlot(u"targetOffset")) vec3Of(t.getSlot(u"targetOffset"), offset);
    const bool track = t.hasSlot(u"playerTrack") && t.getSlotBool(u"playerTrack");
    const float bias = t.hasSlot(u"lockonBias") ? t.getSlotFloat(u"lockonBias") : 1.0f;
    // Scripts choose between tracking and relative placement here; kRequestWorld is not offered by
    // this call.
    return m->add(mo, track ? kRequestTrack : kRequestRelative, fixedOf(pos), rotation, target,
                  fixedOf(offset), bias);
}

}  // namespace qz
