/*
 * Moves the battle objects, runs the players' scripts and resolves hits between the players, with
 * positions in 1024ths of a unit. In a frame, update reads input, runs the script and computes the
 * wanted step; applyMove, called by postUpdate, carries out what is left of that step, and the
 * collision spheres are then rebuilt at the new place. The attack test relies on those fresh
 * spheres. A script setup throws away the geometries, attack definitions and handles of the script
 * before it, so pointers to them must not be kept across it.
 */
#include "battle/qzPlayer.h"

#include "battle/Da3dObject.h"
#include "battle/qzEngine.h"
#include "battle/qzPlayerApi.h"
#include "base/FrameProfile.h"
#include "l3d/effect/L3DEffectManager.h"
#include "l3d/model/L3DObjectData.h"
#include "l3d/model/L3DObjectInstance.h"
#include "platform/morPath.h"
#include "control/Controller.h"
#include "math/dmath.h"
#include "script/Script.h"

namespace qz {

namespace {

D3DXQUATERNION rotationAboutY(int32_t rot) {
    D3DXQUATERNION q;
    const D3DXVECTOR3 axis(0.0f, 1.0f, 0.0f);
    D3DXQuaternionRotationAxis(&q, &axis, dmath::angleToRadians(rot));
    return q;
}

// Returns a reference so that the loops in applyMove can write to an axis by index.
int32_t& axis(Fixed3& v, int i) {
    return i == 0 ? v.x : i == 1 ? v.y : v.z;
}

}  // namespace

void Object::setup(Engine* e, const D3DXQUATERNION& q, const Fixed3& pos, const char16_t* dir,
                   int32_t k) {
    engine = e;
    directory = e && dir ? e->scripts->internDir(dir) : nullptr;
    kind = k;
    flags = 0;
    position = pos;
    orientation = q;
    velocity = targetVelocity = acceleration = {0, 0, 0};
    // A bias of 1024 is a factor of 1, for which applyMove skips the bias step.
    bias = {1024, 1024, 1024};
    moveFlags = 0;
    moveResult = 0;
    clearGeometries();
}

Geometry* Object::attachGeometry(std::unique_ptr<Geometry> g) {
    g->attach();
    // The list holds owning pointers, so the returned address stays valid when the list grows.
    geometries.push_back(std::move(g));
    return geometries.back().get();
}

Geometry* Object::loadGeometry(const char16_t* name) {
    auto g = std::make_unique<Geometry>();
    char16_t names[512];
    makeSeGroupNames(engine && engine->stage ? engine->stage->dir : nullptr, engine, names, 512,
                     directory, false);
    char16_t path[128];
    morPathGetAbsolute(directory, path, 128, name);
    g->model.load(path, engine ? engine->system : nullptr, names);
    return attachGeometry(std::move(g));
}

// The copy gets animation entries of its own. An entry of the source still leads to the source
// geometry, so it must not be used to animate the copy.
Geometry* Object::shareGeometry(const Geometry& source) {
    auto g = std::make_unique<Geometry>();
    Da3dObject::share(source.model, g->model);
    return attachGeometry(std::move(g));
}

// Running effects and sounds are keyed by the instance's address. Release them before the instance
// is destroyed, and before clearGeometries, which forgets the current animation this function
// needs to find the instance.
void Object::releaseAnimationKeys() {
    if (!currentAnimation || !currentAnimation->geometry) return;
    L3DObjectInstance* inst = currentAnimation->geometry->model.instance.get();
    if (!inst) return;
    if (L3DObjectEffectSink* fx = inst->GetEffectSink()) fx->ReleaseKey(inst);
    if (L3DObjectSoundSink* se = inst->GetSoundSink()) se->ReleaseKey(inst);
}

void Object::setAnimation(AnimationEntry* entry) {
    if (!entry) return;
    releaseAnimationKeys();
    currentGeometry = entry->geometry;
    currentAnimation = entry;
    if (currentGeometry && currentGeometry->model.instance)
        currentGeometry->model.instance->SetAnim(entry->animation, true);
}

void Object::clearGeometries() {
    currentGeometry = nullptr;
    currentAnimation = nullptr;
    geometries.clear();
}

bool Object::holds(const Geometry* g) const {
    for (const auto& own : geometries)
        if (own.get() == g) return true;
    return false;
}

bool Object::holds(const AnimationEntry* e) const {
    for (const auto& own : geometries)
        if (own->holds(e)) return true;
    return false;
}

// True means that the effect was requested; the result of Play is not looked at, so it does not
// prove that the number exists in the data. False means there is no model, effect data or effect
// manager.
bool Object::showEffect(const D3DXVECTOR3& offset, int32_t number, bool system, int32_t life,
                        const D3DXQUATERNION& rotation, const D3DXVECTOR3& scale) {
    if (!currentGeometry || !currentGeometry->model.instance) return false;
    L3DObjectInstance* inst = currentGeometry->model.instance.get();
    L3D_EFFECT_DATA* data = system ? inst->commonEffectData : inst->ownEffectData;
    if (!data) return false;
    L3DEffectManager* effects = l3dEffectManagerOf(inst->GetRenderer());
    if (!effects) return false;
    // Owned by the instance: its transform is the owner's, its address the key.
    const uint32_t pair[2] = {0, 0};
    effects->Play(data, static_cast<uint32_t>(number), 0, life, &offset, &rotation, &scale, pair,
                  inst, &inst->motion, nullptr, nullptr);
    return true;
}

// Clears flag bits 1, 2 and 4 together. A second call finds bit 1 unset and changes nothing.
void Object::deactivate() {
    if (!(flags & 1)) return;
    flags &= ~0x7;
    // Nothing in the battle reacts to the players' notify hook.
    moveResult = 0;
}

// With moveFlags bit 1 set the velocity is in world axes; otherwise it is in the object's own axes
// and is turned by its orientation. Turned by +90 degrees about y, (0, 0, 1024) becomes (1024, 0,
// 0). Each axis is rounded back to fixed point.
void Object::prepareMove() {
    if (moveFlags & 1) {
        wantedMove = velocity;
    } else {
        D3DXMATRIX m;
        D3DXMatrixRotationQuaternion(&m, &orientation);
        const D3DXVECTOR3 v(static_cast<float>(velocity.x), static_cast<float>(velocity.y),
                            static_cast<float>(velocity.z));
        D3DXVECTOR3 w;
        D3DXVec3TransformNormal(&w, &v, &m);
        wantedMove = {dmath::iround(w.x), dmath::iround(w.y), dmath::iround(w.z)};
    }
    // Both steps start out equal; whatever changes appliedMove before applyMove creates the
    // difference that moveResult reports.
    appliedMove = wantedMove;
}

void Object::applyMove() {
    // Three bits per axis, x lowest: 1 for a changed step, 2 when less than half of it is left or
    // it is reversed, 4 when nothing is left. Wanted x 100 with 40 applied gives 3; wanted y -100
    // with 0 applied gives 7 << 3 = 56; together 59.
    int32_t result = 0;
    for (int i = 0; i < 3; ++i) {
        const int32_t w = axis(wantedMove, i);
        const int32_t a = axis(appliedMove, i);
        if (w == a) continue;
        const int32_t shift = 3 * i;
        result |= 0x1 << shift;
        if ((w > 0 && (w >> 1) > a) || (w < 0 && (w >> 1) < a)) result |= 0x2 << shift;
        if (a == 0) result |= 0x4 << shift;
    }
    moveResult = result;
    const Fixed3 previous = position;
    position = {dmath::wrapAdd(position.x, appliedMove.x),
                dmath::wrapAdd(position.y, appliedMove.y),
                dmath::wrapAdd(position.z, appliedMove.z)};
    // The velocity changes after the position, so a new acceleration first shows in the next
    // frame's step.
    for (int i = 0; i < 3; ++i) {
        int32_t& v = axis(velocity, i);
        const int32_t t = axis(targetVelocity, i);
        const int32_t c = axis(acceleration, i);
        const int32_t b = axis(bias, i);
        // Acceleration works only toward the target and stops there: from 100 with target 250 and
        // acceleration 100, the velocity goes to 200, then 250. If its sign points away from the
        // target, this step leaves the velocity alone.
        if (c >= 0 && v < t) {
            v = dmath::satAdd(v, c);
            if (v > t) v = t;
        } else if (c < 0 && v > t) {
            v = dmath::satAdd(v, c);
            if (v < t) v = t;
        }
        // Shrinks the gap to the target by b / 1024: velocity 1000, target 200 and bias 512 leave
        // 400 of the gap of 800, so 600. Cutting toward zero lets the gap close fully, as a gap of
        // 1 becomes 0 at bias 512.
        if (b < 1024) {
            // In float as the rule has it; the sum in 64 bits, clamped (a bias above 1024 or below
            // 0 can carry it out of range).
            const float scaled =
                static_cast<float>(int64_t(v) - t) * static_cast<float>(b) / 1024.0f;
            const float cut = dmath::truncf(scaled);
            // Converting a float outside the 64-bit range is undefined, so such values are
            // replaced first. Half the range leaves room to add the target.
            const int64_t sum = int64_t(t) + (cut >= 9.2e18f    ? INT64_MAX / 2
                                              : cut <= -9.2e18f ? INT64_MIN / 2
                                                                : static_cast<int64_t>(cut));
            v = sum > INT32_MAX   ? INT32_MAX
                : sum < INT32_MIN ? INT32_MIN
                                  : static_cast<int32_t>(sum);
        }
    }
    if (currentGeometry && currentGeometry->model.instance) {
        L3DObjectInstance* inst = currentGeometry->model.instance.get();
        L3D_MOTIONSTATE& m = inst->motion;
        const auto units = [](const Fixed3& p) {
            return D3DXVECTOR3(dmath::fromFixed(p.x), dmath::fromFixed(p.y), dmath::fromFixed(p.z));
        };
        m.previousPosition = units(previous);
        m.position = units(position);
        // Taken from the two positions rather than the velocity field, so it shows the step really
        // made after any shortening.
        m.velocity =
            D3DXVECTOR3(m.position.x - m.previousPosition.x, m.position.y - m.previousPosition.y,
                        m.position.z - m.previousPosition.z);
        m.previousRotation = m.rotation;
        m.rotation = orientation;
        const frame_detail::FrameShareScope share(frame_detail::FrameShare::Animation);
        // The animation advances last, when the motion state already describes this frame.
        inst->ForwardAnimFrame();
    }
}

// The player owns its script and the controller handed to setup.
Player::~Player() {
    deactivate();
    activeAttack = nullptr;
    attackDefines.clear();
    handles.clear();
    releaseAnimationKeys();
    clearGeometries();
    delete script;
    script = nullptr;
    delete controller;
    controller = nullptr;
}

void Player::setup(Engine* e, int32_t i, const char16_t* dir, Controller* c,
                   const Fixed3& startPosition, int32_t startRot) {
    const int32_t wrapped = dmath::angleWrap(startRot);
    Object::setup(e, rotationAboutY(wrapped), startPosition, dir, 0);
    // Object::setup zeroes the flags, so these bits can only be set after it.
    flags |= 0x3;
    index = i;
    handles.setOwner(i);
    controller = c;
    rot = rotTrack = wrapped;
    // This runs the script's main at once, so the index, handle owner, controller and rotation
    // must be in place before it.
    setupScript();
}

// May run again on a player already in use. The player's bullets go first, while the script and
// geometries they may depend on still exist.
void Player::setupScript() {
    if (engine->bulletManager) engine->bulletManager->removeOwner(index);
    activeAttack = nullptr;
    attackDefines.clear();
    parameters.clear();
    delete script;
    script = nullptr;
    releaseAnimationKeys();
    clearGeometries();
    // Every handle the old script held is stale from here on.
    handles.clear();
    parameters.reserve(engine->playerParameterDefines.size());
    for (const PlayerParameterDefine& d : engine->playerParameterDefines) {
        ParameterSlot s;
        s.min = d.min;
        s.max = d.max;
        // A range of 0 marks a parameter without limits, whose initial value is stored unclamped.
        // The width is computed in 64 bits, as it may exceed 32.
        s.range = d.min == d.max ? 0.0f : static_cast<float>(int64_t(d.max) - d.min);
        s.value = d.initial;
        if (s.range != 0.0f) s.value = clampToSlot(s, d.initial);
        s.flags = d.flags;
        parameters.push_back(s);
    }
    cylinder = Cylinder{};
    damageSet.clear();
    damageTarget = position;
    damageExists = false;
    damageRot = 0;
    attackSet.clear();
    script = new Script(engine->scripts);
    playerRegistApi(script);
    // Comes last because main may already call natives that use the parameters, handles and
    // collision data reset above.
    script->runInDir(ScriptDir(directory), u"main", engine, this);
}

void Player::update() {
    // Input is refreshed before the script works, so the script acts on this frame's input.
    if (controller) controller->refresh();
    if (script) script->work();
    // Cleared only after the script has worked, so the script can still see a hit recorded since
    // its previous run.
    damageExists = false;
    // Radius 0 means not measured yet; the measurement is tried again on each update until it
    // yields a radius.
    if (cylinder.radius == 0) {
        const frame_detail::FrameShareScope share(frame_detail::FrameShare::Collision);
        calcCollMove(currentGeometry, cylinder);
    }
    cylinder.centre = position;
    prepareMove();
}

void Player::postUpdate() {
    applyMove();
    const frame_detail::FrameShareScope share(frame_detail::FrameShare::Collision);
    // Must follow applyMove, which brings both the position and the animation to this frame.
    damageSet.build(currentGeometry, kCollTypeDamage, position);
    if (damageSet.radius != 0) {
        damageTarget = damageSet.centre;
    } else {
        damageTarget = cylinder.centre;
        // Without damage spheres the target lies at half the cylinder's height: bottom 200 and top
        // 1800 raise it by 1000. The sum is made in 64 bits so that it cannot overflow.
        const int32_t mid = static_cast<int32_t>((int64_t(cylinder.top) + cylinder.bottom) / 2);
        damageTarget.y = dmath::wrapAdd(damageTarget.y, mid);
    }
    // Without an active attack the set keeps its old spheres, so activeAttack has to be checked
    // before the set is used.
    if (activeAttack) attackSet.build(currentGeometry, kCollTypeAttack, position);
}

// Keeps the angle and the orientation in step; writing rot alone would leave the model and local
// moves facing the old way. rotTrack is not touched.
void Player::setRot(int32_t r) {
    rot = dmath::angleWrap(r);
    orientation = rotationAboutY(rot);
}

ParameterSlot* Player::parameter(int32_t i) {
    if (i < 0 || static_cast<size_t>(i) >= parameters.size()) return nullptr;
    return &parameters[static_cast<size_t>(i)];
}

// An unknown index is ignored. With limits 0 and 100 a value of 130 is stored as 100, while a slot
// of range 0 takes it as it is.
void Player::setParameterValue(int32_t i, int32_t value) {
    if (ParameterSlot* s = parameter(i))
        s->value = s->range != 0.0f ? clampToSlot(*s, value) : value;
}

// The animation entries get handles too, so the geometry must already be attached. Only the
// geometry's id is returned; the others can be looked up with idOf.
int32_t Player::registerGeometry(Geometry* g) {
    const int32_t id = handles.add(HandleKind::Geometry, g);
    for (const auto& e : g->animations) handles.add(HandleKind::Animation, e.get());
    return id;
}

AttackDefine* Player::defineAttack(NotifyDefine notify) {
    auto a = std::make_unique<AttackDefine>();
    a->notify = std::move(notify);
    // The address registered here stays right, since moving the unique_ptr into the list does not
    // move the definition.
    a->handle = handles.add(HandleKind::Attack, a.get());
    attackDefines.push_back(std::move(a));
    return attackDefines.back().get();
}

void Player::testAttack(Player& victim) {
    if (!activeAttack || victim.damageSet.empty()) return;
    if (!victim.damageSet.intersects(attackSet)) return;
    // The offset points from the attacker to the victim.
    const Fixed3 d{dmath::wrapSub(victim.position.x, position.x),
                   dmath::wrapSub(victim.position.y, position.y),
                   dmath::wrapSub(victim.position.z, position.z)};
    victim.receiveDamage(activeAttack->notify.notifyPlayers, d);
    // One activation hits at most once. The pointer is cleared after receiveDamage because the
    // notify list passed there belongs to the definition, which itself stays in attackDefines.
    activeAttack = nullptr;
}

// Runs on the victim: the list changes the victim's own parameters, and the hit direction is
// worked out with the victim's rotation.
void Player::receiveDamage(const std::vector<NotifyPair>& list, const Fixed3& d) {
    damageExists = true;
    applyNotifyPlayers(parameters, list);
    damageRot = damageRotation(d, rot);
}

// The order of the fields is part of the hash, so battles can be compared only if both feed it
// alike. The attack goes in as its handle, because an address would differ between runs.
void Player::hashHitState(dmath::StateHash& h) const {
    h.boolean(damageExists).i32(damageRot);
    h.i32(damageTarget.x).i32(damageTarget.y).i32(damageTarget.z);
    h.i32(cylinder.radiusSquared);
    h.i32(activeAttack ? activeAttack->handle : 0);
    h.u32(static_cast<uint32_t>(attackDefines.size()));
    for (const CollSphereSet* set : {&damageSet, &attackSet}) {
        h.i32(set->centre.x).i32(set->centre.y).i32(set->centre.z).i32(set->radius);
        h.u32(set->count);
        for (uint32_t i = 0; i < set->count; ++i) {
            const CollSphere& s = set->spheres()[i];
            h.i32(s.x).i32(s.y).i32(s.z).i32(s.radius);
        }
    }
    if (currentGeometry && currentGeometry->model.instance) {
        for (const vosk::rcptr<L3DCollGroupInstance>& g :
             currentGeometry->model.instance->collGroupInstances)
            h.u32(g->flags);
    }
}

void testPlayerAttacks(Player* const players[2]) {
    const frame_detail::FrameShareScope share(frame_detail::FrameShare::Collision);
    // Both directions are tested and receiveDamage leaves the victim's active attack alone, so two
    // players can hit each other in the same frame. Player 0's hit is applied first.
    for (int i = 0; i < 2; ++i) {
        Player* attacker = players[i];
        if (!attacker) break;
        if (!attacker->activeAttack || attacker->attackSet.empty()) continue;
        for (int j = 0; j < 2; ++j) {
            if (j == i || !players[j]) continue;
            attacker->testAttack(*players[j]);
        }
    }
}

}  // namespace qz
