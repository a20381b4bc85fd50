#include "image/DimgDib.h"

#include "dib_fixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using dibtest::Info;
using vosk::DImage;
using vosk::DImageReverse;

namespace {

constexpr uint32_t kRgb = 0, kFields = 3;

// Pixel (x, y) of a BGR24 image as 0xRRGGBB.
uint32_t At(const DImage& image, uint32_t x, uint32_t y) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(image.GetAddress(int32_t(x), int32_t(y)));
    return uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
}

struct Case {
    const char* what;
    std::vector<uint8_t> info;
    std::vector<uint8_t> bits;
    uint32_t width, height;
    std::vector<uint32_t> want;  // rows top to bottom, 0xRRGGBB
};

std::vector<Case> Cases() {
    std::vector<Case> c;
    // 1 bit, bottom-up: the last row in memory is the top row. Bits run from
    // the high bit; rows are padded to 4 bytes.
    c.push_back({"1-bit bottom-up",
                 Info(3, 2, 1, kRgb, 2, {0x000000, 0xFF8040}),
                 {0b01100000, 0, 0, 0, 0b10100000, 0, 0, 0},
                 3,
                 2,
                 {0xFF8040, 0x000000, 0xFF8040, 0x000000, 0xFF8040, 0xFF8040}});
    // 4 bits, top-down, a table of 3: index 5 is beyond it and black.
    c.push_back({"4-bit top-down, short table",
                 Info(3, -2, 4, kRgb, 3, {0x112233, 0x445566, 0x778899}),
                 {0x01, 0x20, 0, 0, 0x50, 0x10, 0, 0},
                 3,
                 2,
                 {0x112233, 0x445566, 0x778899, 0x000000, 0x112233, 0x445566}});
    // 8 bits, 2 x 2, clrUsed 0 meaning 256 entries (only 3 given: the rest of
    // the info block is missing and reads as black).
    c.push_back({"8-bit palette",
                 Info(2, 2, 8, kRgb, 0, {0x0000FF, 0x00FF00, 0xFF0000}),
                 {2, 1, 0, 0, 0, 200, 0, 0},
                 2,
                 2,
                 {0x0000FF, 0x000000, 0xFF0000, 0x00FF00}});
    // 16 bits without masks: x1R5G5B5, fields widened by a shift (31 -> 248).
    c.push_back({"16-bit 555",
                 Info(3, -1, 16, kRgb, 0, {}),
                 {0xFF, 0x7F, 0x1F, 0x00, 0x00, 0xFC, 0, 0},
                 3,
                 1,
                 {0xF8F8F8, 0x0000F8, 0xF80000}});
    // 16 bits with 565 masks: green has 6 bits (63 -> 252).
    c.push_back({"16-bit 565 bitfields",
                 Info(3, -1, 16, kFields, 0, {0xF800, 0x07E0, 0x001F}),
                 {0xFF, 0xFF, 0xE0, 0x07, 0x21, 0x08, 0, 0},
                 3,
                 1,
                 {0xF8FCF8, 0x00FC00, 0x080408}});
    // 24 bits, bottom-up, 2 x 2 with a 2-byte row pad.
    c.push_back({"24-bit bottom-up",
                 Info(2, 2, 24, kRgb, 0, {}),
                 {1, 2, 3, 4, 5, 6, 0, 0, 7, 8, 9, 10, 11, 12, 0, 0},
                 2,
                 2,
                 {0x090807, 0x0C0B0A, 0x030201, 0x060504}});
    // 32 bits without masks: B, G, R, x.
    c.push_back({"32-bit x8r8g8b8",
                 Info(2, -1, 32, kRgb, 0, {}),
                 {0x10, 0x20, 0x30, 0xFF, 0x01, 0x02, 0x03, 0x00},
                 2,
                 1,
                 {0x302010, 0x030201}});
    // 32 bits with masks that put red in the low byte.
    c.push_back({"32-bit bitfields, red low",
                 Info(2, -1, 32, kFields, 0, {0x000000FF, 0x0000FF00, 0x00FF0000}),
                 {0x10, 0x20, 0x30, 0xFF, 0x01, 0x02, 0x03, 0x00},
                 2,
                 1,
                 {0x102030, 0x010203}});
    // 10-bit fields keep their top 8 bits.
    c.push_back({"32-bit 10-bit fields",
                 Info(1, -1, 32, kFields, 0, {0x3FF00000, 0x000FFC00, 0x000003FF}),
                 {0xFF, 0x03, 0xF0, 0x3F},
                 1,
                 1,
                 {0xFF00FF}});
    // Bits shorter than the picture: the missing bytes are zero.
    c.push_back({"short bits",
                 Info(2, -2, 24, kRgb, 0, {}),
                 {1, 2, 3, 4, 5},
                 2,
                 2,
                 {0x030201, 0x000504, 0x000000, 0x000000}});
    c.push_back({"no bits at all, palette index 0",
                 Info(2, 1, 8, kRgb, 1, {0xABCDEF}),
                 {},
                 2,
                 1,
                 {0xABCDEF, 0xABCDEF}});
    // A larger header (V5 size): the table follows it, masks sit at 40.
    {
        std::vector<uint8_t> v = Info(1, -1, 16, kFields, 0, {}, 124);
        const uint32_t masks[3] = {0xF800, 0x07E0, 0x001F};
        for (int i = 0; i < 3; ++i)
            for (int b = 0; b < 4; ++b) v[40 + 4 * i + b] = uint8_t(masks[i] >> (8 * b));
        c.push_back({"124-byte header with masks inside", v, {0x1F, 0x00, 0, 0}, 1, 1, {0x0000F8}});
        c.push_back({"124-byte header, palette after it",
                     Info(1, -1, 8, kRgb, 1, {0x123456}, 124),
                     {0, 0, 0, 0},
                     1,
                     1,
                     {0x123456}});
    }
    return c;
}

