/*
 * Builds a battle from its parameters and advances it one frame at a time. init interns the
 * parameters, setupResources creates everything in a fixed order (seed, replay files, system
 * script, bullets, stage, players, cameras, guides), and update then picks one of three courses
 * per frame: tasks disabled, hit-stop, or a full step. Both the seed and the order of calls decide
 * how a battle runs, so changing the order can break the playback of recorded battles. The hash of
 * the state taken after a frame lets two runs be compared. When the battle quits while recording,
 * the tracks and the battle's description are written out.
 */
#include "battle/qzEngine.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>

#include "app/Config.h"
#include "app/System.h"
#include "app/sprite/SpriteManager.h"
#include "battle/Da3dObject.h"
#include "battle/qzControllerBrain.h"
#include "battle/qzPlayer.h"
#include "base/FrameProfile.h"
#include "control/Controller.h"
#include "control/ControllerReplay.h"
#include "control/Net.h"
#include "control/ReplayFile.h"
#include "l3d/effect/L3DEffectManager.h"
#include "l3d/model/L3DAnimInstance.h"
#include "l3d/render/L3DRenderer.h"
#include "platform/morFile.h"
#include "platform/morMessage.h"
#include "platform/morPath.h"
#include "platform/morRandom.h"
#include "platform/morString.h"
#include "script/Script.h"

namespace {

// When set, replaces the clock as the source of the seed; null means the clock is used.
uint32_t (*g_seedSource)() = nullptr;
// Called at the end of each update with the user pointer, the frame number and the state hash;
// null turns it off.
void (*g_hashSink)(void*, uint32_t, uint64_t) = nullptr;
void* g_hashSinkUser = nullptr;

// The hash log: the file is opened at the first battle that finds a path and stays open for
// the rest of the process; every battle appends its frames and flushes them when it ends.
struct HashLog {
    std::FILE* file = nullptr;
    bool resolved = false;  // the path was looked up (or set by a test)
    std::string path;

    ~HashLog() { close(); }
    void close() {
        if (file) std::fclose(file);
        file = nullptr;
    }
    // Looks the path up once: ORV_HASHLOG, else hashLog in section [debug] of the INI file.
    void resolve() {
        // The environment variable wins even when it is set but empty: the path is then empty, the
        // INI file is not consulted and no log is written.
        if (resolved) return;
        resolved = true;
        if (const char* env = std::getenv("ORV_HASHLOG")) {
            path = env;
        } else {
            const std::u16string ini = ConfigDebugValue(u"hashLog");
            path = morUtf8From(ini);
        }
    }
    void open() {
        resolve();
        // A file that is already open is kept, so later battles append to the same log.
        if (file || path.empty()) return;
        file = std::fopen(path.c_str(), "ab");
        if (!file) {
            morMessagePrint(MOR_LEVEL_WARNING, u"Warning: [%s] \"%ls\"を開けません。",
                            "qz::Engine::setupResources", morUtf16FromUtf8(path).c_str());
            // Dropping the path keeps later battles from trying again and repeating the warning.
            path.clear();
        }
    }
    void write(uint32_t frame, uint64_t hash) {
        // One line per frame: the frame in decimal, a space, and the hash as 16 hexadecimal digits
        // with leading zeros.
        if (file) std::fprintf(file, "%u %016llx\n", frame, static_cast<unsigned long long>(hash));
    }
    void flush() {
        if (file) std::fflush(file);
    }
};
HashLog g_hashLog;

// The clock counts whole seconds, so two battles set up within the same second get the same seed.
uint32_t clockSeed() {
    if (g_seedSource) return g_seedSource();
    return static_cast<uint32_t>(static_cast<uint64_t>(std::time(nullptr)));
}

// An empty string becomes null, so later code can tell "not given" by a null test alone.
const char16_t* internDirOrNull(ScriptList* list, const std::u16string& s) {
    return s.empty() ? nullptr : list->internDir(s.c_str());
}

const char16_t* internNameOrNull(ScriptList* list, const std::u16string& s) {
    return s.empty() ? nullptr : list->internName(s.c_str());
}

// Compares without regard to case for A to Z only. macro itself must be lower case, since only s
// is folded. rest receives the length of the macro and stays unchanged when there is no match.
bool startsWithMacro(const std::u16string& s, const char16_t* macro, size_t& rest) {
    const size_t n = std::char_traits<char16_t>::length(macro);
    if (s.size() < n) return false;
    for (size_t i = 0; i < n; ++i) {
        char16_t c = s[i];
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
        if (c != macro[i]) return false;
    }
    rest = n;
    return true;
}

// A player without input. While recording it records its (empty) state every frame, so that its
// track is as long as the battle and plays back to the end.
class ControllerIdle : public ControllerNone {
public:
    using ControllerNone::ControllerNone;
    void refresh() override { recordHistory(); }
};

// Sets the caller's pointer to null, so that closing again, as the destructor may do, has no
// effect.
void closeFile(morFile*& file) {
    if (file) morFileClose(file);
    file = nullptr;
}

}  // namespace

