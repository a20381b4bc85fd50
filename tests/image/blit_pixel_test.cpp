// Single pixels through each family's dispatcher: the alpha rules of the
// keep-alpha, alpha-from-green and set-alpha conversions and the pair rules
// of the plain conversion, with hand-worked values.
#include "image/DimgAlphaGreen.h"
#include "image/DimgConvert.h"
#include "image/DimgKeepAlpha.h"
#include "image/DimgSetAlpha.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <vector>

using vosk::DImage;
using vosk::DImageHolder;

namespace {

using Bytes = std::vector<int>;
using Dispatcher = void (*)(DImage&, DImage&, uint32_t, uint32_t, uint32_t, uint32_t, uint8_t,
                            uint8_t);

// A 16-bit pixel as its two bytes in memory.
Bytes W(uint16_t v) {
    return {v & 0xFF, v >> 8};
}

Bytes Unsigned(const char* p, size_t n) {
    Bytes v;
    for (size_t i = 0; i < n; ++i) v.push_back(uint8_t(p[i]));
    return v;
}

struct Case {
    const char* what;
    Dispatcher run;
    DImageFormat d, s;
    Bytes before, source;
    uint8_t fillAlpha;
    Bytes after;
};

void RunCases(const std::vector<Case>& cases) {
    ASSERT_TRUE(DimgInitYCrCbTables());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<char> dst(c.before.begin(), c.before.end());
        std::vector<char> src(c.source.begin(), c.source.end());
        DImageHolder di, si;
        ASSERT_TRUE(di.AttachBits(dst.data(), uint32_t(dst.size()), c.d, 1, 1));
        ASSERT_TRUE(si.AttachBits(src.data(), uint32_t(src.size()), c.s, 1, 1));
        ASSERT_EQ(di.GetBytesPerPixel(), dst.size());
        ASSERT_EQ(si.GetBytesPerPixel(), src.size());
        c.run(di, si, 1, 1, 1, 1, c.fillAlpha, 0xA5);
        EXPECT_EQ(Unsigned(dst.data(), dst.size()), c.after);
        // The scaled loop carries the same pixel code: 1 x 1 into 3 x 2.
        std::vector<char> wide;
        for (int i = 0; i < 6; ++i) wide.insert(wide.end(), c.before.begin(), c.before.end());
        DImageHolder wi;
        ASSERT_TRUE(wi.AttachBits(wide.data(), uint32_t(3 * c.before.size()), c.d, 3, 2));
        c.run(wi, si, 3, 2, 1, 1, c.fillAlpha, 0);
        for (size_t i = 0; i < 6; ++i)
            EXPECT_EQ(Unsigned(wide.data() + i * c.after.size(), c.after.size()), c.after)
                << "scaled pixel " << i;
    }
}

TEST(BlitPixel, KeepAlpha) {
    const Dispatcher k = &DimgConvertKeepAlpha;
    RunCases({
        {"BGRA32 from RGBA32",
         k,
         BGRA32,
         RGBA32,
         {1, 2, 3, 0x40},
         {10, 20, 30, 200},
         0,
         {30, 20, 10, 0x40}},
        {"BGRA32 from RGB24",
         k,
         BGRA32,
         RGB24,
         {1, 2, 3, 0x40},
         {10, 20, 30},
         0,
         {30, 20, 10, 0x40}},
        {"RGBA32 from RGB24",
         k,
         RGBA32,
         RGB24,
         {1, 2, 3, 0x99},
         {10, 20, 30},
         0xFF,
         {10, 20, 30, 0x99}},
        {"source alpha 0", k, RGBA32, RGBA32, {1, 2, 3, 0xEE}, {4, 5, 6, 0}, 0, {4, 5, 6, 0xEE}},
        {"A1R5G5B5 set bit from R5G6B5", k, A1R5G5B5, R5G6B5, W(0x8000), W(0xFFFF), 0, W(0xFFFF)},
        {"A1R5G5B5 clear bit from R5G6B5", k, A1R5G5B5, R5G6B5, W(0x0000), W(0xFFFF), 0, W(0x7FFF)},
        {"A1R5G5B5 clear bit kept", k, A1R5G5B5, A1R5G5B5, W(0x0000), W(0x8001), 0, W(0x0001)},
        {"A4R4G4B4 from RGB24 white", k, A4R4G4B4, RGB24, W(0x5000), {255, 255, 255}, 0, W(0x5FFF)},
        {"A4R4G4B4 from A1R5G5B5", k, A4R4G4B4, A1R5G5B5, W(0xA000), W(0x7FFF), 0, W(0xAFFF)},
        {"A1R5G5B5 from A4R4G4B4", k, A1R5G5B5, A4R4G4B4, W(0x8000), W(0x0FFF), 0, W(0xFBDE)},
        {"RGBA32 from YCrCb24 red",
         k,
         RGBA32,
         YCrCb24,
         {1, 2, 3, 7},
         {76, 255, 84},
         0,
         {254, 0, 0, 7}},
        {"A4R4G4B4 from YCrCb24 red", k, A4R4G4B4, YCrCb24, W(0x3000), {76, 255, 84}, 0, W(0x3F00)},
        {"RGB24 is plain", k, RGB24, RGBA32, {1, 2, 3}, {10, 20, 30, 40}, 0, {10, 20, 30}},
    });
}

