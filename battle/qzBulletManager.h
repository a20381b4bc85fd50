// The bullet manager: bullet types and motions per owner, the bullets in flight and the queued
// requests.
#pragma once

#include <cstdint>

namespace qz {

class Engine;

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
};

}  // namespace qz
