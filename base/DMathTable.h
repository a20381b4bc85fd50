#pragma once

#include <cstdint>
#include <cstring>

// Look-up tables built once at start-up (DmathInit) and read-only afterwards.

namespace vosk {

// Entry i = sin(i * 2pi / 4096) for i = 0..5119: a full turn in 4096 steps and
// a quarter turn more, so the cosine of step k is entry k + 1024.
constexpr uint32_t kDmathSinTableSize = 5120;
extern float DmathSinTable[kDmathSinTableSize];

// Mantissas of square roots, indexed by the low exponent bit and the top 15
// mantissa bits of the argument (see DmathSqrt).
constexpr uint32_t kDmathSqrtTableSize = 65536;
extern uint32_t DmathSqrtTable[kDmathSqrtTableSize];

// Builds the sine table, then the square-root table.
void DmathInit();
void DmathInitSqrtTable();

// Sine and cosine of an angle in steps of 2pi / 4096.
inline float DmathSin(uint32_t steps) {
    return DmathSinTable[steps & 4095];
}
inline float DmathCos(uint32_t steps) {
    return DmathSinTable[(steps & 4095) + 1024];
}

// Square root of a positive float by the table: the exponent is halved, the
// mantissa looked up (the argument's low 8 mantissa bits are ignored). 0 gives 0.
inline float DmathSqrt(float x) {
    uint32_t a;
    std::memcpy(&a, &x, 4);
    if (a == 0) return 0.0f;
    const int32_t e = ((int32_t(a) - 0x3F800000) >> 1) + 0x3F800000;
    const uint32_t bits = (uint32_t(e) & 0x7F800000u) | DmathSqrtTable[(a >> 8) & 0xFFFF];
    float r;
    std::memcpy(&r, &bits, 4);
    return r;
}

}  // namespace vosk
