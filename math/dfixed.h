// Fixed-point positions, fixed angles and wrapping integer arithmetic of the battle and the
// effects, with defined results for every input.
//
// Positions, velocities and sizes are int32 in units of 1/1024 model unit. Angles are int32 in
// units of 1/1024 radian: kAngleTurn (6434) to a turn, kAngleHalf (3217) to half a turn.
//
// Conversions from float saturate: NaN gives 0, values beyond the int32 range give INT32_MIN or
// INT32_MAX (a plain C++ conversion would be undefined there). Integer helpers wrap modulo 2^32
// where the arithmetic they stand for would overflow a signed int32.
#pragma once

#include <cstdint>

#include "math/dmath.h"

namespace dmath {

inline constexpr int32_t kFixedOne = 1024;
inline constexpr int32_t kAngleTurn = 6434;
inline constexpr int32_t kAngleHalf = 3217;
// Degrees to radians and fixed angles back to degrees, as single-precision constants.
inline constexpr float kDegToRad = 0.017453292f;
inline constexpr float kAngleToDeg = 0.05595291f;

// value x 1024 rounded half away from zero: v = value * 1024 in float, then trunc(v + 0.5) for
// v >= 0 and trunc(v - 0.5) below, the addition in float (so 0.49999997 rounds up). NaN gives 0,
// results beyond the int32 range saturate.
int32_t toFixed(float value);

struct Fixed2 {
    int32_t x;
    int32_t z;
};
struct Fixed3 {
    int32_t x;
    int32_t y;
    int32_t z;
};

inline void toFixedPair(Fixed2& out, float x, float z) {
    out.x = toFixed(x);
    out.z = toFixed(z);
}
inline void toFixedVec3(Fixed3& out, float x, float y, float z) {
    out.x = toFixed(x);
    out.y = toFixed(y);
    out.z = toFixed(z);
}

// Fixed position to model units (exact for |value| < 2^24).
inline float fromFixed(int32_t value) {
    return static_cast<float>(value) * (1.0f / 1024.0f);
}

// Brings an angle into [0, kAngleTurn] by whole turns, as subtracting a turn while above
// kAngleTurn and adding one while below 0 would: kAngleTurn stays kAngleTurn, kAngleTurn + 1
// gives 1, -1 gives kAngleTurn - 1, -kAngleTurn gives 0. Takes constant time for every input.
int32_t angleWrap(int32_t angle);

// Degrees to a fixed angle: toFixed(degrees * kDegToRad), not wrapped.
inline int32_t angleFromDegrees(float degrees) {
    return toFixed(degrees * kDegToRad);
}
// A fixed angle to degrees: angle * kAngleToDeg.
inline float angleToDegrees(int32_t angle) {
    return static_cast<float>(angle) * kAngleToDeg;
}
// Radians to a fixed angle and back.
inline int32_t angleFromRadians(float radians) {
    return toFixed(radians);
}
inline float angleToRadians(int32_t angle) {
    return fromFixed(angle);
}

// A float angle in radians brought into [0, 2pi] (2pi = 6.2831855f) by subtracting or adding 2pi
// in float while out of range. Beyond 256 turns an exact remainder comes first, so the loop
// always ends; NaN and infinities give NaN.
float radianWrap(float radians);

// Two's-complement arithmetic modulo 2^32.
inline int32_t wrapAdd(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
inline int32_t wrapSub(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}
inline int32_t wrapMul(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}
inline int32_t wrapNeg(int32_t a) {
    return static_cast<int32_t>(0u - static_cast<uint32_t>(a));
}
// Sums clamped to the int32 range (for counters and damage values that must not turn round).
inline int32_t satAdd(int32_t a, int32_t b) {
    const int64_t s = int64_t(a) + int64_t(b);
    return s > INT32_MAX ? INT32_MAX : s < INT32_MIN ? INT32_MIN : static_cast<int32_t>(s);
}
// |b - a| without overflow: 0 to 2^32 - 1.
inline uint32_t absSpan(int32_t a, int32_t b) {
    return a < b ? static_cast<uint32_t>(b) - static_cast<uint32_t>(a)
                 : static_cast<uint32_t>(a) - static_cast<uint32_t>(b);
}
// min(a, b) + floor(u * (|b - a| + 1) / 2^32): a uniform draw in [min, max] from one 32-bit
// output u, computed exactly in 64 bits (so the full int32 span works and max + 1 never occurs).
// The generators' range draws (vosk::DRandom::GetRange) use this.
inline int32_t rangeFromBits(uint32_t u, int32_t a, int32_t b) {
    const int32_t lo = a < b ? a : b;
    const uint64_t span = uint64_t(absSpan(a, b)) + 1;
    return wrapAdd(lo, static_cast<int32_t>(static_cast<uint32_t>((uint64_t(u) * span) >> 32)));
}
}  // namespace dmath
