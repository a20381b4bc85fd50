// Hit detection: sphere sets taken from the collision groups of an object's model, the tests
// between two sets, the movement cylinder, and the notify lists an attack or a bullet applies to
// the player it hits.
#pragma once

#include <cstdint>
#include <vector>

#include "battle/qzBattleMath.h"

class ScriptObject;

namespace qz {

class Geometry;
struct ParameterSlot;

// The collision-group types the battle reads.
inline constexpr uint32_t kCollTypeMove = 0;
inline constexpr uint32_t kCollTypeDamage = 3;
inline constexpr uint32_t kCollTypeAttack = 4;

// One sphere in world space, fixed point.
struct CollSphere {
    int32_t x, y, z, radius;
};

// The spheres of the active collision groups of one type and their bounding sphere. A bounding
// radius of 0 marks an empty set, which takes part in no test. The storage grows by 16 and is
// kept from frame to frame.
class CollSphereSet {
public:
    Fixed3 centre{0, 0, 0};
    int32_t radius = 0;
    uint32_t count = 0;

    const CollSphere* spheres() const { return storage_.data(); }
    bool empty() const { return radius == 0; }
    void clear() {
        radius = 0;
        count = 0;
    }
    // Rebuilds the set from the active collision groups of `type` of the geometry's instance
    // (world-space spheres, in list order); the bounding sphere is the instance's bound of that
    // type. Without a geometry, or without a sphere, the set is empty and centred on position.
    void build(const Geometry* geometry, uint32_t type, const Fixed3& position);
    // Appends one sphere (for sets built by hand).
    void append(const CollSphere& sphere);
    // True when the bounding spheres touch and then some pair of spheres touches (touching
    // counts), in single precision.
    bool intersects(const CollSphereSet& other) const;

private:
    std::vector<CollSphere> storage_;
};

// True when two spheres (or bounding spheres) with centres a and b and the radius sum
// `radiusSum` touch: s*s >= dz*dz + dy*dy + dx*dx in float, each term scaled by 1/1024.
bool spheresTouch(const Fixed3& a, const Fixed3& b, int64_t radiusSum);

// Fills the cylinder from the spheres of the collision groups of type 0 of the geometry's model
// data (model space): radius the largest sphere radius, top the largest centre.y + radius, bottom
// the smallest centre.y - radius. False, and the cylinder unchanged, without such a sphere.
bool calcCollMove(const Geometry* geometry, Cylinder& cylinder);

// One pair of a notify list.
struct NotifyPair {
    int32_t first;
    int32_t second;
};

// The lists an attack definition, a bullet type or a bullet motion applies: {parameter index,
// amount} added to the victim's slots, and {scoretip kind, count} dropped when a bullet is
// eroded. A list that was not given (bullet motions only) is marked absent.
struct NotifyDefine {
    std::vector<NotifyPair> notifyPlayers;
    std::vector<NotifyPair> eraseScoretips;
    bool hasNotifyPlayers = true;
    bool hasEraseScoretips = true;
};

// Reads "notifyPlayers" and "eraseScoretips" of a description table: flat integer arrays
// [a0, b0, a1, b1, ...] of size / 2 pairs (an odd last element is ignored); a negative count of
// "eraseScoretips" is stored as 0. An absent key gives an empty list, or an absent one with
// `absentAsNull`. A key that holds no array is a script error and gives an empty list.
NotifyDefine readNotifyDefine(const ScriptObject& table, bool absentAsNull);

// A close attack of a player: its handle and its notify lists.
struct AttackDefine {
    int32_t handle = 0;
    NotifyDefine notify;
};

// The parameter changes of a hit: each amount added (saturating at the int32 range) to the
// slot it names, clamped into the slot's range when it has one; an index outside the slots is
// skipped.
void applyNotifyPlayers(std::vector<ParameterSlot>& slots, const std::vector<NotifyPair>& list);

// The direction from a hit player toward the source of the hit, for d = victim - source: rot
// when d.x = d.z = 0, else atan2(-d.x, -d.z) brought into [0, 2pi] as a fixed angle (0..6434).
int32_t damageRotation(const Fixed3& d, int32_t rot);

}  // namespace qz
