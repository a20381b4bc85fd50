#pragma once

// The position-keyed transform of the engine's resource files: the byte at
// position p is XORed with the low 8 bits of p. It is its own inverse.

#include <cstddef>
#include <cstdint>

// out[i] = in[i] ^ uint8_t(position + i) for i < n. out and in may be the same
// buffer; otherwise they must not overlap.
void lfmUnscramble(void* out, const void* in, size_t n, uint32_t position);

// The same one byte at a time: the reference the fast form is held to.
void lfmUnscrambleBytes(void* out, const void* in, size_t n, uint32_t position);

// For tests: the 32-byte form when on and the processor has it, else SSE2
// only; returns whether the 32-byte form is in use.
bool lfmUnscrambleUseWide(bool on);
