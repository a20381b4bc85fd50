/*
 * Runs bullets through their whole life, from a type's free pool into flight and back. defineType
 * builds the pool, add queues a request, and serve moves a bullet from the pool to its owner's
 * flight list and into the level groups used for erosion. update first steps the bullets in flight
 * and then serves the queue; the tests mark bullets with request bits or erase them, and a bullet
 * whose step returns false is retired to its pool. Motions, bullets and groups refer to each other
 * by raw pointer, so teardown order matters.
 */
#include "battle/qzBulletManager.h"

#include <algorithm>

#include "battle/Da3dObject.h"
#include "battle/qzEngine.h"
#include "battle/qzPlayer.h"
#include "battle/qzStage.h"
#include "l3d/render/L3DRenderer.h"
#include "math/dfixed.h"
#include "math/dmath.h"
#include "platform/morMessage.h"
#include "platform/morString.h"

namespace {

void (*g_scoretipHook)(void*, int32_t, int32_t, const qz::Fixed3&) = nullptr;
void* g_scoretipUser = nullptr;

}  // namespace

namespace qz_detail {

void spawnScoretip(qz::Engine* engine, int32_t kind, int32_t player, const qz::Fixed3& position) {
    if (g_scoretipHook) g_scoretipHook(g_scoretipUser, kind, player, position);
    // The scoretip table takes the piece once it can spawn; until then only the hook sees it.
    (void)engine;
}

// There is one hook for the whole process, shared by all managers; null switches it off.
void setScoretipHook(void (*hook)(void*, int32_t, int32_t, const qz::Fixed3&), void* user) {
    g_scoretipHook = hook;
    g_scoretipUser = user;
}

}  // namespace qz_detail

