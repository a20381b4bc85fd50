// Translation of decoded vs_1_x programs to GLSL 330 core vertex shaders.
#pragma once

#include "compat/d3d9/d3d9_vs_program.h"

#include <string>

// Inputs are "layout(location = N) in vec4 vsInN;" with N the v register number.
// Constants are the std140 block "D3D9Constants { vec4 c[256]; }" shared by all
// programs; DEF values are bit-exact literals and win over the block.
struct VsGlslOptions {
    // Text placed after the #version line (declarations the caller's outputs or
    // emit function need). Empty: the translator declares its own outputs
    // "vsOD0", "vsOD1", "vsOT0".."vsOT7" and "vsOFog".
    std::string prelude;
    // Names of the outputs written at the end; used when prelude is not empty.
    std::string colourOut[2] = {"vsOD0", "vsOD1"};
    std::string texOut[kVsTexCount] = {"vsOT0", "vsOT1", "vsOT2", "vsOT3",
                                       "vsOT4", "vsOT5", "vsOT6", "vsOT7"};
    std::string fogOut = "vsOFog";
    // Texture coordinate outputs written (oT0 .. oT<n-1>).
    uint32_t texOutputs = kVsTexCount;
    // A function "void f(vec4 clipPosition)" that writes gl_Position from D3D
    // clip space. Empty: the built-in fix-up, depth z' = 2z - w and the half
    // pixel offset xy += (+vsHalfPixel.x, -vsHalfPixel.y) * w, where the uniform
    // vec2 vsHalfPixel holds (1/width, 1/height) of the viewport. That moves a
    // vertex at D3D pixel (x, y) (centres on integers, y down) onto the centre
    // of GL pixel (x, height - 1 - y) of an unflipped target.
    std::string emitFunction;
    // Also writes the raw oPos to "out vec4 vsOPos" (transform feedback checks).
    bool exportPosition = false;
};

// The GLSL 330 text of a program that d3d9VsParse accepted.
std::string d3d9VsToGlsl(const VsProgram& program, const VsGlslOptions& options);
