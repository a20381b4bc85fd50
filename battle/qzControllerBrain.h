// The computer player's controller: a brain script ("main" in the brain directory) in a script
// context of its own writes an analogue value per button every frame, and the controller turns
// the values into the event, status and intr flags a live device gives.
//
// Decision: brain battles replay exactly. A brain script draws from the battle's generator and
// may change system parameters, so it runs during playback as well, with the same calls in the
// same order as when the battle was recorded; only its outputs are then replaced by the player's
// recorded track (see setPlayback).
#pragma once

#include <cstdint>
#include <memory>

#include "control/Controller.h"

class ControllerReplay;
class Script;

namespace qz {

class Engine;

class ControllerBrain : public Controller {
public:
    Engine* engine = nullptr;
    const char16_t* dir = nullptr;  // interned, ending in '/'
    int32_t level = 0;              // "brainLevel"
    int32_t player = 0;             // the player it drives (0 or 1; 2 once released)
    bool previousStatus[CONTROLLER_BUTTONS] = {};
    float previousAnalog[CONTROLLER_BUTTONS] = {};
    Script* script = nullptr;  // owned

    ControllerBrain(Engine* engine, uint32_t historyKind, const char16_t* dir, int32_t level,
                    int32_t player);
    ~ControllerBrain() override;

    // Deletes the script (player 2, level 0, no directory, no engine) and the history.
    void release() override;
    uint32_t getKind() const override { return CONTROLLER_KIND_BRAIN; }

    // Creates the brain script (the brain API registered; user the engine, actor this) and runs
    // "main" of the directory with "init". An old script is deleted first.
    void setup();
    // With the tasks enabled: the analogue values cleared, the script's "work" stepped, the flags
    // derived from the values. With the tasks disabled the last state stays. Then, when
    // recording, the frame is recorded; during playback the recorded frame replaces the flags.
    void refresh() override;

    // Playback of a recorded brain battle: the player's track, read from the replay file. The
    // controller then records nothing.
    void setPlayback(std::unique_ptr<ControllerReplay> track);
    bool playingBack() const { return playback_ != nullptr; }
    // Frames of the playback whose recorded flags differed from what the brain computed.
    uint32_t playbackMismatches() const { return mismatches_; }

private:
    void derive();

    std::unique_ptr<ControllerReplay> playback_;
    uint32_t mismatches_ = 0;
};

}  // namespace qz
