// Alpha inversion in place for every format group.
#include "image/resample/DimgInvertAlpha.h"
#include "resample_fixture.h"

#include <gtest/gtest.h>

#include <random>

using vosk::DImage;

namespace {

struct InvertCase {
    DImageFormat format;
    std::vector<uint32_t> in;  // packed pixels: 16-bit words, or bytes 0..3 little-endian
    std::vector<uint32_t> out;
};

uint32_t Bytes(DImageFormat f) {
    return DimgBitsPerPixel(f) / 8;
}

void Put(DImageFormat f, char* p, uint32_t v) {
    std::memcpy(p, &v, Bytes(f));
}

uint32_t Get(DImageFormat f, const char* p) {
    uint32_t v = 0;
    std::memcpy(&v, p, Bytes(f));
    return v;
}

const InvertCase kCases[] = {
    {RGBA32, {0x001E140A, 0xC8000000, 0x80FFFFFF}, {0xFF1E140A, 0x37000000, 0x7FFFFFFF}},
    {BGRA32, {0x00030201, 0xFF030201}, {0xFF030201, 0x00030201}},
    {A1R5G5B5, {0x7FFF, 0x8000}, {0xFFFF, 0x0000}},
    {A4R4G4B4, {0x0ABC, 0xFABC, 0x7123}, {0xFABC, 0x0ABC, 0x8123}},
    {RGB24, {0xFFFFFF, 0x123456}, {0xFFFFFF, 0x123456}},
    {BGR24, {0x000000, 0xABCDEF}, {0x000000, 0xABCDEF}},
    {YCrCb24, {0x808000, 0x010203}, {0x808000, 0x010203}},
    {R5G6B5, {0xFFFF, 0x0000, 0x8001}, {0xFFFF, 0x0000, 0x8001}},
};

TEST(InvertAlpha, EveryFormatGroupInPlace) {
    for (const InvertCase& c : kCases)
        for (bool reverse : {false, true}) {
            std::unique_ptr<DImage> img =
                reverse ? std::make_unique<vosk::DImageReverse>() : std::make_unique<DImage>();
            const uint32_t w = uint32_t(c.in.size());
            // Two rows, the second the first reversed; padding behind the rows.
            ASSERT_TRUE(img->Create(w, 2, 32, c.format));
            std::memset(img->GetBuffer(), 0x6B, size_t(img->GetPitch()) * 2);
            for (uint32_t i = 0; i < w; ++i) {
                Put(c.format, img->GetAddress(int32_t(i), 0), c.in[i]);
                Put(c.format, img->GetAddress(int32_t(w - 1 - i), 1), c.in[i]);
            }
            DimgInvertAlphaImage(*img);
            for (uint32_t i = 0; i < w; ++i) {
                EXPECT_EQ(Get(c.format, img->GetAddress(int32_t(i), 0)), c.out[i])
                    << rsfix::Name(c.format) << " " << i;
                EXPECT_EQ(Get(c.format, img->GetAddress(int32_t(w - 1 - i), 1)), c.out[i])
                    << rsfix::Name(c.format);
            }
            const std::string all = rsfix::AllBytes(*img);
            for (uint32_t y = 0; y < 2; ++y)
                for (uint32_t b = w * Bytes(c.format); b < 32; ++b)
                    EXPECT_EQ(uint8_t(all[y * 32 + b]), 0x6B);
        }
}

TEST(InvertAlpha, TwiceRestoresEveryByte) {
    std::mt19937 rng(41);
    for (DImageFormat f : rsfix::kFormats) {
        auto img = rsfix::RandomImage(f, 13, 7, rng);
        const std::string before = rsfix::AllBytes(*img);
        DimgInvertAlphaImage(*img);
        if (f == RGBA32 || f == BGRA32 || f == A1R5G5B5 || f == A4R4G4B4) {
            EXPECT_NE(rsfix::AllBytes(*img), before) << rsfix::Name(f);
        }
        DimgInvertAlphaImage(*img);
        EXPECT_EQ(rsfix::AllBytes(*img), before) << rsfix::Name(f);
    }
}

TEST(InvertAlpha, SeparateImagesKeepTheDestinationColourAndClip) {
    // Destination colour kept, its alpha from the inverted source; the
    // extent is cut to the smaller image.
    DImage src, dst;
    ASSERT_TRUE(src.Create(2, 2, A4R4G4B4));
    ASSERT_TRUE(dst.Create(3, 1, A4R4G4B4));
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x)
            dimg_detail::Store16(src.GetAddress(x, y), uint16_t(0x3000 + x));
    for (int x = 0; x < 3; ++x) dimg_detail::Store16(dst.GetAddress(x, 0), 0x5ABC);
    DimgInvertAlpha<A4R4G4B4>(dst, src, dst.GetTop(), src.GetTop(), 3, 2, 0);
    EXPECT_EQ(dimg_detail::Load16(dst.GetAddress(0, 0)), 0xCABC);
    EXPECT_EQ(dimg_detail::Load16(dst.GetAddress(1, 0)), 0xCABC);
    EXPECT_EQ(dimg_detail::Load16(dst.GetAddress(2, 0)), 0x5ABC);
}

}  // namespace
