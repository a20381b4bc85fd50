#include "platform/morRandom.h"

#include <cstdlib>
#include <ctime>

#include "platform/morContainer.h"

namespace {

inline uint32_t lcg(uint32_t x) {
    return x * 214013u + 2531011u;
}

}  // namespace

void morRandomSeed(morRandom* state, uint32_t seed) {
    uint32_t s = seed ? seed : static_cast<uint32_t>(static_cast<uint64_t>(std::time(nullptr)));
    uint32_t t[MOR_RANDOM_WORDS];
    for (uint32_t i = 0; i <= 16; ++i) {
        s = lcg(s);
        s = lcg(s);
        const uint32_t x2 = s;
        s = lcg(s);
        const uint32_t x3 = s;
        t[i] = ((x3 >> 21) & 0x3FFu) | ((x2 >> 10) & 0x1FFC00u);
    }
    t[16] = ((t[0] >> 9) ^ t[15]) | (t[16] << 23);
    for (uint32_t k = 17; k < MOR_RANDOM_WORDS; ++k)
        t[k] = ((t[k - 17] << 23) | (t[k - 16] >> 9)) ^ t[k - 1];
    uint32_t p = 0, q = MOR_RANDOM_LAG, r = 0;
    for (uint32_t k = 0; k < MOR_RANDOM_WORDS; ++k) {
        state->v[k] = t[p];
        for (int j = 0; j < 16; ++j) {
            t[p] = t[q] ^ t[r];
            p = p + 1 == MOR_RANDOM_WORDS ? 0 : p + 1;
            q = q + 1 == MOR_RANDOM_WORDS ? 0 : q + 1;
            r = r + 1 == MOR_RANDOM_WORDS ? 0 : r + 1;
        }
    }
    state->a = 0;
    state->b = MOR_RANDOM_LAG;
    state->c = 0;
    morRandomNext(state);
}

morRandom* morRandomCreate(uint32_t seed) {
    morRandom* state = static_cast<morRandom*>(morMemCheck(std::malloc(sizeof(morRandom))));
    morRandomSeed(state, seed);
    return state;
}

void morRandomDestroy(morRandom* state) {
    std::free(state);
}

uint32_t morRandomNext(morRandom* state) {
    const uint32_t a = state->a, b = state->b, c = state->c;
    const uint32_t result = state->v[a];
    state->v[a] = state->v[b] ^ state->v[c];
    state->a = a + 1 == MOR_RANDOM_WORDS ? 0 : a + 1;
    state->b = b + 1 == MOR_RANDOM_WORDS ? 0 : b + 1;
    state->c = c + 1 == MOR_RANDOM_WORDS ? 0 : c + 1;
    return result;
}
