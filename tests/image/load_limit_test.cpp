// The load limit: every reader decodes pictures up to 8192 x 8192 and refuses
// larger ones, whatever small file declares them, with one log line naming
// the reader and the size, before any pixel memory is made.
#include "image/DimgDib.h"
#include "image/DimgLoad.h"

#include "dib_fixture.h"
#include "tests/support/imgread_fixture.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using vosk::DFile;
using vosk::DImage;

namespace {

// A small JPEG whose frame header declares width x height.
std::string JpegDeclaring(uint32_t width, uint32_t height) {
    std::string jpeg = imgfix::WriteJpeg(8, 8, JCS_RGB, std::vector<uint8_t>(8 * 8 * 3, 90));
    const size_t sof = jpeg.find("\xFF\xC0");
    if (sof == std::string::npos) return std::string();
    jpeg[sof + 5] = char(height >> 8);
    jpeg[sof + 6] = char(height & 0xFF);
    jpeg[sof + 7] = char(width >> 8);
    jpeg[sof + 8] = char(width & 0xFF);
    return jpeg;
}

// A small PNG whose header chunk (with its checksum) declares width x height.
std::string PngDeclaring(uint32_t width, uint32_t height) {
    imgfix::PngSpec s;
    s.width = 2;
    s.height = 2;
    s.colorType = PNG_COLOR_TYPE_RGB;
    s.bitDepth = 8;
    s.samples.assign(12, 7);
    const std::string png = imgfix::WritePng(s);
    std::string ihdr = png.substr(16, 13);
    std::string sizes;
    imgfix::Put32BE(sizes, width);
    imgfix::Put32BE(sizes, height);
    ihdr.replace(0, 8, sizes);
    return png.substr(0, 8) + imgfix::Chunk("IHDR", ihdr) + png.substr(33);
}

// A BMP header declaring width x height, with rows only when small.
std::string BmpDeclaring(int32_t width, int32_t height) {
    imgfix::BmpSpec s;
    s.width = width;
    s.height = height;
    if (uint64_t(width) * uint64_t(height < 0 ? -height : height) <= 8192)
        s.rows.assign(size_t(height < 0 ? -height : height), std::string(size_t(width) * 3, 'x'));
    return imgfix::BuildBmp(s);
}

using Reader = std::function<bool(DFile&, DImage&)>;

struct Case {
    const char* name;
    std::string file;
    Reader read;
    uint32_t width, height;  // 0: refused
    const char* log;         // the line a refusal writes
};

TEST(LoadLimit, EveryReaderStopsAt8192) {
    const Reader bmp = [](DFile& f, DImage& i) { return _DimgLoadBitmap(i, f); };
    const Reader png = [](DFile& f, DImage& i) { return _DimgLoadPng(f, i); };
    const Reader jpeg = [](DFile& f, DImage& i) { return _DimgLoadJpeg(i, f); };
    const Reader chain = [](DFile& f, DImage& i) { return DimgLoad(f, i); };
    const Case cases[] = {
        {"BMP at the limit", BmpDeclaring(8192, -1), bmp, 8192, 1, ""},
        {"BMP 1 x 8192", BmpDeclaring(1, 8192), bmp, 1, 8192, ""},
        {"BMP too wide", BmpDeclaring(8193, 1), bmp, 0, 0,
         "[_DimgLoadBitmap] picture of 8193 x 1 exceeds the 8192 x 8192 limit\n"},
        {"BMP too tall top-down", BmpDeclaring(1, -8193), bmp, 0, 0,
         "[_DimgLoadBitmap] picture of 1 x 8193 exceeds the 8192 x 8192 limit\n"},
        {"BMP of the largest side", BmpDeclaring(INT32_MAX, 1), bmp, 0, 0,
         "[_DimgLoadBitmap] picture of 2147483647 x 1 exceeds the 8192 x 8192 limit\n"},
        {"PNG too tall", PngDeclaring(1, 8193), png, 0, 0,
         "[_DimgLoadPng] picture of 1 x 8193 exceeds the 8192 x 8192 limit\n"},
        {"PNG 16384 x 8192", PngDeclaring(16384, 8192), png, 0, 0,
         "[_DimgLoadPng] picture of 16384 x 8192 exceeds the 8192 x 8192 limit\n"},
        {"JPEG at the limit",
         imgfix::WriteJpeg(8192, 1, JCS_RGB, std::vector<uint8_t>(8192 * 3, 40)), jpeg, 8192, 1,
         ""},
        {"JPEG 16384 x 8192", JpegDeclaring(16384, 8192), jpeg, 0, 0,
         "[_DimgLoadJpeg] picture of 16384 x 8192 exceeds the 8192 x 8192 limit\n"},
        {"JPEG too wide", JpegDeclaring(8193, 8), jpeg, 0, 0,
         "[_DimgLoadJpeg] picture of 8193 x 8 exceeds the 8192 x 8192 limit\n"},
        {"the load chain", JpegDeclaring(16384, 8192), chain, 0, 0,
         "[_DimgLoadJpeg] picture of 16384 x 8192 exceeds the 8192 x 8192 limit\n"
         "[DimgLoad] \"mem\": Load Error\n"},
        {"the load chain at the limit", BmpDeclaring(8192, 1), chain, 8192, 1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.file.empty());
        imgfix::MessageCapture log;
        DFile file;
        imgfix::OpenMemory(file, c.file);
        DImage image;
        const bool loaded = c.read(file, image);
        const std::string text = log.Take();
        if (c.width) {
            ASSERT_TRUE(loaded) << text;
            EXPECT_EQ(image.GetWidth(), c.width);
            EXPECT_EQ(image.GetHeight(), c.height);
        } else {
            EXPECT_FALSE(loaded);
            EXPECT_EQ(image.GetBuffer(), nullptr);
            EXPECT_EQ(text, c.log);
        }
    }
}

// The bitmaps Susie plug-ins return go through the same limit.
TEST(LoadLimit, PluginBitmapsStopAt8192) {
    struct Bitmap {
        int32_t width, height;
        bool ok;
    };
    const Bitmap bitmaps[] = {
        {8192, 1, true}, {1, -8192, true}, {8193, 1, false}, {1, 8193, false}, {1, -8193, false}};
    const std::vector<uint8_t> bits(64, 0x33);
    for (const Bitmap& b : bitmaps) {
        SCOPED_TRACE(std::to_string(b.width) + " x " + std::to_string(b.height));
        imgfix::MessageCapture log;
        const std::vector<uint8_t> info = dibtest::Info(b.width, b.height, 24, 0, 0, {});
        DImage image;
        EXPECT_EQ(DimgDibToBgr24(image, info.data(), info.size(), bits.data(), bits.size()), b.ok);
        const std::string text = log.Take();
        if (b.ok) {
            EXPECT_EQ(text, "");
        } else {
            EXPECT_EQ(image.GetBuffer(), nullptr);
            EXPECT_EQ(text, "[DimgDibToBgr24] picture of " + std::to_string(b.width) + " x " +
                                std::to_string(b.height < 0 ? -b.height : b.height) +
                                " exceeds the 8192 x 8192 limit\n");
        }
    }
}

}  // namespace
