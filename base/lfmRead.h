#pragma once

// Position-keyed readers of the engine's resource files. Every byte is stored
// XORed with the low 8 bits of its position in the stream it is read from (a
// container member's positions start at 0 at the member's start), so reading
// undoes it; the transform is its own inverse. Values are little-endian.
//
// A read that cannot get the position or all of its bytes is fatal through
// lfmError, quoting the file's name; so is a string longer than what is left
// in the file (checked before anything is allocated) and a string reference
// outside its pool.
//
// Argument orders: one C++ form per function. Where callers were written
// against another order, the mapping is
//   lfmReadData(file, buffer, n)                  -> lfmReadData(buffer, n, file)
//   lfmReadStringRef(file, reference, pool text)  -> lfmReadStringRef(reference, file, pool)
// The types differ position by position, so a call in the other order does
// not compile.

#include "base/DFile.h"
#include "base/DString.h"

#include <cstdint>

// A text inside a string pool: `length` bytes from `text` (no terminator
// implied). {null, 0} is no text.
struct L3D_STRREF {
    const char* text = nullptr;
    uint32_t length = 0;
};

// Reads n bytes at the file's position and unscrambles them.
void lfmReadData(void* buffer, uint32_t n, vosk::DFile& file);

uint32_t lfmReadU32(vosk::DFile& file);
float lfmReadF32(vosk::DFile& file);
uint8_t lfmReadU8(vosk::DFile& file);

// A little-endian u32 stored without scrambling.
uint32_t lfmReadPlainU32(vosk::DFile& file);

// A u32 length, then that many bytes, into `string` (terminated; its length is
// that of the text up to its first NUL). Length 0 gives an empty string. The
// bytes of the string's buffer after the text are zero.
void lfmReadString(vosk::DFile& file, vosk::DString& string);

// Three u32 values: stored pointer P, stored base B, length L. P = 0 gives
// {null, 0}; otherwise {pool + (P - B), L}, where (P - B) is taken modulo 2^32
// and the L bytes from there must lie inside the pool.
//
// The pool is `size` bytes at `pool`; for a DString pool it is the string's
// whole buffer (capacity - 1 bytes), since a pool may hold NUL-separated
// texts past the string's length (lfmReadString leaves that area defined).
void lfmReadStringRef(L3D_STRREF& reference, vosk::DFile& file, const char* pool, uint32_t size);
void lfmReadStringRef(L3D_STRREF& reference, vosk::DFile& file, const vosk::DString& pool);
