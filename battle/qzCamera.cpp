/*
 * Keeps a player's view and projection matrices and lets a script steer them. CameraPlayer::setup
 * creates the script, registers the natives and runs "camera"; the natives then find their camera
 * and engine through the script environment, and update calls the script's work. setPerspective
 * invalidates the cached projection that getViewProjection hands out. setup dereferences engine,
 * so it cannot follow release, which clears it.
 */
#include "battle/qzCamera.h"

#include "battle/qzEngine.h"
#include "battle/qzPlayer.h"
#include "battle/qzSystemApi.h"
#include "script/Script.h"
#include "script/ScriptBind.h"
#include "script/ScriptLibrary.h"

namespace qz {

namespace {

constexpr float kPi = 3.14159265f;

// The actor is the camera setup passes to runInDir. The cast is unchecked, so these natives suit
// only scripts whose actor is a camera.
Camera* cameraFrom(HSQUIRRELVM vm) {
    ScriptEnv* env = Script::envOf(vm);
    return env ? static_cast<Camera*>(env->actor) : nullptr;
}

Engine* engineOf(HSQUIRRELVM vm) {
    ScriptEnv* env = Script::envOf(vm);
    return env ? static_cast<Engine*>(env->user) : nullptr;
}

void lookAt(LMat& out, const D3DXVECTOR3& eye, const D3DXVECTOR3& at, const D3DXVECTOR3& up) {
    D3DXVECTOR3 n;
    D3DXVec3Normalize(&n, &up);
    D3DXMatrixLookAtRH(&out, &eye, &at, &n);
}

// Scripts give the field of view in degrees, the camera stores radians: 45 becomes about 0.785.
void nativeSetPerspective(HSQUIRRELVM vm, float fovDegrees, float aspect, float nearZ, float farZ) {
    if (Camera* c = cameraFrom(vm))
        c->setPerspective(fovDegrees * kPi / 180.0f, aspect, nearZ, farZ);
}

void nativeSetView(HSQUIRRELVM vm, ScriptVec3 eye, ScriptVec3 at, ScriptVec3 up) {
    if (Camera* c = cameraFrom(vm))
        lookAt(c->view, D3DXVECTOR3(eye.x, eye.y, eye.z), D3DXVECTOR3(at.x, at.y, at.z),
               D3DXVECTOR3(up.x, up.y, up.z));
}

// Without a camera the result is 0, which cannot be told from player id 0.
int32_t nativeGetPlayerId(HSQUIRRELVM vm) {
    Camera* c = cameraFrom(vm);
    return c ? c->player : 0;
}

void nativePlayerSetParameterValue(HSQUIRRELVM vm, int32_t player, int32_t index, int32_t value) {
    setPlayerParameterValue(engineOf(vm), player, index, value);
}

// The table has all three slots even when the player is not found; they are then zero. Lengths are
// fixed point with 1024 to the unit, so 1536 reads as 1.5.
ScriptObject nativePlayerGetCollMove(HSQUIRRELVM vm, int32_t player) {
    ScriptObject t = ScriptObject::newTable(vm);
    const Player* p = findPlayer(engineOf(vm), player);
    const float k = 1.0f / 1024.0f;
    t.setSlotFloat(u"radius", p ? static_cast<float>(p->cylinder.radius) * k : 0.0f);
    t.setSlotFloat(u"top", p ? static_cast<float>(p->cylinder.top) * k : 0.0f);
    t.setSlotFloat(u"bottom", p ? static_cast<float>(p->cylinder.bottom) * k : 0.0f);
    return t;
}

ScriptVec3 nativePlayerGetPos(HSQUIRRELVM vm, int32_t player) {
    const Player* p = findPlayer(engineOf(vm), player);
    if (!p) return ScriptVec3{0.0f, 0.0f, 0.0f};
    return ScriptVec3{static_cast<float>(p->position.x) / 1024.0f,
                      static_cast<float>(p->position.y) / 1024.0f,
                      static_cast<float>(p->position.z) / 1024.0f};
}

float nativePlayerGetRot(HSQUIRRELVM vm, int32_t player) {
    const Player* p = findPlayer(engineOf(vm), player);
    return p ? dmath::angleToDegrees(p->rot) : 0.0f;
}

}  // namespace

void Camera::setDefaults(Engine* e, int32_t p) {
    engine = e;
    player = p;
    setPerspective(kPi / 4.0f, 4.0f / 3.0f, 1.0f, 100.0f);
    // setPerspective has just zeroed the cached view count, so the identity in projectionInUse is
    // replaced at the first getViewProjection for one or two views.
    D3DXMatrixIdentity(&view);
    D3DXMatrixIdentity(&projectionInUse);
}

void Camera::setPerspective(float fovRadians, float a, float n, float f) {
    D3DXMatrixPerspectiveFovRH(&projection, fovRadians, a, n, f);
    fov = fovRadians;
    aspect = a;
    nearZ = n;
    farZ = f;
    // Zero matches neither one view nor two, so the next getViewProjection rebuilds
    // projectionInUse even if the view count is unchanged.
    cachedViewCount = 0;
}

void Camera::getViewProjection(LMat& viewOut, LMat& projectionOut, int32_t viewCount) {
    if (viewCount != cachedViewCount) {
        // Two views side by side each get half the width, so 4/3 becomes 2/3 while the vertical
        // field of view stays the same.
        if (viewCount == 2)
            D3DXMatrixPerspectiveFovRH(&projectionInUse, fov, aspect * 0.5f, nearZ, farZ);
        else
            projectionInUse = projection;
        cachedViewCount = viewCount;
    }
    viewOut = view;
    projectionOut = projectionInUse;
}

CameraPlayer::~CameraPlayer() {
    delete script;
    script = nullptr;
}

void CameraPlayer::release() {
    delete script;
    // Cleared so that the destructor or a second release does not delete the script again.
    script = nullptr;
    engine = nullptr;
}

// May be called again: the previous script is deleted first. The default matrices are set before
// the script runs, so whatever it sets replaces them.
void CameraPlayer::setup() {
    delete script;
    script = nullptr;
    setPerspective(kPi / 4.0f, 4.0f / 3.0f, 0.1f, 100.0f);
    lookAt(view, D3DXVECTOR3(1, 2, 5), D3DXVECTOR3(0, 0, 0), D3DXVECTOR3(0, 1, 0));
    script = new Script(engine->scripts);
    // The natives must be registered before runInDir, so that the script finds them as it runs.
    cameraRegistApi(script);
    script->runInDir(ScriptDir(engine->systemDir), u"camera", engine, this);
}

void CameraPlayer::update() {
    // There is no script before setup or after release; update then does nothing.
    if (script) script->work();
}

void cameraRegistApi(Script* script) {
    commonRegistApi(script);
    ScriptObject root = script->rootTable();
    root.bind(u"cameraSetPerspective", &nativeSetPerspective)
        .bind(u"cameraSetView", &nativeSetView)
        .bind(u"cameraGetPlayerId", &nativeGetPlayerId)
        .bind(u"playerGetParameterValue", &qz_detail::nativePlayerGetParameterValue)
        .bind(u"playerSetParameterValue", &nativePlayerSetParameterValue)
        .bind(u"playerGetCollMove", &nativePlayerGetCollMove)
        .bind(u"playerGetPos", &nativePlayerGetPos)
        .bind(u"playerGetRot", &nativePlayerGetRot);
}

}  // namespace qz
