// The script APIs every battle script shares (the common API) and the battle system script's own
// (parameters, task switch, exit, layout), with the parameter tables they work on.
#pragma once

#include <cstdint>
#include <vector>

class Script;

namespace qz {

class Engine;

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

// Registers the common API into a battle script's root table.
void commonRegistApi(Script* script);
// Registers the system API (the common API first) into the system script's root table.
void systemRegistApi(Script* script);

}  // namespace qz
