// The BMP reader and writer, and DimgLoad's reader order.
#include "image/DimgBmp.h"
#include "image/DimgLoad.h"

#include "tests/support/imgread_fixture.h"

#include <gtest/gtest.h>

#include <fcntl.h>

using imgfix::BmpSpec;
using vosk::DExceptFile;
using vosk::DFile;
using vosk::DImage;

namespace {

std::string Bytes(std::initializer_list<int> v) {
    std::string s;
    for (int b : v) s.push_back(char(b));
    return s;
}

bool Load(const std::string& bytes, DImage& image) {
    DFile file;
    EXPECT_TRUE(imgfix::OpenMemory(file, bytes));
    return _DimgLoadBitmap(image, file);
}

TEST(BmpReader, DepthsLayoutsAndDataPositions) {
    // Two stored rows; file row 0 is the bottom row unless the height is
    // negative.
    BmpSpec b24;
    b24.width = 3;
    b24.height = 2;
    b24.rows = {Bytes({1, 2, 3, 4, 5, 6, 7, 8, 9}), Bytes({10, 11, 12, 13, 14, 15, 16, 17, 18})};
    const std::vector<uint8_t> b24Image = {12, 11, 10, 255, 15, 14, 13, 255, 18, 17, 16, 255,
                                           3,  2,  1,  255, 6,  5,  4,  255, 9,  8,  7,  255};
    BmpSpec top = b24;
    top.height = -2;
    const std::vector<uint8_t> topImage = {3,  2,  1,  255, 6,  5,  4,  255, 9,  8,  7,  255,
                                           12, 11, 10, 255, 15, 14, 13, 255, 18, 17, 16, 255};

    BmpSpec b32;
    b32.width = 2;
    b32.height = -1;
    b32.depth = 32;
    b32.rows = {Bytes({1, 2, 3, 4, 5, 6, 7, 8})};
    const std::vector<uint8_t> b32Image = {3, 2, 1, 4, 7, 6, 5, 8};
    BmpSpec fields = b32;
    fields.compression = 3;
    fields.masks = true;
    // Longer headers: the pixels are found from the data offset, past a gap.
    BmpSpec v5 = fields;
    v5.masks = false;
    v5.headerSize = 124;
    v5.gap = "GAP!";
    BmpSpec v4 = top;
    v4.headerSize = 108;
    v4.gap = std::string(6, 'g');

    BmpSpec pal;
    pal.width = 5;
    pal.height = -1;
    pal.depth = 8;
    pal.palette.assign(256, 0);
    pal.palette[0] = 0x102030;
    pal.palette[1] = 0xA0B0C0;
    pal.palette[255] = 0xFFEEDD;
    pal.rows = {Bytes({0, 1, 255, 1, 0})};
    BmpSpec pal16 = pal;
    pal16.clrUsed = 16;
    pal16.palette.resize(16);
    pal16.rows = {Bytes({1, 0, 15, 200, 1})};
    pal16.palette[15] = 0x0000FF;

    struct Case {
        const char* name;
        BmpSpec spec;
        std::vector<uint8_t> want;
    } cases[] = {
        {"24-bit bottom-up", b24, b24Image},
        {"24-bit top-down", top, topImage},
        {"32-bit uncompressed, no masks read", b32, b32Image},
        {"32-bit bit fields", fields, b32Image},
        {"32-bit bit fields, V5 header", v5, b32Image},
        {"24-bit, V4 header", v4, topImage},
        {"8-bit, 256 colours", pal, {0x10, 0x20, 0x30, 255,  0xA0, 0xB0, 0xC0, 255,  0xFF, 0xEE,
                                     0xDD, 255,  0xA0, 0xB0, 0xC0, 255,  0x10, 0x20, 0x30, 255}},
        {"8-bit, 16 colours, index past the count",
         pal16,
         {0xA0, 0xB0, 0xC0, 255, 0x10, 0x20, 0x30, 255,  0,    0,
          0xFF, 255,  0,    0,   0,    255,  0xA0, 0xB0, 0xC0, 255}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DImage image;
        ASSERT_TRUE(Load(imgfix::BuildBmp(c.spec), image));
        EXPECT_EQ(image.GetFormat(), RGBA32);
        EXPECT_EQ(image.GetWidth(), uint32_t(c.spec.width));
        EXPECT_EQ(image.GetHeight(), uint32_t(std::abs(c.spec.height)));
        EXPECT_EQ(imgfix::Pixels(image), c.want);
    }
}

TEST(BmpReader, RefusesWhatItCannotReadAndLeavesTheImageEmpty) {
    BmpSpec ok;
    ok.width = 4;
    ok.height = 4;
    ok.rows.assign(4, std::string(12, '\x55'));
    auto with = [&](auto change) {
        BmpSpec s = ok;
        change(s);
        return imgfix::BuildBmp(s);
    };
    std::string notBm = imgfix::BuildBmp(ok);
    notBm[1] = 'A';
    const std::string whole = imgfix::BuildBmp(ok);
    struct Case {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"16 bits", with([](BmpSpec& s) { s.depth = 16; })},
        {"run-length", with([](BmpSpec& s) { s.compression = 1; })},
        {"core header", with([](BmpSpec& s) { s.headerSize = 12; })},
        {"width 0", with([](BmpSpec& s) { s.width = 0; })},
        {"negative width", with([](BmpSpec& s) { s.width = -4; })},
        {"height 0", with([](BmpSpec& s) { s.height = 0; })},
        {"lowest height", with([](BmpSpec& s) { s.height = INT32_MIN; })},
        {"too wide", with([](BmpSpec& s) { s.width = int32_t(DImage::kMaxSide) + 1; })},
        {"not BM", notBm},
        {"short header", whole.substr(0, 30)},
        {"truncated rows", whole.substr(0, whole.size() - 5)},
        {"short palette", with([](BmpSpec& s) {
                              s.depth = 8;
                              s.rows.clear();
                          }).substr(0, 54 + 100)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DImage image;
        EXPECT_FALSE(Load(c.bytes, image));
        EXPECT_EQ(image.GetBuffer(), nullptr);
    }
}

TEST(BmpReader, RowReadExceptionPassesOnWithTheImageReleased) {
    BmpSpec s;
    s.width = 4;
    s.height = 4;
    s.rows.assign(4, std::string(12, 'x'));
    const std::string bytes = imgfix::BuildBmp(s);
    DFile file;
    ASSERT_TRUE(imgfix::OpenMemory(file, bytes.substr(0, bytes.size() - 12)));
    DFile view;
    ASSERT_TRUE(view.OpenPart(file, 0, uint32_t(bytes.size() - 12)));
    view.SetThrow(true);
    DImage image;
    EXPECT_THROW(_DimgLoadBitmap(image, view), DExceptFile);
    EXPECT_EQ(image.GetBuffer(), nullptr);
}

TEST(BmpWriter, WritesBottomUp24BitWithZeroPadding) {
    DImage image;
    ASSERT_TRUE(image.Create(3, 2, RGBA32));
    const uint8_t px[2][12] = {{1, 2, 3, 9, 4, 5, 6, 9, 7, 8, 9, 9},
                               {10, 11, 12, 0, 13, 14, 15, 0, 16, 17, 18, 0}};
    for (int y = 0; y < 2; ++y) std::memcpy(image.GetAddress(0, y), px[y], 12);

    auto stream = vosk::rcptr<imgfix::MemoryStream>::Make(std::string(100, '\xEE'));
    stream->bytes.clear();
    vosk::rcptr<vosk::DDataOverride> s;
    s = stream;
    DFile file;
    ASSERT_TRUE(file.OpenOverride("shot.bmp", s));
    ASSERT_TRUE(DimgWriteBitmap(file, image));
    EXPECT_FALSE(file.GetThrow());
    const std::string& out = stream->bytes;
    ASSERT_EQ(out.size(), 78u);
    std::string want = "BM";
    packfix::PutU32(want, 78);
    packfix::PutU32(want, 0);
    packfix::PutU32(want, 54);
    for (uint32_t v : {40u, 3u, 2u}) packfix::PutU32(want, v);
    imgfix::Put16LE(want, 1);
    imgfix::Put16LE(want, 24);
    for (int i = 0; i < 6; ++i) packfix::PutU32(want, 0);
    want +=
        Bytes({12, 11, 10, 15, 14, 13, 18, 17, 16, 0, 0, 0, 3, 2, 1, 6, 5, 4, 9, 8, 7, 0, 0, 0});
    EXPECT_EQ(out, want);

    DImage back;
    ASSERT_TRUE(Load(out, back));
    EXPECT_EQ(imgfix::Pixels(back),
              (std::vector<uint8_t>{1,  2,  3,  255, 4,  5,  6,  255, 7,  8,  9,  255,
                                    10, 11, 12, 255, 13, 14, 15, 255, 16, 17, 18, 255}));
}

TEST(BmpWriter, FailureFollowsTheThrowFlag) {
    const std::string dir = packfix::MakeTempDir("bmpw");
    const std::string path = dir + "/ro.bmp";
    packfix::WriteFile(path, "x");
    DImage image;
    ASSERT_TRUE(image.Create(2, 2, RGB24));
    for (bool throwing : {false, true}) {
        SCOPED_TRACE(throwing);
        imgfix::MessageCapture log;
        DFile file;
        ASSERT_TRUE(file.Open(path.c_str(), DFile::kOpenRead));
        file.SetName("ro.bmp");
        file.SetThrow(throwing);
        if (throwing) {
            EXPECT_THROW(DimgWriteBitmap(file, image), DExceptFile);
            EXPECT_EQ(log.Take(), "");
        } else {
            EXPECT_FALSE(DimgWriteBitmap(file, image));
            EXPECT_EQ(log.Take(), "[DimgWriteBitmap] \"ro.bmp\": Write Error\n");
        }
        EXPECT_EQ(file.GetThrow(), throwing);
    }
}

TEST(DimgLoad, OffersTheFileToEachReaderInTurn) {
    BmpSpec bmp;
    bmp.width = 2;
    bmp.height = 1;
    bmp.rows = {Bytes({1, 2, 3, 4, 5, 6})};
    imgfix::PngSpec rgba;
    rgba.width = 2;
    rgba.colorType = PNG_COLOR_TYPE_RGB_ALPHA;
    rgba.samples = {1, 2, 3, 4, 5, 6, 7, 8};
    imgfix::PngSpec rgb;
    rgb.samples = {9, 8, 7};
    struct Case {
        const char* name;
        std::string bytes;
        DImageFormat format;
    } cases[] = {
        {"bmp", imgfix::BuildBmp(bmp), RGBA32},
        {"png", imgfix::WritePng(rgba), RGBA32},
        {"png rgb", imgfix::WritePng(rgb), RGB24},
        {"scrambled", imgfix::WrapScrambled(imgfix::WritePng(rgb)), RGB24},
        {"jpeg", imgfix::WriteJpeg(4, 4, JCS_RGB, std::vector<uint8_t>(48, 100)), RGB24},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        imgfix::MessageCapture log;
        DFile file;
        ASSERT_TRUE(imgfix::OpenMemory(file, c.bytes));
        DImage image;
        ASSERT_TRUE(DimgLoad(file, image));
        EXPECT_EQ(image.GetFormat(), c.format);
        EXPECT_EQ(log.Take(), "");
    }
}

TEST(DimgLoad, UnreadableFileLogsOneLine) {
    for (const std::string& bytes :
         {std::string("GIF89a"), std::string(),
          imgfix::WriteJpeg(4, 4, JCS_CMYK, std::vector<uint8_t>(64, 1))}) {
        imgfix::MessageCapture log;
        DFile file;
        ASSERT_TRUE(imgfix::OpenMemory(file, bytes, "pic.gif"));
        DImage image;
        EXPECT_FALSE(DimgLoad(file, image));
        EXPECT_EQ(image.GetBuffer(), nullptr);
        EXPECT_EQ(log.Take(), "[DimgLoad] \"pic.gif\": Load Error\n");
    }
}

}  // namespace
