// The game for the two-process network tests: the program entry of the game,
// with the demo battle as its first engine. Device 0 (the local player) is a
// keyboard whose buttons follow a fixed pattern per side and frame; player 0
// reads device 0 (the host) and player 1 device 1 (the client). The battle
// state hash of every frame goes to the game's hash log (ORV_HASHLOG), the battle ends after
// ORV_TEST_FRAMES frames (when its script has not ended it before) and its
// replay is recorded to "//<localappdata>/net.rpl".
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include "app/AppMain.h"
#include "app/Config.h"
#include "app/InputEngine.h"
#include "app/Lounge.h"
#include "app/System.h"
#include "base/DMathTable.h"
#include "battle/qzEngine.h"
#include "image/DimgYCrCb.h"
#include "main/DApplication.h"
#include "platform/morString.h"

namespace {

uint32_t g_frameLimit = 600;

struct PatternKeyboard {
    uint32_t side = 0;
    uint32_t frame = 0;
    static void update(void* u) { ++static_cast<PatternKeyboard*>(u)->frame; }
    static uint32_t count(void*) { return 16; }
    static bool analog(void*, uint32_t) { return false; }
    static float value(void* u, uint32_t i) {
        auto* k = static_cast<PatternKeyboard*>(u);
        // Buttons change every few frames, as a person's would.
        uint32_t x = (k->frame / 7 + 1) * 2654435761u ^ (k->side + 1) * 40503u;
        x ^= x >> 15;
        return (x >> i) & 1 ? 1.0f : 0.0f;
    }
};
PatternKeyboard g_keyboard;

class NetBattle : public qz::Engine {
public:
    qz::EngineParam block;

    // The start-up attaches the first engine after making it, which renews
    // its script list: the parameter block is copied into the list only now.
    void setupResources() override {
        qz::Engine::init(system, this, block);
        qz::Engine::setupResources();
    }
    void update() override {
        // Quit is set before the frame, so the frame that ends the battle
        // still writes the replay.
        if (frame + 1 >= g_frameLimit) quit = true;
        qz::Engine::update();
    }
};

Engine* firstEngine() {
    const char* bin = std::getenv("ORV_BINARY_DIR");
    const std::u16string root =
        morUtf16FromUtf8(std::string(bin ? bin : ".") + "/content/system/battle/");
    qz::EngineParam p;
    p.system = root + u"sys";
    p.se = root + u"se";
    p.stage = root + u"stage";
    for (int i = 0; i < 2; ++i) {
        p.players[i] = root + u"fighter";
        p.playerPresent[i] = true;
        p.controllers[i].device = &g_system->devices[i];
    }
    p.drawTargets[0] = true;
    p.inputHistorySave = u"//<localappdata>/net.rpl";
    g_keyboard.side = loungeMode;
    const morInputSource keys{&g_keyboard, &PatternKeyboard::update, &PatternKeyboard::count,
                              &PatternKeyboard::analog, &PatternKeyboard::value};
    g_system->inputEngine->attachKeyboard(keys, 0);
    auto* e = new NetBattle();
    e->block = p;
    return e;
}

}  // namespace

int main(int argc, char** argv) {
    std::setlocale(LC_ALL, "");
    std::setlocale(LC_NUMERIC, "C");
    vosk::DmathInit();
    DimgInitYCrCbTables();
    if (const char* frames = std::getenv("ORV_TEST_FRAMES"))
        g_frameLimit = static_cast<uint32_t>(std::strtoul(frames, nullptr, 10));
    int exitCode = 1;
    {
        vosk::DApplication application;
        if (application.Init(nullptr, 10, nullptr)) {
            std::u16string line;
            for (int i = 1; i < argc; ++i) {
                if (i > 1) line.push_back(u' ');
                std::u16string wide;
                const std::string arg = argv[i];
                morUtf8ToUtf16(arg.c_str(), arg.size(), wide);
                line += wide;
            }
            ConfigSetCommandLine(line);
            vosk::DApplication::Publish(&application);
            qz::installEngineFactory();
            AppSetFirstEngineFactory(&firstEngine);
            exitCode = AppMain();
            vosk::DApplication::Publish(nullptr);
        }
    }
    return exitCode;
}
