// Shared set-up of the battle tests: the platform base, a System without window or device, the
// compiled test scripts, a battle engine made from a parameter block and driven frame by frame,
// and a fake input source.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/Config.h"
#include "app/System.h"
#include "battle/qzEngine.h"
#include "battle/qzPlayer.h"
#include "platform/morInit.h"
#include "platform/morInput.h"
#include "platform/morMessage.h"
#include "platform/morString.h"

namespace battletest {

class PlatformEnvironment : public ::testing::Environment {
public:
    void SetUp() override { morInit(); }
    void TearDown() override { morTerm(); }
};

struct Fatal {};
inline void ThrowingHook(int32_t level) {
    if (level == MOR_LEVEL_ERROR) throw Fatal{};
}

inline std::u16string U16(const std::string& utf8) {
    return morUtf16FromUtf8(utf8);
}

inline std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline uint32_t GetU32(const std::string& in, size_t at) {
    uint32_t v = 0;
    for (size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<uint8_t>(in.at(at + i));
    return v;
}

// The folder of the compiled test scripts of one battle ("order").
inline std::string ScriptRoot(const char* battle) {
    const char* bin = std::getenv("ORV_BINARY_DIR");
    return std::string(bin ? bin : ".") + "/tests/battle/scripts/" + battle + "/";
}

// The user-data folder of this test run ($XDG_DATA_HOME).
inline std::string UserData() {
    const char* d = std::getenv("XDG_DATA_HOME");
    return d ? d : "/tmp";
}

// A parameter block over the "order" scripts: `players` fighters (0 to 2).
inline qz::EngineParam OrderParam(int players) {
    const std::u16string root = U16(ScriptRoot("order"));
    qz::EngineParam p;
    p.system = root + u"sys";
    p.se = root + u"se";
    p.stage = root + u"stage";
    for (int i = 0; i < players; ++i) {
        p.players[i] = root + u"fighter";
        p.playerPresent[i] = true;
    }
    return p;
}

// A fake input source: button b of frame f is pressed when bit b of the pattern word of f is set.
struct FakeInput {
    uint32_t frame = 0;
    uint32_t salt = 0;

    static uint32_t Word(uint32_t f, uint32_t salt) {
        uint32_t x = (f / 7) * 2654435761u + salt * 40503u;
        x ^= x >> 13;
        return x * 0x9E3779B1u;
    }
    morInputSource Source() {
        morInputSource s{};
        s.user = this;
        s.update = [](void* u) { ++static_cast<FakeInput*>(u)->frame; };
        s.getButtonCount = [](void*) { return 8u; };
        s.isAnalog = [](void*, uint32_t) { return false; };
        s.getValue = [](void* u, uint32_t b) {
            auto* in = static_cast<FakeInput*>(u);
            return ((Word(in->frame, in->salt) >> b) & 1) ? 1.0f : 0.0f;
        };
        return s;
    }
};

// A battle engine set up from a parameter block, on a System without window or device.
class Battle {
public:
    System system;
    Config config;
    qz::Engine* engine = nullptr;

    explicit Battle(uint32_t version = 7) {
        system.scripts = new ScriptList();
        config.version = version;
        system.config = &config;
    }
    ~Battle() { delete engine; }
    Battle(const Battle&) = delete;
    Battle& operator=(const Battle&) = delete;

    qz::Engine& Start(const qz::EngineParam& param) {
        engine = static_cast<qz::Engine*>(qz::createEngine(&system, param));
        engine->setupResources();
        return *engine;
    }
    // One frame as the engine loop runs it (without drawing).
    void Frame() {
        engine->taskEnableLatch = engine->taskEnable;
        engine->update();
        engine->scripts->collectGarbageStep();
    }
};

}  // namespace battletest
