// The script APIs every battle script shares (the common API) and the battle system script's own
// (parameters, task switch, exit, layout), with the parameter tables they work on.
#pragma once

#include <cstdint>
#include <vector>

#include "app/sprite/SpriteManager.h"
#include "battle/qzBattleMath.h"
#include "squirrel/squirrel.h"

class Script;
class System;

namespace qz {

class Engine;
class Player;

// A system or player parameter slot. range is max - min as a float, or 0 for no range (then no
// clamping).
struct ParameterSlot {
    int32_t value = 0;
    int32_t min = 0;
    int32_t max = 0;
    float range = 0.0f;
    int32_t flags = 0;
};

// A player parameter definition, copied into each player's slots when it is set up.
struct PlayerParameterDefine {
    int32_t initial = 0;
    int32_t min = 0;
    int32_t max = 0;
    int32_t flags = 0;
};

// value clamped into [min, max].
int32_t clampToSlot(const ParameterSlot& slot, int32_t value);

// Both tables only grow: a smaller or negative count keeps the current size; new slots are 0.
void growSystemParameters(Engine* engine, int32_t count);
void growPlayerParameterDefines(Engine* engine, int32_t count);
// "systemSetParameterDefine": min, max and flags stored; equal bounds remove the range without
// touching the value, otherwise the value is clamped into them. An index outside the table
// changes nothing.
void defineSystemParameter(Engine* engine, int32_t index, int32_t min, int32_t max, int32_t flags);

// The existing player of a script index (0 or 1), or null.
Player* findPlayer(Engine* engine, int32_t player);
// That player's parameter slot, or null when the player or the slot does not exist.
ParameterSlot* findPlayerParameter(Engine* engine, int32_t player, int32_t index);
// Stores value into that slot, clamped to [min, max] when the slot has a range.
void setPlayerParameterValue(Engine* engine, int32_t player, int32_t index, int32_t value);
// The point scoretips fly to and guides mark on a player (1/1024 units): the centre of its
// movement cylinder.
Fixed3 damageTargetOf(const Player& player);
// The frame rate the engine's frame timer measured over the last second.
int32_t currentFps(Engine* engine);
// The sprite system of the battle's managers (no device without a renderer).
SpriteSystem battleSpriteSystem(System* system);

// The music natives of each battle script that has them: the stage ("bgmPlay", "bgmStop"), the
// guides ("bgmSetVolume", "bgmFadeout", "bgmPlaySound") and the system script ("bgmStop",
// "bgmFadeout").
enum class BgmApi { kStage, kGuide, kSystem };
void bgmRegistApi(Script* script, BgmApi which);

// Registers the common API into a battle script's root table.
void commonRegistApi(Script* script);
// Registers the system API into the system script's root table: the sprite API on the engine's
// sprite manager, the common API, the global API, then the system natives.
void systemRegistApi(Script* script, Engine* engine);

}  // namespace qz

namespace qz_detail {

// Natives several battle APIs share.
int32_t nativePlayerGetParameterValue(HSQUIRRELVM vm, int32_t player, int32_t index);
bool nativeCtrlGetEvent(HSQUIRRELVM vm, int32_t player, int32_t button);

}  // namespace qz_detail
