// The bullet manager: bullet types and motions per owner, the bullets in flight and the queued
// requests.
#pragma once

#include <cstdint>

#include "compat/d3dx9/d3dx9_math.h"

namespace qz {

class Engine;

// One opposing bullet near a player: squared distance and distance to the player's damage
// target, position (model units), direction of flight (unit length) and speed.
struct BulletReportEntry {
    float distanceSquared = 0.0f;
    float distance = 0.0f;
    D3DXVECTOR3 position{0, 0, 0};
    D3DXVECTOR3 direction{0, 0, 0};
    float speed = 0.0f;
};

class BulletManager {
public:
    Engine* engine = nullptr;

    explicit BulletManager(Engine* engine) : engine(engine) {}
    BulletManager(const BulletManager&) = delete;
    BulletManager& operator=(const BulletManager&) = delete;

    void init() {}
    // Steps every bullet in flight and serves the queued requests.
    void update() {}
    // Bullets against the stage's bullet box, against each player, and the two players' bullets
    // against each other.
    void testStage() {}
    void testPlayer(int32_t /*player*/) {}
    void testErosion() {}
    // Retires every bullet in flight and deletes this owner's types and motions.
    void removeOwner(int32_t /*player*/) {}
    // Removes every bullet.
    void clear() {}
    // The live, harmful bullets of the other player nearest to `player`'s damage target, nearest
    // first: their count (0 to 4); the entries are those of getReportEntries.
    int32_t getReport(int32_t /*player*/) { return 0; }
    const BulletReportEntry* getReportEntries(int32_t /*player*/) const { return nullptr; }
};

}  // namespace qz
