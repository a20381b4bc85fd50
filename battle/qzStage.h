// The battle's arena: its directory and script, the players' start positions and rotations, the
// boxes that keep players and bullets inside, the model with its looping animation, the light,
// the fog and the blob shadow under each player.
#pragma once

#include <cstdint>

#include "base/rcptr.h"
#include "battle/Da3dObject.h"
#include "battle/qzBattleMath.h"
#include "l3d/device/L3DDevice.h"

class Script;
class L3DAnimInstance;
class L3DRenderer;

namespace qz {

class Engine;

class Stage {
public:
    Engine* engine = nullptr;
    const char16_t* dir = nullptr;  // interned, ending in '/'
    Script* script = nullptr;
    Fixed3 startPos[2] = {{0, 0, 1024}, {0, 0, -1024}};
    int32_t startRot[2] = {3217, 0};
    Box moveBox{{-5120, -5120, -5120}, {5120, 5120, 5120}};
    Box bulletBox{{-5120, -5120, -5120}, {5120, 5120, 5120}};
    Da3dObject model;
    vosk::rcptr<L3DAnimInstance> animation;
    float lightPos[3] = {0.0f, 1.0f, 1.0f};
    float lightColour[4] = {0.6f, 0.6f, 0.6f, 1.0f};
    float ambient[4] = {0.4f, 0.4f, 0.4f, 1.0f};
    bool fogEnabled = false;
    float fogStart = 0.0f;
    float fogEnd = 0.0f;
    float fogColour[4] = {0.4f, 0.4f, 0.4f, 1.0f};
    vosk::rcptr<L3DTexture> shadowTexture;
    L3D_RENDERER_VERTEX shadowVertices[4]{};
    float shadowOffset = 0.0f;
    float shadowScaleBase = 1.0f;
    float shadowScaleRate = 0.0f;
    float shadowScaleCut = 1.0f;

    Stage(Engine* engine, const char16_t* dir);
    ~Stage();
    Stage(const Stage&) = delete;
    Stage& operator=(const Stage&) = delete;

    // Defaults, the sound-effect groups, the model "main" with its animation "start", then the
    // stage script ("main" in the stage directory, with "init").
    void setup();
    // One normal battle frame: the script's "work", then the model's animation.
    void update();
    // Every field of the table of defaults (the shadow quad included); releases nothing.
    void setDefaults();
    // The renderer's fog switch, factors and colour for the stage model.
    void setupFog();
    // The stage model, lit by the stage's light.
    void draw();
    // Registers the blob shadow under a player at `position` (1/1024 units) as a Z-sorted quad.
    void drawShadow(const Fixed3& position);
    // Half the side of the shadow quad for a player at height y (1/1024 units).
    float shadowHalfSize(int32_t y) const;

private:
    void release();
};

// The stage script API: the common API and the stage natives.
void stageRegistApi(Script* script);

// The Z-sorted draw of a shadow quad (user: its texture).
void drawShadowPrimitive(L3DRenderer* renderer, const L3D_RENDERER_VERTEX* vertices,
                         uint32_t vertexCount, const uint16_t* indices, uint32_t indexCount,
                         void* user);

}  // namespace qz

namespace qz_detail {

// A colour channel as a byte: 255 at 1 and above, 0 at 0 and below (NaN too), otherwise
// channel x 255 + 0.5 truncated.
uint32_t colourByte(float channel);

}  // namespace qz_detail
