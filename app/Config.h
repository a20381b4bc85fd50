// What the game knows before the system exists: the lobby start and its pipe
// handles, the game version, the window title and the settings chosen in the
// configuration dialog.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/morConfigModel.h"
#include "platform/morInput.h"

// The video modes offered by the dialog.
constexpr uint32_t CONFIG_MODE_COUNT = 14;
extern const morMswConfigMode kConfigModes[CONFIG_MODE_COUNT];

// The dialog description the configuration script fills.
struct ConfigInputButton {
    std::u16string name;
    uint32_t a = 0;
    uint32_t key = 0;
};
struct ConfigInputType {
    std::u16string name;
    std::vector<ConfigInputButton> buttons;  // at most 16
};
struct ConfigDescription {
    uint32_t version = 0;
    char16_t* title = nullptr;  // capacity 16 with the terminator
    std::u16string logHeader;   // at most 127 characters
    ConfigInputType types[4];
    uint32_t padCount = 0;

    // The index of the last type with a name, plus 1.
    uint32_t typeCount() const;
};

// The parsed command line: the lobby flag and the two pipe handles.
struct ConfigCommandLine {
    bool lounge = false;
    uint32_t pipe = 0;
    uint32_t pipe2 = 0;
};
ConfigCommandLine ConfigParseCommandLine(const char16_t* line);

// The program's arguments as one command line (set by the entry).
void ConfigSetCommandLine(const std::u16string& line);
const std::u16string& ConfigGetCommandLine();

// Headless runs: the stored settings are confirmed without the dialog and
// boxes become log lines. On with ORV_HEADLESS=1 in the environment or
// "headless=true" in section "debug" of the INI file.
bool ConfigIsHeadless();

// The value of `key` in section "debug" of the INI file (at most 259 units);
// empty when the key or the file is absent.
std::u16string ConfigDebugValue(const char16_t* key);

class Config {
public:
    bool lounge = false;
    uint32_t pipe = 0;
    uint32_t pipe2 = 0;
    uint32_t version = 0xFFFFFFFFu;
    char16_t title[16] = {};
    morMswVideoSetting video{};
    morMswInputSetting input{};
    uint32_t resScale = 1;

    // 0 to continue, 1 to quit quietly.
    uint32_t init();
};

// Registers the six configuration natives with the description as the user.
class Script;
void ConfigBindNatives(Script* script);

extern Config* g_config;
