// Sound-effect group files ("prp"): code page 932 text with an "@prop" line of
// defaults and "@seN" lines, one per sound, of key=value items (name, count,
// flags, priority).
#pragma once

#include "base/rcptr.h"

#include <cstddef>
#include <cstdint>

// Sound flags.
constexpr uint32_t LSE_FLAG_3D = 0x1;     // positioned in 3-D
constexpr uint32_t LSE_FLAG_VOICE = 0x2;  // deferred voice management (3-D only)
constexpr uint32_t LSE_FLAG_SLAVE = 0x4;  // follows its owner while it sounds (3-D only)
constexpr uint32_t LSE_FLAG_STOP = 0x8;   // stopped when its owner key is released

// Limits on what a file may ask for. A sound number at or above kLsePrpMaxSounds
// is ignored and a count above kLsePrpMaxVoices is cut, each with a message.
constexpr uint32_t kLsePrpMaxSounds = 4096;
constexpr uint32_t kLsePrpMaxVoices = 64;
constexpr uint32_t kLsePrpNameSize = 264;  // at most 263 bytes and a NUL
constexpr uint32_t kLsePrpTokenSize = 1024;
constexpr uint32_t kLsePrpWordSize = 256;

struct LSePrpSound {
    char name[kLsePrpNameSize] = {};
    uint32_t count = 1;
    uint32_t flags = 0;
    int32_t priority = -1;
    uint32_t line = 0;  // the line (from 1) that describes it; 0 when none does
};

struct LSePrpGroup {
    uint32_t defaultCount = 1;
    uint32_t defaultFlags = 0;
    int32_t defaultPriority = -1;
    uint32_t soundCount = 0;
    vosk::rcptr<LSePrpSound[]> sounds;  // soundCount records
};

// Receives what the parser noticed (a value cut, a limit hit): the line
// (from 1) and a text.
using LSePrpReport = void (*)(void* context, uint32_t line, const char* text);

// Parses a NUL-terminated text (a NUL inside ends it). Never fails: what it
// cannot use it passes over, as the engine does, and reports through `report`
// when given.
void LSeParseGroup(const char* text, LSePrpGroup& group, LSePrpReport report = nullptr,
                   void* context = nullptr);

// A decimal integer as the group files write it: leading blanks, an optional
// sign, digits (none gives 0); saturated to the 32-bit range.
int32_t LSeParseInt(const char* text);

// The words of a flags value (unquoted), each compared without ASCII case:
// "3d", "voice", "slave", "stop". Without "3d", "voice" and "slave" drop out.
uint32_t LSeParseFlags(const char* text);

// The pack path of a sound named `name` in the group `group` (its path without
// the extension "prp"): the name with the extension "wav", resolved against
// the group's directory unless it starts with a separator; at most 263 bytes
// into `out` (kLsePrpNameSize bytes).
char* LSeSoundPath(const char* group, const char* name, char* out);