namespace qz_detail {

void setSeedSource(uint32_t (*seedSource)()) {
    g_seedSource = seedSource;
}

void setFrameHashSink(void (*sink)(void*, uint32_t, uint64_t), void* user) {
    g_hashSink = sink;
    g_hashSinkUser = user;
}

void setHashLogPath(const char* path) {
    g_hashLog.close();
    // A null path returns to the normal lookup: resolved is false again, and the next open
    // consults the environment and the INI file. A non-null path, even an empty one, suppresses
    // the lookup.
    g_hashLog.resolved = path != nullptr;
    g_hashLog.path = path ? path : "";
}

// Accepts a path only when it starts with one of the two folder macros and the rest is a relative
// path that stays below that folder. Backslashes are folded to slashes first, so both spellings
// are judged alike. For "//<LocalAppData>/rec/a" the tail is "rec/a"; a path that is the macro
// alone has an empty tail and is refused, as is one whose tail starts with another slash.
bool isUserDataPath(const char16_t* path) {
    if (!path) return false;
    std::u16string s = path;
    for (char16_t& c : s)
        if (c == u'\\') c = u'/';
    size_t rest = 0;
    if (!startsWithMacro(s, u"//<localappdata>/", rest) &&
        !startsWithMacro(s, u"//<userappdata>/", rest))
        return false;
    const std::u16string tail = s.substr(rest);
    if (tail.empty() || tail[0] == u'/') return false;
    return !mor_detail::morPathRelativeEscapes(tail.c_str());
}

}  // namespace qz_detail

