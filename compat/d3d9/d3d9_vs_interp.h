// A CPU reference interpreter of decoded vs_1_x programs, in single precision.
#pragma once

#include "compat/d3d9/d3d9_vs_program.h"

#include <array>

using VsVec4 = std::array<float, 4>;

struct VsOutputs {
    VsVec4 pos{};               // oPos as the program wrote it (before any fix-ups)
    std::array<VsVec4, 2> d{};  // oD0-oD1, clamped to [0, 1]
    std::array<VsVec4, kVsTexCount> t{};
    float fog = 0.0f;  // oFog.x
    float pts = 0.0f;  // oPts.x
};

// Runs program on one vertex. constants holds the 256 registers set by the
// application; the program's DEF values replace them. Registers not written
// read as zero; a0.x indexes are clamped to c0-c255.
void d3d9VsInterpret(const VsProgram& program, const VsVec4* constants, const VsVec4* inputs,
                     VsOutputs& out);

// The D3D results of the scalar and special instructions, shared with tests.
float d3d9VsRcp(float x);
float d3d9VsRsq(float x);
float d3d9VsLog(float x);
VsVec4 d3d9VsLogp(float x);
VsVec4 d3d9VsExpp(float x);
VsVec4 d3d9VsLit(const VsVec4& s);
