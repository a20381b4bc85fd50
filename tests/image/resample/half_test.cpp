// Half-size resize: the averaging cases against worked examples and against
// a direct alpha-weighted average, the fallback and the equal-size path.
#include "image/DimgConvert.h"
#include "image/resample/DimgResample.h"
#include "image/resample/DimgResizeHalf.h"
#include "resample_fixture.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

using vosk::DImage;

namespace {

bool HasAlpha(DImageFormat f) {
    return f == RGBA32 || f == BGRA32 || f == A1R5G5B5 || f == A4R4G4B4;
}

// The average of the listed logical source pixels, as the definition states
// it: colour weighted by alpha over the alpha sum for sources with alpha,
// plain truncating sums otherwise.
DimgRgba DirectAverage(const DImage& src, const std::vector<std::pair<uint32_t, uint32_t>>& at) {
    uint64_t r = 0, g = 0, b = 0, a = 0;
    const bool weighted = HasAlpha(src.GetFormat());
    for (auto [x, y] : at) {
        const DimgRgba c = rsfix::Read(src.GetFormat(), src.GetAddress(int32_t(x), int32_t(y)));
        const uint64_t wt = weighted ? c.a : 1;
        r += c.r * wt;
        g += c.g * wt;
        b += c.b * wt;
        a += c.a;
    }
    const uint64_t n = at.size();
    if (!weighted) return {uint8_t(r / n), uint8_t(g / n), uint8_t(b / n), 255};
    if (a == 0) return {0, 0, 0, 0};
    return {uint8_t(r / a), uint8_t(g / a), uint8_t(b / a), uint8_t(a / n)};
}

std::string ExpectedHalf(const DImage& src, const DImage& dst) {
    DImage img;
    EXPECT_TRUE(img.Create(dst.GetWidth(), dst.GetHeight(), dst.GetFormat()));
    const uint32_t sw = src.GetWidth(), sh = src.GetHeight();
    for (uint32_t y = 0; y < dst.GetHeight(); ++y)
        for (uint32_t x = 0; x < dst.GetWidth(); ++x) {
            std::vector<std::pair<uint32_t, uint32_t>> at;
            for (uint32_t dy = 0; dy < (sh == 1 ? 1u : 2u); ++dy)
                for (uint32_t dx = 0; dx < (sw == 1 ? 1u : 2u); ++dx)
                    at.push_back({2 * x + dx, 2 * y + dy});
            rsfix::Write(img.GetFormat(), img.GetAddress(int32_t(x), int32_t(y)),
                         DirectAverage(src, at));
        }
    return rsfix::RowBytes(img);
}

TEST(ResizeHalf, AllPairsMatchTheDirectAverage) {
    rsfix::InitTables();
    std::mt19937 rng(17);
    // Q, H and V steps, odd sides (last row / column unread), bottom-up images.
    const uint32_t steps[][4] = {{8, 8, 4, 4}, {4, 2, 2, 1}, {2, 2, 1, 1}, {4, 1, 2, 1},
                                 {2, 1, 1, 1}, {1, 4, 1, 2}, {1, 2, 1, 1}, {5, 5, 2, 2},
                                 {3, 3, 1, 1}, {7, 1, 3, 1}, {1, 9, 1, 4}, {11, 6, 5, 3}};
    int n = 0;
    for (DImageFormat df : rsfix::kFormats)
        for (DImageFormat sf : rsfix::kFormats)
            for (const auto& s : steps) {
                SCOPED_TRACE(testing::Message()
                             << rsfix::Name(df) << " <- " << rsfix::Name(sf) << " " << s[2] << "x"
                             << s[3] << " <- " << s[0] << "x" << s[1]);
                auto src = rsfix::RandomImage(sf, s[0], s[1], rng, n % 2 == 1);
                // Some fully transparent pixels, so empty blocks occur.
                if (HasAlpha(sf) && n % 3 == 0)
                    for (uint32_t y = 0; y < s[1]; ++y)
                        for (uint32_t x = 0; x < s[0]; ++x)
                            if (rng() % 2) {
                                DimgRgba c =
                                    rsfix::Read(sf, src->GetAddress(int32_t(x), int32_t(y)));
                                c.a = 0;
                                rsfix::Write(sf, src->GetAddress(int32_t(x), int32_t(y)), c);
                            }
                auto dst = rsfix::RandomImage(df, s[2], s[3], rng, n % 4 == 2, 64);
                const std::string before = rsfix::AllBytes(*dst);
                DimgResizeHalf(*dst, *src, s[2], s[3], s[0], s[1], 0, 0);
                ASSERT_EQ(rsfix::RowBytes(*dst), ExpectedHalf(*src, *dst));
                // Padding behind each row is untouched.
                const std::string after = rsfix::AllBytes(*dst);
                const size_t used = size_t(s[2]) * dst->GetBytesPerPixel();
                for (uint32_t y = 0; y < s[3]; ++y)
                    ASSERT_EQ(after.substr(y * 64 + used, 64 - used),
                              before.substr(y * 64 + used, 64 - used));
                ++n;
            }
}

struct PixelCase {
    const char* what;
    DImageFormat sf;
    std::vector<uint32_t>
        in;  // packed source pixels (RGBA bytes r|g<<8|b<<16|a<<24, or 16-bit words)
    uint32_t sw, sh;
    DImageFormat df;
    uint32_t out;  // first destination pixel, packed the same way
};

void Put(DImageFormat f, char* p, uint32_t v) {
    if (f == A1R5G5B5 || f == A4R4G4B4 || f == R5G6B5)
        dimg_detail::Store16(p, uint16_t(v));
    else
        std::memcpy(p, &v, f == RGBA32 || f == BGRA32 ? 4 : 3);
}

uint32_t Get(DImageFormat f, const char* p) {
    if (f == A1R5G5B5 || f == A4R4G4B4 || f == R5G6B5) return dimg_detail::Load16(p);
    uint32_t v = 0;
    std::memcpy(&v, p, f == RGBA32 || f == BGRA32 ? 4 : 3);
    return v;
}

constexpr uint32_t Rgba(uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
    return r | g << 8 | b << 16 | a << 24;
}

const PixelCase kPixelCases[] = {
    {"transparent pixel adds no colour",
     RGBA32,
     {Rgba(200, 100, 0, 255), Rgba(0, 0, 200, 0)},
     2,
     1,
     RGBA32,
     Rgba(200, 100, 0, 127)},
    {"weighted by alpha",
     RGBA32,
     {Rgba(100, 0, 0, 128), Rgba(200, 0, 0, 64)},
     2,
     1,
     RGBA32,
     Rgba(133, 0, 0, 96)},
    {"small alphas",
     RGBA32,
     {Rgba(255, 0, 0, 1), Rgba(0, 0, 0, 2)},
     2,
     1,
     RGBA32,
     Rgba(85, 0, 0, 1)},
    {"three opaque of four",
     RGBA32,
     {Rgba(9, 9, 9, 255), Rgba(9, 9, 9, 255), Rgba(9, 9, 9, 255), Rgba(9, 9, 9, 0)},
     2,
     2,
     RGBA32,
     Rgba(9, 9, 9, 191)},
    {"two opaque of four",
     RGBA32,
     {Rgba(1, 2, 3, 255), Rgba(1, 2, 3, 255), 0, 0},
     2,
     2,
     RGBA32,
     Rgba(1, 2, 3, 127)},
    {"one opaque of four", RGBA32, {Rgba(1, 2, 3, 255), 0, 0, 0}, 2, 2, RGBA32, Rgba(1, 2, 3, 63)},
    {"A1 three opaque stays opaque",
     A1R5G5B5,
     {0xFC00, 0xFC00, 0xFC00, 0x001F},
     2,
     2,
     A1R5G5B5,
     0xFC00},
    {"A1 two opaque turns transparent",
     A1R5G5B5,
     {0xFC00, 0xFC00, 0x001F, 0x001F},
     2,
     2,
     A1R5G5B5,
     0x7C00},
    {"A1 one opaque white into RGBA",
     A1R5G5B5,
     {0xFFFF, 0x0000, 0x0000, 0x0000},
     2,
     2,
     RGBA32,
     Rgba(248, 248, 248, 63)},
    {"A4 opaque white into RGBA",
     A4R4G4B4,
     {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF},
     2,
     2,
     RGBA32,
     Rgba(240, 240, 240, 240)},
    {"A4 opaque white into A4", A4R4G4B4, {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF}, 2, 2, A4R4G4B4, 0xFFFF},
    {"A4 opaque white into A1", A4R4G4B4, {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF}, 2, 2, A1R5G5B5, 0xFBDE},
    {"A1 opaque black into A4 gets nibble 15", A1R5G5B5, {0x8000, 0x8000}, 2, 1, A4R4G4B4, 0xF000},
    {"R5G6B5 white drops bit 5", R5G6B5, {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF}, 2, 2, R5G6B5, 0xFFDF},
    {"transparent block into RGBA", RGBA32, {Rgba(9, 9, 9, 0), Rgba(9, 9, 9, 0)}, 1, 2, BGRA32, 0},
    {"transparent block into BGR24", BGRA32, {Rgba(9, 9, 9, 0), Rgba(9, 9, 9, 0)}, 1, 2, BGR24, 0},
    {"transparent block into A4", A4R4G4B4, {0x0FFF, 0x0FFF}, 2, 1, A4R4G4B4, 0},
    {"transparent block into YCrCb",
     RGBA32,
     {Rgba(9, 9, 9, 0), Rgba(9, 9, 9, 0)},
     2,
     1,
     YCrCb24,
     Rgba(0, 128, 128, 0)},
    {"plain 1 and 2",
     RGB24,
     {Rgba(1, 255, 1, 0), Rgba(2, 254, 4, 0)},
     2,
     1,
     RGBA32,
     Rgba(1, 254, 2, 255)},
    {"plain four",
     BGR24,
     {Rgba(1, 0, 0, 0), Rgba(2, 0, 0, 0), Rgba(3, 0, 0, 0), Rgba(4, 0, 0, 0)},
     2,
     2,
     BGR24,
     2},
    {"no alpha gives A1 bit", RGB24, {0, 0}, 1, 2, A1R5G5B5, 0x8000},
    {"no alpha gives A4 nibble 15", R5G6B5, {0, 0, 0, 0}, 2, 2, A4R4G4B4, 0xF000},
};

TEST(ResizeHalf, WorkedExamples) {
    rsfix::InitTables();
    for (const PixelCase& c : kPixelCases) {
        DImage src, dst;
        ASSERT_TRUE(src.Create(c.sw, c.sh, c.sf));
        for (uint32_t i = 0; i < c.in.size(); ++i)
            Put(c.sf, src.GetAddress(int32_t(i % c.sw), int32_t(i / c.sw)), c.in[i]);
        ASSERT_TRUE(dst.Create(c.sw > 1 ? c.sw / 2 : 1, c.sh > 1 ? c.sh / 2 : 1, c.df));
        std::memset(dst.GetBuffer(), 0x5A, size_t(dst.GetPitch()) * dst.GetHeight());
        DimgResizeHalf(dst, src, dst.GetWidth(), dst.GetHeight(), c.sw, c.sh, 0, 0);
        EXPECT_EQ(Get(c.df, dst.GetTop()), c.out) << c.what;
    }
}

TEST(ResizeHalf, OtherRatiosTakeTheFilteredRoutine) {
    rsfix::InitTables();
    std::mt19937 rng(23);
    const uint32_t sizes[][4] = {{4, 4, 3, 3}, {4, 4, 2, 1}, {1, 4, 1, 1},
                                 {4, 1, 1, 1}, {6, 4, 3, 3}, {2, 2, 3, 5}};
    for (const auto& s : sizes)
        for (auto [df, sf] : {std::pair{RGBA32, A1R5G5B5}, {YCrCb24, BGR24}}) {
            auto src = rsfix::RandomImage(sf, s[0], s[1], rng);
            auto a = rsfix::RandomImage(df, s[2], s[3], rng);
            auto b = rsfix::RandomImage(df, s[2], s[3], rng);
            DimgResizeHalf(*a, *src, s[2], s[3], s[0], s[1], 0, 0);
            DimgResizeFiltered(*b, *src, s[2], s[3], s[0], s[1], 0, 0);
            EXPECT_EQ(rsfix::RowBytes(*a), rsfix::RowBytes(*b))
                << s[2] << "x" << s[3] << " <- " << s[0] << "x" << s[1];
        }
}

TEST(ResizeHalf, EqualSizesAreThePlainConversion) {
    rsfix::InitTables();
    std::mt19937 rng(29);
    for (DImageFormat df : rsfix::kFormats)
        for (DImageFormat sf : rsfix::kFormats)
            for (uint32_t side : {1u, 3u}) {
                auto src = rsfix::RandomImage(sf, side, side, rng);
                auto a = rsfix::RandomImage(df, side, side, rng);
                auto b = rsfix::RandomImage(df, side, side, rng);
                DimgResizeHalf(*a, *src, side, side, side, side, 0, 0);
                DimgConvert(*b, *src, side, side, side, side, 0, 0);
                EXPECT_EQ(rsfix::RowBytes(*a), rsfix::RowBytes(*b))
                    << rsfix::Name(df) << " <- " << rsfix::Name(sf);
            }
}

TEST(ResizeHalf, InvalidFormatOrEmptyExtentWritesNothing) {
    class Odd : public DImage {
    public:
        DImageFormat GetFormat() const override { return DImageFormat(9); }
    };
    std::mt19937 rng(31);
    Odd odd;
    ASSERT_TRUE(odd.Create(4, 4, RGBA32));
    auto src = rsfix::RandomImage(RGBA32, 1, 1, rng);
    auto dst = rsfix::RandomImage(RGBA32, 2, 2, rng);
    const std::string before = rsfix::AllBytes(*dst);
    DimgResizeHalf(*dst, odd, 2, 2, 4, 4, 0, 0);
    DimgResizeHalf(*dst, *src, 1, 0, 1, 1, 0, 0);
    EXPECT_EQ(rsfix::AllBytes(*dst), before);
}

}  // namespace

