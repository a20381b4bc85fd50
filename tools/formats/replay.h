// Replay files, written and read independently of the engine: big-endian
// version, seed, one track per player (u32 kind 1 or 2, u32 frame count,
// frames of a u64 button word and, for kind 2, 16 f32 values), and an
// optional conditions block behind the tracks (magic "ORVR", u32 length,
// u32 format 1, then the battle's conditions).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace toolfmt {

struct ReplayTrack {
    uint32_t kind = 1;
    std::vector<uint64_t> words;
    std::vector<float> analog;  // kind 2: 16 values a frame
};

struct ReplayPlayerConditions {
    std::u16string dir;
    std::u16string brain;
    int32_t brainLevel = 0;
    bool camera = false;
};

struct ReplayConditions {
    std::u16string engineVersion;
    uint32_t seed = 0;
    std::u16string system;
    std::u16string stage;
    std::vector<ReplayPlayerConditions> players;  // at most 2
};

struct Replay {
    uint32_t version = 0;
    uint32_t seed = 0;
    std::vector<ReplayTrack> tracks;
    bool hasConditions = false;
    ReplayConditions conditions;
};

constexpr uint32_t kReplayConditionsMagic = 0x4F525652u;  // "ORVR"

// The file's bytes: header, tracks, and the block when hasConditions.
std::string WriteReplay(const Replay& replay);

// Reads a whole file. Tracks follow the header until the data ends or the
// block's magic comes. False with a reason naming the offset for a cut file,
// an unknown kind, a count larger than the rest of the file, a damaged block
// or bytes after it.
bool ReadReplay(std::string_view bytes, Replay& out, std::string& error);

// A readable listing: header, block, and per track its kind, count and
// frames (runs of equal frames folded into one line).
std::string DumpReplay(const Replay& replay);

}  // namespace toolfmt
