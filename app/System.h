// The one application-wide object: the main window, the 3D device, the sound
// manager, the renderer, the input bridge and the input-device records, the
// global parameters, the system script list and the current and next engines.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/SystemParameters.h"
#include "compat/win32/win32_types.h"
#include "l3d/device/L3DDevice.h"
#include "platform/morInput.h"
#include "platform/morMainWindow.h"
#include "script/Script.h"
#include "sound/DsndManager.h"

class BgmPlayer;
class Config;
class Engine;
class InputEngine;
class LSeManager;
class Net;
namespace app_detail {
class InputFeed;
}
class System;

constexpr uint32_t SYSTEM_FLAG_SAVE_PARAMETERS = 1;
constexpr uint32_t SYSTEM_FLAG_QUIT = 2;

// The renderer is made through these hooks (from "sys/renderer.csa" on the
// device and the sound manager); with none installed the game runs without a
// renderer and every renderer step is skipped.
struct SystemRendererHooks {
    void* (*create)(System* system);  // the new renderer, or null
    void (*release)(void* renderer);
    void (*stopAllWork)(void* renderer);  // sound effects and effects of the renderer
    void (*task)(void* renderer);         // the sound-effect task, then the effect task
    void (*stopBgm)(System* system);      // more to stop at an engine switch (bgm stops itself)
    LSeManager* (*seManager)(void* renderer);  // the renderer's sound-effect manager, or null
};
void SystemSetRendererHooks(const SystemRendererHooks* hooks);  // null: none

// "true" in key "bgmMute" of section "debug" of the INI file.
bool SystemReadBgmMute();

class System {
public:
    Config* config = nullptr;
    uint32_t flags = 0;
    ScriptList* scripts = nullptr;
    morMswWindow* window = nullptr;
    L3DDevice device;
    vosk::DsndManager sound;
    void* renderer = nullptr;
    InputEngine* inputEngine = nullptr;
    std::unique_ptr<app_detail::InputFeed> inputFeed;  // a recorded keyboard; null: none
    morInputState* devices[4] = {};
    Net* net = nullptr;  // the network peer; null outside network play
    bool bgmMute = false;
    BgmPlayer* bgm = nullptr;  // owned; made by init after the input devices
    SystemParameters params;
    Engine* currentEngine = nullptr;
    Engine* nextEngine = nullptr;
    // Set when the engine loop ended on a quit request (the window closed):
    // the game then ends normally.
    bool endedByRequest = false;

    System();
    ~System();
    System(const System&) = delete;
    System& operator=(const System&) = delete;

    void init();
    void update();
    void setIntegerParameterCount(uint32_t n);
    void setStringParameterCount(uint32_t n);
    void resetRenderer();
    void runEngines();
    // The network peer's sync state: 2 faster, -2 slower, 0 otherwise.
    int32_t getNetFrameCorrection() const;
    // The lobby start-up (before any window): the mode, 0 without a lobby.
    uint32_t connectLounge(Config* config);

    // Parameter file: loads at start-up (a missing file is normal), saves at
    // destruction through a temporary file renamed over the old one.
    void loadParameters();
    void saveParameters();

    // The renderer hooks (steps of Engine::run).
    void rendererStopAllWork();
    void rendererTask();
    // The current renderer's sound-effect manager; null without one.
    LSeManager* seManager() const;

private:
    void releaseRenderer();
};

// The process-wide system and the main window's handle as the platform and
// the base library's boxes see it.
extern System* g_system;
extern HWND g_mainWindow;
