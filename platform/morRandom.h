// morRandom: the 521-word lagged-XOR generator, the battle's only source of
// randomness. Replays and network play rely on equal seeds giving equal
// sequences on every machine, so seeding and stepping are pure 32-bit integer
// arithmetic.
#pragma once

#include <cstdint>

constexpr uint32_t MOR_RANDOM_WORDS = 521;
constexpr uint32_t MOR_RANDOM_LAG = 489;

struct morRandom {
    uint32_t v[MOR_RANDOM_WORDS];
    uint32_t a, b, c;
};
static_assert(sizeof(morRandom) == 524 * 4, "524 32-bit words");

// A new state from the runtime heap, seeded with `seed` (0: the low 32 bits of the
// current time). The owner releases it with free() or morRandomDestroy().
morRandom* morRandomCreate(uint32_t seed);
void morRandomDestroy(morRandom* state);
// Seeds a state in place, exactly as morRandomCreate does (seed 0 included).
void morRandomSeed(morRandom* state, uint32_t seed);
// The next value.
uint32_t morRandomNext(morRandom* state);
