// Battle objects and players: the fixed-point position, orientation and velocity of a moving
// thing, the move the engine may shorten, and a player's controller, script, parameter slots,
// rotation and movement cylinder.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "battle/qzBattleMath.h"
#include "battle/qzCollision.h"
#include "battle/qzGeometry.h"
#include "battle/qzHandles.h"
#include "battle/qzSystemApi.h"
#include "compat/d3dx9/d3dx9_math.h"
#include "math/dhash.h"

class Controller;
class Script;

namespace qz {

class Engine;

class Object {
public:
    Engine* engine = nullptr;
    const char16_t* directory = nullptr;
    int32_t kind = 0;  // 0 player, 1 bullet
    // Bit 0 active, bit 1 tell the players on deactivation, bit 2 hidden (not drawn).
    int32_t flags = 0;
    Fixed3 position{0, 0, 0};
    D3DXQUATERNION orientation{0, 0, 0, 1};
    Fixed3 velocity{0, 0, 0};
    Fixed3 targetVelocity{0, 0, 0};
    Fixed3 acceleration{0, 0, 0};
    Fixed3 bias{1024, 1024, 1024};
    Fixed3 wantedMove{0, 0, 0};
    Fixed3 appliedMove{0, 0, 0};
    int32_t moveFlags = 0;
    int32_t moveResult = 0;
    std::vector<std::unique_ptr<Geometry>> geometries;  // owned, in loading order
    Geometry* currentGeometry = nullptr;
    AnimationEntry* currentAnimation = nullptr;

    Object() = default;
    virtual ~Object() = default;
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;

    void setup(Engine* engine, const D3DXQUATERNION& orientation, const Fixed3& position,
               const char16_t* directory, int32_t kind);
    // The wanted move (the velocity, turned by the orientation unless move flag bit 0 is set),
    // copied into the applied move.
    void prepareMove();
    // The move result bits, the move, and the velocity's approach to its target.
    void applyMove();

    // Loads the model `name` (against the object's directory) as a new geometry.
    Geometry* loadGeometry(const char16_t* name);
    // A new geometry over source's model data with an instance of its own.
    Geometry* shareGeometry(const Geometry& source);
    // Clears the active, notify and hidden bits of an active object and its move result.
    void deactivate();
    // Releases the effect and sound-effect owner key of the current animation's instance, makes
    // the entry current and starts it from its first frame.
    void setAnimation(AnimationEntry* entry);
    void releaseAnimationKeys();
    // Empties the geometry list and clears the current geometry and animation.
    void clearGeometries();
    // True when the geometry, or the entry, belongs to this object (for handles from scripts).
    bool holds(const Geometry* geometry) const;
    bool holds(const AnimationEntry* entry) const;
    // Starts effect `number` of the current geometry's own (or, with system, the common) effect
    // data at offset (model units), owned by the geometry's instance. False when there is no
    // current geometry or no such effect data.
    bool showEffect(const D3DXVECTOR3& offset, int32_t number, bool system, int32_t life,
                    const D3DXQUATERNION& rotation, const D3DXVECTOR3& scale);

private:
    Geometry* attachGeometry(std::unique_ptr<Geometry> geometry);
};

class Player : public Object {
public:
    int32_t index = 0;
    Controller* controller = nullptr;  // owned
    Script* script = nullptr;          // owned
    std::vector<ParameterSlot> parameters;
    int32_t rot = 0;
    int32_t rotTrack = 0;
    Cylinder cylinder;
    CollSphereSet damageSet;  // collision groups of type 3
    Fixed3 damageTarget{0, 0, 0};
    bool damageExists = false;
    int32_t damageRot = 0;
    std::vector<std::unique_ptr<AttackDefine>> attackDefines;  // owned, in definition order
    AttackDefine* activeAttack = nullptr;
    CollSphereSet attackSet;  // collision groups of type 4, while an attack is active
    HandleRegistry handles;

    Player() = default;
    ~Player() override;

    void setup(Engine* engine, int32_t index, const char16_t* directory, Controller* controller,
               const Fixed3& startPosition, int32_t startRot);
    // The parameters from the engine's definitions, the state, and the script ("main" in the
    // player's directory, with "init").
    void setupScript();
    // Controller refresh, the script's "work", the cylinder centre and the wanted move.
    void update();
    // The move, the damage set and its target, and the attack set of an active attack.
    void postUpdate();
    // Wraps into 0..6434 (6434 stays) and turns the orientation about y.
    void setRot(int32_t rot);

    // A parameter slot by a script index, or null outside the slots.
    ParameterSlot* parameter(int32_t index);
    // Stores value, clamped into the slot's own range when it has one; an index outside the
    // slots changes nothing. Every writer of a player's slots goes through here.
    void setParameterValue(int32_t index, int32_t value);

    // Registers a geometry this player loaded and its animation entries as handles; the
    // geometry's id.
    int32_t registerGeometry(Geometry* geometry);
    // A new attack definition (appended to the list, given a handle).
    AttackDefine* defineAttack(NotifyDefine notify);

    // One attack test against the victim: a hit applies the active attack's notify list to the
    // victim and clears the attack (one hit per activation).
    void testAttack(Player& victim);
    // A hit from direction d (this player's position - the source's).
    void receiveDamage(const std::vector<NotifyPair>& notifyPlayers, const Fixed3& d);

    // The player's fields beyond those the engine hashes itself, field by field.
    void hashHitState(dmath::StateHash& hash) const;
};

// The engine's hit step: for attacker 0 then 1, when it exists and its attack set is not empty,
// its attack against each other existing player.
void testPlayerAttacks(Player* const players[2]);

}  // namespace qz