namespace qz {

Engine::Engine() = default;

// The script goes before the sprite manager, and guides and cameras go before the players they
// were made for. Pointers are set to null as they are freed.
Engine::~Engine() {
    systemParameters.clear();
    playerParameterDefines.clear();
    delete systemScript;
    systemScript = nullptr;
    delete spriteManager;
    spriteManager = nullptr;
    if (systemSeGroup) {
        // The sound manager may be gone by now, so it is looked up again and tested; the pointer
        // is dropped in either case.
        if (LSeManager* se = battleSeManager(system)) se->UnloadGroup(systemSeGroup);
        systemSeGroup = nullptr;
    }
    if (scoretips) scoretips->clear();
    delete scoretips;
    scoretips = nullptr;
    for (Guide*& g : playerGuides) {
        delete g;
        g = nullptr;
    }
    delete systemGuide;
    systemGuide = nullptr;
    for (Camera*& c : cameras) {
        delete c;
        c = nullptr;
    }
    for (Player*& p : players) {
        delete p;
        p = nullptr;
    }
    delete stage;
    stage = nullptr;
    delete bulletManager;
    bulletManager = nullptr;
    closeFile(replayFile);
    // Still open only when no update saw quit while recording. The player tracks have not been
    // written in that case.
    closeFile(recordFile);
    g_hashLog.flush();
}

// Only fills in the parameters; directories, scripts and players are created later by
// setupResources. The base init has to come first because the interning below uses e->scripts.
void Engine::init(System* sys, Engine* e, const EngineParam& p) {
    ::Engine::init(sys, e);
    ScriptList* list = e->scripts;
    EngineParamCopy& c = e->param;
    c = EngineParamCopy{};
    c.system = list->internDir(p.system.c_str());
    c.se = list->internDir(p.se.c_str());
    c.stage = list->internDir(p.stage.c_str());
    for (int i = 0; i < 2; ++i) {
        // A missing player leaves its entry unset. Loops over the players stop at the first such
        // entry, so player 1 without player 0 is treated as no player at all.
        if (p.playerPresent[i]) c.players[i] = list->internDir(p.players[i].c_str());
        c.brains[i] = internDirOrNull(list, p.controllers[i].brain);
        c.devices[i] = p.controllers[i].device;
        c.brainLevels[i] = p.controllers[i].brainLevel;
        c.drawTargets[i] = p.drawTargets[i];
    }
    c.inputHistorySave = internNameOrNull(list, p.inputHistorySave);
    c.inputHistoryReplay = internNameOrNull(list, p.inputHistoryReplay);
    c.drawSave = internDirOrNull(list, p.drawSave);
    // The span has a meaning only together with a capture path, so it is left at its default
    // otherwise.
    if (c.drawSave) c.drawSaveSpan = p.drawSaveSpan;
}

// Gives the effect manager the system's definitions, then loads the effect data and attaches its
// sound groups. Without an effect manager, or when the data cannot be loaded, it returns quietly
// and the battle goes on without them.
void Engine::loadSystemEffects() {
    L3DRenderer* renderer = battleRenderer(system);
    L3DEffectManager* effects = l3dEffectManagerOf(renderer);
    if (!effects) return;
    char16_t definitions[129] = {};
    char16_t data[129] = {};
    morPathMake(systemDir, 129, definitions, u"effect/effdef", nullptr);
    morPathMake(systemDir, 129, data, u"effect/effdata", nullptr);
    std::string narrow;
    const uint32_t pack = static_cast<uint32_t>(battleResourcePack());
    // The effect functions take narrow file names, so the UTF-16 paths are converted to code page
    // 932.
    morUtf16ToCp932(definitions, std::char_traits<char16_t>::length(definitions), narrow);
    effects->SetProp(pack, narrow.c_str());
    narrow.clear();
    morUtf16ToCp932(data, std::char_traits<char16_t>::length(data), narrow);
    // The data is registered under the name of its own file, so a model
    // directory never shares its NNID.
    LResManager& names = renderer->GetResManager();
    int32_t nnid = names.FindNnid(narrow.c_str());
    if (nnid == kL3dNoNnid) nnid = static_cast<int32_t>(names.AddNnid(narrow.c_str()));
    // Data already loaded under this number is used again; only otherwise is the file read.
    L3D_EFFECT_DATA* loaded = effects->GetData(static_cast<uint32_t>(nnid));
    if (!loaded) loaded = effects->LoadData(static_cast<uint32_t>(nnid), pack, narrow.c_str());
    if (!loaded) return;
    char16_t groups[256] = {};
    makeSeGroupNames(param.stage ? param.stage : u"", this, groups, 256, nullptr, false);
    L3D_SEGROUPLIST list;
    loadSeGroupList(system, list, groups);
    effects->SetDataSeGroups(loaded, list);
    releaseSeGroupList(system, list);
}

// Later steps lean on earlier ones: the system script needs the directories and the scoretip
// table, players take their start positions from the stage, and the guides take their targets from
// the view layout.
void Engine::setupResources() {
    // 1. Seed: the network peer's shared seed in network play, else the clock's.
    const uint32_t clock = system && system->net ? system->net->getSeed() : clockSeed();
    setRandomSeed(clock);
    frame = 0;
    g_hashLog.open();
    // 2. Directories.
    systemDir = scripts->internDir(param.system ? param.system : u"");
    seDir = scripts->internDir(param.se ? param.se : u"");
    // 3. Captures, only inside the user-data folders.
    capturePrefix = nullptr;
    // An interval of 0 with a null prefix means that no captures are made; a refused path leaves
    // both this way.
    captureInterval = 0;
    if (param.drawSave) {
        if (qz_detail::isUserDataPath(param.drawSave)) {
            capturePrefix = scripts->internDir(param.drawSave);
            captureInterval = static_cast<uint32_t>(param.drawSaveSpan);
        } else {
            morMessagePrint(
                MOR_LEVEL_WARNING,
                u"Warning: [%s] 保存先はユーザーデータのフォルダーの中に限られます(%ls)",
                "qz::Engine::setupResources", param.drawSave);
        }
    }
    captureCounter = 0;
    // 4. Replay header.
    openReplayFiles(clock);
    // 5. The system's effect definitions and data, with the data's sound-effect groups.
    loadSystemEffects();
    // 6.-7. Scoretips and the system script.
    scoretips = new ScoretipTable(this);
    // The replay files come before this step, so a recorded seed is already in place when the
    // first script of the battle runs.
    setupSystemScript();
    // 8. Bullets.
    bulletManager = new BulletManager(this);
    bulletManager->init();
    // 9. Stage.
    stage = new Stage(this, scripts->internDir(param.stage ? param.stage : u""));
    stage->setup();
    // 10.-12. Players and their controllers; the replay file is then read completely.
    createPlayers();
    // Each replay controller is built from this file inside createPlayers, so it must not be
    // closed earlier.
    closeFile(replayFile);
    // Brain scripts start only after the loop in createPlayers is done, so that both players exist
    // when the first "main" runs.
    for (Player* p : players) {
        if (!p) break;
        // The cast below relies on kind 3 being reported by ControllerBrain alone.
        if (p->controller && p->controller->getKind() == 3)
            static_cast<ControllerBrain*>(p->controller)->setup();
    }
    // 13.-15. Cameras, layout and guides.
    createCameras();
    layOutViews();
    createGuides();
}

// Describes the battle in the form stored in a replay. It is written when a recording ends and
// compared when one is opened, so both uses must derive it from the parameters in the same way.
control_detail::ReplayInfo Engine::replayInfo() const {
    control_detail::ReplayInfo info;
    info.seed = seed;
    info.system = param.system ? param.system : u"";
    info.stage = param.stage ? param.stage : u"";
    for (int i = 0; i < 2; ++i) {
        if (!param.players[i]) break;
        control_detail::ReplayPlayerInfo& p = info.players[i];
        p.dir = param.players[i];
        // A brain drives the player when no device is given (as in createPlayers).
        const bool device = param.devices[i] && *param.devices[i];
        if (!device && param.brains[i] && param.brains[i][0]) {
            p.brain = param.brains[i];
            p.brainLevel = param.brainLevels[i];
        }
        p.camera = param.drawTargets[i];
        // Ends as the number of players before the first missing one: 0, 1 or 2.
        info.playerCount = static_cast<uint32_t>(i + 1);
    }
    return info;
}

// Recording takes precedence: with an accepted save path a replay given at the same time is
// ignored. A refused save path is treated as not given, so the replay is still tried.
void Engine::openReplayFiles(uint32_t clock) {
    const uint32_t version = system && system->config ? system->config->version : 0;
    const char16_t* save = param.inputHistorySave;
    if (save && !qz_detail::isUserDataPath(save)) {
        morMessagePrint(MOR_LEVEL_WARNING,
                        u"Warning: [%s] 保存先はユーザーデータのフォルダーの中に限られます(%ls)",
                        "qz::Engine::setupResources", save);
        save = nullptr;
    }
    if (save) {
        recordFile = control_detail::replayCreate(save, version, clock);
        return;
    }
    if (!param.inputHistoryReplay) return;
    uint32_t recordedSeed = 0;
    replayFile = control_detail::replayOpen(param.inputHistoryReplay, version, &recordedSeed);
    if (!replayFile) return;
    // Replaces the seed chosen at the start of setupResources, because a playback must draw the
    // same numbers as the recorded battle.
    setRandomSeed(recordedSeed);
    // A replay recorded with other players, stage, brains or cameras is refused.
    if (!control_detail::replayCheckInfo(replayFile, replayInfo())) closeFile(replayFile);
}

// Chooses one controller per player. In playback each one gets a track, wrapped in a brain if a
// brain drove the player; otherwise a device comes before a brain, and a player with neither gets
// the idle controller. Players are handled in index order, which is also the order in which
// writeHistoriesAtExit writes their tracks.
void Engine::createPlayers() {
    // Without a record file the history kind is 0, and a brain in playback gets 0 as well.
    const uint32_t historyKind = recordFile ? 1 : 0;
    for (int i = 0; i < 2; ++i) {
        if (!param.players[i]) break;
        Controller* c = nullptr;
        const bool brain =
            !(param.devices[i] && *param.devices[i]) && param.brains[i] && param.brains[i][0];
        if (replayFile && brain) {
            // The brain runs during playback too (its draws and parameter changes as when
            // recording); the recorded track replaces its outputs.
            auto* b = new ControllerBrain(this, 0, param.brains[i], param.brainLevels[i], i);
            b->setPlayback(std::make_unique<ControllerReplay>(replayFile));
            c = b;
        } else if (replayFile) {
            c = new ControllerReplay(replayFile);
        } else if (param.devices[i] && *param.devices[i]) {
            c = new ControllerInput(historyKind, *param.devices[i]);
        } else if (param.brains[i] && param.brains[i][0]) {
            c = new ControllerBrain(this, historyKind, param.brains[i], param.brainLevels[i], i);
        } else {
            c = new ControllerIdle(historyKind);
        }
        auto* p = new Player();
        // Stored before setup runs, so code reached from setup already finds the player in the
        // engine.
        players[i] = p;
        p->setup(this, i, param.players[i], c, stage->startPos[i], stage->startRot[i]);
    }
}

void Engine::createCameras() {
    for (int i = 0; i < 2; ++i) {
        if (!players[i]) break;
        Camera* c = nullptr;
        // A player that is not shown still gets a camera object, so each existing player has an
        // entry in cameras.
        if (param.drawTargets[i])
            c = new CameraPlayer(this, i);
        else
            c = new CameraNone(this, i);
        cameras[i] = c;
        c->setup();
    }
}

// Packs the shown players into the view slots from the front; 2 marks an unused slot. With only
// player 1 shown, viewTargets is {1, 2} and drawType is 1. With both shown it is {0, 1} and
// drawType is 2. With none it is {2, 2} and drawType is 0.
void Engine::layOutViews() {
    viewTargets[0] = viewTargets[1] = 2;
    int slot = 0;
    for (int k = 0; k < 2; ++k) {
        // A view only for a player that exists (it needs that player's camera).
        if (param.drawTargets[k] && players[k]) viewTargets[slot++] = k;
    }
    drawType = viewTargets[0] == 2 ? 0 : viewTargets[1] == 2 ? 1 : 2;
}

void Engine::createGuides() {
    // The index 2 stands for no particular player, as it does in viewTargets.
    systemGuide = new Guide(this, 2);
    systemGuide->setup();
    for (int l = 0; l < 2; ++l) {
        if (viewTargets[l] == 2) continue;
        // Indexed by view slot, not by player: with only player 1 shown, its guide sits in
        // playerGuides[0]. Because the slots are filled from the front, update may stop at the
        // first null guide.
        playerGuides[l] = new Guide(this, viewTargets[l]);
        playerGuides[l]->setup();
    }
}

// Discards whatever an earlier run left (pieces, sound group, script, sprites and parameter
// definitions) before it builds anew, so old definitions do not mix with those "main" makes.
void Engine::setupSystemScript() {
    if (scoretips) scoretips->clearPieces();
    if (systemSeGroup) {
        if (LSeManager* se = battleSeManager(system)) se->UnloadGroup(systemSeGroup);
        systemSeGroup = nullptr;
    }
    // The script goes before the sprite manager it was run with is replaced.
    delete systemScript;
    systemScript = nullptr;
    delete spriteManager;
    spriteManager = new SpriteManager();
    spriteManager->init(battleSpriteSystem(system));
    normalDraw = false;
    systemParameters.clear();
    playerParameterDefines.clear();
    systemSeGroup = loadSeGroup(system, u"systemCommon", seDir);
    systemScript = new Script(scripts);
    // The functions must be registered before "main" runs, since "main" is called at once by
    // runInDir.
    systemRegistApi(systemScript, this);
    systemScript->runInDir(ScriptDir(systemDir), u"main", this, this);
}

void Engine::updatePlayer(Player* p) {
    p->update();
}

// Limits the move of this frame, not the position, so it has to run before postUpdate.
void Engine::clampPlayersToStage() {
    for (Player* p : players) {
        if (!p) break;
        p->appliedMove = clampMoveToBox(p->cylinder, p->appliedMove, stage->moveBox);
    }
}

void Engine::pushPlayersApart() {
    if (!players[0] || !players[1]) return;
    // The bodies point at the players' own move and cylinder, so what pushApart changes lands
    // directly in the players.
    PushBody b0{players[0]->position, &players[0]->appliedMove, &players[0]->cylinder};
    PushBody b1{players[1]->position, &players[1]->appliedMove, &players[1]->cylinder};
    pushApart(b0, b1);
}

void Engine::pausePlayingEffects(uint32_t frames) {
    L3DEffectManager* effects = l3dEffectManagerOf(battleRenderer(system));
    if (!effects) return;
    // Reaches only the effects active at this moment. A pause count that an effect already had is
    // overwritten.
    for (L3D_EFFECT_WORKROOT* root = effects->GetActive(); root; root = root->next) {
        root->pauseMode = L3D_EFFECT_PAUSE_HOLD | L3D_EFFECT_PAUSE_HIDE;
        root->pauseCount = frames;
    }
}

void Engine::update() {
    // Runs in each of the cases below, also while the tasks are disabled or a hit-stop lasts.
    if (systemScript) systemScript->work();
    // With the tasks disabled the controllers are still refreshed and the frame still counts, so a
    // recording keeps one entry per frame. A running hit-stop does not count down here.
    if (!taskEnableLatch) {
        for (Player* p : players) {
            if (!p) break;
            if (p->controller) p->controller->refresh();
        }
    } else if (quiescenceOwner != 2) {
        updateQuiescence();
    } else if (quiescenceRequestPlayer != 2 && quiescenceRequestFrames > 0) {
        // A request raised during a full step takes effect at the next update. A request of 10
        // sets the remaining count to 10 and the call below brings it to 9 at once, so the
        // hit-stop covers exactly 10 updates, this one included.
        quiescenceOwner = quiescenceRequestPlayer;
        quiescenceRemaining = quiescenceRequestFrames;
        // Playing effects are paused for the same frames with pause mode 3: paused and not
        // drawn. The effect pass of the drawing still runs during the hit-stop, so effects
        // started while it lasts (a hit spark of the owner's script) show, while those already
        // playing when it began stay hidden until it ends.
        pausePlayingEffects(static_cast<uint32_t>(quiescenceRequestFrames));
        updateQuiescence();
    } else {
        // Cleared before anything moves, so a request found at the next update was raised after
        // this point. Clearing at the end of the step would lose the requests of this frame's
        // hits.
        quiescenceRequestPlayer = 2;
        quiescenceRequestFrames = 0;
        stage->update();
        for (Player* p : players) {
            if (!p) break;
            updatePlayer(p);
        }
        {
            const frame_detail::FrameShareScope share(frame_detail::FrameShare::Collision);
            // Clamped twice because the push can move a player out of the stage box again. The
            // second clamp has the last word, so against a wall the stage limit wins over the
            // distance between the players.
            clampPlayersToStage();
            pushPlayersApart();
            clampPlayersToStage();
        }
        for (Player* p : players) {
            if (!p) break;
            p->postUpdate();
        }
        // Runs after postUpdate has been called for both players, so neither player's attacks are
        // tested against a half-finished opponent.
        testPlayerAttacks(players);
        {
            const frame_detail::FrameShareScope share(frame_detail::FrameShare::Bullets);
            bulletManager->update();
        }
        {
            const frame_detail::FrameShareScope share(frame_detail::FrameShare::Collision);
            // The bullets have been updated by now. They meet the stage first, then each player,
            // then each other's erosion, and this order is part of the result.
            bulletManager->testStage();
            for (Player* p : players) {
                if (!p) break;
                bulletManager->testPlayer(p->index);
            }
            bulletManager->testErosion();
        }
        for (Camera* c : cameras)
            if (c) c->update();
        for (Guide* g : playerGuides) {
            if (!g) break;
            g->work();
        }
        if (systemGuide) systemGuide->work();
        scoretips->update();
    }
    // Counted before hashing, so the first update of a battle reports frame 1.
    ++frame;
    writeHistoriesAtExit();
    // Hashing walks the whole state, so it is skipped when neither a sink nor a log wants it.
    if (g_hashSink || g_hashLog.file) {
        dmath::StateHash h;
        hashState(h);
        if (g_hashSink) g_hashSink(g_hashSinkUser, frame, h.value());
        g_hashLog.write(frame, h.value());
    }
}

// One frame of hit-stop: only the owner is updated, while stage, bullets, attack tests and
// scoretips stand still. Cameras and guides go on.
void Engine::updateQuiescence() {
    const int32_t owner = quiescenceOwner;
    // An owner outside 0 and 1 gives no player; the frame is still counted down, so the hit-stop
    // ends in any case.
    Player* p = owner >= 0 && owner < 2 ? players[owner] : nullptr;
    if (p) updatePlayer(p);
    {
        const frame_detail::FrameShareScope share(frame_detail::FrameShare::Collision);
        // One clamp is enough because the players are not pushed apart during a hit-stop.
        clampPlayersToStage();
    }
    if (p) p->postUpdate();
    for (Camera* c : cameras)
        if (c) c->update();
    for (Guide* g : playerGuides) {
        if (!g) break;
        g->work();
    }
    if (systemGuide) systemGuide->work();
    quiescenceRemaining = dmath::wrapSub(quiescenceRemaining, 1);
    if (quiescenceRemaining <= 0) {
        quiescenceOwner = 2;
        quiescenceRemaining = 0;
    }
    // Requests raised during the hit-stop are dropped, so it cannot extend itself and no second
    // one follows directly from them.
    quiescenceRequestPlayer = 2;
    quiescenceRequestFrames = 0;
}

void Engine::writeHistoriesAtExit() {
    // update calls this every frame, but it acts once: recordFile is null afterwards.
    if (!quit || !recordFile) return;
    for (Player* p : players) {
        if (!p) break;
        if (p->controller) p->controller->writeHistory(recordFile);
    }
    // The description follows the tracks, so the file is complete only after this call.
    control_detail::replayWriteInfo(recordFile, replayInfo());
    // A failure reported by the close only prints an error. recordFile becomes null on both paths,
    // so the destructor does not close the file a second time.
    if (morFileClose(recordFile) != MOR_OK) {
        recordFile = nullptr;
        morMessagePrint(MOR_LEVEL_ERROR, u"Error: [%s] ファイル操作でエラーが発生しました。",
                        "File::writeU32");
    }
    recordFile = nullptr;
}

// Feeds the state that decides how the battle continues into one hash, to find the first frame
// where two runs differ. The values depend on the order of the fields, so adding or moving one
// makes new logs differ from old ones throughout.
void Engine::hashState(dmath::StateHash& h) const {
    h.u32(frame);
    // The generator's state is included, so one extra or missing draw shows up in the same frame,
    // before it has any visible effect.
    if (random) {
        h.u32s(random->v, MOR_RANDOM_WORDS);
        h.u32(random->a).u32(random->b).u32(random->c);
    }
    h.i32(quiescenceOwner).i32(quiescenceRemaining);
    h.i32(quiescenceRequestPlayer).i32(quiescenceRequestFrames);
    // The length goes in before the elements, so lists of different length do not blend into the
    // fields that follow.
    h.u32(static_cast<uint32_t>(systemParameters.size()));
    for (const ParameterSlot& s : systemParameters)
        h.i32(s.value).i32(s.min).i32(s.max).f32(s.range).i32(s.flags);
    for (const Player* p : players) {
        if (!p) break;
        auto v3 = [&h](const Fixed3& v) { h.i32(v.x).i32(v.y).i32(v.z); };
        v3(p->position);
        h.f32(p->orientation.x).f32(p->orientation.y).f32(p->orientation.z).f32(p->orientation.w);
        v3(p->velocity);
        v3(p->targetVelocity);
        v3(p->acceleration);
        v3(p->bias);
        v3(p->wantedMove);
        v3(p->appliedMove);
        h.i32(p->flags).i32(p->moveFlags).i32(p->moveResult).i32(p->rot).i32(p->rotTrack);
        v3(p->cylinder.centre);
        h.i32(p->cylinder.radius).i32(p->cylinder.top).i32(p->cylinder.bottom);
        h.u32(static_cast<uint32_t>(p->parameters.size()));
        for (const ParameterSlot& s : p->parameters)
            h.i32(s.value).i32(s.min).i32(s.max).f32(s.range).i32(s.flags);
        // The current geometry and animation by their places in the lists (never addresses).
        int32_t geometry = -1, animation = -1;
        for (size_t g = 0; g < p->geometries.size(); ++g) {
            if (p->geometries[g].get() != p->currentGeometry) continue;
            geometry = static_cast<int32_t>(g);
            const auto& entries = p->geometries[g]->animations;
            for (size_t a = 0; a < entries.size(); ++a)
                if (entries[a].get() == p->currentAnimation) animation = static_cast<int32_t>(a);
        }
        h.i32(geometry).i32(animation);
        // The animation's frame cursor: where its events (hit shapes on and off) stand.
        if (p->currentAnimation && p->currentAnimation->animation) {
            const L3D_OBJINST_EVENTSET& events = p->currentAnimation->animation->eventSet;
            h.i32(events.frame).u32(events.next);
        }
        // The buttons as a replay records them (kind-1 tracks keep no analogue values).
        if (const Controller* c = p->controller) h.u64(c->frameWord());
        p->hashHitState(h);
    }
    // Bullets and scoretips add their own state, after the players.
    if (bulletManager) bulletManager->hashState(h);
    if (scoretips) scoretips->hashState(h);
}

::Engine* createEngine(System* sys, const EngineParam& p) {
    // Inside this namespace Engine is the derived class, returned to the caller as the global
    // base. Nothing is loaded yet; that is left to setupResources.
    auto* e = new Engine();
    Engine::init(sys, e, p);
    return e;
}

// Until this has run, the system has no factory from here and cannot create this kind of battle
// through it.
void installEngineFactory() {
    SystemSetQzEngineFactory(&createEngine);
}

}  // namespace qz
