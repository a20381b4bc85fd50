#include "math/dfixed.h"

namespace dmath {

int32_t toFixed(float value) {
    const float v = value * 1024.0f;
    // NaN fails both comparisons and reaches itrunc, which gives 0.
    const float r = v >= 0.0f ? v + 0.5f : v < 0.0f ? v - 0.5f : v;
    return itrunc(r);
}

int32_t angleWrap(int32_t angle) {
    if (angle > kAngleTurn) {
        const int32_t r = angle % kAngleTurn;
        return r == 0 ? kAngleTurn : r;
    }
    if (angle < 0) {
        const int32_t r = angle % kAngleTurn;
        return r < 0 ? r + kAngleTurn : r;
    }
    return angle;
}

float radianWrap(float radians) {
    constexpr float kTwoPi = 6.2831855f;
    // Within this many turns of the range the subtraction loop runs as written (its rounding is
    // part of the result); beyond it an exact remainder stands in for a loop that would not end.
    constexpr float kLoopLimit = 256.0f * kTwoPi;
    if (radians != radians || radians - radians != 0.0f) return radians - radians;
    if (radians > kLoopLimit || radians < -kLoopLimit) {
        radians = fmodf(radians, kTwoPi);
    }
    while (radians > kTwoPi) radians -= kTwoPi;
    while (radians < 0.0f) radians += kTwoPi;
    return radians;
}

}  // namespace dmath
