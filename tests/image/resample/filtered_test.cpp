// Filtered resize: the two kernels against worked examples and against a
// plain reference model, the pass choice, formats and image layouts.
#include "image/DimgConvert.h"
#include "image/resample/DimgResample.h"
#include "resample_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

using rsfix::Planes;
using vosk::DImage;

namespace {

// ---- reference model ---------------------------------------------------------

// One channel of a line of n values resampled to m, written from the kernel
// definitions: float positions accumulated by n / m, floor-rounded linear
// interpolation, 1/256-pixel area sums with the last input pixel taken whole
// at the end and results above 255 held at 255.
std::vector<uint32_t> ModelLine(const std::vector<uint32_t>& v, uint32_t m) {
    const uint32_t n = uint32_t(v.size());
    const float h = float(n) / float(m);
    std::vector<uint32_t> out(m);
    float pos = 0.0f;
    if (m >= n) {
        for (uint32_t k = 0; k < m; ++k, pos += h) {
            const float whole = std::trunc(pos);
            int64_t left = int64_t(whole);
            int64_t f = int64_t((pos - whole) * 65536.0f);
            if (left >= int64_t(n)) {
                left = n - 1;
                f = 0;
            }
            const int64_t right = left + 1 < int64_t(n) ? left + 1 : left;
            const int64_t l = v[size_t(left)];
            const int64_t r = v[size_t(right)];
            int64_t num = (r - l) * f;
            int64_t q = num >= 0 ? num / 65536 : -((-num + 65535) / 65536);
            out[k] = uint32_t(l + q);
        }
        return out;
    }
    std::vector<int64_t> idx(m + 1);
    std::vector<int64_t> w(m + 1);
    for (uint32_t k = 0; k < m; ++k, pos += h) {
        const float whole = std::trunc(pos);
        idx[k] = std::min<int64_t>(int64_t(whole), n - 1);
        w[k] = idx[k] == int64_t(whole) ? int64_t((pos - whole) * 256.0f) : 0;
    }
    idx[m] = n - 1;
    w[m] = 256;
    const int64_t d = int64_t(256.0f * h);
    for (uint32_t k = 0; k < m; ++k) {
        int64_t s = (v[size_t(idx[k])] * (256 - w[k])) / 256;
        for (int64_t i = idx[k] + 1; i < idx[k + 1]; ++i) s += v[size_t(i)];
        s += (v[size_t(idx[k + 1])] * w[k + 1]) / 256;
        out[k] = uint32_t(std::min<int64_t>(255, 256 * s / d));
    }
    return out;
}

uint8_t& Channel(DimgRgba& c, int i) {
    return i == 0 ? c.r : i == 1 ? c.g : i == 2 ? c.b : c.a;
}

// Horizontal pass to dstW on every row, then vertical pass to dstH on every
// column, channel by channel.
Planes ModelResize(const Planes& src, uint32_t dstW, uint32_t dstH) {
    Planes tmp{dstW, src.h, std::vector<DimgRgba>(size_t(dstW) * src.h)};
    for (uint32_t y = 0; y < src.h; ++y)
        for (int c = 0; c < 4; ++c) {
            std::vector<uint32_t> line(src.w);
            for (uint32_t x = 0; x < src.w; ++x)
                line[x] = Channel(const_cast<DimgRgba&>(src.at(x, y)), c);
            const auto out = ModelLine(line, dstW);
            for (uint32_t x = 0; x < dstW; ++x) Channel(tmp.at(x, y), c) = uint8_t(out[x]);
        }
    Planes dst{dstW, dstH, std::vector<DimgRgba>(size_t(dstW) * dstH)};
    for (uint32_t x = 0; x < dstW; ++x)
        for (int c = 0; c < 4; ++c) {
            std::vector<uint32_t> line(src.h);
            for (uint32_t y = 0; y < src.h; ++y) line[y] = Channel(tmp.at(x, y), c);
            const auto out = ModelLine(line, dstH);
            for (uint32_t y = 0; y < dstH; ++y) Channel(dst.at(x, y), c) = uint8_t(out[y]);
        }
    return dst;
}

// The model's destination bytes: each model pixel written by the
// destination's rule into a copy of the destination.
std::string ModelBytes(const DImage& dstShape, const Planes& model) {
    DImage img;
    EXPECT_TRUE(img.Create(model.w, model.h, dstShape.GetFormat()));
    for (uint32_t y = 0; y < model.h; ++y)
        for (uint32_t x = 0; x < model.w; ++x)
            rsfix::Write(img.GetFormat(), img.GetAddress(int32_t(x), int32_t(y)), model.at(x, y));
    return rsfix::RowBytes(img);
}

// A one-row (horizontal) or one-column (vertical) RGBA32 image whose four
// channels all carry `values`.
DImage* Line(DImage& img, const std::vector<uint32_t>& values, bool vertical) {
    const uint32_t n = uint32_t(values.size());
    EXPECT_TRUE(img.Create(vertical ? 1 : n, vertical ? n : 1, RGBA32));
    for (uint32_t i = 0; i < n; ++i) {
        const uint8_t v = uint8_t(values[i]);
        DimgCodec<RGBA32>::Write(
            img.GetAddress(vertical ? 0 : int32_t(i), vertical ? int32_t(i) : 0), {v, v, v, v});
    }
    return &img;
}

std::vector<uint32_t> LineValues(const DImage& img, bool vertical, int channel = 0) {
    std::vector<uint32_t> out;
    const uint32_t n = vertical ? img.GetHeight() : img.GetWidth();
    for (uint32_t i = 0; i < n; ++i) {
        DimgRgba c = DimgCodec<RGBA32>::Read(
            img.GetAddress(vertical ? 0 : int32_t(i), vertical ? int32_t(i) : 0));
        out.push_back(Channel(c, channel));
    }
    return out;
}

std::vector<uint32_t> Resample(const std::vector<uint32_t>& values, uint32_t m, bool vertical,
                               int channel = 0) {
    DImage src;
    DImage dst;
    Line(src, values, vertical);
    EXPECT_TRUE(dst.Create(vertical ? 1 : m, vertical ? m : 1, RGBA32));
    DimgResizeFiltered(dst, src, dst.GetWidth(), dst.GetHeight(), src.GetWidth(), src.GetHeight(),
                       0, 0);
    return LineValues(dst, vertical, channel);
}

// ---- kernels -----------------------------------------------------------------

struct KernelCase {
    std::vector<uint32_t> in;
    uint32_t m;
    std::vector<uint32_t> out;
};

const KernelCase kKernelCases[] = {
    // Enlarging: no half-pixel offset, floor rounding, last pixel repeated.
    {{0, 255}, 4, {0, 127, 255, 255}},
    {{255, 0}, 4, {255, 127, 0, 0}},
    {{0, 255}, 3, {0, 169, 255}},
    {{0, 100, 200}, 5, {0, 59, 119, 179, 200}},
    {{77}, 5, {77, 77, 77, 77, 77}},
    {{5, 250, 17}, 3, {5, 250, 17}},
    // Shrinking: area sums in 1/256 pixel over the truncated divisor.
    {{10, 20, 30, 41, 50, 61}, 3, {15, 35, 55}},
    {{30, 60, 90}, 2, {40, 80}},
    {{10, 20, 30, 40, 50}, 2, {18, 42}},
    {{200, 200, 200, 200, 200, 200, 200}, 3, {199, 199, 200}},
    {{255, 255, 255}, 2, {254, 254}},
};

TEST(ResampleKernels, WorkedExamplesInBothDirections) {
    for (bool vertical : {false, true})
        for (const KernelCase& c : kKernelCases) {
            SCOPED_TRACE(testing::Message() << (vertical ? "vertical " : "horizontal ")
                                            << c.in.size() << " -> " << c.m);
            for (int ch = 0; ch < 4; ++ch)
                EXPECT_EQ(Resample(c.in, c.m, vertical, ch), c.out) << "channel " << ch;
            EXPECT_EQ(ModelLine(c.in, c.m), c.out) << "model";
        }
}

TEST(ResampleKernels, UniformShrinkLosesAtMostOneUnit) {
    // 640 -> 512 and 513 -> 512 of 255: the truncated partial terms make 254
    // or 255, never less.
    for (uint32_t n : {640u, 513u}) {
        const auto out = Resample(std::vector<uint32_t>(n, 255), 512, false);
        for (uint32_t k = 0; k + 1 < out.size(); ++k)
            ASSERT_TRUE(out[k] == 254 || out[k] == 255) << n << " at " << k << ": " << out[k];
        if (n == 640) {
            EXPECT_EQ(out[0], 254u);
        }
    }
}

TEST(ResampleKernels, AveragesAbove255AreHeldAt255) {
    // 104 -> 75 of a uniform 255 sums past the divisor at the last output;
    // it must stay 255 rather than wrap to 0.
    for (bool vertical : {false, true}) {
        const auto out = Resample(std::vector<uint32_t>(104, 255), 75, vertical);
        ASSERT_EQ(out.size(), 75u);
        EXPECT_EQ(out.back(), 255u);
        for (uint32_t v : out) EXPECT_GE(v, 254u);
    }
}

TEST(ResampleKernels, LongLinesWhoseLeftIndexDrifts) {
    // With 16279 -> 16333 the accumulated position passes the last pixel;
    // the output there must be the last pixel, read from inside the line.
    std::mt19937 rng(7);
    for (auto [n, m] :
         {std::pair<uint32_t, uint32_t>{16279, 16333}, {8191, 8192}, {8192, 8191}, {7001, 3}}) {
        std::vector<uint32_t> v(n);
        for (auto& x : v) x = rng() & 0xFF;
        for (bool vertical : {false, true}) {
            SCOPED_TRACE(testing::Message() << n << " -> " << m << (vertical ? " vertical" : ""));
            const auto out = Resample(v, m, vertical);
            EXPECT_EQ(out, ModelLine(v, m));
            if (m > n) {
                EXPECT_EQ(out.back(), v.back());
            }
        }
    }
}

// ---- whole images against the model ------------------------------------------

TEST(ResizeFiltered, RandomSizesAndFormatsMatchTheModel) {
    rsfix::InitTables();
    std::mt19937 rng(1234);
    std::uniform_int_distribution<uint32_t> side(1, 37);
    for (int iter = 0; iter < 300; ++iter) {
        const DImageFormat df = rsfix::kFormats[rng() % 8];
        const DImageFormat sf = rsfix::kFormats[rng() % 8];
        const uint32_t sw = side(rng), sh = side(rng), dw = side(rng), dh = side(rng);
        if (sw == dw && sh == dh) continue;
        SCOPED_TRACE(testing::Message() << rsfix::Name(df) << " <- " << rsfix::Name(sf) << " " << dw
                                        << "x" << dh << " <- " << sw << "x" << sh);
        auto src = rsfix::RandomImage(sf, sw, sh, rng, iter % 3 == 1);
        auto dst = rsfix::RandomImage(df, dw, dh, rng, iter % 3 == 2);
        DimgResizeFiltered(*dst, *src, dw, dh, sw, sh, 0, 0);
        ASSERT_EQ(rsfix::RowBytes(*dst),
                  ModelBytes(*dst, ModelResize(rsfix::ReadImage(*src), dw, dh)));
    }
}

TEST(ResizeFiltered, LargeSidesMatchTheModel) {
    // Sides up to 8192 on one axis, both kernels, both passes.
    std::mt19937 rng(99);
    const std::array<uint32_t, 4> sizes[] = {
        {8192, 2, 5000, 3}, {3, 8192, 2, 8000}, {6000, 2, 8192, 1}, {1, 7777, 3, 8192}};
    for (const auto& s : sizes) {
        SCOPED_TRACE(testing::Message() << s[2] << "x" << s[3] << " <- " << s[0] << "x" << s[1]);
        auto src = rsfix::RandomImage(RGBA32, s[0], s[1], rng);
        auto dst = rsfix::RandomImage(BGRA32, s[2], s[3], rng);
        DimgResizeFiltered(*dst, *src, s[2], s[3], s[0], s[1], 0, 0);
        ASSERT_EQ(rsfix::RowBytes(*dst),
                  ModelBytes(*dst, ModelResize(rsfix::ReadImage(*src), s[2], s[3])));
    }
}

TEST(ResizeFiltered, PassChoiceAndTemporaryShape) {
    // Width-only, height-only and crossed changes; each against the model.
    rsfix::InitTables();
    std::mt19937 rng(5);
    const std::array<uint32_t, 4> sizes[] = {
        {4, 3, 6, 3}, {4, 3, 4, 5}, {4, 4, 2, 8}, {2, 8, 4, 4}, {1, 1, 3, 2}};
    for (const auto& s : sizes) {
        auto src = rsfix::RandomImage(A4R4G4B4, s[0], s[1], rng);
        auto dst = rsfix::RandomImage(RGBA32, s[2], s[3], rng);
        DimgResizeFiltered(*dst, *src, s[2], s[3], s[0], s[1], 0, 0);
        EXPECT_EQ(rsfix::RowBytes(*dst),
                  ModelBytes(*dst, ModelResize(rsfix::ReadImage(*src), s[2], s[3])))
            << s[2] << "x" << s[3] << " <- " << s[0] << "x" << s[1];
    }
    // One source pixel fills every output with that pixel.
    DImage one, out;
    ASSERT_TRUE(one.Create(1, 1, RGB24));
    one.GetTop()[0] = char(10), one.GetTop()[1] = char(20), one.GetTop()[2] = char(30);
    ASSERT_TRUE(out.Create(3, 2, A1R5G5B5));
    DimgResizeFiltered(out, one, 3, 2, 1, 1, 0, 0);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            EXPECT_EQ(dimg_detail::Load16(out.GetAddress(x, y)), 0x8000 | (1 << 10) | (2 << 5) | 3);
}

// ---- format rules ------------------------------------------------------------

TEST(ResizeFiltered, EqualSizesAreThePlainConversion) {
    rsfix::InitTables();
    std::mt19937 rng(3);
    for (DImageFormat df : rsfix::kFormats)
        for (DImageFormat sf : rsfix::kFormats) {
            auto src = rsfix::RandomImage(sf, 5, 4, rng);
            auto a = rsfix::RandomImage(df, 5, 4, rng);
            DImage b;
            ASSERT_TRUE(b.Create(5, 4, df));
            std::memcpy(b.GetBuffer(), a->GetBuffer(), size_t(a->GetPitch()) * 4);
            DimgResizeFiltered(*a, *src, 5, 4, 5, 4, 0, 0);
            DimgConvert(b, *src, 5, 4, 5, 4, 0, 0);
            EXPECT_EQ(rsfix::AllBytes(*a), rsfix::AllBytes(b))
                << rsfix::Name(df) << " <- " << rsfix::Name(sf);
        }
}

TEST(ResizeFiltered, PairRulesHoldOnlyForEqualSizes) {
    struct Case {
        DImageFormat df, sf;
        uint16_t in, equal, filtered;
    };
    // R5G6B5 bit 5 survives the copy, not the passes; an opaque A1R5G5B5
    // pixel carries as nibble 8 when copied, as 15 through the passes.
    const Case cases[] = {{R5G6B5, R5G6B5, 0xFFFF, 0xFFFF, 0xFFDF},
                          {A4R4G4B4, A1R5G5B5, 0xFFFF, 0x8FFF, 0xFFFF}};
    for (const Case& c : cases) {
        DImage src;
        ASSERT_TRUE(src.Create(2, 1, c.sf));
        dimg_detail::Store16(src.GetAddress(0, 0), c.in);
        dimg_detail::Store16(src.GetAddress(1, 0), c.in);
        DImage same, wide;
        ASSERT_TRUE(same.Create(2, 1, c.df));
        ASSERT_TRUE(wide.Create(4, 1, c.df));
        DimgResizeFiltered(same, src, 2, 1, 2, 1, 0, 0);
        DimgResizeFiltered(wide, src, 4, 1, 2, 1, 0, 0);
        EXPECT_EQ(dimg_detail::Load16(same.GetAddress(1, 0)), c.equal);
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(dimg_detail::Load16(wide.GetAddress(x, 0)), c.filtered) << x;
    }
}

TEST(ResizeFiltered, AlphaIsInterpolatedAndNoAlphaSourcesReadOpaque) {
    // An A1R5G5B5 pair transparent / opaque enlarged: the interpolated alpha
    // decides the destination bit from 128 on.
    DImage src, dst;
    ASSERT_TRUE(src.Create(2, 1, A1R5G5B5));
    dimg_detail::Store16(src.GetAddress(0, 0), 0x0000);
    dimg_detail::Store16(src.GetAddress(1, 0), 0x8000);
    ASSERT_TRUE(dst.Create(4, 1, A1R5G5B5));
    DimgResizeFiltered(dst, src, 4, 1, 2, 1, 0, 0);
    const uint16_t expect[] = {0x0000, 0x0000, 0x8000, 0x8000};  // alphas 0, 127, 255, 255
    for (int x = 0; x < 4; ++x)
        EXPECT_EQ(dimg_detail::Load16(dst.GetAddress(x, 0)), expect[x]) << x;

    // A source without alpha shrunk keeps the alpha bit and nibble set.
    DImage rgb, a1, a4;
    ASSERT_TRUE(rgb.Create(7, 5, RGB24));
    std::memset(rgb.GetBuffer(), 0, size_t(rgb.GetPitch()) * 5);
    ASSERT_TRUE(a1.Create(3, 2, A1R5G5B5));
    ASSERT_TRUE(a4.Create(3, 2, A4R4G4B4));
    DimgResizeFiltered(a1, rgb, 3, 2, 7, 5, 0, 0);
    DimgResizeFiltered(a4, rgb, 3, 2, 7, 5, 0, 0);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) {
            EXPECT_EQ(dimg_detail::Load16(a1.GetAddress(x, y)), 0x8000);
            EXPECT_EQ(dimg_detail::Load16(a4.GetAddress(x, y)), 0xF000);
        }
}

