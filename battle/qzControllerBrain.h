// The computer player's controller: a brain script ("main" in the brain directory) in a script
// context of its own, stepped in every refresh.
#pragma once

#include <cstdint>

#include "control/Controller.h"

class Script;

namespace qz {

class Engine;

class ControllerBrain : public Controller {
public:
    Engine* engine = nullptr;
    const char16_t* brainDir = nullptr;
    int32_t level = 0;
    int32_t player = 0;
    Script* script = nullptr;

    ControllerBrain(Engine* engine, uint32_t historyKind, const char16_t* brainDir, int32_t level,
                    int32_t player)
        : Controller(historyKind),
          engine(engine),
          brainDir(brainDir),
          level(level),
          player(player) {}
    ~ControllerBrain() override;

    uint32_t getKind() const override { return CONTROLLER_KIND_BRAIN; }
    // Creates the brain script and runs "main" with "init" (user: the engine; actor: this).
    void setup();
    // Steps the brain script's "work" and records the frame.
    void refresh() override;
};

}  // namespace qz