TEST(BlitPixel, AlphaFromGreen) {
    const Dispatcher g = &DimgCopyAlphaFromGreen;
    RunCases({
        {"BGRA32 from RGB24", g, BGRA32, RGB24, {1, 2, 3, 4}, {9, 200, 7}, 0, {1, 2, 3, 200}},
        {"green 255 with alpha 0",
         g,
         RGBA32,
         RGBA32,
         {1, 2, 3, 4},
         {0, 255, 0, 0},
         0,
         {1, 2, 3, 255}},
        {"BGR24 source", g, RGBA32, BGR24, {1, 2, 3, 4}, {250, 66, 251}, 0, {1, 2, 3, 66}},
        {"A1R5G5B5 green 128 sets", g, A1R5G5B5, RGB24, W(0x7FFF), {0, 128, 0}, 0, W(0xFFFF)},
        {"A1R5G5B5 green 127 clears", g, A1R5G5B5, RGB24, W(0xFFFF), {255, 127, 255}, 0, W(0x7FFF)},
        {"A4R4G4B4 from green 0xAB", g, A4R4G4B4, BGRA32, W(0x0123), {0, 0xAB, 0, 0}, 0, W(0xA123)},
        {"32-bit from A1R5G5B5", g, BGRA32, A1R5G5B5, {1, 2, 3, 4}, W(0x03E0), 0, {1, 2, 3, 248}},
        {"32-bit from R5G6B5", g, RGBA32, R5G6B5, {1, 2, 3, 4}, W(0x07E0), 0, {1, 2, 3, 248}},
        {"R5G6B5 bit 5 is not green", g, RGBA32, R5G6B5, {1, 2, 3, 4}, W(0x0020), 0, {1, 2, 3, 0}},
        {"32-bit from A4R4G4B4", g, RGBA32, A4R4G4B4, {1, 2, 3, 4}, W(0x00F0), 0, {1, 2, 3, 240}},
        {"YCrCb24 black", g, RGBA32, YCrCb24, {1, 2, 3, 4}, {0, 0, 0}, 0, {1, 2, 3, 135}},
        {"YCrCb24 white", g, BGRA32, YCrCb24, {1, 2, 3, 4}, {255, 128, 128}, 0, {1, 2, 3, 255}},
        {"YCrCb24 green", g, RGBA32, YCrCb24, {1, 2, 3, 4}, {149, 21, 43}, 0, {1, 2, 3, 254}},
        {"YCrCb24 into A4R4G4B4", g, A4R4G4B4, YCrCb24, W(0x0ABC), {149, 21, 43}, 0, W(0xFABC)},
        {"A4R4G4B4 from A1R5G5B5", g, A4R4G4B4, A1R5G5B5, W(0x0ABC), W(0x03E0), 0, W(0xFABC)},
        {"A4R4G4B4 from R5G6B5", g, A4R4G4B4, R5G6B5, W(0x0ABC), W(0x07E0), 0, W(0xFABC)},
        {"A1R5G5B5 from A4R4G4B4", g, A1R5G5B5, A4R4G4B4, W(0x1234), W(0x0080), 0, W(0x9234)},
        {"A1R5G5B5 from A1R5G5B5", g, A1R5G5B5, A1R5G5B5, W(0x1234), W(0x0200), 0, W(0x9234)},
        {"A1R5G5B5 from R5G6B5", g, A1R5G5B5, R5G6B5, W(0x1234), W(0x0400), 0, W(0x9234)},
        {"RGB24 unchanged", g, RGB24, RGB24, {1, 2, 3}, {200, 200, 200}, 0, {1, 2, 3}},
        {"R5G6B5 unchanged", g, R5G6B5, YCrCb24, W(0x1234), {9, 9, 9}, 0, W(0x1234)},
        {"YCrCb24 unchanged", g, YCrCb24, A4R4G4B4, {1, 2, 3}, W(0xFFFF), 0, {1, 2, 3}},
    });
}