namespace {

TEST(ResizeHalf, AlphaSumDivisionIsExact) {
    // For each divisor the largest error sits at the top of each run of equal
    // quotients, so checking those tops covers every numerator up to 255 * d.
    for (uint32_t d = 1; d <= dimg_half::kMaxAlphaSum; ++d)
        for (uint32_t k = 0; k <= 255; ++k) {
            const uint32_t top = k * d + d - 1;
            ASSERT_EQ(dimg_half::DivideBySum(top, d), k) << top << " / " << d;
            ASSERT_EQ(dimg_half::DivideBySum(k * d, d), k) << k * d << " / " << d;
        }
}

TEST(ResampleKernels, FixedDivisorIsExact) {
    // Divisors of real passes and extremes, numerators over the whole range.
    std::mt19937 rng(61);
    for (uint32_t d : {256u, 257u, 384u, 597u, 640u, 65535u, 65536u, 8388608u, 4294967295u}) {
        const dimg_resample::Divider div(d);
        for (int i = 0; i < 20000; ++i) {
            const uint32_t x = i < 3 ? (i == 0   ? 0u
                                        : i == 1 ? 0xFFFFFFFFu
                                                 : d - 1)
                                     : uint32_t(rng());
            ASSERT_EQ(div(x), x / d) << x << " / " << d;
            const uint32_t top = (x / d) * d + (d - 1);
            if (top >= x) {
                ASSERT_EQ(div(top), top / d) << top << " / " << d;
            }
        }
    }
}

}  // namespace
