// A bullet: a battle object flying a motion from its type's pool, with its phase, its speed, its
// lock-on and its generation state; and the intrusive lists that hold bullets (pools, flight
// lists and groups) without allocating.
#pragma once

#include <cstdint>

#include "battle/qzCollision.h"
#include "battle/qzPlayer.h"

namespace qz {

class Bullet;
class BulletManager;
struct BulletMotion;
struct BulletType;
struct BulletRequest;
struct BulletBind;

struct BulletLink {
    Bullet* prev = nullptr;
    Bullet* next = nullptr;
    bool linked = false;
};

// A doubly linked list through one BulletLink member of Bullet.
template <BulletLink Bullet::*L>
class BulletList {
public:
    Bullet* first() const { return head_; }
    static Bullet* next(const Bullet* b);
    int32_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    void pushBack(Bullet* b);
    void remove(Bullet* b);
    Bullet* popFront() {
        Bullet* b = head_;
        if (b) remove(b);
        return b;
    }
    void clear() {
        while (head_) remove(head_);
    }

private:
    Bullet* head_ = nullptr;
    Bullet* tail_ = nullptr;
    int32_t count_ = 0;
};

// Bullet phases and request bits.
enum : int32_t { kPhaseNormal = 0, kPhaseFadeout = 1, kPhaseHit = 2, kPhaseErase = 3 };
inline constexpr int32_t kRequestHit = 1;
inline constexpr int32_t kRequestFadeout = 2;
inline constexpr int32_t kRequestErase = 4;

// Lock-on state bits of a bullet.
inline constexpr int32_t kLockActive = 1;
inline constexpr int32_t kLockContinue = 2;
inline constexpr int32_t kLockStored = 4;
inline constexpr int32_t kLockXz = 8;
inline constexpr int32_t kLockRotX = 0x10;

class Bullet : public Object {
public:
    // Launches a bullet may make in one step: a generation with interval 0 and a huge count
    // goes on in the next frames instead of keeping one frame for ever.
    static constexpr int32_t kShotsPerStep = 1024;

    BulletManager* manager = nullptr;
    BulletType* type = nullptr;
    BulletLink link;  // its type's free pool or its owner's flight list
    bool victimRegistered = false;
    BulletLink groupLinkVictim;
    BulletLink groupLinkErosion;
    int32_t remainingErosion = 0;
    AnimationEntry* phaseAnimations[4] = {};
    const BulletMotion* motion = nullptr;
    int32_t frameMode = 2;  // 0 or 1: the tracked player, 2: world
    Object* target = nullptr;
    D3DXVECTOR3 targetOffset{0, 0, 0};
    float lockonBias = 1.0f;
    Fixed3 relativePosition{0, 0, 0};
    int32_t speed = 0, speedTarget = 0, speedAccel = 0;
    Fixed3 lastMove{0, 0, 0};
    D3DXQUATERNION rotation{0, 0, 0, 1};
    bool live = false;
    int32_t requests = 0;
    int32_t phase = kPhaseNormal;
    int32_t frameCounter = 0;
    CollSphereSet attackSet;
    int32_t commandIndex = 0;
    int32_t lockOptions = 0;
    float lockAngle = 0, lockLimit = 0, lockStep = 0;
    D3DXVECTOR3 lockDirection{0, 0, 0};
    D3DXQUATERNION spin{0, 0, 0, 1};
    int32_t genMode = 9;
    int32_t genCount = 0;
    int32_t genInterval = 0;  // genColl: the axis selector
    int32_t genWait = 0;      // genColl: the options
    const BulletBind* genBinds = nullptr;
    int32_t genBindCount = 0;
    int32_t genSequence = 0;  // genPat: the pattern

    // Sets up the object part and loads (first bullet of a type) or shares the model.
    void setupPooled(Engine* engine, BulletManager* manager, BulletType* type,
                     const char16_t* directory, const char16_t* geometryName, const Bullet* first);

    void start(const BulletRequest& request);
    bool enterPhase(int32_t phase);
    // One frame; false when the bullet is to be retired (it is then deactivated).
    bool step();
    bool workMotion();
    // The turn toward the target, limited to the lock-on angle; false without one. `direction`
    // is the direction to the target when one was computed (haveDirection).
    bool calcLockonTurn(D3DXQUATERNION& turn, D3DXVECTOR3& direction, bool& haveDirection) const;
    bool workGenerate();
    // Marks a bullet in its normal phase as eroded and drops the scoretips of the list for the
    // player.
    void erase(int32_t player, const std::vector<NotifyPair>& eraseScoretips);

    int32_t owner() const;

private:
    void trackingFrame(Fixed3& position, D3DXQUATERNION& orientation) const;
    void launch(const BulletBind& bind, const D3DXQUATERNION& rotation);
};

template <BulletLink Bullet::*L>
Bullet* BulletList<L>::next(const Bullet* b) {
    return (b->*L).next;
}

template <BulletLink Bullet::*L>
void BulletList<L>::pushBack(Bullet* b) {
    BulletLink& l = b->*L;
    if (l.linked) return;
    l.prev = tail_;
    l.next = nullptr;
    l.linked = true;
    if (tail_)
        (tail_->*L).next = b;
    else
        head_ = b;
    tail_ = b;
    ++count_;
}

template <BulletLink Bullet::*L>
void BulletList<L>::remove(Bullet* b) {
    BulletLink& l = b->*L;
    if (!l.linked) return;
    if (l.prev)
        (l.prev->*L).next = l.next;
    else
        head_ = l.next;
    if (l.next)
        (l.next->*L).prev = l.prev;
    else
        tail_ = l.prev;
    l = BulletLink{};
    --count_;
}

}  // namespace qz
