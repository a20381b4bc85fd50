// Battle objects and players: the fixed-point position, orientation and velocity of a moving
// thing, the move the engine may shorten, and a player's controller, script, parameter slots,
// rotation and movement cylinder.
#pragma once

#include <cstdint>
#include <vector>

#include "battle/qzBattleMath.h"
#include "battle/qzSystemApi.h"
#include "compat/d3dx9/d3dx9_math.h"

class Controller;
class Script;

namespace qz {

class Engine;

class Object {
public:
    Engine* engine = nullptr;
    const char16_t* directory = nullptr;
    int32_t kind = 0;  // 0 player, 1 bullet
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

    Player() = default;
    ~Player() override;

    void setup(Engine* engine, int32_t index, const char16_t* directory, Controller* controller,
               const Fixed3& startPosition, int32_t startRot);
    // The parameters from the engine's definitions, the state, and the script ("main" in the
    // player's directory, with "init").
    void setupScript();
    // Controller refresh, the script's "work", the cylinder centre and the wanted move.
    void update();
    // The move.
    void postUpdate();
    void setRot(int32_t rot);
};

}  // namespace qz
