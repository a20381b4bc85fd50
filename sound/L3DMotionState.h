// The motion state of an object instance and of each of its pose nodes. The
// sound-effect and effect managers read position and velocity from an owner's
// state, so the member order is fixed; the model layer fills it.
#pragma once

#include "compat/d3dx9/d3dx9_math.h"

#include <cstddef>

struct L3D_MOTIONSTATE {
    D3DXVECTOR3 position;
    D3DXVECTOR3 previousPosition;
    D3DXVECTOR3 velocity;  // position - previous position
    D3DXQUATERNION rotation;
    D3DXQUATERNION previousRotation;
    D3DXVECTOR3 scale;
    D3DXVECTOR3 previousScale;
};

static_assert(offsetof(L3D_MOTIONSTATE, velocity) == 24);
static_assert(offsetof(L3D_MOTIONSTATE, rotation) == 36);
static_assert(sizeof(L3D_MOTIONSTATE) == 92);
