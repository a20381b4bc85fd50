// The battle's arena: its directory and script, the players' start positions and rotations and
// the boxes that keep players and bullets inside.
#pragma once

#include <cstdint>

#include "battle/qzBattleMath.h"

class Script;

namespace qz {

class Engine;

class Stage {
public:
    Engine* engine = nullptr;
    const char16_t* dir = nullptr;  // interned, ending in '/'
    Script* script = nullptr;
    Fixed3 startPos[2] = {{0, 0, 1024}, {0, 0, -1024}};
    int32_t startRot[2] = {3217, 0};
    Box moveBox{{-5120, -5120, -5120}, {5120, 5120, 5120}};
    Box bulletBox{{-5120, -5120, -5120}, {5120, 5120, 5120}};

    Stage(Engine* engine, const char16_t* dir);
    ~Stage();
    Stage(const Stage&) = delete;
    Stage& operator=(const Stage&) = delete;

    // Runs the stage script ("main" in the stage directory, with "init").
    void setup();
    // One normal battle frame: the script's "work", then the model's animation.
    void update();
};

}  // namespace qz
