// Internal helpers of the object file reader: bounded counts, names, the
// record being read (for the message that refuses a damaged file) and the
// check of a part's indexes.
#pragma once

#include "base/DFile.h"
#include "base/lfmRead.h"
#include "base/rcptr.h"

#include <cstdint>

class L3DPartData;

namespace l3dmodel {

// The record being read, as a path of (kind, number) levels.
struct ReadContext {
    struct Level {
        const char* kind;
        uint32_t index;
    };
    Level levels[8];
    uint32_t depth = 0;
};
extern thread_local ReadContext g_context;

class ContextScope {
public:
    explicit ContextScope(const char* kind) {
        if (g_context.depth < 8) g_context.levels[g_context.depth] = {kind, 0};
        ++g_context.depth;
        level_ = g_context.depth - 1;
    }
    ~ContextScope() { --g_context.depth; }
    ContextScope(const ContextScope&) = delete;
    ContextScope& operator=(const ContextScope&) = delete;
    void Set(uint32_t index) {
        if (level_ < 8) g_context.levels[level_].index = index;
    }

private:
    uint32_t level_;
};

// Refuses the file, naming it, the record being read and the detail.
[[noreturn]] void Damaged(const vosk::DFile& file, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

uint32_t BytesLeft(const vosk::DFile& file);

// A count of records of at least `recordBytes` bytes each; refused when the
// file cannot hold them.
uint32_t ReadCount(vosk::DFile& file, uint32_t recordBytes, const char* what);

// A name: at most 263 bytes into a terminated 264-byte field.
void ReadName(vosk::DFile& file, char (&out)[264]);

// `count` elements of a plain type read as one raw block (the count was
// checked against the bytes left).
template <class T>
vosk::rcptr<T> ReadArray(vosk::DFile& file, uint32_t count) {
    vosk::rcptr<T> array;
    if (!count) return array;
    array.Alloc(count);
    lfmReadData(array.get(), uint32_t(count * sizeof(T)), file);
    return array;
}

void ValidatePart(const L3DPartData& part, const vosk::DFile& file);

}  // namespace l3dmodel
