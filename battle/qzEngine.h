// The battle engine: one battle between two players in a 3D stage. Set up once from its
// parameter block, then updated and drawn every frame by the engine loop.
#pragma once

#include <cstdint>
#include <vector>

#include "app/Engine.h"
#include "app/QzEngineParam.h"
#include "battle/qzBattleMath.h"
#include "battle/qzBulletManager.h"
#include "battle/qzCamera.h"
#include "battle/qzGuide.h"
#include "battle/qzScoretipTable.h"
#include "battle/qzStage.h"
#include "battle/qzSystemApi.h"
#include "control/ReplayFile.h"
#include "math/dhash.h"
#include "sound/LSeManager.h"

struct morFile;
struct morInputState;
class Script;
class SpriteManager;

namespace qz {

class Player;

// The engine's own copy of the parameter block: every text interned in the engine's script list
// (null when not given).
struct EngineParamCopy {
    const char16_t* system = nullptr;
    const char16_t* se = nullptr;
    const char16_t* stage = nullptr;
    const char16_t* players[2] = {};
    morInputState** devices[2] = {};
    const char16_t* brains[2] = {};
    int32_t brainLevels[2] = {};
    bool drawTargets[2] = {};
    const char16_t* inputHistorySave = nullptr;
    const char16_t* inputHistoryReplay = nullptr;
    const char16_t* drawSave = nullptr;
    int32_t drawSaveSpan = 0;
};

class Engine : public ::Engine {
public:
    EngineParamCopy param;
    const char16_t* systemDir = nullptr;
    const char16_t* seDir = nullptr;
    morFile* recordFile = nullptr;
    morFile* replayFile = nullptr;
    Stage* stage = nullptr;
    Player* players[2] = {};
    BulletManager* bulletManager = nullptr;
    Camera* cameras[2] = {};
    Guide* systemGuide = nullptr;
    Guide* playerGuides[2] = {};
    ScoretipTable* scoretips = nullptr;
    int32_t drawType = 0;
    int32_t viewTargets[2] = {2, 2};
    LSeManager::_GROUPINFO* systemSeGroup = nullptr;
    Script* systemScript = nullptr;
    SpriteManager* spriteManager = nullptr;  // the system script's 2D layer
    bool normalDraw = false;
    int32_t quiescenceOwner = 2;
    int32_t quiescenceRemaining = 0;
    int32_t quiescenceRequestPlayer = 2;
    int32_t quiescenceRequestFrames = 0;
    std::vector<ParameterSlot> systemParameters;
    std::vector<PlayerParameterDefine> playerParameterDefines;
    // Normal and hit-stop frames run so far (for the state hash).
    uint32_t frame = 0;

    Engine();
    ~Engine() override;

    // Engine::init, then the copy of the parameter block.
    static void init(System* system, Engine* engine, const EngineParam& param);

    void setupResources() override;
    void update() override;
    void draw() override;
    // The 3D scene of view `view` (0 or 1); viewCount (1 or 2) selects the camera's projection.
    void drawView(int32_t viewCount, int32_t view);

    void setupSystemScript();
    void updateQuiescence();
    void clampPlayersToStage();
    // Push-apart of the two players (only when both exist).
    void pushPlayersApart();

    // The battle state of this frame, field by field.
    void hashState(dmath::StateHash& hash) const;

    // What a replay of this battle records beyond the seed and the tracks, and checks on
    // playback.
    control_detail::ReplayInfo replayInfo() const;

private:
    void openReplayFiles(uint32_t seed);
    void loadSystemEffects();
    void pausePlayingEffects(uint32_t frames);
    void createPlayers();
    void createCameras();
    void layOutViews();
    void createGuides();
    void writeHistoriesAtExit();
    void updatePlayer(Player* player);
};

// Creates and initialises the next battle engine (the factory System calls).
::Engine* createEngine(System* system, const EngineParam& param);
// Installs createEngine as System's battle-engine factory.
void installEngineFactory();

}  // namespace qz

namespace qz_detail {

// Test hooks. The clock seed (the low 32 bits of the time in seconds) comes from `seedSource`
// when one is set. After every update the state hash goes to `sink` when one is set.
void setSeedSource(uint32_t (*seedSource)());
void setFrameHashSink(void (*sink)(void* user, uint32_t frame, uint64_t hash), void* user);

// The hash log switch: after every update, one line "FRAME HASH" (the decimal frame, then the
// state hash in 16 lower-case hex digits) is appended to the file named by ORV_HASHLOG, else by
// hashLog in section [debug] of the INI file. The file is opened once, at the first battle, and
// flushed when each battle ends. A test sets the path itself (null: look it up again); an empty
// path switches the log off.
void setHashLogPath(const char* path);

// True for a path inside the user-data folders ("//<localappdata>/..." or
// "//<userappdata>/..." whose rest never climbs out with "..").
bool isUserDataPath(const char16_t* path);

}  // namespace qz_detail
