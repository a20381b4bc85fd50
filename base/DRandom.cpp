#include "base/DRandom.h"

namespace vosk {

namespace {

constexpr uint32_t kMatrix = 0x9908B0DFu;
constexpr uint32_t kUpper = 0x80000000u;
constexpr uint32_t kLower = 0x7FFFFFFFu;

}  // namespace

void DRandom::SetSeed(uint32_t seed) {
    uint32_t x = seed;
    for (uint32_t i = 0; i < N; ++i) {
        uint32_t word = x & 0xFFFF0000u;
        x = 69069u * x + 1u;
        word |= x >> 16;
        x = 69069u * x + 1u;
        state_[i] = word;
    }
    _Generate();
}

void DRandom::_Generate() {
    uint32_t i = 0;
    for (; i < N - M; ++i) {
        const uint32_t y = (state_[i] & kUpper) | (state_[i + 1] & kLower);
        state_[i] = state_[i + M] ^ (y >> 1) ^ ((y & 1u) ? kMatrix : 0u);
    }
    for (; i < N - 1; ++i) {
        const uint32_t y = (state_[i] & kUpper) | (state_[i + 1] & kLower);
        state_[i] = state_[i + M - N] ^ (y >> 1) ^ ((y & 1u) ? kMatrix : 0u);
    }
    // The last word pairs with the new first word, kept in the spare slot.
    state_[N] = state_[0];
    {
        const uint32_t y = (state_[N - 1] & kUpper) | (state_[N] & kLower);
        state_[N - 1] = state_[M - 1] ^ (y >> 1) ^ ((y & 1u) ? kMatrix : 0u);
    }
    for (uint32_t k = 0; k < N; ++k) {
        uint32_t y = state_[k];
        y ^= y >> 11;
        y ^= (y << 7) & 0x9D2C5680u;
        y ^= (y << 15) & 0xEFC60000u;
        y ^= y >> 18;
        outputs_[k] = y;
    }
    index_ = 0;
}

}  // namespace vosk