TEST(DibToBgr24, ConversionTable) {
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.what);
        for (int reverse = 0; reverse < 2; ++reverse) {
            DImage down;
            DImageReverse up;
            DImage& image = reverse ? static_cast<DImage&>(up) : down;
            ASSERT_TRUE(
                DimgDibToBgr24(image, c.info.data(), c.info.size(), c.bits.data(), c.bits.size()));
            EXPECT_EQ(image.GetFormat(), BGR24);
            ASSERT_EQ(image.GetWidth(), c.width);
            ASSERT_EQ(image.GetHeight(), c.height);
            EXPECT_EQ(image.GetPitch(), (3 * c.width + 3) / 4 * 4);
            for (uint32_t y = 0; y < c.height; ++y) {
                for (uint32_t x = 0; x < c.width; ++x)
                    EXPECT_EQ(At(image, x, y), c.want[y * c.width + x])
                        << std::hex << "pixel " << x << "," << y
                        << (reverse ? " bottom-up image" : "");
                // Row padding is written as zero.
                const char* row = image.GetAddress(0, int32_t(y));
                for (uint32_t i = 3 * c.width; i < image.GetPitch(); ++i) EXPECT_EQ(row[i], 0);
            }
        }
    }
}

TEST(DibToBgr24, RefusedBitmapsLeaveTheImageEmpty) {
    std::vector<uint8_t> noMasks = Info(1, 1, 16, kFields, 0, {});
    std::vector<uint8_t> smallSize = Info(1, 1, 24, kRgb, 0, {});
    smallSize[0] = 12;  // a core header
    std::vector<uint8_t> bigSize = Info(1, 1, 24, kRgb, 0, {});
    bigSize[0] = 41;  // larger than the block
    struct Refusal {
        const char* what;
        std::vector<uint8_t> info;
    };
    const Refusal refusals[] = {
        {"core header", smallSize},
        {"header larger than the block", bigSize},
        {"width 0", Info(0, 1, 24, kRgb, 0, {})},
        {"negative width", Info(-3, 1, 24, kRgb, 0, {})},
        {"height 0", Info(1, 0, 24, kRgb, 0, {})},
        {"most negative height", Info(1, INT32_MIN, 24, kRgb, 0, {})},
        {"2 bits", Info(1, 1, 2, kRgb, 0, {})},
        {"0 bits", Info(1, 1, 0, kRgb, 0, {})},
        {"RLE8", Info(1, 1, 8, 1, 0, {})},
        {"RLE4", Info(1, 1, 4, 2, 0, {})},
        {"bitfields on 24 bits", Info(1, 1, 24, kFields, 0, {0xFF0000, 0xFF00, 0xFF})},
        {"bitfields on 8 bits", Info(1, 1, 8, kFields, 0, {0xFF0000, 0xFF00, 0xFF})},
        {"bitfields without masks", noMasks},
        {"JPEG compression", Info(1, 1, 24, 4, 0, {})},
        {"too wide", Info(int32_t(DImage::kMaxSide) + 1, 1, 24, kRgb, 0, {})},
        {"too tall", Info(1, -int32_t(DImage::kMaxSide) - 1, 24, kRgb, 0, {})},
        {"too many bytes", Info(30000, 30000, 32, kRgb, 0, {})},
    };
    const std::vector<uint8_t> bits(64, 0x55);
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.what);
        DImage image;
        EXPECT_FALSE(DimgDibToBgr24(image, r.info.data(), r.info.size(), bits.data(), bits.size()));
        EXPECT_EQ(image.GetBuffer(), nullptr);
    }
    // Blocks shorter than an info header.
    DImage image;
    const std::vector<uint8_t> info = Info(1, 1, 24, kRgb, 0, {});
    EXPECT_FALSE(DimgDibToBgr24(image, info.data(), 39, bits.data(), bits.size()));
    EXPECT_FALSE(DimgDibToBgr24(image, nullptr, 40, bits.data(), bits.size()));
    // An image that already holds other memory is not replaced.
    ASSERT_TRUE(image.Create(5, 5, RGBA32));
    EXPECT_FALSE(DimgDibToBgr24(image, info.data(), info.size(), bits.data(), bits.size()));
    EXPECT_EQ(image.GetFormat(), RGBA32);
}

}  // namespace
