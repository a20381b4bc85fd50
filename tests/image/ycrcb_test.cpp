#include "image/DimgPixel.h"
#include "image/DimgYCrCb.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

class YCrCbTest : public testing::Test {
protected:
    void SetUp() override { DimgInitYCrCbTables(); }
};

const int32_t* TableAt(int k) {
    const DimgYCrCbTableSet& t = DimgYCrCbTables;
    const int32_t* all[13] = {t.YFromR,  t.YFromG,  t.YFromB,  t.CrFromR, t.CrFromG,
                              t.CrFromB, t.CbFromR, t.CbFromG, t.CbFromB, t.RFromCr,
                              t.GFromCr, t.GFromCb, t.BFromCb};
    return all[k];
}

TEST_F(YCrCbTest, TableEntries) {
    const DimgYCrCbTableSet& t = DimgYCrCbTables;
    struct Entry {
        const char* table;
        const int32_t* values;
        int index;
        int32_t want;
    };
    const Entry entries[] = {
        {"YFromR", t.YFromR, 0, 0},
        {"YFromR", t.YFromR, 1, 38},
        {"YFromR", t.YFromR, 2, 77},
        {"RFromCr", t.RFromCr, 0, -179},
        {"RFromCr", t.RFromCr, 128, 0},
        {"RFromCr", t.RFromCr, 255, 178},
        {"BFromCb", t.BFromCb, 0, -227},
        {"BFromCb", t.BFromCb, 255, 225},
        {"CrFromR", t.CrFromR, 255, 16320},
        {"CbFromB", t.CbFromB, 255, 16320},
        {"GFromCb", t.GFromCb, 0, 5638},
        {"GFromCr", t.GFromCr, 255, -11609},
        // The two exact halves round away from zero.
        {"BFromCb", t.BFromCb, 3, -222},
        {"BFromCb", t.BFromCb, 253, 222},
        // Neighbours of the halves are ordinary.
        {"BFromCb", t.BFromCb, 2, -223},
        {"BFromCb", t.BFromCb, 254, 223},
    };
    for (const Entry& e : entries)
        EXPECT_EQ(e.values[e.index], e.want) << e.table << "[" << e.index << "]";

    // Those two really are halves in single precision, and the only ones.
    EXPECT_EQ(1.772f * float(3 - 128), -221.5f);
    EXPECT_EQ(1.772f * float(253 - 128), 221.5f);
    const float coef[13] = {38.272f,    75.136f,    14.592f,    64.0f, -53.59232f,
                            -10.40768f, -21.59872f, -42.40128f, 64.0f, 1.402f,
                            -91.40992f, -44.04992f, 1.772f};
    int halves = 0;
    for (int k = 0; k < 13; ++k) {
        const int bias = k >= 9 ? 128 : 0;
        for (int i = 0; i < 256; ++i) {
            const float p = coef[k] * float(i - bias);
            if (p - std::trunc(p) == 0.5f || p - std::trunc(p) == -0.5f) ++halves;
            // Nearest integer: within one half of the product.
            EXPECT_LE(std::fabs(double(TableAt(k)[i]) - double(p)), 0.5) << k << " " << i;
        }
    }
    EXPECT_EQ(halves, 2);
    EXPECT_NE(static_cast<const void*>(t.CrFromR), static_cast<const void*>(t.CbFromB));
}

TEST_F(YCrCbTest, TransformExamples) {
    struct Forward {
        uint8_t r, g, b, y, cr, cb;
    };
    const Forward forward[] = {
        {0, 0, 0, 0, 128, 128},    {255, 255, 255, 255, 128, 128}, {0, 255, 0, 149, 21, 43},
        {0, 0, 255, 29, 107, 255}, {255, 0, 0, 76, 255, 84},
    };
    for (const Forward& f : forward) {
        SCOPED_TRACE(testing::Message() << int(f.r) << "," << int(f.g) << "," << int(f.b));
        EXPECT_EQ(DimgRgbToY(f.r, f.g, f.b), f.y);
        EXPECT_EQ(DimgRgbToCr(f.r, f.g, f.b), f.cr);
        EXPECT_EQ(DimgRgbToCb(f.r, f.g, f.b), f.cb);
        char px[3];
        DimgCodec<YCrCb24>::Write(px, {f.r, f.g, f.b, 0});
        EXPECT_EQ(uint8_t(px[0]), f.y);
        EXPECT_EQ(uint8_t(px[1]), f.cr);
        EXPECT_EQ(uint8_t(px[2]), f.cb);
    }

    struct Back {
        uint8_t y, cr, cb, r, g, b;
    };
    const Back back[] = {
        {0, 128, 128, 0, 0, 0},
        {255, 255, 255, 255, 120, 255},
        {0, 0, 0, 0, 135, 0},
        {76, 255, 84, 254, 0, 0},
    };
    for (const Back& c : back) {
        SCOPED_TRACE(testing::Message() << int(c.y) << "," << int(c.cr) << "," << int(c.cb));
        const char px[3] = {char(c.y), char(c.cr), char(c.cb)};
        EXPECT_EQ(DimgYCrCbToR(px), c.r);
        EXPECT_EQ(DimgYCrCbToG(c.y, c.cr, c.cb), c.g);
        EXPECT_EQ(DimgYCrCbToB(px), c.b);
        EXPECT_EQ(DimgCodec<YCrCb24>::Read(px), (DimgRgba{c.r, c.g, c.b, 255}));
    }
}

// Every colour's forward sums land in 0..255 before any clamp.
TEST_F(YCrCbTest, ForwardTransformNeedsNoClamp) {
    const DimgYCrCbTableSet& t = DimgYCrCbTables;
    int32_t lo = 1000, hi = -1000;
    for (int r = 0; r < 256; ++r)
        for (int g = 0; g < 256; ++g)
            for (int b = 0; b < 256; ++b) {
                const int32_t y = (t.YFromR[r] + t.YFromG[g] + t.YFromB[b]) >> 7;
                const int32_t cr = ((t.CrFromR[r] + t.CrFromG[g] + t.CrFromB[b]) >> 7) + 128;
                const int32_t cb = ((t.CbFromR[r] + t.CbFromG[g] + t.CbFromB[b]) >> 7) + 128;
                lo = std::min({lo, y, cr, cb});
                hi = std::max({hi, y, cr, cb});
            }
    EXPECT_EQ(lo, 0);
    EXPECT_EQ(hi, 255);
}

// YCrCb24 to YCrCb24 is a round trip through R, G, B, so it changes pixels.
TEST_F(YCrCbTest, SameFormatConversionIsNotACopy) {
    int changed = 0, total = 0;
    for (int y = 0; y < 256; y += 5)
        for (int cr = 0; cr < 256; cr += 7)
            for (int cb = 0; cb < 256; cb += 11) {
                const char src[3] = {char(y), char(cr), char(cb)};
                char dst[3];
                DimgPixel<YCrCb24, YCrCb24>(src, dst);
                const DimgRgba c = DimgCodec<YCrCb24>::Read(src);
                EXPECT_EQ(uint8_t(dst[0]), DimgRgbToY(c.r, c.g, c.b));
                EXPECT_EQ(uint8_t(dst[1]), DimgRgbToCr(c.r, c.g, c.b));
                EXPECT_EQ(uint8_t(dst[2]), DimgRgbToCb(c.r, c.g, c.b));
                changed += std::memcmp(src, dst, 3) != 0;
                ++total;
            }
    EXPECT_GT(changed, total / 2);
}

}  // namespace
