/*
 * Sets up the battle's surroundings from a script and draws them. setup drops the old resources,
 * restores the defaults, loads the model and then runs the stage script, whose natives find their
 * Stage through the script environment and overwrite its fields. Later calls read those fields:
 * update runs the script and the animation, setupFog and draw pass fog and light to the renderer,
 * and drawShadow registers a ground quad that drawShadowPrimitive draws when the renderer calls it
 * back. Without a renderer the script still runs and the drawing calls do nothing.
 */
#include "battle/qzStage.h"

#include <cmath>

#include "battle/qzEngine.h"
#include "battle/qzPlayer.h"
#include "battle/qzSystemApi.h"
#include "base/FrameProfile.h"
#include "l3d/model/L3DAnimInstance.h"
#include "l3d/render/L3DRenderer.h"
#include "platform/morPath.h"
#include "script/Script.h"
#include "script/ScriptBind.h"
#include "script/ScriptLibrary.h"

namespace qz_detail {

// The result stays within 0 to 255, so nativeSetShadow can shift and combine the bytes without one
// spilling into the next. A channel of 0.5 gives 127.5 + 0.5 = 128.
uint32_t colourByte(float channel) {
    if (channel >= 1.0f) return 255;
    if (!(channel > 0.0f)) return 0;
    return static_cast<uint32_t>(channel * 255.0f + 0.5f);
}

}  // namespace qz_detail

