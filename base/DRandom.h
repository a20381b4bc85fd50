#pragma once

#include <cstdint>

#include "math/dfixed.h"

namespace vosk {

// The Mersenne Twister MT19937 with the 1998 reference seeding (a 69069
// linear congruential fill). Outputs are tempered in blocks of 624 and handed
// out one by one. A generator belongs to one thread.
class DRandom {
public:
    static constexpr uint32_t N = 624;
    static constexpr uint32_t M = 397;
    static constexpr uint32_t kDefaultSeed = 4357;

    DRandom() { SetSeed(kDefaultSeed); }

    // Restarts the sequence from a seed.
    void SetSeed(uint32_t seed);

    // Regenerates the state, tempers the 624 outputs and starts over at the
    // first of them.
    void _Generate();

    // The next output.
    uint32_t GetU32() {
        if (index_ >= int32_t(N)) _Generate();
        return outputs_[index_++];
    }

    // The next output scaled into [0, 1).
    float GetFloat() { return ToFloat(GetU32()); }

    // The next output scaled into [min(a, b), max(a, b)].
    int32_t GetRange(int32_t a, int32_t b) { return ToRange(GetU32(), a, b); }

    // u / 2^32 rounded to float, except that the few outputs that would round
    // up to 1 give the float just below it.
    static float ToFloat(uint32_t u) {
        const float f = float(u) * 0x1p-32f;
        return f < 1.0f ? f : 0x1.fffffep-1f;
    }

    // lo + floor((hi - lo + 1) * u / 2^32), in exact integer arithmetic.
    static int32_t ToRange(uint32_t u, int32_t a, int32_t b) {
        return dmath::rangeFromBits(u, a, b);
    }

private:
    int32_t index_ = 0;
    uint32_t state_[N + 1];
    uint32_t outputs_[N];
};

}  // namespace vosk
