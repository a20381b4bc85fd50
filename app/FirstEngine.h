// The first scene of the demo game: a script in the start directory reads the
// input and picks the colour the screen is cleared to each frame.
#pragma once

#include <cstdint>
#include <string>

#include "app/Engine.h"

class FirstEngine : public Engine {
public:
    const char16_t* startDir = nullptr;  // interned in scripts
    uint32_t clearColour = 0xFF202850;   // D3DCOLOR
    Script* script = nullptr;            // in scripts
    // Debug settings (section "debug" of the INI file): "frames" ends the
    // scene after that many frames, "capture" saves screenshots under that
    // prefix every "captureSpan" + 1 frames.
    uint32_t frameLimit = 0;
    uint32_t frame = 0;
    std::u16string capture;

    void setupResources() override;
    void update() override;
    void draw() override;
};

// Registers the scene's natives in a script's root table.
void FirstEngineBindNatives(Script* script);
