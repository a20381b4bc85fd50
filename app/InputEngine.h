// The input bridge: turns the main window's keyboard and pads into four
// logical devices of 16 values each. By default pad i feeds device i and the
// keyboard is merged into device 0; a mapping script can take over.
#pragma once

#include <cstdint>

#include "platform/morInput.h"

class Script;
class System;

constexpr uint32_t INPUT_DEVICES = 4;
constexpr uint32_t INPUT_BUTTONS = 16;

class InputEngine {
public:
    System* system = nullptr;
    float values[INPUT_DEVICES][INPUT_BUTTONS] = {};
    morInputSource keyboard{};  // object null: no keyboard
    uint32_t keyboardType = 0;
    morInputSource pads[INPUT_DEVICES]{};
    uint32_t padTypes[INPUT_DEVICES] = {};
    Script* mapping = nullptr;  // in the system's script list; null: default mapping

    explicit InputEngine(System* system) : system(system) {}
    ~InputEngine();
    InputEngine(const InputEngine&) = delete;
    InputEngine& operator=(const InputEngine&) = delete;

    void attachKeyboard(const morInputSource& source, uint32_t type);
    void attachPad(uint32_t pad, const morInputSource& source, uint32_t type);
    bool hasPad(uint32_t pad) const { return pad < INPUT_DEVICES && pads[pad].user != nullptr; }

    void update();
    // Replaces the mapping script; an empty path (or null) restores the default.
    void customize(const char16_t* path);
    void releaseMapping();

    // The physical device numbered for the mapping natives (0 or less the
    // keyboard, 1-4 pads 0-3); null when it does not exist.
    const morInputSource* physical(int32_t device) const;

    // The source a device record reads: logical device i's values.
    morInputSource logicalSource(uint32_t device);
};

// Registers the six mapping natives in a script's root table.
void InputEngineBindNatives(Script* script);
