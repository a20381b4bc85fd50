// The replay file: opening for recording and for playback, and the battle
// conditions block.
//
// Layout, every value big-endian:
//   u32 game version ("ver"), u32 seed of the battle's generator,
//   one track per player in player order (ControllerReplay.h),
//   then, in files written by this engine, the conditions block:
//     u32 magic "ORVR", u32 length of the rest of the block,
//     u32 format (1), string engine version, u32 seed, string system
//     directory, string stage directory, u32 player count (0-2), and per
//     player: string directory, string brain directory (empty when the
//     player was not driven by a brain), s32 brain level, u32 camera flag
//     (the player's "drawTargets" entry).
//   A string is u32 unit count and that many UTF-16 units.
//
// Decision: the header and tracks keep the original layout byte for byte, so
// files from the original load and play, and the original reader (which stops
// after the last track) reads ours. What a battle needs beyond the seed to
// start the same way (the scripts it runs and how cameras and brains are set
// up, all of which draw from the seeded generator) goes into the block behind
// the tracks. Its magic cannot be mistaken for a track kind (1 or 2), and
// original files end after their last track: a file without the block is
// played without a check, a file whose block differs from the battle's own
// conditions is refused with a message naming the first difference instead
// of desyncing.
#pragma once

#include <cstdint>
#include <string>

struct morFile;

namespace control_detail {

constexpr uint32_t REPLAY_INFO_MAGIC = 0x4F525652u;  // "ORVR"
constexpr uint32_t REPLAY_INFO_FORMAT = 1;
// Blocks longer than this are refused unread.
constexpr uint32_t REPLAY_INFO_LIMIT = 64 * 1024;
// The engine version recorded by this build; change it whenever a change to
// the battle makes old recordings play differently.
inline constexpr const char16_t* REPLAY_ENGINE_VERSION = u"orvandel-engine 1";

struct ReplayPlayerInfo {
    std::u16string dir;    // the player's directory as the battle interned it
    std::u16string brain;  // the brain directory when a brain drove the player, else empty
    int32_t brainLevel = 0;
    bool camera = false;  // the player's "drawTargets" entry

    bool operator==(const ReplayPlayerInfo&) const = default;
};

struct ReplayInfo {
    std::u16string engineVersion = REPLAY_ENGINE_VERSION;
    uint32_t seed = 0;
    std::u16string system;  // interned directories, as the battle holds them
    std::u16string stage;
    uint32_t playerCount = 0;  // 0-2
    ReplayPlayerInfo players[2];

    bool operator==(const ReplayInfo&) const = default;
};

enum class ReplayInfoState {
    Absent,   // the file ends (or holds no block) after its tracks
    Present,  // read into the result
    Damaged,  // a block that cannot be read; the reason says why
};

// Opening for recording: creates (or truncates) the file and writes the
// version and the seed. Null after the level-0 message "を開けません"
// ("File::create") or the file error ("File::writeU32") when it returned.
morFile* replayCreate(const char16_t* path, uint32_t version, uint32_t seed);

// Opening for playback: opens the file from the disk (packs are not searched)
// and reads the version and the seed; a version other than gameVersion is the
// level-0 message "リプレイデータのバージョンが異なります" before anything else is
// read. The file is left at the first track. Null when a message returned.
morFile* replayOpen(const char16_t* path, uint32_t gameVersion, uint32_t* seed);

// Appends the conditions block (after the tracks of a recording battle).
// False after the file error ("File::writeU32") when it returned.
bool replayWriteInfo(morFile* file, const ReplayInfo& info);

// Looks for the block behind the tracks that follow the file's position (the
// position after the header); the position is restored. Tracks that cannot be
// walked (cut, unknown kind) mean Absent: their reader reports them.
ReplayInfoState replayReadInfo(morFile* file, ReplayInfo& out, std::u16string* reason);

// The first difference between the recorded and the current conditions, as a
// readable text; empty when they are equal.
std::u16string replayInfoDifference(const ReplayInfo& recorded, const ReplayInfo& current);

// The playback check of the battle's set-up, right after replayOpen: reads
// the block and compares it with the battle's own conditions. A differing or
// damaged block is a level-0 message naming the difference; false when it
// returned. A file without the block passes.
bool replayCheckInfo(morFile* file, const ReplayInfo& current);

}  // namespace control_detail