// ---- layouts and limits ------------------------------------------------------

TEST(ResizeFiltered, BottomUpImagesGiveTheSameLogicalImage) {
    rsfix::InitTables();
    std::mt19937 rng(11);
    for (auto [sr, dr] : {std::pair{true, false}, {false, true}, {true, true}}) {
        auto top = rsfix::RandomImage(BGR24, 9, 7, rng);
        auto rev = rsfix::RandomImage(BGR24, 9, 7, rng, true);
        for (int y = 0; y < 7; ++y) std::memcpy(rev->GetAddress(0, y), top->GetAddress(0, y), 27);
        auto d1 = rsfix::RandomImage(RGBA32, 4, 12, rng);
        auto d2 = rsfix::RandomImage(RGBA32, 4, 12, rng, dr);
        DimgResizeFiltered(*d1, *top, 4, 12, 9, 7, 0, 0);
        DimgResizeFiltered(*d2, sr ? *rev : *top, 4, 12, 9, 7, 0, 0);
        EXPECT_EQ(rsfix::RowBytes(*d1), rsfix::RowBytes(*d2));
    }
}

TEST(ResizeFiltered, WritesOnlyTheDestinationPixels) {
    // Row padding keeps its bytes; an invalid format writes nothing.
    std::mt19937 rng(8);
    auto src = rsfix::RandomImage(RGBA32, 13, 9, rng);
    auto dst = rsfix::RandomImage(RGB24, 5, 6, rng, false, 32);
    const std::string before = rsfix::AllBytes(*dst);
    const std::string srcBefore = rsfix::AllBytes(*src);
    DimgResizeFiltered(*dst, *src, 5, 6, 13, 9, 0, 0);
    const std::string after = rsfix::AllBytes(*dst);
    for (uint32_t y = 0; y < 6; ++y)
        EXPECT_EQ(after.substr(y * 32 + 15, 17), before.substr(y * 32 + 15, 17)) << y;
    EXPECT_NE(after, before);
    EXPECT_EQ(rsfix::AllBytes(*src), srcBefore);

    class Odd : public DImage {
    public:
        DImageFormat GetFormat() const override { return DImageFormat(8); }
    };
    Odd odd;
    ASSERT_TRUE(odd.Create(4, 4, RGBA32));
    const std::string kept = rsfix::AllBytes(*dst);
    DimgResizeFiltered(*dst, odd, 5, 6, 4, 4, 0, 0);
    DimgResizeFiltered(odd, *dst, 4, 4, 5, 6, 0, 0);
    EXPECT_EQ(rsfix::AllBytes(*dst), kept);
}

TEST(ResizeFiltered, ZeroSizesWriteNothing) {
    std::mt19937 rng(2);
    auto src = rsfix::RandomImage(RGBA32, 4, 4, rng);
    auto dst = rsfix::RandomImage(RGBA32, 4, 4, rng);
    const std::string before = rsfix::AllBytes(*dst);
    const uint32_t sizes[][4] = {
        {0, 4, 4, 4}, {4, 0, 4, 4}, {4, 4, 0, 4}, {4, 4, 4, 0}, {0, 0, 4, 4}};
    for (const auto& s : sizes) DimgResizeFiltered(*dst, *src, s[0], s[1], s[2], s[3], 0, 0);
    EXPECT_EQ(rsfix::AllBytes(*dst), before);
}

}  // namespace
