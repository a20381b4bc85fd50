// The engine's matrix type and the state-hash feeders of the D3DX types. `LMat` is the D3DX matrix
// itself (16 floats, row vectors, translation in the fourth row; A x B applies A first), so the
// engine's matrices pass to the D3DX functions and to Direct3D without conversion.
#pragma once

#include "compat/d3dx9/d3dx9_math.h"
#include "math/dhash.h"

using LMat = D3DXMATRIX;

static_assert(sizeof(LMat) == 64, "LMat is 16 packed floats");
static_assert(sizeof(D3DXVECTOR3) == 12 && sizeof(D3DXQUATERNION) == 16,
              "D3DX vectors are packed floats");

// Components in their stored order, each float by its bit pattern.
inline dmath::StateHash& hashState(dmath::StateHash& h, const D3DXVECTOR3& v) {
    return h.f32(v.x).f32(v.y).f32(v.z);
}
inline dmath::StateHash& hashState(dmath::StateHash& h, const D3DXVECTOR4& v) {
    return h.f32(v.x).f32(v.y).f32(v.z).f32(v.w);
}
inline dmath::StateHash& hashState(dmath::StateHash& h, const D3DXQUATERNION& q) {
    return h.f32(q.x).f32(q.y).f32(q.z).f32(q.w);
}
inline dmath::StateHash& hashState(dmath::StateHash& h, const D3DXMATRIX& m) {
    for (const auto& row : m.m) h.f32s(row, 4);
    return h;
}
