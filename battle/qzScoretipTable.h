// The scoretip table: the kinds the system script defines and the pieces in flight.
#pragma once

namespace qz {

class Engine;

class ScoretipTable {
public:
    Engine* engine = nullptr;

    explicit ScoretipTable(Engine* engine) : engine(engine) {}
    ScoretipTable(const ScoretipTable&) = delete;
    ScoretipTable& operator=(const ScoretipTable&) = delete;

    // Releases every running piece and frees the definitions.
    void clear() {}
    // Releases the pieces in flight.
    void clearPieces() {}
    // One normal battle frame.
    void update() {}
};

}  // namespace qz
