// A head-up display layer: the system guide (target 2, script "guideSystem", drawn once over the
// whole screen) and one player guide per view (script "guidePlayer", drawn inside its view), both
// in the system directory. Each owns a sprite manager and a script with the guide API.
#pragma once

#include <cstdint>

class Script;
class SpriteManager;

namespace qz {

class Engine;

class Guide {
public:
    Engine* engine = nullptr;
    int32_t target = 2;
    SpriteManager* spriteManager = nullptr;
    Script* script = nullptr;

    Guide(Engine* engine, int32_t target) : engine(engine), target(target) {}
    ~Guide();
    Guide(const Guide&) = delete;
    Guide& operator=(const Guide&) = delete;

    // A new sprite manager, then systemDir + "guideSystem" (target 2) or "guidePlayer" with
    // "init" (user: the engine; actor: the guide).
    void setup();
    // The script's "work".
    void work();
    // The guide's sprites.
    void draw();

private:
    void release();
};

// The guide script API: the sprite API, the common API and the guide natives.
void guideRegistApi(Script* script, Guide* guide);

}  // namespace qz
