// The engine base: one scene of the game with its scripts, frame timer and
// game generator. Engine::run is the main loop while the engine is current.
#pragma once

#include <cstdint>

#include "platform/morRandom.h"
#include "platform/morTimer.h"
#include "script/Script.h"

class System;

class Engine {
public:
    System* system = nullptr;
    bool quit = false;
    const char16_t* capturePrefix = nullptr;  // interned in scripts; null: no screenshots
    uint32_t captureInterval = 0;
    uint32_t captureCounter = 0;
    morFrameTimer* frameTimer = nullptr;
    int32_t lastCorrection = 0;
    uint32_t seed = 0;
    morRandom* random = nullptr;
    ScriptList* scripts = nullptr;
    bool taskEnable = true;
    bool taskEnableLatch = true;

    Engine() = default;
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;
    virtual ~Engine();

    virtual void setupResources();
    virtual void update() {}
    virtual void draw() {}

    // Attaches a freshly constructed engine to the system.
    static void init(System* system, Engine* engine);
    void setFps(int32_t fps);
    void setRandomSeed(uint32_t seed);
    void resetFrameController();
    // The main loop; returns when quit is set, throws LExceptGame on a system
    // quit request or a fatal message.
    void run();

    // Frames drawn and screenshots attempted by the last run (read by tests).
    uint32_t framesRun = 0;
    uint32_t framesDrawn = 0;
    uint32_t screenshotNumber = 0;
};
