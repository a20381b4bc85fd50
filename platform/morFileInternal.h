// Records shared by the file layer and the pack archives; not for other callers.
#pragma once

#include <cstdint>

#include "base/DFileMap.h"
#include "platform/morContainer.h"
#include "platform/morFile.h"

// One descriptor and every morFile that uses it.
struct morFileShared {
    int fd;
    uint32_t mode;       // 1 open for reading, 2 open for writing
    morList files;       // morFile records
    morArray key;        // char16_t: the file's identity, key of the open-file table
    morListLink link;    // in the open list or the free list
    vosk::DFileMap map;  // readers: large scrambled reads copy from it
};

constexpr uint32_t MOR_FILE_FLAG_TEXT = 1;
constexpr uint32_t MOR_FILE_FLAG_BOM = 2;
constexpr uint32_t MOR_FILE_FLAG_SCRAMBLED = 4;

// The XOR key of a scrambled file by absolute offset: byte A of the descriptor is
// XORed with key[A & 0xFF]. The 256 values are stored twice, so that the key of
// any 256 consecutive offsets is one contiguous run.
struct morFileKey {
    uint8_t bytes[512];
};

struct morFile {
    uint32_t flags;
    morFileShared* shared;
    uint64_t base;      // where the file's data starts in the descriptor
    uint64_t size;      // files open for reading
    uint64_t position;  // relative to base; for writers the start of the buffer
    uint32_t count;     // bytes in the buffer
    uint32_t cursor;    // readers: the next buffered byte to deliver
    morResult error;    // the first failed write-out since the file was opened
    morListLink link;   // in shared->files
    uint8_t* buffer;    // `store`, or a reader's read-ahead block once it reads on in order
    uint8_t* ahead;     // readers: the read-ahead block (MOR_FILE_READ_AHEAD bytes), or null
    uint64_t filledTo;  // readers: the position just past the last refill
    uint8_t store[MOR_FILE_BUFFER];
    morFileKey key;  // used when MOR_FILE_FLAG_SCRAMBLED is set
};

// A reader whose refill starts where the previous one ended refills this many
// bytes at once (never past its data).
constexpr uint32_t MOR_FILE_READ_AHEAD = 64 * 1024;

namespace mor_detail {

// The key of a file scrambled from offset `origin` of its descriptor, added on
// top of `outer` (null: no outer scrambling).
void morFileKeyLayer(morFileKey* out, const morFileKey* outer, uint64_t origin);
// XORs n bytes that sit at absolute offset `offset` of the descriptor.
void morFileDescramble(uint8_t* data, size_t n, uint64_t offset, const morFileKey* key);
// For tests: descramble with 32-byte registers when on and the processor has
// them, else with SSE2 only; returns whether the wide form is in use.
bool morFileDescrambleWide(bool on);

// A new record over an open descriptor (caller holds the file lock): base, size
// and a key (null: not scrambled). Text reads probe for the byte-order mark.
morFile* morFileOpenOn(morFileShared* shared, uint64_t base, uint64_t size, const morFileKey* key,
                       uint32_t flags);

// Pack lookup for morFileOpen mode 0 and morFileExists (caller holds the file
// lock): the newest pack holding the lower-cased path opens it; null when none.
morFile* morPackOpen(const char16_t* lowered, uint32_t flags);
bool morPackHolds(const char16_t* lowered);
// Unregisters every pack: closes the archives and frees the directories.
void morPackTerm();

}  // namespace mor_detail
