// The blit frame: the two clips, nearest-neighbour index choice along rows
// and columns, bottom-up images, extents beyond the images, and the
// dispatcher's order of calls (with invalid formats).
#include "tests/support/blit_model.h"

#include "image/DimgAlphaGreen.h"
#include "image/DimgBlit.h"
#include "image/DimgConvert.h"
#include "image/DimgKeepAlpha.h"
#include "image/DimgSetAlpha.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using vosk::DImage;
using vosk::DImageHolder;
using vosk::DImageReverse;

namespace {

TEST(BlitClipScaled, CutsBothExtentsAtTheCallsScale) {
    struct Case {
        const char* what;
        int32_t dx, dy;
        uint32_t dw, dh, dImageW, dImageH;
        int32_t sx, sy;
        uint32_t sw, sh, sImageW, sImageH;
        // expected
        int32_t wdx, wdy;
        uint32_t wdw, wdh;
        int32_t wsx, wsy;
        uint32_t wsw, wsh;
    };
    const Case cases[] = {
        {"destination twice its image",
         0,
         0,
         20,
         10,
         10,
         10,
         0,
         0,
         10,
         10,
         10,
         10,
         0,
         0,
         10,
         10,
         0,
         0,
         5,
         10},
        {"source twice its image",
         0,
         0,
         10,
         10,
         10,
         10,
         0,
         0,
         20,
         10,
         10,
         10,
         0,
         0,
         5,
         10,
         0,
         0,
         10,
         10},
        {"heights likewise", 0, 0, 4, 9, 4, 3, 0, 0, 4, 3, 4, 3, 0, 0, 4, 3, 0, 0, 4, 1},
        {"fitting extents unchanged", 0, 0, 7, 5, 8, 8, 0, 0, 3, 2, 3, 2, 0, 0, 7, 5, 0, 0, 3, 2},
        // 5 / 2 = 2.5 and 7 / 2 = 3.5 round to the even neighbours.
        {"half rounds down to even", 0, 0, 10, 1, 5, 1, 0, 0, 5, 1, 5, 1, 0, 0, 5, 1, 0, 0, 2, 1},
        {"half rounds up to even", 0, 0, 10, 1, 7, 1, 0, 0, 5, 1, 5, 1, 0, 0, 7, 1, 0, 0, 4, 1},
        {"source cut, destination follows",
         0,
         0,
         9,
         1,
         20,
         1,
         0,
         0,
         6,
         1,
         5,
         1,
         0,
         0,
         8,
         1,
         0,
         0,
         5,
         1},
        {"origin beyond the destination",
         12,
         0,
         4,
         4,
         10,
         10,
         0,
         0,
         4,
         4,
         10,
         10,
         12,
         0,
         0,
         4,
         0,
         0,
         0,
         4},
        {"zero source width changes nothing",
         -3,
         0,
         50,
         7,
         4,
         4,
         0,
         -2,
         0,
         9,
         4,
         4,
         -3,
         0,
         50,
         7,
         0,
         -2,
         0,
         9},
        {"zero source height changes nothing",
         0,
         0,
         50,
         7,
         4,
         4,
         0,
         0,
         9,
         0,
         4,
         4,
         0,
         0,
         50,
         7,
         0,
         0,
         9,
         0},
        // Left and top edges at scale 2: 4 destination pixels are 2 source pixels.
        {"negative destination x",
         -4,
         0,
         8,
         1,
         100,
         100,
         0,
         0,
         4,
         1,
         100,
         100,
         0,
         0,
         4,
         1,
         2,
         0,
         2,
         1},
        {"negative source x", 0, 0, 12, 1, 100, 100, -3, 0, 6, 1, 100, 100, 6, 0, 6, 1, 0, 0, 3, 1},
        {"negative destination y",
         0,
         -1,
         1,
         6,
         100,
         100,
         0,
         0,
         1,
         2,
         100,
         100,
         0,
         0,
         1,
         5,
         0,
         0,
         1,
         2},
        {"negative source y", 0, 0, 1, 6, 100, 100, 0, -1, 1, 2, 100, 100, 0, 3, 1, 3, 0, 0, 1, 1},
        // 4 / 5 = 0.8 rounds to 1, which empties the one-pixel source extent.
        {"origin cut empties the other extent",
         -4,
         0,
         5,
         1,
         100,
         100,
         0,
         0,
         1,
         1,
         100,
         100,
         0,
         0,
         1,
         1,
         1,
         0,
         0,
         1},
        {"origin larger than the extent",
         -10,
         0,
         4,
         1,
         100,
         100,
         0,
         0,
         2,
         1,
         100,
         100,
         0,
         0,
         0,
         1,
         5,
         0,
         0,
         1},
        // Both origins negative on one axis: destination first, then source.
        {"both x origins negative",
         -2,
         0,
         8,
         1,
         100,
         100,
         -3,
         0,
         8,
         1,
         100,
         100,
         1,
         0,
         5,
         1,
         0,
         0,
         5,
         1},
        {"left cut, then right cut",
         -2,
         0,
         10,
         1,
         5,
         1,
         0,
         0,
         5,
         1,
         100,
         1,
         0,
         0,
         5,
         1,
         1,
         0,
         2,
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int32_t dx = c.dx, dy = c.dy, sx = c.sx, sy = c.sy;
        uint32_t dw = c.dw, dh = c.dh, sw = c.sw, sh = c.sh;
        DimgClipRectScaled(dx, dy, dw, dh, c.dImageW, c.dImageH, sx, sy, sw, sh, c.sImageW,
                           c.sImageH);
        EXPECT_EQ(dx, c.wdx);
        EXPECT_EQ(dy, c.wdy);
        EXPECT_EQ(dw, c.wdw);
        EXPECT_EQ(dh, c.wdh);
        EXPECT_EQ(sx, c.wsx);
        EXPECT_EQ(sy, c.wsy);
        EXPECT_EQ(sw, c.wsw);
        EXPECT_EQ(sh, c.wsh);
    }
}

TEST(BlitClipScaled, ExtremeValuesStayDefined) {
    // A zero destination extent makes the scale 0 (quotients become infinite
    // or undefined); a huge negative origin must not overflow the other one.
    int32_t dx = INT32_MIN, dy = 0, sx = INT32_MAX - 1, sy = 0;
    uint32_t dw = 0, dh = 3, sw = 5, sh = 3;
    DimgClipRectScaled(dx, dy, dw, dh, 4, 4, sx, sy, sw, sh, 4, 4);
    EXPECT_EQ(dx, 0);
    EXPECT_EQ(dw, 0u);
    EXPECT_EQ(sw, 0u);
    EXPECT_EQ(sx, INT32_MAX);
    EXPECT_EQ(dh, 3u);
    EXPECT_EQ(sh, 3u);
}

TEST(BlitClip, OneExtentForBothImages) {
    struct Case {
        const char* what;
        int32_t dx, dy, sx, sy;
        uint32_t w, h;
        uint32_t dImageW, dImageH, sImageW, sImageH;
        int32_t wdx, wdy, wsx, wsy;
        uint32_t ww, wh;
    };
    const Case cases[] = {
        {"inside", 1, 2, 3, 0, 4, 5, 10, 10, 10, 10, 1, 2, 3, 0, 4, 5},
        {"negative destination x", -2, 0, 1, 0, 5, 1, 10, 10, 10, 10, 0, 0, 3, 0, 3, 1},
        {"negative source x", 2, 0, -3, 0, 5, 1, 10, 10, 10, 10, 5, 0, 0, 0, 2, 1},
        {"negative destination y", 0, -1, 0, 2, 1, 4, 10, 10, 10, 10, 0, 0, 0, 3, 1, 3},
        {"negative source y", 0, 1, 0, -3, 1, 2, 10, 10, 10, 10, 0, 4, 0, 0, 1, 0},
        {"both x negative", -2, 0, -1, 0, 6, 1, 10, 10, 10, 10, 0, 0, 1, 0, 4, 1},
        {"destination right edge", 6, 0, 0, 0, 9, 1, 10, 10, 20, 10, 6, 0, 0, 0, 4, 1},
        {"source right edge after destination", 1, 0, 4, 0, 10, 1, 4, 1, 6, 1, 1, 0, 4, 0, 2, 1},
        {"bottom edges", 0, 3, 0, 1, 1, 9, 10, 5, 10, 4, 0, 3, 0, 1, 1, 2},
        {"origin beyond the image", 12, 0, 0, 0, 3, 3, 10, 10, 10, 10, 12, 0, 0, 0, 0, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int32_t dx = c.dx, dy = c.dy, sx = c.sx, sy = c.sy;
        uint32_t w = c.w, h = c.h;
        DimgClipRect(dx, dy, w, h, c.dImageW, c.dImageH, sx, sy, c.sImageW, c.sImageH);
        EXPECT_EQ(dx, c.wdx);
        EXPECT_EQ(dy, c.wdy);
        EXPECT_EQ(sx, c.wsx);
        EXPECT_EQ(sy, c.wsy);
        EXPECT_EQ(w, c.ww);
        EXPECT_EQ(h, c.wh);
    }
}

// An RGBA32 image whose pixel (x, y) holds bytes x, y, tag, 0x5A.
void FillIndexed(DImage& image, uint8_t tag) {
    for (uint32_t y = 0; y < image.GetHeight(); ++y)
        for (uint32_t x = 0; x < image.GetWidth(); ++x) {
            char* p = image.GetAddress(int32_t(x), int32_t(y));
            p[0] = char(x);
            p[1] = char(y);
            p[2] = char(tag);
            p[3] = char(0x5A);
        }
}

// The source column (or row) index stored in each destination pixel.
std::vector<int> Picked(const DImage& image, bool alongRow) {
    std::vector<int> v;
    const uint32_t n = alongRow ? image.GetWidth() : image.GetHeight();
    for (uint32_t i = 0; i < n; ++i) {
        const char* p =
            alongRow ? image.GetAddress(int32_t(i), 0) : image.GetAddress(0, int32_t(i));
        v.push_back(uint8_t(p[alongRow ? 0 : 1]));
    }
    return v;
}

TEST(BlitNearest, PicksSourcePixelsAlongRowsAndColumns) {
    struct Case {
        uint32_t from, to;
        std::vector<int> picked;
    };
    const Case cases[] = {
        {4, 8, {0, 0, 1, 1, 2, 2, 3, 3}},
        {8, 4, {0, 2, 4, 6}},
        {3, 7, {0, 0, 1, 1, 2, 2, 2}},
        {7, 3, {0, 2, 5}},
        {2, 3, {0, 1, 1}},
        {5, 1, {0}},
        {1, 4, {0, 0, 0, 0}},
    };
    for (const Case& c : cases)
        for (bool alongRow : {true, false}) {
            SCOPED_TRACE(testing::Message() << c.from << " to " << c.to
                                            << (alongRow ? " along a row" : " down a column"));
            DImage src, dst;
            ASSERT_TRUE(src.Create(alongRow ? c.from : 1, alongRow ? 1 : c.from, RGBA32));
            ASSERT_TRUE(dst.Create(alongRow ? c.to : 1, alongRow ? 1 : c.to, RGBA32));
            FillIndexed(src, 7);
            DimgConvert(dst, src, dst.GetWidth(), dst.GetHeight(), src.GetWidth(), src.GetHeight(),
                        0, 0);
            EXPECT_EQ(Picked(dst, alongRow), c.picked);
        }
}

TEST(BlitNearest, ErrorTermMatchesRoundingHalvesDown) {
    // Every pair of lengths up to 40, along a row and down a column at once.
    for (uint32_t from = 1; from <= 40; ++from)
        for (uint32_t to = 1; to <= 40; ++to) {
            if (from == to) continue;
            DImage src, dst;
            ASSERT_TRUE(src.Create(from, from, RGBA32));
            ASSERT_TRUE(dst.Create(to, to, RGBA32));
            FillIndexed(src, 1);
            DimgConvert(dst, src, to, to, from, from, 0, 0);
            for (uint32_t y = 0; y < to; ++y)
                for (uint32_t x = 0; x < to; ++x) {
                    const char* p = dst.GetAddress(int32_t(x), int32_t(y));
                    ASSERT_EQ(uint8_t(p[0]), blit_model::NearestIndex(x, to, from))
                        << from << " to " << to;
                    ASSERT_EQ(uint8_t(p[1]), blit_model::NearestIndex(y, to, from))
                        << from << " to " << to;
                }
        }
}

TEST(BlitFrame, BottomUpImagesOnEitherSide) {
    // A 2 x 3 source into a bottom-up destination: logical row 0 is the last
    // row in memory; a bottom-up source is read the same way.
    for (bool reverseSource : {false, true}) {
        SCOPED_TRACE(reverseSource ? "bottom-up source" : "top-down source");
        DImage plainSrc;
        DImageReverse reverseSrc;
        DImage& src = reverseSource ? static_cast<DImage&>(reverseSrc) : plainSrc;
        ASSERT_TRUE(src.Create(2, 3, RGBA32));
        FillIndexed(src, 9);
        DImageReverse dst;
        ASSERT_TRUE(dst.Create(2, 3, BGR24));
        DimgConvert(dst, src, 2, 3, 2, 3, 0, 0);
        for (uint32_t row = 0; row < 3; ++row) {
            const char* mem = dst.GetBuffer() + size_t(row) * dst.GetPitch();
            for (uint32_t x = 0; x < 2; ++x) {
                // BGR24 bytes: blue (tag), green (row), red (column).
                EXPECT_EQ(uint8_t(mem[3 * x + 0]), 9);
                EXPECT_EQ(uint8_t(mem[3 * x + 1]), 2 - row) << "memory row " << row;
                EXPECT_EQ(uint8_t(mem[3 * x + 2]), x);
            }
        }
    }
}

TEST(BlitFrame, ExtentsBeyondTheImagesKeepTheScale) {
    // dstW 20 on a 10-wide destination, srcW 10: the left half of the source
    // drawn at twice its width.
    DImage src, dst;
    ASSERT_TRUE(src.Create(10, 2, RGBA32));
    ASSERT_TRUE(dst.Create(10, 2, RGBA32));
    FillIndexed(src, 3);
    DimgConvert(dst, src, 20, 2, 10, 2, 0, 0);
    for (uint32_t x = 0; x < 10; ++x) EXPECT_EQ(uint8_t(dst.GetAddress(int32_t(x), 1)[0]), x / 2);

    // srcW 20 on a 10-wide source, dstW 10: only 5 destination pixels are
    // written, from every second source pixel.
    std::memset(dst.GetBuffer(), 0x77, size_t(dst.GetPitch()) * 2);
    DimgConvert(dst, src, 10, 2, 20, 2, 0, 0);
    for (uint32_t x = 0; x < 10; ++x)
        EXPECT_EQ(uint8_t(dst.GetAddress(int32_t(x), 0)[0]), x < 5 ? 2 * x : 0x77) << x;
}

TEST(BlitFrame, OnePixelFillsTheDestination) {
    ASSERT_TRUE(DimgInitYCrCbTables());
    DImage src, dst;
    ASSERT_TRUE(src.Create(1, 1, RGB24));
    ASSERT_TRUE(dst.Create(4, 3, BGRA32));
    src.GetTop()[0] = char(10);
    src.GetTop()[1] = char(20);
    src.GetTop()[2] = char(30);
    DimgConvertSetAlpha(dst, src, 4, 3, 1, 1, 0x42, 0);
    for (uint32_t y = 0; y < 3; ++y)
        for (uint32_t x = 0; x < 4; ++x) {
            const char* p = dst.GetAddress(int32_t(x), int32_t(y));
            EXPECT_EQ(
                std::vector<int>({uint8_t(p[0]), uint8_t(p[1]), uint8_t(p[2]), uint8_t(p[3])}),
                std::vector<int>({30, 20, 10, 0x42}));
        }
}

// Records the dispatcher's calls and can report any format code.
class ProbeImage : public DImageHolder {
public:
    ProbeImage(const char* name, std::vector<std::string>& log) : name_(name), log_(log) {}
    uint32_t reportedFormat = ~0u;  // ~0: the real one

    DImageFormat GetFormat() const override {
        log_.push_back(name_ + " format");
        return reportedFormat == ~0u ? DImage::GetFormat() : DImageFormat(reportedFormat);
    }
    using DImage::GetTop;
    char* GetTop() override {
        log_.push_back(name_ + " top");
        return DImage::GetTop();
    }
    void Unlock() override { log_.push_back(name_ + " unlock"); }

private:
    std::string name_;
    std::vector<std::string>& log_;
};

TEST(BlitDispatch, CallOrderAndInvalidFormats) {
    using Dispatcher =
        void (*)(DImage&, DImage&, uint32_t, uint32_t, uint32_t, uint32_t, uint8_t, uint8_t);
    const struct {
        const char* name;
        Dispatcher run;
    } dispatchers[] = {{"plain", &DimgConvert},
                       {"keep-alpha", &DimgConvertKeepAlpha},
                       {"alpha-from-green", &DimgCopyAlphaFromGreen},
                       {"set-alpha", &DimgConvertSetAlpha}};
    struct Case {
        uint32_t dstFormat, srcFormat;
        std::vector<std::string> calls;
        bool writes;
    };
    const std::vector<Case> cases = {
        {~0u,
         ~0u,
         {"dst format", "src format", "dst top", "src top", "src unlock", "dst unlock"},
         true},
        {8, ~0u, {"dst format"}, false},
        {~0u, 8, {"dst format", "src format"}, false},
        {0xFFFFFFFFu - 1, ~0u, {"dst format"}, false},
    };
    for (const auto& d : dispatchers)
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message()
                         << d.name << " formats " << c.dstFormat << "/" << c.srcFormat);
            std::vector<std::string> log;
            std::vector<char> dstBytes(4 * 4, char(0x11)), srcBytes(4 * 4, char(0x22));
            ProbeImage dst("dst", log), src("src", log);
            ASSERT_TRUE(dst.AttachBits(dstBytes.data(), 0, RGBA32, 2, 2));
            ASSERT_TRUE(src.AttachBits(srcBytes.data(), 0, RGBA32, 2, 2));
            dst.reportedFormat = c.dstFormat;
            src.reportedFormat = c.srcFormat;
            log.clear();
            d.run(dst, src, 2, 2, 2, 2, 0, 0);
            EXPECT_EQ(log, c.calls);
            EXPECT_EQ(dstBytes != std::vector<char>(4 * 4, char(0x11)), c.writes);
            EXPECT_EQ(srcBytes, std::vector<char>(4 * 4, char(0x22)));
        }
}

}  // namespace
