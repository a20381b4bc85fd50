// The fixed-function pipeline as generated GLSL 330.
//
// Pixel side: the texture-stage cascade, specular add, alpha test and fog,
// generated per pixel-state key. Vertex side: the fixed-function vertex path for
// pre-transformed (screen-space) and untransformed vertices, and the interface
// every vertex stage of this layer shares with the pixel side: the varyings, the
// fix-ups of Direct3D's depth range and pixel centres, and the attribute
// locations of declaration usages.
//
// Generated texts are cached for the whole process (thread-safe).
#pragma once

#include "compat/d3d9/d3d9_types.h"

#include <cstdint>
#include <string>

// Texture stages the cascade evaluates and stages that can sample a texture.
constexpr uint32_t kD3D9Stages = 8;
constexpr uint32_t kD3D9TextureUnits = 4;
constexpr uint32_t kD3D9StageStates = 33;  // D3DTSS_CONSTANT + 1

// One stage of the cascade after normalisation: arguments the operation does
// not read are 0, and an alpha operation of 0 passes the current alpha on.
struct D3D9StageKey {
    uint8_t colorOp = 0;
    uint8_t colorArg0 = 0;
    uint8_t colorArg1 = 0;
    uint8_t colorArg2 = 0;
    uint8_t alphaOp = 0;
    uint8_t alphaArg0 = 0;
    uint8_t alphaArg1 = 0;
    uint8_t alphaArg2 = 0;
    uint8_t resultTemp = 0;  // the stage writes the temporary register instead of current
    uint8_t sampled = 0;     // the stage samples its texture
};

struct D3D9PixelKey {
    D3D9StageKey stages[kD3D9Stages];
    uint8_t stageCount = 0;  // stages evaluated; the cascade ends at the first disabled one
    uint8_t alphaFunc = 0;   // D3DCMP of the alpha test, 0 without a test
    uint8_t fog = 0;         // blend the fog colour by the interpolated fog factor
    uint8_t specular = 0;    // add the specular colour after the cascade
    uint8_t flat = 0;        // colours from the first vertex of each primitive

    // The key as bytes, for maps.
    std::string bytes() const;
};

// What the pixel key is made of. stageStates holds D3DTSS values per stage;
// texturedMask has bit i when stage i has a texture it can sample.
struct D3D9PixelInputs {
    const DWORD (*stageStates)[kD3D9StageStates] = nullptr;
    uint32_t texturedMask = 0;
    uint32_t stageLimit = kD3D9Stages;  // MaxTextureBlendStages
    DWORD alphaTestEnable = 0;
    DWORD alphaFunc = D3DCMP_ALWAYS;
    DWORD fogEnable = 0;
    DWORD specularEnable = 0;
    DWORD shadeMode = D3DSHADE_GOURAUD;
};

// Builds the key. The cascade ends at the first stage whose colour operation is
// DISABLE (or not offered), and at the first stage that reads a texture it does
// not have, so that stage and all after it are off.
D3D9PixelKey d3d9BuildPixelKey(const D3D9PixelInputs& inputs);

// Fragment shader text for a key. Uniforms: d3d9Sampler0..3, d3d9TFactor,
// d3d9FogColor, d3d9AlphaRef (the reference as 0..255), d3d9StageConstant[8].
const std::string& d3d9PixelShaderSource(const D3D9PixelKey& key);

// The varyings between the stages, as "out" (vertex) or "in" (fragment):
// d3d9_D0, d3d9_D1 (colours, flat when asked), d3d9_T0..d3d9_T3, d3d9_Fog.
std::string d3d9VaryingsGlsl(bool output, bool flat);

// The vertex-stage epilogue every vertex stage includes: the uniform d3d9Fixup
// and d3d9Emit(position), which writes gl_Position from a Direct3D clip-space
// position. The back buffer is stored top row first, so y is negated; pixel
// centres move half a pixel right and down to where Direct3D has them; without
// a [0,1] clip-space depth in GL, z is mapped from [0,w] to [-w,w].
const char* d3d9VertexEpilogueGlsl();

// Attribute location of a declaration usage for the fixed-function vertex path;
// -1 for usages it does not read.
int32_t d3d9FfpLocation(uint8_t usage, uint8_t usageIndex);

// The fixed-function vertex path.
enum D3D9FogSource : uint8_t {
    kD3D9FogNone = 0,      // fog factor 1
    kD3D9FogSpecular = 1,  // the specular colour's alpha
    kD3D9FogLinear = 2,    // from the vertex depth: (end - d) / (end - start)
    kD3D9FogExp = 3,       // exp(-density d)
    kD3D9FogExp2 = 4,      // exp(-(density d)^2)
};
struct D3D9FfpVertexKey {
    uint8_t pretransformed = 0;
    uint8_t stageTexcoord[kD3D9TextureUnits] = {0, 1, 2, 3};  // coordinate set per stage
    uint8_t fog = kD3D9FogNone;
    uint8_t rangeFog = 0;  // distance instead of depth
    uint8_t flat = 0;

    std::string bytes() const;
};

// Vertex shader text of the fixed-function path. Uniforms: d3d9Fixup,
// d3d9Viewport (X, Y, width, height of the viewport in pixels) and
// d3d9FogParams (start, end, density).
const std::string& d3d9FfpVertexSource(const D3D9FfpVertexKey& key);
