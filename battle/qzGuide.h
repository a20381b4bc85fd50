// A head-up display layer: the system guide (target 2, script "guideSystem") and one player guide
// per view (script "guidePlayer"), both in the system directory.
#pragma once

#include <cstdint>

class Script;

namespace qz {

class Engine;

class Guide {
public:
    Engine* engine = nullptr;
    int32_t target = 2;
    Script* script = nullptr;

    Guide(Engine* engine, int32_t target) : engine(engine), target(target) {}
    ~Guide();
    Guide(const Guide&) = delete;
    Guide& operator=(const Guide&) = delete;

    // Runs systemDir + "guideSystem" (target 2) or "guidePlayer" with "init" (user: the engine;
    // actor: the guide).
    void setup();
    // The script's "work".
    void work();
};

}  // namespace qz
