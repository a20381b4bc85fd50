// Settings for unattended runs (section "debug" of the INI file and the
// environment) and the state they keep over the whole run: a limit on the
// frames of all scenes, screenshots across scenes and a recorded keyboard.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/morInput.h"

namespace app_detail {

// One line of a recorded keyboard: the keys held from `frame` until the next line.
struct InputFeedStep {
    uint32_t frame = 0;
    std::vector<uint8_t> keys;  // DIK codes, ascending, no repeats
};

// Parses a recorded keyboard: lines "FRAME KEY KEY ...", frames counted from
// 0 and strictly rising, keys by DIK name (case and blanks ignored: "up",
// "enter", "leftshift") or number (decimal or 0x hex, 1 to 255); a line with
// no keys releases them all; '#' starts a comment. On a fault returns false
// with `error` naming the line.
bool inputFeedParse(const std::string& text, std::vector<InputFeedStep>& steps,
                    std::u16string& error);

// The DIK code of a key name or number, or 0.
uint32_t inputFeedKeyCode(const std::string& token);

// A keyboard source that plays a recorded keyboard through a key mapping
// (the DIK code of each logical button, as the window's keyboard has it).
// Its update moves on one frame.
class InputFeed {
public:
    InputFeed(std::vector<InputFeedStep> steps, const uint32_t keys[MOR_INPUT_BUTTONS]);

    morInputSource source();
    // The frame the next update plays.
    uint32_t frame() const { return next_; }
    bool isDown(uint32_t dik) const { return dik < MOR_INPUT_KEY_STATE && state_[dik] != 0; }

private:
    static void update(void* user);
    static uint32_t buttonCount(void* user);
    static bool isAnalog(void* user, uint32_t button);
    static float value(void* user, uint32_t button);

    std::vector<InputFeedStep> steps_;
    size_t step_ = 0;  // the first step not yet applied
    uint32_t next_ = 0;
    uint32_t keys_[MOR_INPUT_BUTTONS] = {};
    uint32_t buttonCount_ = 0;
    uint8_t state_[MOR_INPUT_KEY_STATE] = {};
    float values_[MOR_INPUT_BUTTONS] = {};
};

// Reads a recorded keyboard file; null after a warning through the message
// path when it cannot be read or parsed (the game then goes on without it).
std::unique_ptr<InputFeed> inputFeedLoad(const std::u16string& path,
                                         const uint32_t keys[MOR_INPUT_BUTTONS]);

struct DebugRun {
    // Settings.
    std::u16string input;  // "input" or ORV_INPUT: the recorded keyboard; empty: none
    bool haveFrameLimit = false;
    uint32_t frameLimit = 0;   // "frames": frames of the whole run
    std::u16string capture;    // "capture": screenshot prefix; empty: none
    uint32_t captureSpan = 0;  // "captureSpan": frames between screenshots
    // State over the run.
    uint32_t frames = 0;          // frames run in all scenes so far
    uint32_t shots = 0;           // screenshots attempted so far
    uint32_t captureCounter = 0;  // as Engine's, kept across scenes
};

// The run's settings and state (read by debugRunRead).
DebugRun& debugRun();
// Reads the settings from the INI file and the environment and clears the
// state; ORV_INPUT wins over "input".
void debugRunRead();
// The headless first-scene limit: without "frames" and without a recorded
// keyboard a headless run ends its first scene after this many frames.
constexpr uint32_t kHeadlessFirstSceneFrames = 600;
uint32_t debugRunFirstSceneLimit(bool headless);

}  // namespace app_detail