TEST(BlitPixel, SetAlpha) {
    const Dispatcher a = &DimgConvertSetAlpha;
    RunCases({
        {"BGRA32 from RGBA32 alpha 0",
         a,
         BGRA32,
         RGBA32,
         {1, 2, 3, 4},
         {10, 20, 30, 0},
         255,
         {30, 20, 10, 255}},
        {"BGRA32 from BGRA32",
         a,
         BGRA32,
         BGRA32,
         {1, 2, 3, 4},
         {10, 20, 30, 40},
         0x35,
         {10, 20, 30, 0x35}},
        {"BGRA32 from BGR24",
         a,
         BGRA32,
         BGR24,
         {1, 2, 3, 4},
         {10, 20, 30},
         0x36,
         {10, 20, 30, 0x36}},
        {"RGBA32 from BGR24", a, RGBA32, BGR24, {1, 2, 3, 4}, {10, 20, 30}, 0, {30, 20, 10, 0}},
        {"A1R5G5B5 127 clears", a, A1R5G5B5, A1R5G5B5, W(0x8000), W(0xFFFF), 127, W(0x7FFF)},
        {"A1R5G5B5 128 sets", a, A1R5G5B5, A1R5G5B5, W(0x0000), W(0x1234), 128, W(0x9234)},
        {"A1R5G5B5 from RGB24", a, A1R5G5B5, RGB24, W(0xFFFF), {255, 0, 8}, 0, W(0x7C01)},
        {"A4R4G4B4 0x0F", a, A4R4G4B4, A4R4G4B4, W(0xFFFF), W(0xF123), 0x0F, W(0x0123)},
        {"A4R4G4B4 0x10", a, A4R4G4B4, A4R4G4B4, W(0x0000), W(0x0123), 0x10, W(0x1123)},
        {"A4R4G4B4 0xF0", a, A4R4G4B4, RGB24, W(0x0000), {0, 0, 0}, 0xF0, W(0xF000)},
        {"A4R4G4B4 0xFF", a, A4R4G4B4, RGB24, W(0x0000), {0, 0, 0}, 0xFF, W(0xF000)},
        {"A4R4G4B4 0x9A", a, A4R4G4B4, R5G6B5, W(0x0000), W(0xFFFF), 0x9A, W(0x9FFF)},
        {"A4R4G4B4 from A1R5G5B5, no nibble 8", a, A4R4G4B4, A1R5G5B5, W(0xFFFF), W(0x8000), 0x35,
         W(0x3000)},
        {"RGBA32 from YCrCb24",
         a,
         RGBA32,
         YCrCb24,
         {1, 2, 3, 4},
         {76, 255, 84},
         0x11,
         {254, 0, 0, 0x11}},
        {"A1R5G5B5 from YCrCb24", a, A1R5G5B5, YCrCb24, W(0xFFFF), {0, 128, 128}, 0, W(0x0000)},
        {"BGR24 is plain", a, BGR24, RGBA32, {1, 2, 3}, {10, 20, 30, 40}, 0x77, {30, 20, 10}},
        {"R5G6B5 is plain", a, R5G6B5, RGB24, W(0), {255, 255, 255}, 0, W(0xFFDF)},
    });
}

TEST(BlitPixel, PlainPairRules) {
    const Dispatcher p = &DimgConvert;
    RunCases({
        {"A1R5G5B5 alpha bit gives nibble 8", p, A4R4G4B4, A1R5G5B5, W(0), W(0x8000), 0, W(0x8000)},
        {"A1R5G5B5 colour into A4R4G4B4", p, A4R4G4B4, A1R5G5B5, W(0), W(0x7FFF), 0, W(0x0FFF)},
        {"R5G6B5 copy keeps bit 5", p, R5G6B5, R5G6B5, W(0), W(0xFFFF), 0, W(0xFFFF)},
        {"R5G6B5 from RGB24 white", p, R5G6B5, RGB24, W(0), {255, 255, 255}, 0, W(0xFFDF)},
        {"A1R5G5B5 from RGB24 is opaque", p, A1R5G5B5, RGB24, W(0), {0, 0, 0}, 0, W(0x8000)},
        {"A4R4G4B4 from R5G6B5 is opaque", p, A4R4G4B4, R5G6B5, W(0), W(0x0000), 0, W(0xF000)},
        {"32-bit copy keeps alpha",
         p,
         BGRA32,
         BGRA32,
         {0, 0, 0, 0},
         {1, 2, 3, 4},
         0xFF,
         {1, 2, 3, 4}},
        {"RGBA32 from BGRA32", p, RGBA32, BGRA32, {0, 0, 0, 0}, {1, 2, 3, 4}, 0, {3, 2, 1, 4}},
        {"BGRA32 from RGB24 is opaque",
         p,
         BGRA32,
         RGB24,
         {0, 0, 0, 0},
         {1, 2, 3},
         0,
         {3, 2, 1, 255}},
        {"YCrCb24 through RGB", p, YCrCb24, YCrCb24, {0, 0, 0}, {76, 255, 84}, 0, {75, 255, 85}},
        {"RGBA32 from YCrCb24", p, RGBA32, YCrCb24, {0, 0, 0, 0}, {0, 0, 0}, 9, {0, 135, 0, 255}},
    });
}

}  // namespace
