// The player script API: the natives of a player's script (identity, geometries and animations,
// effects, drawing, parameters, movement and rotation, damage and attacks, the controller and
// hit-stop), acting on the calling player.
#pragma once

#include <cstdint>
#include <string_view>

#include "compat/d3dx9/d3dx9_math.h"

class Script;

namespace qz {

// Registers the common API and then the player natives into the root table of a player's
// script.
void playerRegistApi(Script* script);

}  // namespace qz

namespace qz_detail {

// One rotation text of "playerShowEffect": four numbers (axis x, y, z and an angle in degrees)
// separated by spaces or commas; missing numbers read as 0. The axis is normalised and the angle
// brought into [0, 2pi] radians; an angle that is not finite gives no turn.
D3DXQUATERNION effectRotation(std::u16string_view text);

}  // namespace qz_detail
