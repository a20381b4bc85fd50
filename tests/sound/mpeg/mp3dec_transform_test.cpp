// The fast transforms against their defining sums, computed in double.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>

#include "sound/mpeg/mp3dec_internal.h"

namespace {

struct TransformCase {
    const char* name;
    int in, out;
    void (*fast)(const float*, float*);
    double (*kernel)(int i, int k);
};

const TransformCase kCases[] = {
    {"dct32", 32, 32, mpeg::Dct32,
     [](int j, int k) { return std::cos((2 * k + 1) * j * M_PI / 64); }},
    {"imdct36", 18, 36, mpeg::Imdct36,
     [](int i, int k) { return std::cos(M_PI / 72 * (2 * i + 19) * (2 * k + 1)); }},
    {"imdct12", 6, 12, mpeg::Imdct12,
     [](int i, int k) { return std::cos(M_PI / 24 * (2 * i + 7) * (2 * k + 1)); }},
};

TEST(Mp3Transforms, MatchTheirDefinitions) {
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    for (const TransformCase& c : kCases) {
        for (int trial = 0; trial < 200; ++trial) {
            float x[32], y[36];
            for (int k = 0; k < c.in; ++k)
                x[k] = trial < c.in ? (k == trial ? 1.0f : 0.0f) : u(rng);
            c.fast(x, y);
            for (int i = 0; i < c.out; ++i) {
                double want = 0;
                for (int k = 0; k < c.in; ++k) want += x[k] * c.kernel(i, k);
                ASSERT_NEAR(y[i], want, 2e-5 * c.in) << c.name << " trial " << trial << " i " << i;
            }
        }
    }
}

}  // namespace

namespace {

// The matrixing writes V[i] = sum_k cos((16 + i)(2k + 1) pi / 64) S[k], i = 0..63, at the
// channel's ring position, and moves the position back by 64 each block.
TEST(Mp3Transforms, MatrixingFillsTheRingAsTheStandardDefinesIt) {
    auto d = std::make_unique<mpeg::Mp3Decoder>();
    mpeg::Mp3DecoderInit(*d);
    d->sblimit = 32;
    d->ringPos[0] = 0;
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    uint8_t out[64];
    for (int block = 0; block < 20; ++block) {
        float s[32];
        for (float& v : s) v = u(rng);
        mpeg::Synthesize(*d, 0, s, out, 1, false);
        const int pos = d->ringPos[0];
        ASSERT_EQ(pos, (1024 - 64 * (block + 1)) & 1023);
        for (int i = 0; i < 64; ++i) {
            double want = 0;
            for (int k = 0; k < 32; ++k)
                want += s[k] * std::cos((16 + i) * (2 * k + 1) * M_PI / 64);
            ASSERT_NEAR(d->ring[0][pos + i], want, 1e-4) << block << " " << i;
        }
    }
}

}  // namespace