namespace qz {

namespace {

constexpr uint32_t kPathCapacity = 264;
constexpr uint32_t kSeNamesCapacity = 384;
// Two triangles that share the edge between corners 1 and 2. They depend on the corner order used
// in drawShadow: 0 and 1 on the low x side, 2 and 3 on the high x side.
constexpr uint16_t kShadowIndices[6] = {0, 1, 2, 2, 1, 3};

// The cast is unchecked, so these natives may be bound just to scripts that run with a Stage as
// their actor, as setup does.
Stage* stageFrom(HSQUIRRELVM vm) {
    ScriptEnv* env = Script::envOf(vm);
    return env ? static_cast<Stage*>(env->actor) : nullptr;
}

// A zero vector is copied as it is, which avoids a division by zero.
void normalise3(const float in[3], float out[3]) {
    const float l = std::sqrt(in[0] * in[0] + in[1] * in[1] + in[2] * in[2]);
    if (l > 0.0f) {
        for (int i = 0; i < 3; ++i) out[i] = in[i] / l;
    } else {
        for (int i = 0; i < 3; ++i) out[i] = in[i];
    }
}

// ---- stage natives ----

// The start places are set before any player exists: the index names a slot, not a player.
void nativeSetPlayerStartPos(HSQUIRRELVM vm, int32_t player, float x, float y, float z) {
    Stage* s = stageFrom(vm);
    if (!s || player < 0 || player > 1) return;
    // Script coordinates are floats in whole units; the stage keeps them as fixed-point numbers
    // with 1024 to the unit.
    toFixedVec3(s->startPos[player], x, y, z);
}

void nativeSetPlayerStartRot(HSQUIRRELVM vm, int32_t player, float degrees) {
    Stage* s = stageFrom(vm);
    if (!s || player < 0 || player > 1) return;
    s->startRot[player] = dmath::angleFromDegrees(degrees);
}

void setBox(Box& box, const ScriptVec3& min, const ScriptVec3& max) {
    toFixedVec3(box.min, min.x, min.y, min.z);
    toFixedVec3(box.max, max.x, max.y, max.z);
}

// The lower y of this box also serves as the floor for the shadow, so changing it moves the shadow
// and alters its size.
void nativeSetCollMove(HSQUIRRELVM vm, ScriptVec3 min, ScriptVec3 max) {
    if (Stage* s = stageFrom(vm)) setBox(s->moveBox, min, max);
}

void nativeSetCollBullet(HSQUIRRELVM vm, ScriptVec3 min, ScriptVec3 max) {
    if (Stage* s = stageFrom(vm)) setBox(s->bulletBox, min, max);
}

// Stored as given; draw uses it as a direction, so its length has no effect. (0, 2, 2) lights the
// model like (0, 1, 1).
void nativeSetLightPos(HSQUIRRELVM vm, float x, float y, float z) {
    if (Stage* s = stageFrom(vm)) {
        s->lightPos[0] = x;
        s->lightPos[1] = y;
        s->lightPos[2] = z;
    }
}

void setColour(float out[4], float r, float g, float b, float a) {
    out[0] = r;
    out[1] = g;
    out[2] = b;
    out[3] = a;
}

void nativeSetLightColor(HSQUIRRELVM vm, float r, float g, float b) {
    if (Stage* s = stageFrom(vm)) setColour(s->lightColour, r, g, b, 0.0f);
}

void nativeSetLightAmbient(HSQUIRRELVM vm, float r, float g, float b) {
    if (Stage* s = stageFrom(vm)) setColour(s->ambient, r, g, b, 1.0f);
}

void nativeSetFogLinear(HSQUIRRELVM vm, float start, float end) {
    if (Stage* s = stageFrom(vm)) {
        s->fogEnabled = true;
        s->fogStart = start;
        s->fogEnd = end;
    }
}

// Distances and colour are kept, but fog comes back just through nativeSetFogLinear, which sets
// the distances anew.
void nativeSetFogDisable(HSQUIRRELVM vm) {
    if (Stage* s = stageFrom(vm)) s->fogEnabled = false;
}

void nativeSetFogColor(HSQUIRRELVM vm, float r, float g, float b) {
    if (Stage* s = stageFrom(vm)) setColour(s->fogColour, r, g, b, 1.0f);
}

float slotFloatOr(const ScriptObject& table, const char16_t* key, float fallback) {
    return table.hasSlot(key) ? table.getSlotFloat(key) : fallback;
}

// Texture and texture coordinates change just when a texture name is given. Colour and size values
// are set on each call, and missing ones return to their defaults, so a second call has to repeat
// what it wants to keep.
void nativeSetShadow(HSQUIRRELVM vm, ScriptObject desc) {
    Stage* s = stageFrom(vm);
    if (!s || (desc.type() != OT_TABLE && desc.type() != OT_INSTANCE)) return;
    const char16_t* texName = desc.getSlotString(u"texName");
    if (texName && texName[0]) {
        loadTexture(texName, s->shadowTexture, s->engine->system, s->dir, 0);
        const float left = slotFloatOr(desc, u"texLeft", 0.0f);
        const float top = slotFloatOr(desc, u"texTop", 0.0f);
        const float right = slotFloatOr(desc, u"texRight", 1.0f);
        const float bottom = slotFloatOr(desc, u"texBottom", 1.0f);
        L3D_RENDERER_VERTEX* v = s->shadowVertices;
        // The corners run left top, left bottom, right top, right bottom, matching the positions
        // in drawShadow; another order would twist the picture.
        v[0].u = left, v[0].v = top;
        v[1].u = left, v[1].v = bottom;
        v[2].u = right, v[2].v = top;
        v[3].u = right, v[3].v = bottom;
    }
    using qz_detail::colourByte;
    // Packs alpha, red, green and blue from the highest byte down: colAlpha 0.5 with the other
    // channels missing gives 0x80FFFFFF.
    const D3DCOLOR colour = (colourByte(slotFloatOr(desc, u"colAlpha", 1.0f)) << 24) |
                            (colourByte(slotFloatOr(desc, u"colRed", 1.0f)) << 16) |
                            (colourByte(slotFloatOr(desc, u"colGreen", 1.0f)) << 8) |
                            colourByte(slotFloatOr(desc, u"colBlue", 1.0f));
    for (L3D_RENDERER_VERTEX& v : s->shadowVertices) v.diffuse = colour;
    s->shadowOffset = slotFloatOr(desc, u"offset", 0.0f);
    s->shadowScaleBase = slotFloatOr(desc, u"scaleBase", 1.0f);
    s->shadowScaleRate = slotFloatOr(desc, u"scaleRate", 0.0f);
    s->shadowScaleCut = slotFloatOr(desc, u"scaleCut", 1.0f);
}

// A player's name before the players exist (the stage script runs first) is empty.
const char16_t* nativePlayerGetName(HSQUIRRELVM vm, int32_t player) {
    Stage* s = stageFrom(vm);
    if (!s || player < 0 || player > 1) return u"";
    const Player* p = s->engine->players[player];
    return p && p->directory ? p->directory : u"";
}

}  // namespace

// Loads nothing; model and script come with setup. The directory pointer is kept, not copied, so
// the text must outlive the stage.
Stage::Stage(Engine* e, const char16_t* directory) : engine(e), dir(directory) {
    setDefaults();
}

Stage::~Stage() {
    release();
}

// Used by both setup and the destructor, so it has to work on a stage that holds nothing yet.
// Clearing the script pointer prevents a second delete.
void Stage::release() {
    shadowTexture.Release();
    delete script;
    script = nullptr;
    animation.Release();
    model.instance.Release();
    model.data.Release();
}

// Runs in the constructor and at each setup, so these values win over the initialisers in the
// class; a changed default belongs in both places.
void Stage::setDefaults() {
    startPos[0] = {0, 0, 1024};
    startPos[1] = {0, 0, -1024};
    startRot[0] = 3217;
    startRot[1] = 0;
    moveBox = {{-5120, -5120, -5120}, {5120, 5120, 5120}};
    bulletBox = moveBox;
    setColour(lightColour, 0.6f, 0.6f, 0.6f, 1.0f);
    setColour(ambient, 0.4f, 0.4f, 0.4f, 1.0f);
    lightPos[0] = 0.0f;
    lightPos[1] = 1.0f;
    lightPos[2] = 1.0f;
    fogEnabled = false;
    fogStart = fogEnd = 0.0f;
    setColour(fogColour, 0.4f, 0.4f, 0.4f, 1.0f);
    shadowVertices[0] = L3D_RENDERER_VERTEX{};
    shadowVertices[0].diffuse = 0xFFFFFFFFu;
    // The other corners start as copies of corner 0, and then just the coordinates that differ are
    // set, giving (0,0), (0,1), (1,0) and (1,1).
    for (int i = 1; i < 4; ++i) shadowVertices[i] = shadowVertices[0];
    shadowVertices[1].v = 1.0f;
    shadowVertices[2].u = 1.0f;
    shadowVertices[3].u = 1.0f;
    shadowVertices[3].v = 1.0f;
    shadowOffset = 0.0f;
    shadowScaleBase = 1.0f;
    shadowScaleRate = 0.0f;
    shadowScaleCut = 1.0f;
}

void Stage::setup() {
    // Release and defaults come first so that nothing from an earlier run shows through where the
    // new script leaves a value unset.
    release();
    setDefaults();
    // The model serves only the drawing (its animation changes no battle state): a battle
    // without a renderer runs without it.
    if (battleRenderer(engine->system)) {
        char16_t names[kSeNamesCapacity] = {};
        // The names are built before the load because the model receives them as an argument.
        makeSeGroupNames(dir, engine, names, kSeNamesCapacity, nullptr, true);
        char16_t path[kPathCapacity] = {};
        morPathGetAbsolute(dir, path, kPathCapacity, u"main");
        model.load(path, engine->system, names);
        if (model.instance) {
            animation = model.instance->CreateAnim("start");
            model.instance->SetAnim(animation, true);
        }
    }
    script = new Script(engine->scripts);
    // The natives must be in the root table before "main" runs, since the script calls them. The
    // engine and this stage go along as the user and actor that the natives look up.
    stageRegistApi(script);
    script->runInDir(ScriptDir(dir), u"main", engine, this);
}

// Script and model are tested separately, so a stage without a model still runs its script.
void Stage::update() {
    if (script) script->work();
    if (model.instance) {
        const frame_detail::FrameShareScope share(frame_detail::FrameShare::Animation);
        model.instance->ForwardAnimFrame();
    }
}

void Stage::setupFog() {
    L3DRenderer* r = battleRenderer(engine->system);
    if (!r) return;
    if (!fogEnabled) {
        r->fog.enable = false;
        return;
    }
    r->fog.enable = true;
    const float span = fogEnd - fogStart;
    // Equal distances would divide by zero: everything is then fogged, as beyond the end.
    r->fog.scale = span != 0.0f ? -1.0f / span : 0.0f;
    r->fog.bias = span != 0.0f ? fogEnd / span : 0.0f;
    r->SetFogColor(fogColour[0], fogColour[1], fogColour[2]);
}

void Stage::draw() {
    L3DRenderer* r = battleRenderer(engine->system);
    // Fog is not touched here; it stays as setupFog or other code last left it in the renderer.
    if (!r || !model.instance) return;
    normalise3(lightPos, r->lightDir);
    r->DrawObjectInstance(lightColour, ambient, model.instance.get());
}

float Stage::shadowHalfSize(int32_t y) const {
    // The subtraction is done in 64 bits because two far apart 32-bit heights could overflow.
    const float height = static_cast<float>(int64_t(y) - moveBox.min.y);
    // The shadow shrinks with height down to shadowScaleCut. With base 1, rate 0.25 and cut 0.5, a
    // player 1024 above the floor gets 0.75 and so a half size of 0.375; from 2048 upward it stays
    // at 0.25.
    const float size = shadowScaleBase - height * shadowScaleRate / 1024.0f;
    return (size > shadowScaleCut ? size : shadowScaleCut) * 0.5f;
}

void Stage::drawShadow(const Fixed3& position) {
    if (!shadowTexture) return;
    L3DRenderer* r = battleRenderer(engine->system);
    if (!r) return;
    const float x = static_cast<float>(position.x) / 1024.0f;
    const float z = static_cast<float>(position.z) / 1024.0f;
    // The quad lies at floor height, whatever the player's height, which affects its size alone.
    // shadowOffset is in whole units and so is added after the division.
    const float y = static_cast<float>(moveBox.min.y) / 1024.0f + shadowOffset;
    const float h = shadowHalfSize(position.y);
    const float corners[4][3] = {
        {x - h, y, z - h}, {x - h, y, z + h}, {x + h, y, z - h}, {x + h, y, z + h}};
    // Just the positions are rewritten; texture coordinates and colour remain from setDefaults or
    // nativeSetShadow.
    for (int i = 0; i < 4; ++i)
        for (int k = 0; k < 3; ++k) shadowVertices[i].position[k] = corners[i][k];
    LMat identity;
    D3DXMatrixIdentity(&identity);
    r->ProcessVertexPoses(shadowVertices, 4, 0, nullptr, 0, &identity, 1, r->view);
    D3DXVECTOR3 centre(x, y, z), inView;
    // The sort point is the quad's centre in view space, so the whole shadow is sorted by one
    // depth.
    D3DXVec3TransformCoord(&inView, &centre, &r->view);
    const float point[3] = {inView.x, inView.y, inView.z};
    // The texture travels as a plain pointer that holds no reference, so it must stay alive until
    // the callback has run.
    r->RegistZSD(point, 4, shadowVertices, r->GetPoseVertices(), kShadowIndices, 6,
                 &drawShadowPrimitive, shadowTexture.get(), 3);
}

void drawShadowPrimitive(L3DRenderer* renderer, const L3D_RENDERER_VERTEX* vertices,
                         uint32_t vertexCount, const uint16_t* indices, uint32_t indexCount,
                         void* user) {
    L3DDevice* d = renderer->GetDevice();
    if (!d) return;
    // The defaults go first, as they would otherwise undo the states set below.
    d->SetStateDefault();
    d->SetStateRender(D3DRS_CULLMODE, D3DCULL_NONE);
    // Depth writing is off so that the transparent quad does not hide things drawn after it.
    d->SetStateRender(D3DRS_ZWRITEENABLE, 0);
    d->SetStateRender(D3DRS_ALPHABLENDENABLE, 1);
    d->SetStateRender(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    d->SetStateRender(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    LMat identity;
    // The corners already hold world coordinates, so the world matrix is the identity.
    D3DXMatrixIdentity(&identity);
    renderer->SetShaderTransform(identity, renderer->view, renderer->projection);
    auto* texture = static_cast<L3DTexture*>(user);
    d->SetStateTexture(0, texture ? texture->texture : nullptr);
    // The draw below goes straight to the Direct3D device, so the states collected in the wrapper
    // must reach it first.
    d->FlushState();
    d->GetDevice()->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, vertexCount, indexCount / 3,
                                           indices, D3DFMT_INDEX16, vertices,
                                           sizeof(L3D_RENDERER_VERTEX));
    // DrawIndexedPrimitiveUP clears the device's stream 0 and index buffer, so the wrapper must
    // forget the ones it believes are bound.
    d->ForgetStreams();
}

// Must run before the script does. A stage script can start and stop music but gets no volume or
// fade natives.
void stageRegistApi(Script* script) {
    commonRegistApi(script);
    ScriptObject root = script->rootTable();
    root.bind(u"stageSetPlayerStartPos", &nativeSetPlayerStartPos)
        .bind(u"stageSetPlayerStartRot", &nativeSetPlayerStartRot)
        .bind(u"stageSetCollMove", &nativeSetCollMove)
        .bind(u"stageSetCollBullet", &nativeSetCollBullet)
        .bind(u"stageSetLightPos", &nativeSetLightPos)
        .bind(u"stageSetLightColor", &nativeSetLightColor)
        .bind(u"stageSetLightAmbient", &nativeSetLightAmbient)
        .bind(u"stageSetFogLinear", &nativeSetFogLinear)
        .bind(u"stageSetFogDisable", &nativeSetFogDisable)
        .bind(u"stageSetFogColor", &nativeSetFogColor)
        .bind(u"stageSetShadow", &nativeSetShadow)
        .bind(u"playerGetName", &nativePlayerGetName);
    bgmRegistApi(script, BgmApi::kStage);
}

}  // namespace qz
