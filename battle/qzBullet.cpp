/*
 * Carries a bullet from its launch to its retirement. setupPooled prepares the model and phase
 * animations, start turns a request into flight state, and step then advances one frame: pending
 * requests and the timeout, the motion's timed commands, the move, the attack spheres and finally
 * new launches, which go back through the manager. Positions are fixed-point integers, while
 * directions are float vectors and quaternions. frameCounter and phase drive the whole sequence,
 * and enterPhase resets both together with the speed, lock-on and generation state.
 */
#include "battle/qzBullet.h"

#include "battle/qzBulletManager.h"
#include "battle/qzEngine.h"
#include "battle/qzStage.h"
#include "base/FrameProfile.h"
#include "math/dfixed.h"
#include "math/dmath.h"
#include "platform/morMessage.h"

namespace qz {

namespace {

const D3DXQUATERNION kIdentity(0, 0, 0, 1);

D3DXVECTOR3 turned(const D3DXVECTOR3& v, const D3DXQUATERNION& q) {
    D3DXMATRIX m;
    D3DXMatrixRotationQuaternion(&m, &q);
    D3DXVECTOR3 out;
    // Only the rotation part of the matrix acts here, so this suits directions and offsets.
    D3DXVec3TransformNormal(&out, &v, &m);
    return out;
}

D3DXVECTOR3 units(const Fixed3& v) {
    return D3DXVECTOR3(dmath::fromFixed(v.x), dmath::fromFixed(v.y), dmath::fromFixed(v.z));
}

// a + (offset in model units turned by q, back in fixed point).
Fixed3 offsetBy(const Fixed3& a, const Fixed3& offset, const D3DXQUATERNION& q) {
    // Only the offset passes through floats; the base position stays an integer and loses no
    // precision far from the origin.
    const D3DXVECTOR3 t = turned(units(offset), q);
    Fixed3 f;
    toFixedVec3(f, t.x, t.y, t.z);
    return {dmath::wrapAdd(a.x, f.x), dmath::wrapAdd(a.y, f.y), dmath::wrapAdd(a.z, f.z)};
}

D3DXQUATERNION multiply(const D3DXQUATERNION& a, const D3DXQUATERNION& b) {
    D3DXQUATERNION out;
    // D3DX order: the result turns by a first and then by b. A local turn therefore goes on the
    // left of a rotation and a world turn on the right.
    D3DXQuaternionMultiply(&out, &a, &b);
    return out;
}

// The rotation about axis by angle after four draws (axis and angle each within their ranges).
D3DXQUATERNION drawRotation(morRandom* random, const BulletCommand& c) {
    float u[4] = {0, 0, 0, 0};
    // All four numbers are drawn even when a range is 0, so the generator advances equally for
    // every such command. Without a generator they stay 0 and each value sits at its base; with
    // base 1, range 2 and a draw of 0.25 it is 1.5.
    if (random)
        for (float& v : u) v = randomValue(random);
    D3DXVECTOR3 axis(c.axis.x + c.axisRange.x * u[0], c.axis.y + c.axisRange.y * u[1],
                     c.axis.z + c.axisRange.z * u[2]);
    D3DXVec3Normalize(&axis, &axis);
    float angle = dmath::radianWrap(c.angle + c.angleRange * u[3]);
    // Only a NaN differs from itself; it becomes no turn, which keeps it out of the rotation.
    if (angle != angle) angle = 0.0f;
    D3DXQUATERNION q;
    D3DXQuaternionRotationAxis(&q, &axis, angle);
    return q;
}

// The smallest turn that brings the rotation's local up onto the world up.
D3DXQUATERNION uprightTurn(const D3DXQUATERNION& rotation) {
    const D3DXVECTOR3 worldUp(0, 1, 0);
    D3DXVECTOR3 up = turned(worldUp, rotation);
    D3DXVec3Normalize(&up, &up);
    const float dot = D3DXVec3Dot(&up, &worldUp);
    D3DXVECTOR3 axis;
    D3DXVec3Cross(&axis, &up, &worldUp);
    D3DXQUATERNION q(0, 0, 0, 1);
    // Parallel vectors have no cross product to serve as an axis, so already upright and upside
    // down are settled here. Otherwise, an up of (1, 0, 0) gives the axis (0, 0, 1) and a quarter
    // turn.
    if (D3DXVec3LengthSq(&axis) == 0.0f) {
        if (dot > 0.0f) return q;
        axis = D3DXVECTOR3(1, 0, 0);  // upside down: half a turn about x
    }
    D3DXVec3Normalize(&axis, &axis);
    // Rounding can push the dot product slightly past 1 or -1, where the arc cosine is undefined.
    const float angle = dot >= 1.0f ? 0.0f : dot <= -1.0f ? 3.14159265f : dmath::acosf(dot);
    D3DXQuaternionRotationAxis(&q, &axis, angle);
    return q;
}

}  // namespace

int32_t Bullet::owner() const {
    return type ? type->owner : 0;
}

void Bullet::setupPooled(Engine* e, BulletManager* m, BulletType* t, const char16_t* dir,
                         const char16_t* geometryName, const Bullet* first) {
    Object::setup(e, kIdentity, {0, 0, 0}, dir, 1);
    manager = m;
    type = t;
    for (AnimationEntry*& a : phaseAnimations) a = nullptr;
    // Leaving here keeps all four animations null, so enterPhase reports failure for every phase.
    if (!geometryName || !geometryName[0]) return;
    Geometry* g = nullptr;
    // The model is loaded once per type; later bullets share the geometry of the first.
    if (first && !first->geometries.empty())
        g = shareGeometry(*first->geometries.front());
    else
        g = loadGeometry(geometryName);
    if (!g) return;
    static const char16_t* const names[4] = {u"normal", u"fadeout", u"hit", u"erase"};
    for (int i = 0; i < 4; ++i) {
        AnimationEntry* a = g->findAnimation(names[i]);
        // A later phase that resolves to the default animation counts as having none: enterPhase
        // then fails and step retires the bullet at once. The normal phase may use the default.
        if (i > 0 && a == g->defaultAnimation()) a = nullptr;
        phaseAnimations[i] = a;
    }
}

void Bullet::trackingFrame(Fixed3& pos, D3DXQUATERNION& orient) const {
    const Player* p =
        engine && frameMode >= 0 && frameMode < 2 ? engine->players[frameMode] : nullptr;
    // Mode 2, the world, fails the range test above and ends here with the bullet's own position
    // and rotation.
    if (!p) {
        pos = position;
        orient = rotation;
        return;
    }
    D3DXQUATERNION q;
    const D3DXVECTOR3 up(0, 1, 0);
    // The frame follows only the player's turn about y. With a turn of 90 degrees, a relative
    // position of (0, 0, 1024) lies 1024 units along +x from the player.
    D3DXQuaternionRotationAxis(&q, &up, dmath::angleToRadians(p->rotTrack));
    pos = offsetBy(p->position, relativePosition, q);
    orient = multiply(rotation, q);
}

void Bullet::start(const BulletRequest& r) {
    motion = r.motion;
    const Player* p = engine && owner() >= 0 && owner() < 2 ? engine->players[owner()] : nullptr;
    int32_t mode = r.frameMode;
    // Without an owning player there is no frame to attach to, so the request's position and
    // rotation are taken as world values.
    if (mode != kRequestWorld && !p) mode = kRequestWorld;
    if (mode == kRequestWorld) {
        frameMode = 2;
        position = r.position;
        rotation = orientation = r.rotation;
        moveFlags = 0;
    } else if (mode == kRequestRelative) {
        frameMode = 2;
        // The player's frame is used once, at launch; afterwards the bullet flies freely in the
        // world.
        position = offsetBy(p->position, r.position, p->orientation);
        rotation = orientation = multiply(r.rotation, p->orientation);
        moveFlags = 0;
    } else {
        // Here rotation stays relative to the tracked player, and trackingFrame derives the world
        // position and orientation from it.
        frameMode = owner();
        relativePosition = r.position;
        rotation = r.rotation;
        trackingFrame(position, orientation);
        moveFlags = 1;
    }
    velocity = targetVelocity = acceleration = {0, 0, 0};
    bias = {1024, 1024, 1024};
    target = r.target;
    targetOffset = units(r.targetOffset);
    lockonBias = r.lockonBias;
    lastMove = {0, 0, 0};
    requests = 0;
    live = true;
    // The result is ignored: the phase is set before the animation is looked up, so a bullet
    // without a normal animation still flies.
    enterPhase(kPhaseNormal);
    // calcLockonTurn requires this same bit of an object before it aims at it.
    flags |= 1;
}

bool Bullet::enterPhase(int32_t p) {
    speed = speedTarget = speedAccel = 0;
    phase = p;
    frameCounter = 0;
    commandIndex = 0;
    lockOptions = 0;
    spin = kIdentity;
    genMode = kBulletGenNone;
    genCount = 0;
    // On false the phase and counters have already changed, so the callers in step deactivate the
    // bullet and do not carry on.
    if (p < 0 || p > 3 || !phaseAnimations[p]) return false;
    setAnimation(phaseAnimations[p]);
    return true;
}

bool Bullet::step() {
    if (requests) {
        // One request wins when several are pending: hit before fadeout before erase. Hit and
        // erase together, 5, enter the hit phase.
        const int32_t p = (requests & kRequestHit)       ? kPhaseHit
                          : (requests & kRequestFadeout) ? kPhaseFadeout
                                                         : kPhaseErase;
        if (!enterPhase(p)) {
            deactivate();
            return false;
        }
        live = false;
        requests = 0;
        manager->leaveGroups(this);
    }
    // A timeout of 0 means none. The counter starts at 0 and grows at the end of a step, so a
    // timeout of 60 gives 60 steps of normal flight and the 61st starts the fadeout.
    if (phase == kPhaseNormal && motion->timeout != 0 && frameCounter >= motion->timeout) {
        if (!enterPhase(kPhaseFadeout)) {
            deactivate();
            return false;
        }
        live = false;
        manager->leaveGroups(this);
    }
    if (phase == kPhaseNormal) {
        workMotion();
    } else if (frameCounter > phaseAnimations[phase]->lastFrame()) {
        deactivate();
        return false;
    }
    // The motion: along the bullet's own +z in the world, or in the tracked player's frame.
    if (frameMode == 2) {
        velocity.z = targetVelocity.z = speed;
        acceleration.z = 0;
        bias.z = 1024;
        orientation = rotation;
    } else {
        // The bullet advances inside the player's frame first. The velocity is then the difference
        // between the new world position and the old one, so it also contains the player's own
        // movement and turn.
        const D3DXVECTOR3 ahead = turned(D3DXVECTOR3(0, 0, static_cast<float>(speed)), rotation);
        relativePosition = {dmath::wrapAdd(relativePosition.x, dmath::iround(ahead.x)),
                            dmath::wrapAdd(relativePosition.y, dmath::iround(ahead.y)),
                            dmath::wrapAdd(relativePosition.z, dmath::iround(ahead.z))};
        Fixed3 next;
        trackingFrame(next, orientation);
        velocity = targetVelocity = {dmath::wrapSub(next.x, position.x),
                                     dmath::wrapSub(next.y, position.y),
                                     dmath::wrapSub(next.z, position.z)};
        acceleration = {0, 0, 0};
        bias = {1024, 1024, 1024};
    }
    prepareMove();
    // While a collision generation is armed, the move is cut before applyMove so that the bullet
    // stops on the wall: at 900 with a move of 200 and a limit of 1000, the move becomes 100. The
    // 64-bit sum cannot overflow.
    if (genMode == kBulletGenColl && engine && engine->stage) {
        const Box& box = engine->stage->bulletBox;
        const int32_t* p[3] = {&position.x, &position.y, &position.z};
        int32_t* m[3] = {&appliedMove.x, &appliedMove.y, &appliedMove.z};
        const int32_t lo[3] = {box.min.x, box.min.y, box.min.z};
        const int32_t hi[3] = {box.max.x, box.max.y, box.max.z};
        for (int i = 0; i < 3; ++i) {
            const int64_t to = int64_t(*p[i]) + *m[i];
            if (*m[i] > 0 && to > hi[i])
                *m[i] = static_cast<int32_t>(int64_t(hi[i]) - *p[i]);
            else if (*m[i] < 0 && to < lo[i])
                *m[i] = static_cast<int32_t>(int64_t(lo[i]) - *p[i]);
        }
    }
    const Fixed3 before = position;
    applyMove();
    // Measured from the positions, so it is the distance really covered and not the one asked for.
    lastMove = {dmath::wrapSub(position.x, before.x), dmath::wrapSub(position.y, before.y),
                dmath::wrapSub(position.z, before.z)};
    // The speed changes after the move, so it takes effect next frame, and it stops at the target:
    // from 100 to 110 by 4 it goes 104, 108, 110. An acceleration pointing away from the target
    // does nothing.
    if (speedAccel > 0 && speed < speedTarget) {
        speed = dmath::satAdd(speed, speedAccel);
        if (speed > speedTarget) speed = speedTarget;
    } else if (speedAccel <= 0 && speed > speedTarget) {
        speed = dmath::satAdd(speed, speedAccel);
        if (speed < speedTarget) speed = speedTarget;
    }
    {
        const frame_detail::FrameShareScope share(frame_detail::FrameShare::Collision);
        // Built after the move, so the spheres sit where the bullet is now.
        attackSet.build(currentGeometry, kCollTypeAttack, position);
    }
    frameCounter = dmath::satAdd(frameCounter, 1);
    // Launching comes after the move as well, so new bullets leave from the current position.
    if (phase == kPhaseNormal && !workGenerate()) {
        deactivate();
        return false;
    }
    return true;
}

bool Bullet::workMotion() {
    morRandom* random = engine ? engine->random : nullptr;
    D3DXQUATERNION oneShot = kIdentity;
    const std::vector<BulletCommand>& commands = motion->commands;
    // The loop stops at the first command still in the future, so the commands must be sorted by
    // frame. Those of one frame run in list order, and a later one overrides what an earlier one
    // set.
    while (commandIndex < static_cast<int32_t>(commands.size()) &&
           commands[static_cast<size_t>(commandIndex)].frame <= frameCounter) {
        const BulletCommand& c = commands[static_cast<size_t>(commandIndex++)];
        switch (c.kind) {
            case kBulletMove:
                speed = c.speed;
                speedTarget = c.speedTarget;
                speedAccel = c.speedAccel;
                break;
            case kBulletLockon:
                // Assigning the whole set also clears kLockStored, so a new lock-on starts without
                // the old passing direction.
                lockOptions = kLockActive |
                              ((c.lockonOptions & kLockonContinue) ? kLockContinue : 0) |
                              ((c.lockonOptions & kLockonXz) ? kLockXz : 0) |
                              ((c.lockonOptions & kLockonRotX) ? kLockRotX : 0);
                lockAngle = c.lockonAngle * lockonBias;
                lockLimit = c.lockonLimit * lockonBias;
                lockStep = c.lockonStep * lockonBias;
                break;
            // This turn lasts for one frame, while the spin below is applied again each frame
            // until it is replaced or the phase changes.
            case kBulletRot: oneShot = drawRotation(random, c); break;
            case kBulletDrot: spin = drawRotation(random, c); break;
            case kBulletRotYTop: rotation = multiply(rotation, uprightTurn(rotation)); break;
            case kBulletGenRand:
            case kBulletGenSet:
            case kBulletGenPat:
                // A count of 0 or below launches nothing; a negative interval leaves the wait
                // counter below 1, so its shots leave together like those of interval 0.
                genMode = c.count > 0 ? c.kind : kBulletGenNone;
                genCount = c.count > 0 ? c.count : 0;
                genInterval = c.interval;
                genWait = 0;
                // Points into the motion's own command, so the motion must stay alive and
                // unchanged while the bullet generates.
                genBinds = c.binds.data();
                genBindCount = static_cast<int32_t>(c.binds.size());
                genSequence = c.kind == kBulletGenPat ? c.pattern : 0;
                break;
            case kBulletGenColl:
                genMode = kBulletGenColl;
                genCount = 0;
                genInterval = c.interval;
                genWait = c.count;
                genBinds = c.binds.data();
                genBindCount = static_cast<int32_t>(c.binds.size());
                genSequence = 0;
                break;
            default: break;
        }
    }
    // Spin and single turn act before the rotation, so they are about the bullet's own axes.
    rotation = multiply(multiply(spin, oneShot), rotation);
    if (lockOptions & kLockActive) {
        // The step is added before the first use: angle 2, step 1 and limit 4 allow 3, 4 and then
        // 4.
        lockAngle += lockStep;
        if (lockStep > 0.0f && lockAngle > lockLimit) lockAngle = lockLimit;
        if (lockStep < 0.0f && lockAngle < lockLimit) lockAngle = lockLimit;
        // An angle of 0 that does not grow can never turn the bullet, so the lock-on ends.
        if (lockAngle == 0.0f && lockStep == 0.0f) {
            lockOptions = 0;
        } else {
            D3DXQUATERNION turn;
            D3DXVECTOR3 to;
            bool haveDirection = false;
            if (calcLockonTurn(turn, to, haveDirection)) rotation = multiply(rotation, turn);
            // Without a target no direction is known this frame: the stored one is kept and the
            // passing test waits for the target to come back.
            if (haveDirection && !(lockOptions & kLockContinue)) {
                if (!(lockOptions & kLockStored)) {
                    lockDirection = to;
                    lockOptions |= kLockStored;
                } else if (D3DXVec3Dot(&lockDirection, &to) <= 0.0f) {
                    lockOptions = 0;
                }
            }
        }
    }
    return true;
}

bool Bullet::calcLockonTurn(D3DXQUATERNION& turn, D3DXVECTOR3& to, bool& haveDirection) const {
    haveDirection = false;
    // False means no turn, either for lack of a target or because none is needed; haveDirection
    // tells the two apart.
    if (!target || !(target->flags & 1)) return false;
    Fixed3 aim = target->position;
    // Kind 0 is a player, which is aimed at through its damage target and not its position.
    if (target->kind == 0) aim = static_cast<const Player*>(target)->damageTarget;
    const D3DXVECTOR3 off = turned(targetOffset, rotation);
    Fixed3 f;
    toFixedVec3(f, off.x, off.y, off.z);
    aim = {dmath::wrapAdd(aim.x, f.x), dmath::wrapAdd(aim.y, f.y), dmath::wrapAdd(aim.z, f.z)};
    // The difference is taken in 64 bits because two int32 positions can be further apart than an
    // int32 holds.
    to = D3DXVECTOR3(static_cast<float>(int64_t(aim.x) - position.x) / 1024.0f,
                     static_cast<float>(int64_t(aim.y) - position.y) / 1024.0f,
                     static_cast<float>(int64_t(aim.z) - position.z) / 1024.0f);
    D3DXVec3Normalize(&to, &to);
    if (lockOptions & kLockXz) {
        to.y = 0.0f;
        D3DXVec3Normalize(&to, &to);
    }
    if (lockOptions & kLockRotX) {
        // Removes the part of the direction along the bullet's x axis, so the turn that remains is
        // about that axis.
        D3DXVECTOR3 x = turned(D3DXVECTOR3(1, 0, 0), rotation);
        const float along = D3DXVec3Dot(&to, &x);
        to = D3DXVECTOR3(to.x - x.x * along, to.y - x.y * along, to.z - x.z * along);
        D3DXVec3Normalize(&to, &to);
    }
    haveDirection = true;
    const D3DXVECTOR3 forward = turned(D3DXVECTOR3(0, 0, 1), rotation);
    D3DXVECTOR3 axis;
    D3DXVec3Cross(&axis, &forward, &to);
    // No axis exists when the target lies straight ahead or straight behind, so neither case turns
    // the bullet.
    if (D3DXVec3LengthSq(&axis) == 0.0f) return false;
    D3DXVec3Normalize(&axis, &axis);
    const float dot = D3DXVec3Dot(&forward, &to);
    float angle = dot >= 1.0f ? 0.0f : dot <= -1.0f ? 3.14159265f : dmath::acosf(dot);
    const float limit = lockAngle < 0.0f ? -lockAngle : lockAngle;
    // With 0.5 radians to go and a lock-on angle of 0.1, this frame turns 0.1.
    if (angle > limit) angle = limit;
    if (angle < -limit) angle = -limit;
    if (angle == 0.0f) return false;
    D3DXQuaternionRotationAxis(&turn, &axis, angle);
    return true;
}

void Bullet::launch(const BulletBind& bind, const D3DXQUATERNION& rot) {
    BulletMotion* m = manager->resolveMotion(owner(), bind.motion);
    // A motion that cannot be resolved launches nothing, yet the caller has already counted the
    // shot.
    if (!m) return;
    manager->add(m, kRequestWorld, offsetBy(position, bind.offset, orientation), rot, target,
                 bind.targetOffset, lockonBias);
}

bool Bullet::workGenerate() {
    if (genMode == kBulletGenColl) {
        static const int32_t masks[4] = {0x1, 0x8, 0x40, 0x41};
        const int32_t mask = masks[genInterval & 3];
        if (!(moveResult & mask)) return true;
        for (int32_t i = 0; i < genBindCount; ++i)
            launch(genBinds[i], multiply(genBinds[i].rotation, orientation));
        genMode = kBulletGenNone;
        // False makes step retire the bullet after its launches have gone out.
        return !(genWait & kGenCollExit);
    }
    // Below this point there is at least one bind, so the draws from 0 to genBindCount - 1 have a
    // valid range.
    if (genBindCount <= 0) return true;
    morRandom* random = engine ? engine->random : nullptr;
    int32_t shots = 0;
    while (genCount > 0) {
        // The wait already loses one in the frame of the shot, so interval 2 fires on frames 0, 2
        // and 4, while interval 0 keeps the loop firing.
        if (genWait > 0) {
            --genWait;
            break;
        }
        // The count and wait are kept, so the rest goes on next frame. The log flag belongs to the
        // manager and serves all its bullets.
        if (shots >= kShotsPerStep) {
            if (!manager->shotLimitLogged) {
                manager->shotLimitLogged = true;
                morMessagePrint(MOR_LEVEL_MESSAGE,
                                u"Message: [%s] %d shots in one frame; the rest follow later",
                                "qz::Bullet::workGenerate", kShotsPerStep);
            }
            break;
        }
        --genCount;
        genWait = genInterval;
        if (genMode == kBulletGenRand) {
            const int32_t k = random ? randomRange(random, 0, genBindCount - 1) : 0;
            launch(genBinds[k], multiply(genBinds[k].rotation, orientation));
            ++shots;
        } else if (genMode == kBulletGenSet) {
            // Goes round the binds in order: three binds and five shots use 0, 1, 2, 0, 1.
            if (genSequence >= genBindCount || genSequence < 0) genSequence = 0;
            const BulletBind& b = genBinds[genSequence++];
            launch(b, multiply(b.rotation, orientation));
            ++shots;
        } else if (genMode == kBulletGenPat) {
            const std::vector<D3DXQUATERNION>& table =
                launchPatterns().tables[genSequence >= 0 && genSequence < 5 ? genSequence : 0];
            // One count launches the whole table, with a separate draw for each direction. The
            // limit is tested only between tables, so the last one may pass it.
            for (const D3DXQUATERNION& dir : table) {
                const int32_t k = random ? randomRange(random, 0, genBindCount - 1) : 0;
                launch(genBinds[k], multiply(multiply(genBinds[k].rotation, dir), orientation));
            }
            shots += static_cast<int32_t>(table.size());
        }
    }
    return true;
}

void Bullet::erase(int32_t player, const std::vector<NotifyPair>& eraseScoretips) {
    if (phase != kPhaseNormal) return;
    // Only a request: the bullet changes phase in its next step, where a pending hit or fadeout
    // takes precedence.
    requests |= kRequestErase;
    for (const NotifyPair& p : eraseScoretips)
        for (int32_t i = 0; i < p.second; ++i)
            qz_detail::spawnScoretip(engine, p.first, player, position);
}

}  // namespace qz
