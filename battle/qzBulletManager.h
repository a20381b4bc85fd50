// The bullet manager: bullet types (each with the pool of its bullets), bullet motions, the
// queued requests, and per owner the bullets in flight and the victim and erosion groups. Nothing
// is allocated while the battle runs: bullets come from their type's pool and requests from a
// queue that keeps its storage.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "battle/qzBullet.h"
#include "battle/qzBulletMotion.h"
#include "battle/qzCollision.h"
#include "math/dhash.h"

namespace qz {

class Engine;
class Player;

struct BulletGroup {
    int32_t level = 0;
    BulletList<&Bullet::groupLinkVictim> victims;
    BulletList<&Bullet::groupLinkErosion> eroders;
};

struct BulletType {
    int32_t serial = 0;
    int32_t owner = 0;
    NotifyDefine notify;
    int32_t victimLevel = 0, victimCost = 0;
    BulletGroup* victimGroup = nullptr;
    int32_t erosionLevel = 0, erosionCost = 0;
    BulletGroup* erosionGroup = nullptr;
    int32_t count = 0;
    std::vector<std::unique_ptr<Bullet>> bullets;  // the pool's storage
    BulletList<&Bullet::link> freePool;
    int32_t pending = 0;
};

// Motion flags.
inline constexpr int32_t kMotionHarmless = 1;
inline constexpr int32_t kMotionMayLeave = 2;

struct BulletMotion {
    int32_t serial = 0;
    BulletType* type = nullptr;
    int32_t flags = 0;
    int32_t timeout = 0;
    NotifyDefine notify;  // absent lists fall back to the type's
    std::vector<BulletCommand> commands;

    const std::vector<NotifyPair>& notifyPlayers() const {
        return notify.hasNotifyPlayers ? notify.notifyPlayers : type->notify.notifyPlayers;
    }
    const std::vector<NotifyPair>& eraseScoretips() const {
        return notify.hasEraseScoretips ? notify.eraseScoretips : type->notify.eraseScoretips;
    }
};

// Frame modes of a request.
inline constexpr int32_t kRequestWorld = 0;
inline constexpr int32_t kRequestRelative = 1;
inline constexpr int32_t kRequestTrack = 2;

struct BulletRequest {
    BulletMotion* motion = nullptr;
    int32_t frameMode = kRequestWorld;
    Fixed3 position{0, 0, 0};
    D3DXQUATERNION rotation{0, 0, 0, 1};
    Object* target = nullptr;
    Fixed3 targetOffset{0, 0, 0};
    float lockonBias = 1.0f;
};

// Nine floats per opposing bullet near a player (model units).
struct BulletReportEntry {
    float distanceSquared, distance;
    float x, y, z;
    float dirX, dirY, dirZ;
    float speed;
};

class BulletManager {
public:
    // Requests served in one update at most: a motion that relaunches itself at once and retires
    // would otherwise keep one update serving for ever. The rest wait for the next update.
    static constexpr int32_t kServeLimit = 4096;

    Engine* engine = nullptr;
    std::vector<std::unique_ptr<BulletType>> types;
    std::vector<std::unique_ptr<BulletMotion>> motions;
    BulletList<&Bullet::link> flight[2];
    std::vector<std::unique_ptr<BulletGroup>> victimGroups[2];   // ascending level
    std::vector<std::unique_ptr<BulletGroup>> erosionGroups[2];  // ascending level
    bool reportComputed[2] = {};
    int32_t reportCount[2] = {};
    BulletReportEntry report[2][4] = {};
    // Set once a limit of the serve loop or of a bullet's shots per step was reached (logged
    // once each).
    bool serveLimitLogged = false;
    bool shotLimitLogged = false;

    explicit BulletManager(Engine* engine);
    ~BulletManager();
    BulletManager(const BulletManager&) = delete;
    BulletManager& operator=(const BulletManager&) = delete;

    void init() {}

    BulletType* defineType(int32_t owner, const char16_t* directory, const char16_t* geometryName,
                           NotifyDefine notify, int32_t victimLevel, int32_t victimCost,
                           int32_t erosionLevel, int32_t erosionCost, int32_t count);
    // A compiled motion of the type (faults in its texts are reported as warnings).
    BulletMotion* defineMotion(BulletType* type, int32_t flags, int32_t timeout,
                               NotifyDefine notify, const std::vector<BulletEventDesc>& events);
    bool canAdd(const BulletMotion* motion) const;
    bool add(BulletMotion* motion, int32_t frameMode, const Fixed3& position,
             const D3DXQUATERNION& rotation, Object* target, const Fixed3& targetOffset,
             float lockonBias);

    // Steps every bullet in flight and serves the queued requests.
    void update();
    // Bullets against the stage's bullet box, against each player, and the two players' bullets
    // against each other.
    void testStage();
    void testPlayer(int32_t player);
    void testErosion();
    // Draws every bullet in flight (owner 0, then 1), in any phase, unless it is hidden: its
    // current model lit from lightPos.
    void draw(const float lightPos[3], const float lightColour[4], const float ambient[4]);
    // The up to four opposing bullets nearest to the player's damage target (computed once per
    // frame); the count.
    int32_t getReport(int32_t player);

    // Retires every bullet in flight and empties the queue.
    void removeAll();
    void clear() { removeAll(); }
    // removeAll, then deletes this owner's types and motions and empties its groups.
    void removeOwner(int32_t owner);

    // Retires a bullet: out of its groups, its animation's owner keys released, back to its
    // type's free pool.
    void retire(Bullet* bullet);
    // Joins or leaves the victim and erosion groups of its type.
    void registerBullet(Bullet* bullet);
    void leaveGroups(Bullet* bullet);

    // Queued requests not yet served.
    int32_t queued() const { return static_cast<int32_t>(queue_.size() - queueHead_); }
    // A live type or motion of this manager (for handles from scripts).
    bool holds(const BulletType* type) const;
    bool holds(const BulletMotion* motion) const;
    // The live motion of a bind's handle, made by that owner's script; null otherwise.
    BulletMotion* resolveMotion(int32_t owner, int32_t handle) const;

    // The bullets in flight, in flight-list order, field by field.
    void hashState(dmath::StateHash& hash) const;

private:
    BulletGroup* findGroup(std::vector<std::unique_ptr<BulletGroup>>& list, int32_t level);
    void serve();

    std::vector<BulletRequest> queue_;
    size_t queueHead_ = 0;
    int32_t nextSerial_ = 1;
};

}  // namespace qz

namespace qz_detail {

// Starts one scoretip of `kind` for `player` at position (fixed point); kinds outside the
// defined scoretips are skipped. Tests may watch the spawns through the hook.
void spawnScoretip(qz::Engine* engine, int32_t kind, int32_t player, const qz::Fixed3& position);
void setScoretipHook(void (*hook)(void* user, int32_t kind, int32_t player,
                                  const qz::Fixed3& position),
                     void* user);

}  // namespace qz_detail
