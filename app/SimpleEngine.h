// The menu engine: every scene that is not a battle. Entirely script-driven:
// it runs the script "main" of its directory with the engine and sprite APIs,
// and each frame refreshes up to four input controllers, steps the script's
// "work" and draws the sprite layer.
#pragma once

#include <cstdint>
#include <string>

#include "app/Engine.h"
#include "app/QzEngineParam.h"
#include "app/sprite/SpriteManager.h"
#include "control/Controller.h"
#include "sound/LSeManager.h"

class Script;
class ScriptObject;

namespace simple_detail {

constexpr uint32_t kControllers = 4;

// The sound-effect group `name` of dir (name + ".prp" in the game's pack),
// loaded on the renderer's sound-effect manager; null when the file is not
// there or there is no manager.
LSeManager::_GROUPINFO* loadSeGroup(System* system, const char16_t* name, const char16_t* dir);

// Fills a battle parameter block from the table of "globalPrepareNextQzEngine":
// missing keys keep their defaults, integer keys take floats (truncated),
// boolean keys holding another type read false.
void readQzEngineParam(System* system, const ScriptObject& table, qz::EngineParam& param);

}  // namespace simple_detail

namespace simple {

class Engine : public ::Engine {
public:
    const char16_t* startDir = nullptr;  // interned in scripts
    const char16_t* dir = nullptr;       // startDir with '/'; null before setupResources
    SpriteManager* sprites = nullptr;    // owned
    LSeManager::_GROUPINFO* seGroup = nullptr;
    ControllerInput* controllers[simple_detail::kControllers] = {};  // without history
    Script* script = nullptr;                                        // in scripts

    Engine() = default;
    ~Engine() override;

    void setupResources() override;
    void update() override;
    void draw() override;
    void loadScript();

    // The first scene of a headless run without "frames" and without a
    // recorded keyboard ends after app_detail::kHeadlessFirstSceneFrames
    // frames (the other debug settings act in every engine, see Engine::run).
    void useDebugSettings();
    uint32_t frameLimit = 0;  // 0: none
    uint32_t frame = 0;
};

// Registers the sprite API (on the engine's sprite manager) and the engine
// API into the script's root table; the script runs with the engine (as
// ::Engine) as its user.
void engineRegistApi(Script* script, Engine* engine);

// The natives shared with the battle's system API: parameters, version,
// network state and next-engine preparation. The script's user must be an
// Engine.
void globalRegistApi(Script* script);

}  // namespace simple
