// The CPU side of texture creation: a "kzt" container read through KPFile,
// its raw member decoded and its alpha restored, a mip chain filled into
// memory holders, and a captured surface written as a BMP.
#include "image/DimgLoad.h"
#include "image/resample/DimgResample.h"
#include "image/resample/DimgResizeHalf.h"
#include "image/resample/DimgTextureRoad.h"
#include "resample_fixture.h"
#include "tests/support/imgread_fixture.h"
#include "tools/formats/kpf.h"

#include <gtest/gtest.h>

#include <random>

using vosk::DImage;
using vosk::DImageHolder;

namespace {

std::string Spec(const char* magic, uint32_t size) {
    std::string s(magic, 4);
    toolfmt::PutU32LE(s, size);
    return s;
}

// A 3 x 2 PNG with file alphas 0, 64, 128, 200, 255, 17.
std::string AlphaPng() {
    imgfix::PngSpec s;
    s.width = 3;
    s.height = 2;
    s.colorType = PNG_COLOR_TYPE_RGB_ALPHA;
    s.samples = {10,  20,  30,  0,   40, 50, 60, 64,  70, 80, 90, 128,
                 100, 110, 120, 200, 1,  2,  3,  255, 4,  5,  6,  17};
    return imgfix::WritePng(s);
}

bool OpenContainer(vosk::KPFile& kpf, vosk::DFile& file,
                   const std::vector<toolfmt::KpfMember>& members) {
    return imgfix::OpenMemory(file, toolfmt::KpfWrite(members), "tex.kzt") && kpf.Open(file);
}

TEST(TextureRoad, RawMemberDecodesWithItsAlphaRestored) {
    vosk::DFile file;
    vosk::KPFile kpf;
    ASSERT_TRUE(
        OpenContainer(kpf, file, {{"SPEC", Spec("KXRA", 4)}, {"Raw", AlphaPng()}, {"other", "x"}}));
    DimgTextureSpec spec;
    ASSERT_TRUE(DimgReadTextureSpec(kpf, spec));
    EXPECT_TRUE(spec.alpha);
    EXPECT_EQ(spec.size, 4u);
    DImage image;
    ASSERT_TRUE(DimgLoadTextureRaw(kpf, image));
    ASSERT_EQ(image.GetFormat(), RGBA32);
    const uint8_t alpha[] = {0, 64, 128, 200, 255, 17};
    const uint8_t red[] = {10, 40, 70, 100, 1, 4};
    for (int i = 0; i < 6; ++i) {
        const DimgRgba c = DimgCodec<RGBA32>::Read(image.GetAddress(i % 3, i / 3));
        EXPECT_EQ(c.a, alpha[i]) << i;
        EXPECT_EQ(c.r, red[i]) << i;
    }
}

TEST(TextureRoad, DamagedContainersAreRefused) {
    struct Case {
        const char* what;
        std::vector<toolfmt::KpfMember> members;
        bool spec;
        bool raw;
    };
    const Case cases[] = {
        {"colour-only spec, no raw",
         {{"spec", Spec("KXRC", 8)}, {"compress", std::string(8, '\0')}},
         true,
         false},
        {"short spec", {{"spec", "KXRA"}, {"raw", AlphaPng()}}, false, true},
        {"unknown magic", {{"spec", Spec("KXRZ", 8)}}, false, false},
        {"raw not an image",
         {{"spec", Spec("KXRA", 8)}, {"raw", "not an image at all"}},
         true,
         false},
        {"empty raw", {{"raw", ""}}, false, false},
    };
    for (const Case& c : cases) {
        vosk::DFile file;
        vosk::KPFile kpf;
        ASSERT_TRUE(OpenContainer(kpf, file, c.members)) << c.what;
        DimgTextureSpec spec;
        EXPECT_EQ(DimgReadTextureSpec(kpf, spec), c.spec) << c.what;
        DImage image;
        EXPECT_EQ(DimgLoadTextureRaw(kpf, image), c.raw) << c.what;
        if (!c.raw) {
            EXPECT_EQ(image.GetBuffer(), nullptr) << c.what;
        }
    }
}

TEST(TextureRoad, MipLevelCounts) {
    const uint32_t cases[][3] = {{1, 1, 1}, {2, 2, 2},     {256, 256, 9}, {8, 2, 4},
                                 {5, 3, 3}, {1, 1024, 11}, {0, 4, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(DimgMipLevelCount(c[0], c[1]), c[2]) << c[0] << "x" << c[1];
    EXPECT_EQ(DimgMipSide(5, 1), 2u);
    EXPECT_EQ(DimgMipSide(5, 3), 1u);
}

// The weighted 2x2 (or 2x1, 1x2) average of a source with alpha.
DimgRgba Box(const DImage& src, uint32_t x, uint32_t y) {
    uint32_t r = 0, g = 0, b = 0, a = 0, n = 0;
    for (uint32_t dy = 0; dy < (src.GetHeight() > 1 ? 2u : 1u); ++dy)
        for (uint32_t dx = 0; dx < (src.GetWidth() > 1 ? 2u : 1u); ++dx, ++n) {
            const DimgRgba c =
                DimgCodec<BGRA32>::Read(src.GetAddress(int32_t(2 * x + dx), int32_t(2 * y + dy)));
            r += c.r * c.a;
            g += c.g * c.a;
            b += c.b * c.a;
            a += c.a;
        }
    if (a == 0) return {0, 0, 0, 0};
    return {uint8_t(r / a), uint8_t(g / a), uint8_t(b / a), uint8_t(a / n)};
}

TEST(TextureRoad, MipChainIntoLockedLevels) {
    // A 5 x 3 image into an 8 x 4 BGRA32 texture: levels 8x4, 4x2, 2x1, 1x1 in
    // one block of memory with padded pitches, as a locked surface gives them.
    rsfix::InitTables();
    std::mt19937 rng(53);
    auto image = rsfix::RandomImage(RGBA32, 5, 3, rng);
    const std::string imageBefore = rsfix::AllBytes(*image);
    const uint32_t count = DimgMipLevelCount(8, 4);
    ASSERT_EQ(count, 4u);
    constexpr uint32_t kPitch = 48;
    std::vector<char> memory(size_t(kPitch) * 8, char(0x3C));
    std::vector<DImageHolder> holders(count);
    std::vector<DImage*> levels;
    size_t offset = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t w = DimgMipSide(8, i), h = DimgMipSide(4, i);
        ASSERT_TRUE(holders[i].AttachBits(memory.data() + offset, kPitch, BGRA32, w, h));
        levels.push_back(&holders[i]);
        offset += size_t(kPitch) * h;
    }
    DimgFillMipChain(levels.data(), count, *image);

    DImage level0;
    ASSERT_TRUE(level0.Create(8, 4, BGRA32));
    DimgResizeFiltered(level0, *image, 8, 4, 5, 3, 0, 0);
    EXPECT_EQ(rsfix::RowBytes(holders[0]), rsfix::RowBytes(level0));
    for (uint32_t i = 1; i < count; ++i)
        for (uint32_t y = 0; y < holders[i].GetHeight(); ++y)
            for (uint32_t x = 0; x < holders[i].GetWidth(); ++x)
                EXPECT_EQ(DimgCodec<BGRA32>::Read(holders[i].GetAddress(int32_t(x), int32_t(y))),
                          Box(holders[i - 1], x, y))
                    << "level " << i << " at " << x << "," << y;
    // Bytes behind each row and after the chain are untouched.
    offset = 0;
    for (uint32_t i = 0; i < count; ++i) {
        for (uint32_t y = 0; y < holders[i].GetHeight(); ++y)
            for (uint32_t b = holders[i].GetWidth() * 4; b < kPitch; ++b)
                ASSERT_EQ(memory[offset + y * kPitch + b], char(0x3C)) << "level " << i;
        offset += size_t(kPitch) * holders[i].GetHeight();
    }
    for (size_t b = offset; b < memory.size(); ++b) ASSERT_EQ(memory[b], char(0x3C));
    EXPECT_EQ(rsfix::AllBytes(*image), imageBefore);
}

TEST(TextureRoad, CaptureFormatMapping) {
    const std::pair<uint32_t, int> cases[] = {{kDimgSurfaceR8G8B8, BGR24},
                                              {kDimgSurfaceA8R8G8B8, BGRA32},
                                              {kDimgSurfaceX8R8G8B8, BGRA32},
                                              {kDimgSurfaceR5G6B5, R5G6B5},
                                              {kDimgSurfaceX1R5G5B5, A1R5G5B5},
                                              {kDimgSurfaceA1R5G5B5, A1R5G5B5},
                                              {kDimgSurfaceA4R4G4B4, A4R4G4B4},
                                              {kDimgSurfaceA8B8G8R8, RGBA32},
                                              {kDimgSurfaceX8B8G8R8, RGBA32},
                                              {0, -1},
                                              {27, -1},
                                              {0x31545844, -1}};
    for (auto [surface, expect] : cases) {
        DImageFormat f = YCrCb24;
        EXPECT_EQ(DimgCaptureFormat(surface, f), expect >= 0) << surface;
        if (expect >= 0) {
            EXPECT_EQ(int(f), expect) << surface;
        }
    }
}

TEST(TextureRoad, CaptureWritesABitmap) {
    // 2 x 2 X8R8G8B8 surface, pitch 12: written as a BMP that reads back.
    const uint8_t bits[24] = {1, 2, 3, 0, 4,  5,  6,  0, 9, 9, 9, 9,
                              7, 8, 9, 0, 10, 11, 12, 0, 9, 9, 9, 9};
    std::vector<uint8_t> copy(bits, bits + 24);
    const std::string dir = packfix::MakeTempDir("capture");
    const std::string path = dir + "/shot.bmp";
    {
        vosk::DFile out;
        ASSERT_TRUE(out.Open(path.c_str(), vosk::DFile::kOpenWrite | vosk::DFile::kOpenAlways |
                                               vosk::DFile::kOpenNew));
        ASSERT_TRUE(DimgWriteCapture(out, copy.data(), 12, kDimgSurfaceX8R8G8B8, 2, 2));
    }
    vosk::DFile in;
    ASSERT_TRUE(in.Open(path.c_str(), vosk::DFile::kOpenRead));
    DImage back;
    ASSERT_TRUE(DimgLoad(in, back));
    const rsfix::Planes p = rsfix::ReadImage(back);
    ASSERT_EQ(p.w, 2u);
    ASSERT_EQ(p.h, 2u);
    const DimgRgba expect[] = {{3, 2, 1, 255}, {6, 5, 4, 255}, {9, 8, 7, 255}, {12, 11, 10, 255}};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(p.at(uint32_t(i % 2), uint32_t(i / 2)), expect[i]) << i;

    vosk::DFile none;
    const std::string other = dir + "/none.bmp";
    ASSERT_TRUE(none.Open(
        other.c_str(), vosk::DFile::kOpenWrite | vosk::DFile::kOpenAlways | vosk::DFile::kOpenNew));
    EXPECT_FALSE(DimgWriteCapture(none, copy.data(), 12, 0x31545844, 2, 2));
    EXPECT_EQ(none.GetSize(), 0);
}

}  // namespace