namespace qz {

BulletManager::BulletManager(Engine* e) : engine(e) {
    // A starting capacity, not a limit. Clearing the queue later keeps this storage.
    queue_.reserve(256);
    launchPatterns();
}

// Bullets are retired while their types and groups still exist, because retire reaches both
// through the bullet.
BulletManager::~BulletManager() {
    removeAll();
    motions.clear();
    types.clear();
}

// Returns the group of this level, creating it where the list stays ascending: level 2 added to 1
// and 3 goes in before 3. testErosion relies on that order. The groups live behind unique_ptr, so
// pointers held by types survive an insertion.
BulletGroup* BulletManager::findGroup(std::vector<std::unique_ptr<BulletGroup>>& list,
                                      int32_t level) {
    auto it = list.begin();
    for (; it != list.end(); ++it) {
        if ((*it)->level == level) return it->get();
        if ((*it)->level > level) break;
    }
    auto g = std::make_unique<BulletGroup>();
    g->level = level;
    return list.insert(it, std::move(g))->get();
}

BulletType* BulletManager::defineType(int32_t owner, const char16_t* directory,
                                      const char16_t* geometryName, NotifyDefine notify,
                                      int32_t victimLevel, int32_t victimCost, int32_t erosionLevel,
                                      int32_t erosionCost, int32_t count) {
    // Keeps the owner a valid index into the two-element arrays.
    owner &= 1;
    auto t = std::make_unique<BulletType>();
    t->serial = nextSerial_++;
    t->owner = owner;
    t->notify = std::move(notify);
    t->victimLevel = victimLevel < 0 ? 0 : victimLevel;
    t->victimCost = victimCost;
    t->erosionLevel = erosionLevel < 0 ? 0 : erosionLevel;
    t->erosionCost = erosionCost;
    t->count = count < 0 ? 0 : count;
    t->victimGroup = findGroup(victimGroups[owner], t->victimLevel);
    // Only a type with both a level and a cost above 0 can erode. Otherwise erosionGroup stays
    // null and its bullets can only be victims.
    if (t->erosionLevel > 0 && t->erosionCost > 0)
        t->erosionGroup = findGroup(erosionGroups[owner], t->erosionLevel);
    t->bullets.reserve(static_cast<size_t>(t->count));
    for (int32_t i = 0; i < t->count; ++i) {
        auto b = std::make_unique<Bullet>();
        b->setupPooled(engine, this, t.get(), directory, geometryName,
                       t->bullets.empty() ? nullptr : t->bullets.front().get());
        // The list takes the raw pointer before the move below empties b; the bullet itself stays
        // at the same address.
        t->freePool.pushBack(b.get());
        t->bullets.push_back(std::move(b));
    }
    types.push_back(std::move(t));
    return types.back().get();
}

BulletMotion* BulletManager::defineMotion(BulletType* type, int32_t flags, int32_t timeout,
                                          NotifyDefine notify,
                                          const std::vector<BulletEventDesc>& events) {
    // Refuses null as well as a type of another manager, because the motion stores this pointer.
    if (!holds(type)) return nullptr;
    auto m = std::make_unique<BulletMotion>();
    m->serial = nextSerial_++;
    m->type = type;
    m->flags = flags;
    m->timeout = timeout;
    m->notify = std::move(notify);
    std::vector<qz_detail::MotionFault> faults;
    m->commands = qz_detail::compileMotion(events, &faults);
    // Faults are only logged. The motion is still created with the commands that compileMotion
    // returned.
    for (const qz_detail::MotionFault& f : faults)
        morMessagePrint(MOR_LEVEL_MESSAGE, u"Message: [%s] events[%d].%s: %s at %d",
                        "qz::BulletManager::defineMotion", f.event, f.key, f.error.what,
                        f.error.position);
    motions.push_back(std::move(m));
    return motions.back().get();
}

bool BulletManager::holds(const BulletType* type) const {
    for (const auto& t : types)
        if (t.get() == type) return true;
    return false;
}

bool BulletManager::holds(const BulletMotion* motion) const {
    for (const auto& m : motions)
        if (m.get() == motion) return true;
    return false;
}

BulletMotion* BulletManager::resolveMotion(int32_t owner, int32_t handle) const {
    if (!engine || owner < 0 || owner > 1 || !engine->players[owner]) return nullptr;
    return engine->players[owner]->handles.find<BulletMotion>(handle, HandleKind::BulletMotion);
}

// Each queued request has already claimed a bullet. With 3 in the pool and 2 pending, one more
// fits (3 >= 3); with 3 pending it does not (3 < 4).
bool BulletManager::canAdd(const BulletMotion* motion) const {
    if (!motion || !motion->type) return false;
    return motion->type->freePool.size() >= dmath::satAdd(motion->type->pending, 1);
}

bool BulletManager::add(BulletMotion* motion, int32_t frameMode, const Fixed3& position,
                        const D3DXQUATERNION& rotation, Object* target, const Fixed3& targetOffset,
                        float lockonBias) {
    if (!canAdd(motion)) return false;
    // Claims a pool bullet for this request until serve takes it or removeAll drops the queue.
    ++motion->type->pending;
    BulletRequest r;
    r.motion = motion;
    r.frameMode = frameMode;
    r.position = position;
    r.rotation = rotation;
    r.target = target;
    r.targetOffset = targetOffset;
    r.lockonBias = lockonBias;
    queue_.push_back(r);
    return true;
}

// The erosion budget is refilled here on each launch, so a reused bullet does not inherit what its
// last flight had left.
void BulletManager::registerBullet(Bullet* b) {
    BulletType* t = b->type;
    b->victimRegistered = true;
    t->victimGroup->victims.pushBack(b);
    if (t->erosionGroup) {
        t->erosionGroup->eroders.pushBack(b);
        b->remainingErosion = t->erosionCost;
    }
}

// retire calls this for harmless bullets too, which serve never put into a group.
void BulletManager::leaveGroups(Bullet* b) {
    BulletType* t = b->type;
    if (t->victimGroup) t->victimGroup->victims.remove(b);
    if (t->erosionGroup) t->erosionGroup->eroders.remove(b);
    b->victimRegistered = false;
}

void BulletManager::retire(Bullet* b) {
    leaveGroups(b);
    b->releaseAnimationKeys();
    b->deactivate();
    b->live = false;
    // The flight list and the free pool are threaded through the same link member, so the bullet
    // has to leave one before it enters the other.
    flight[b->owner()].remove(b);
    b->type->freePool.pushBack(b);
}

void BulletManager::update() {
    // Positions are about to change, so getReport must compute afresh.
    reportComputed[0] = reportComputed[1] = false;
    for (int owner = 0; owner < 2; ++owner) {
        for (Bullet* b = flight[owner].first(); b;) {
            // Fetched before the step, since retire relinks the bullet into the free pool and its
            // link would then lead the walk there.
            Bullet* next = BulletList<&Bullet::link>::next(b);
            if (!b->step()) retire(b);
            b = next;
        }
    }
    // Runs after the loop because serve gives new bullets their first step itself; served earlier,
    // they would be stepped twice in this update.
    serve();
}

// Works through the queue in order, giving each request a pool bullet and its first step at once.
void BulletManager::serve() {
    int32_t served = 0;
    // The size is read again on each pass because a bullet's step can queue further requests,
    // which are served in this same update up to the limit.
    while (queueHead_ < queue_.size()) {
        if (served >= kServeLimit) {
            if (!serveLimitLogged) {
                serveLimitLogged = true;
                morMessagePrint(MOR_LEVEL_MESSAGE,
                                u"Message: [%s] %d bullet requests in one frame; the rest wait",
                                "qz::BulletManager::update", kServeLimit);
            }
            break;
        }
        ++served;
        // A copy, not a reference: a request added during the step below may make the vector
        // reallocate.
        const BulletRequest r = queue_[queueHead_++];
        BulletType* t = r.motion->type;
        // The claim ends here, just before the bullet is taken, so that canAdd does not count it
        // twice.
        --t->pending;
        Bullet* b = t->freePool.popFront();
        // With no free bullet the request is dropped, not put back.
        if (!b) continue;
        flight[t->owner].pushBack(b);
        // Harmless bullets stay out of the groups, so they neither erode nor get eroded.
        if (!(r.motion->flags & kMotionHarmless))
            registerBullet(b);
        else
            b->victimRegistered = false;
        b->start(r);
        // A bullet that finishes in its first step returns to the pool right away and can serve a
        // later request of this same loop.
        if (!b->step()) retire(b);
    }
    if (queueHead_ >= queue_.size()) {
        queue_.clear();
    } else {
        // Moves the unserved rest to the front: with 5000 requests and the limit of 4096, 904 stay
        // for the next update.
        queue_.erase(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(queueHead_));
    }
    queueHead_ = 0;
}

void BulletManager::testStage() {
    if (!engine || !engine->stage) return;
    const Box& box = engine->stage->bulletBox;
    for (int owner = 0; owner < 2; ++owner) {
        for (Bullet* b = flight[owner].first(); b; b = BulletList<&Bullet::link>::next(b)) {
            if (!b->live || (b->motion->flags & kMotionMayLeave) || b->phase != kPhaseNormal)
                continue;
            const CollSphereSet& s = b->attackSet;
            // Widened to 64 bits so that centre plus or minus radius cannot overflow.
            const int64_t r = s.radius;
            const int64_t c[3] = {s.centre.x, s.centre.y, s.centre.z};
            const int64_t lo[3] = {box.min.x, box.min.y, box.min.z};
            const int64_t hi[3] = {box.max.x, box.max.y, box.max.z};
            for (int i = 0; i < 3; ++i) {
                // The whole sphere must be past a face. With a maximum of 1000 and a centre at
                // 1100, radius 50 fades out (1050 > 1000) but radius 150 still reaches inside
                // (950).
                if (c[i] + r < lo[i] || c[i] - r > hi[i]) {
                    b->requests |= kRequestFadeout;
                    break;
                }
            }
        }
    }
}

void BulletManager::testPlayer(int32_t index) {
    if (!engine || index < 0 || index > 1 || !engine->players[index]) return;
    Player* p = engine->players[index];
    if (p->damageSet.empty()) return;
    for (int owner = 0; owner < 2; ++owner) {
        // A player's own bullets do not hit them.
        if (owner == index) continue;
        for (Bullet* b = flight[owner].first(); b; b = BulletList<&Bullet::link>::next(b)) {
            if (!b->live || (b->motion->flags & kMotionHarmless) || b->attackSet.empty()) continue;
            if (!p->damageSet.intersects(b->attackSet)) continue;
            // The phase decides only whether the bullet is marked as having hit; the damage below
            // is passed on in any phase.
            if (b->phase == kPhaseNormal) b->requests |= kRequestHit;
            p->receiveDamage(b->motion->notifyPlayers(), b->lastMove);
        }
    }
}

// Lets stronger bullets wipe out weaker ones of the other player. Each contact erases the victim
// and takes its victimCost from the eroder's budget, and an eroder with nothing left is erased
// too. Both players must be present for anything to happen.
void BulletManager::testErosion() {
    if (!engine) return;
    // A bullet erased earlier in this walk takes no further part in it, as victim or as eroder:
    // a second contact would erase it again and drop its scoretips twice.
    auto usable = [](const Bullet* b) {
        return b->live && !b->attackSet.empty() && !(b->requests & kRequestErase);
    };
    for (int i = 0; i < 2; ++i) {
        if (!engine->players[i]) break;
        for (const auto& e : erosionGroups[i]) {
            if (e->eroders.empty()) continue;
            for (int j = 0; j < 2; ++j) {
                if (j == i || !engine->players[j]) continue;
                for (const auto& v : victimGroups[j]) {
                    // Victims must be of a strictly lower level: an eroder of level 2 reaches
                    // levels 0 and 1. The list is ascending, so the first level that is too high
                    // ends the search.
                    if (v->level >= e->level) break;
                    for (Bullet* p = e->eroders.first(); p;
                         p = BulletList<&Bullet::groupLinkErosion>::next(p)) {
                        // The eroder is checked again before each victim, because the previous
                        // contact may have used it up.
                        for (Bullet* q = v->victims.first(); q && usable(p);
                             q = BulletList<&Bullet::groupLinkVictim>::next(q)) {
                            if (!usable(q) || !p->attackSet.intersects(q->attackSet)) continue;
                            q->erase(i, q->motion->eraseScoretips());
                            // INT32_MAX marks a budget that never runs down.
                            if (p->remainingErosion == INT32_MAX) continue;
                            const int32_t c = q->type->victimCost;
                            // With 5 left and victims costing 3, the first leaves 2 and the second
                            // brings it to 0, which erases the eroder.
                            if (c < p->remainingErosion)
                                p->remainingErosion -= c;
                            else
                                p->remainingErosion = 0;
                            if (p->remainingErosion <= 0) p->erase(j, p->motion->eraseScoretips());
                        }
                    }
                }
            }
        }
    }
}

void BulletManager::draw(const float lightPos[3], const float lightColour[4],
                         const float ambient[4]) {
    L3DRenderer* r = engine ? battleRenderer(engine->system) : nullptr;
    if (!r) return;
    const float l = dmath::sqrtf(lightPos[0] * lightPos[0] + lightPos[1] * lightPos[1] +
                                 lightPos[2] * lightPos[2]);
    for (int owner = 0; owner < 2; ++owner) {
        for (Bullet* b = flight[owner].first(); b; b = BulletList<&Bullet::link>::next(b)) {
            if (!b->currentGeometry || !b->currentGeometry->model.instance || (b->flags & 4))
                continue;
            // A light at the origin has length 0; its zero vector is then used as it is, to avoid
            // dividing by zero.
            for (int i = 0; i < 3; ++i) r->lightDir[i] = l > 0.0f ? lightPos[i] / l : lightPos[i];
            r->DrawObjectInstance(lightColour, ambient, b->currentGeometry->model.instance.get());
        }
    }
}

int32_t BulletManager::getReport(int32_t player) {
    if (player < 0 || player > 1) return 0;
    // Repeated calls between two updates get the stored count, even if bullets have been retired
    // since.
    if (reportComputed[player]) return reportCount[player];
    // Set before the player is looked up, so a missing player also counts as computed, with 0
    // entries.
    reportComputed[player] = true;
    reportCount[player] = 0;
    const Player* p = engine ? engine->players[player] : nullptr;
    if (!p) return 0;
    BulletReportEntry* out = report[player];
    int32_t n = 0;
    for (int owner = 0; owner < 2; ++owner) {
        if (owner == player) continue;
        for (const Bullet* b = flight[owner].first(); b; b = BulletList<&Bullet::link>::next(b)) {
            if (!b->live || (b->motion->flags & kMotionHarmless) || b->attackSet.empty()) continue;
            BulletReportEntry e;
            e.x = dmath::fromFixed(b->position.x);
            e.y = dmath::fromFixed(b->position.y);
            e.z = dmath::fromFixed(b->position.z);
            // Subtracted in 64 bits to avoid overflow, then scaled so that 1024 fixed-point steps
            // make 1.0.
            const float dx =
                static_cast<float>(int64_t(b->position.x) - p->damageTarget.x) / 1024.0f;
            const float dy =
                static_cast<float>(int64_t(b->position.y) - p->damageTarget.y) / 1024.0f;
            const float dz =
                static_cast<float>(int64_t(b->position.z) - p->damageTarget.z) / 1024.0f;
            e.distanceSquared = dx * dx + dy * dy + dz * dz;
            e.distance = dmath::sqrtf(e.distanceSquared);
            D3DXMATRIX m;
            D3DXMatrixRotationQuaternion(&m, &b->orientation);
            const D3DXVECTOR3 z(0, 0, 1);
            D3DXVECTOR3 d;
            // The direction is the +z axis turned by the bullet's orientation.
            D3DXVec3TransformNormal(&d, &z, &m);
            e.dirX = d.x;
            e.dirY = d.y;
            e.dirZ = d.z;
            e.speed = static_cast<float>(b->velocity.z) / 1024.0f;
            // Insertion into a list kept nearest first. With squared distances 1, 4, 9, 16 and a
            // new 5, the slot found is 2; 9 moves to the last place, 16 drops out, and the result
            // is 1, 4, 5, 9. On a tie the earlier bullet stays ahead.
            int32_t at = n < 4 ? n : 4;
            while (at > 0 && out[at - 1].distanceSquared > e.distanceSquared) --at;
            // The list is full and this bullet is no nearer than the four in it.
            if (at >= 4) continue;
            for (int32_t k = (n < 4 ? n : 3); k > at; --k) out[k] = out[k - 1];
            out[at] = e;
            if (n < 4) ++n;
        }
    }
    reportCount[player] = n;
    return n;
}

void BulletManager::removeAll() {
    for (int owner = 0; owner < 2; ++owner)
        while (Bullet* b = flight[owner].first()) retire(b);
    queue_.clear();
    queueHead_ = 0;
    // The dropped requests will never be served, so their claims are cancelled here; otherwise
    // canAdd would go on counting them.
    for (const auto& t : types) t->pending = 0;
}

void BulletManager::removeOwner(int32_t owner) {
    // Retires the bullets of both owners, not just this one, and does so even for an owner out of
    // range. No bullet or request then refers to what is deleted below.
    removeAll();
    if (owner < 0 || owner > 1) return;
    Player* p = engine ? engine->players[owner] : nullptr;
    // Motions go before types, because this loop reads the owner through the motion's type.
    for (auto it = motions.begin(); it != motions.end();) {
        if ((*it)->type->owner != owner) {
            ++it;
            continue;
        }
        // The handle is withdrawn before the object is freed, so a script cannot resolve it to a
        // dead pointer.
        if (p) p->handles.remove(it->get());
        it = motions.erase(it);
    }
    for (auto it = types.begin(); it != types.end();) {
        if ((*it)->owner != owner) {
            ++it;
            continue;
        }
        if (p) p->handles.remove(it->get());
        it = types.erase(it);
    }
    // Only now does no type of this owner point into these groups.
    victimGroups[owner].clear();
    erosionGroups[owner].clear();
}

// Feeds values in a fixed order, so two states compare equal only if the lists are in the same
// order as well. Objects go in by serial number, because addresses differ from run to run.
void BulletManager::hashState(dmath::StateHash& h) const {
    // A battle that never defined a bullet type adds nothing.
    if (types.empty() && queued() == 0) return;
    auto v3 = [&h](const Fixed3& v) { h.i32(v.x).i32(v.y).i32(v.z); };
    auto q4 = [&h](const D3DXQUATERNION& q) { h.f32(q.x).f32(q.y).f32(q.z).f32(q.w); };
    h.u32(static_cast<uint32_t>(types.size()));
    for (const auto& t : types) h.i32(t->serial).i32(t->pending).i32(t->freePool.size());
    // Only the number of waiting requests goes in, not their contents.
    h.i32(queued());
    for (int owner = 0; owner < 2; ++owner) {
        h.i32(flight[owner].size());
        for (const Bullet* b = flight[owner].first(); b; b = BulletList<&Bullet::link>::next(b)) {
            // Serials start at 1, so 0 clearly means a bullet without a motion.
            h.i32(b->type->serial).i32(b->motion ? b->motion->serial : 0);
            v3(b->position);
            q4(b->orientation);
            q4(b->rotation);
            q4(b->spin);
            v3(b->velocity);
            v3(b->lastMove);
            v3(b->relativePosition);
            h.i32(b->frameMode).i32(b->speed).i32(b->speedTarget).i32(b->speedAccel);
            h.i32(b->phase).i32(b->frameCounter).i32(b->commandIndex);
            h.i32(b->lockOptions).f32(b->lockAngle).f32(b->lockLimit).f32(b->lockStep);
            h.f32(b->lockDirection.x).f32(b->lockDirection.y).f32(b->lockDirection.z);
            h.i32(b->genMode).i32(b->genCount).i32(b->genInterval).i32(b->genWait);
            h.i32(b->genSequence).i32(b->remainingErosion);
            h.i32(b->live ? 1 : 0).i32(b->requests).i32(b->flags).i32(b->moveResult);
        }
    }
}

}  // namespace qz
