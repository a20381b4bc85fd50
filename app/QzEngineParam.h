// The parameter block of the next battle, filled by the menu engine's
// "globalPrepareNextQzEngine" and consumed by the battle engine. The battle
// library sits above app/, so app/ creates the battle engine through the
// factory hook the battle library installs.
#pragma once

#include <cstdint>
#include <string>

class Engine;
class System;
struct morInputState;

namespace qz {

struct EngineControllerParam {
    morInputState** device = nullptr;  // System's input-device slot, or null
    std::u16string brain;              // computer-player script directory
    int32_t brainLevel = 0;
};

struct EngineParam {
    std::u16string system;
    std::u16string se;
    std::u16string stage;
    std::u16string players[2];
    bool playerPresent[2] = {};  // a missing entry ends the player list
    EngineControllerParam controllers[2];
    bool drawTargets[2] = {};
    std::u16string inputHistorySave;
    std::u16string inputHistoryReplay;
    std::u16string drawSave;
    int32_t drawSaveSpan = 0;

    EngineParam() = default;
};

}  // namespace qz

// Creates, initialises and returns the next battle engine for the block, or
// null when no battle engine is linked.
using QzEngineFactory = Engine* (*)(System* system, const qz::EngineParam& param);
void SystemSetQzEngineFactory(QzEngineFactory factory);
QzEngineFactory SystemGetQzEngineFactory();
