/*
 * Builds a display layer from a sprite manager and a script, and supplies the native functions
 * that script calls. Setup creates the sprite manager first, binds the script to it, then runs the
 * script with the engine and the guide attached to its environment. The natives defined here fetch
 * those two pointers back on each call, read the battle state through them, and answer with a
 * neutral value when the engine, player or index is not there.
 */
#include "battle/qzGuide.h"

#include "app/System.h"
#include "app/SystemSprite.h"
#include "app/sprite/SpriteApi.h"
#include "app/sprite/SpriteManager.h"
#include "battle/qzEngine.h"
#include "battle/qzPlayer.h"
#include "battle/qzSystemApi.h"
#include "control/Controller.h"
#include "control/Net.h"
#include "script/Script.h"
#include "script/ScriptBind.h"
#include "script/ScriptLibrary.h"

namespace qz {

namespace {

// The cast is unchecked: actor is a Guide because setup passes the guide as the last argument of
// runInDir. The same holds for the engine in engineOf.
Guide* guideFrom(HSQUIRRELVM vm) {
    ScriptEnv* env = Script::envOf(vm);
    return env ? static_cast<Guide*>(env->actor) : nullptr;
}

Engine* engineOf(HSQUIRRELVM vm) {
    ScriptEnv* env = Script::envOf(vm);
    return env ? static_cast<Engine*>(env->user) : nullptr;
}

int32_t nativeGetTarget(HSQUIRRELVM vm) {
    Guide* g = guideFrom(vm);
    return g ? g->target : 2;
}

// Without an engine the answer is 0, a type for which the engine draws no 3D view.
int32_t nativeGetDrawType(HSQUIRRELVM vm) {
    Engine* e = engineOf(vm);
    return e ? e->drawType : 0;
}

// The answer 2 stands for no player, for a bad view index as well as for a view without a target.
int32_t nativeGetDrawTarget(HSQUIRRELVM vm, int32_t view) {
    Engine* e = engineOf(vm);
    if (!e || view < 0 || view > 1) return 2;
    return e->viewTargets[view];
}

// Projects a world point through the camera of the given player, whichever view the guide belongs
// to. TransformCoord divides by w, so visible points have x and y from -1 to 1 with y upward, not
// pixels. The single-view projection is used even when the screen is split. Without the player or
// camera, the point comes back unchanged.
ScriptVec3 nativeGetScreenPos(HSQUIRRELVM vm, int32_t player, ScriptVec3 pos) {
    Engine* e = engineOf(vm);
    if (!e || !findPlayer(e, player) || !e->cameras[player]) return pos;
    LMat view, projection, vp;
    e->cameras[player]->getViewProjection(view, projection, 1);
    D3DXMatrixMultiply(&vp, &view, &projection);
    D3DXVECTOR3 in(pos.x, pos.y, pos.z), out;
    D3DXVec3TransformCoord(&out, &in, &vp);
    return ScriptVec3{out.x, out.y, out.z};
}

int32_t nativeGetCurrentFps(HSQUIRRELVM vm) {
    Engine* e = engineOf(vm);
    return e ? currentFps(e) : 0;
}

Net* netOf(HSQUIRRELVM vm) {
    Engine* e = engineOf(vm);
    return e && e->system ? e->system->net : nullptr;
}

bool nativeIsNetSync(HSQUIRRELVM vm) {
    return netOf(vm) != nullptr;
}

// The value -1 tells a battle without a network session from one whose delay is 0.
int32_t nativeGetNetSyncDelay(HSQUIRRELVM vm) {
    Net* net = netOf(vm);
    return net ? net->getSyncDelay() : -1;
}

const char16_t* nativePlayerGetName(HSQUIRRELVM vm, int32_t player) {
    const Player* p = findPlayer(engineOf(vm), player);
    return p && p->directory ? p->directory : u"";
}

// Gives the place of the value between its limits: min -100, max 300 and value 100 give 200 / 400
// = 0.5. The differences are taken in 64 bits because the distance between two 32-bit limits may
// not fit in 32. Equal limits mean an unlimited parameter, which has no rate and would divide by
// zero.
float nativePlayerGetParameterRate(HSQUIRRELVM vm, int32_t player, int32_t index) {
    const ParameterSlot* s = findPlayerParameter(engineOf(vm), player, index);
    if (!s || s->min == s->max) return 0.0f;
    return static_cast<float>(int64_t(s->value) - s->min) /
           static_cast<float>(int64_t(s->max) - s->min);
}

// The limits come from the shared definitions, so no player is needed. A bad index still returns a
// table, filled from a default-constructed definition.
ScriptObject nativePlayerGetParameterRange(HSQUIRRELVM vm, int32_t index) {
    ScriptObject t = ScriptObject::newTable(vm);
    Engine* e = engineOf(vm);
    const bool ok =
        e && index >= 0 && static_cast<size_t>(index) < e->playerParameterDefines.size();
    const PlayerParameterDefine d =
        ok ? e->playerParameterDefines[static_cast<size_t>(index)] : PlayerParameterDefine{};
    t.setSlotInt(u"min", d.min);
    t.setSlotInt(u"max", d.max);
    return t;
}

// Converts from fixed point, where 1024 is one unit: 1536 becomes 1.5.
ScriptVec3 nativePlayerGetDamageTarget(HSQUIRRELVM vm, int32_t player) {
    const Player* p = findPlayer(engineOf(vm), player);
    if (!p) return ScriptVec3{0.0f, 0.0f, 0.0f};
    const Fixed3 t = damageTargetOf(*p);
    return ScriptVec3{static_cast<float>(t.x) / 1024.0f, static_cast<float>(t.y) / 1024.0f,
                      static_cast<float>(t.z) / 1024.0f};
}

// The three image natives differ just in the directory they pass here. The image is created in the
// guide's own sprite manager and the script receives a handle to it, so the handle must not
// outlive that manager. Without a guide or directory the object is returned unset.
ScriptObject imageIn(HSQUIRRELVM vm, const char16_t* path, const char16_t* dir) {
    ScriptObject o(vm);
    Guide* g = guideFrom(vm);
    if (!g || !g->spriteManager || !dir) return o;
    o.setUserPointer(spriteHandleValue(g->spriteManager->createImage(path, dir)->handle));
    return o;
}

ScriptObject nativeCreateSystemImage(HSQUIRRELVM vm, const char16_t* path) {
    Engine* e = engineOf(vm);
    return imageIn(vm, path, e ? e->systemDir : nullptr);
}

ScriptObject nativeCreateStageImage(HSQUIRRELVM vm, const char16_t* path) {
    Engine* e = engineOf(vm);
    return imageIn(vm, path, e && e->stage ? e->stage->dir : nullptr);
}

ScriptObject nativeCreatePlayerImage(HSQUIRRELVM vm, int32_t player, const char16_t* path) {
    const Player* p = findPlayer(engineOf(vm), player);
    return imageIn(vm, path, p ? p->directory : nullptr);
}

bool nativeCtrlIsDevice(HSQUIRRELVM vm, int32_t player) {
    const Player* p = findPlayer(engineOf(vm), player);
    return p && p->controller && p->controller->getKind() == 2;
}

}  // namespace

Guide::~Guide() {
    release();
}

// The script's API is bound to the sprite manager, so the script is deleted while the manager
// still exists. Nulling both pointers lets setup and the destructor call this repeatedly.
void Guide::release() {
    delete script;
    script = nullptr;
    delete spriteManager;
    spriteManager = nullptr;
}

void Guide::setup() {
    release();
    spriteManager = new SpriteManager();
    spriteManager->init(battleSpriteSystem(engine->system));
    script = new Script(engine->scripts);
    guideRegistApi(script, this);
    // Both player guides run the same script, which learns whose it is through guideGetTarget.
    script->runInDir(ScriptDir(engine->systemDir), target == 2 ? u"guideSystem" : u"guidePlayer",
                     engine, this);
}

void Guide::work() {
    if (script) script->work();
}

void Guide::draw() {
    if (spriteManager) spriteManager->draw();
}

// Call this before the script runs, so that the names exist when its code first executes. The
// guide must already have its engine and sprite manager, as both are dereferenced here.
void guideRegistApi(Script* script, Guide* guide) {
    spriteRegistApi(*script, *guide->spriteManager);
    spriteRegistCreateApi(*script, *guide->spriteManager, guide->engine->systemDir);
    commonRegistApi(script);
    ScriptObject root = script->rootTable();
    root.bind(u"guideGetTarget", &nativeGetTarget)
        .bind(u"guideGetDrawType", &nativeGetDrawType)
        .bind(u"guideGetDrawTarget", &nativeGetDrawTarget)
        .bind(u"guideGetScreenPos", &nativeGetScreenPos)
        .bind(u"systemGetCurrentFps", &nativeGetCurrentFps)
        .bind(u"systemIsNetSync", &nativeIsNetSync)
        .bind(u"systemGetNetSyncDelay", &nativeGetNetSyncDelay)
        .bind(u"playerGetName", &nativePlayerGetName)
        .bind(u"playerGetParameterValue", &qz_detail::nativePlayerGetParameterValue)
        .bind(u"playerGetParameterRate", &nativePlayerGetParameterRate)
        .bind(u"playerGetParameterRange", &nativePlayerGetParameterRange)
        .bind(u"playerGetDamageTarget", &nativePlayerGetDamageTarget)
        .bind(u"spriteCreateSystemImage", &nativeCreateSystemImage)
        .bind(u"spriteCreateStageImage", &nativeCreateStageImage)
        .bind(u"spriteCreatePlayerImage", &nativeCreatePlayerImage)
        .bind(u"ctrlIsDevice", &nativeCtrlIsDevice)
        .bind(u"ctrlGetEvent", &qz_detail::nativeCtrlGetEvent);
    bgmRegistApi(script, BgmApi::kGuide);
}

}  // namespace qz
