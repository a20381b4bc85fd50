// The brain script API: what a computer player's brain script sees of the battle (its level and
// player, both players' state, the opposing bullets nearest to a player, the stage's movement
// box) and the one thing it changes, the analogue values of its controller.
#pragma once

#include <cstdint>

#include "script/ScriptObject.h"

class Script;

namespace qz {

struct BulletReportEntry;

// Registers the common API and then the brain natives into the root table of a brain script
// (user: the engine; actor: the brain controller).
void brainRegistApi(Script* script);

}  // namespace qz

namespace qz_detail {

// The result of "bulletGetReport" for `count` entries (0 to 4; anything else, or no entries, as
// 0): {"count", "data"}, data holding per entry its position (Vec3), direction (Vec3), speed and
// distance.
ScriptObject makeBulletReport(HSQUIRRELVM vm, const qz::BulletReportEntry* entries, int32_t count);

}  // namespace qz_detail
