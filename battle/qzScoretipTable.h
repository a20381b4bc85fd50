// The scoretip table: the kinds the system script defines and the pieces in flight. A piece
// bursts out of an eroded bullet, hovers, flies to its target player and, on arrival, changes that
// player's parameters. Every piece of a kind is made when the kind is defined, so nothing is
// allocated or loaded while the battle runs.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "battle/Da3dObject.h"
#include "battle/qzBattleMath.h"
#include "math/dhash.h"

class ScriptObject;

namespace qz {

class Engine;

struct ScoretipPiece {
    Da3dObject model;
    float position[3] = {};
    float velocity[3] = {};
    int32_t phase = 0;  // 0 scatter, 1 hover, 2 homing
    int32_t frame = 0;
};

struct ScoretipDefine {
    int32_t capacity = 0;
    int32_t live[2] = {};
    std::vector<ScoretipPiece> pieces[2];
    // (parameter index, delta) pairs; the list ends at the first index -1.
    std::vector<std::pair<int32_t, int32_t>> notify{{-1, 0}};
    int32_t scatterSpan = 0;
    float scatterSpeed = 0.0f;
    float yMin = 0.0f;
    float yRange = 0.0f;
    int32_t hoverSpan = 0;
    float homingSpeed = 0.0f;
};

class ScoretipTable {
public:
    Engine* engine = nullptr;
    std::vector<ScoretipDefine> defines;

    explicit ScoretipTable(Engine* engine) : engine(engine) {}
    ~ScoretipTable();
    ScoretipTable(const ScoretipTable&) = delete;
    ScoretipTable& operator=(const ScoretipTable&) = delete;

    int32_t defineCount() const { return static_cast<int32_t>(defines.size()); }
    // Releases every piece, frees the defines and makes `count` empty ones (negative as 0).
    void setDefineCount(int32_t count);
    // Releases every running piece and frees the definitions.
    void clear() { setDefineCount(0); }
    // Releases the pieces in flight (no notify pair is applied).
    void clearPieces();
    // Fills define `index` from a description table; an index outside the table does nothing.
    void define(int32_t index, const ScriptObject& description);
    // Starts one piece of define `index` toward player `target` at `position` (1/1024 units).
    void spawn(int32_t index, int32_t target, const Fixed3& position);
    // One normal battle frame: every piece steps; arrived pieces notify their player.
    void update();
    // Every live piece, lit by the given light.
    void draw(const float lightPos[3], const float lightColour[4], const float ambient[4]);
    // The pieces in flight, per define and target in slot order, field by field.
    void hashState(dmath::StateHash& hash) const;

private:
    // Steps one piece toward `target`; true when it has arrived.
    static bool step(const ScoretipDefine& d, ScoretipPiece& piece, const float target[3]);
    void arrive(ScoretipDefine& d, int32_t target, int32_t k);
};

}  // namespace qz
