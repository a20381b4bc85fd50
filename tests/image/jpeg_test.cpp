// The JPEG reader against a plain libjpeg decode with the same settings.
#include "image/DimgJpeg.h"

#include "tests/support/imgread_fixture.h"

#include <gtest/gtest.h>

using vosk::DExceptFile;
using vosk::DFile;
using vosk::DImage;

namespace {

std::vector<uint8_t> Gradient(uint32_t w, uint32_t h, int components) {
    std::vector<uint8_t> out;
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            for (int c = 0; c < components; ++c)
                out.push_back(uint8_t((x * 37 + y * 11 + uint32_t(c) * 80) & 0xFF));
    return out;
}

bool Load(const std::string& bytes, DImage& image) {
    DFile file;
    EXPECT_TRUE(imgfix::OpenMemory(file, bytes));
    return _DimgLoadJpeg(image, file);
}

TEST(JpegReader, DecodesAsPlainLibjpegDoes) {
    struct Case {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"rgb", imgfix::WriteJpeg(19, 7, JCS_RGB, Gradient(19, 7, 3))},
        {"grey", imgfix::WriteJpeg(16, 9, JCS_GRAYSCALE, Gradient(16, 9, 1))},
        {"width 3", imgfix::WriteJpeg(3, 2, JCS_RGB, Gradient(3, 2, 3))},
        {"larger than the source buffer",
         imgfix::WriteJpeg(120, 90, JCS_RGB, imgfix::Noise(120 * 90 * 3, 5), 100)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        uint32_t w = 0, h = 0;
        const std::vector<uint8_t> want = imgfix::DecodeJpeg(c.bytes, w, h);
        DImage image;
        ASSERT_TRUE(Load(c.bytes, image));
        EXPECT_EQ(image.GetFormat(), RGB24);
        EXPECT_EQ(image.GetWidth(), w);
        EXPECT_EQ(image.GetHeight(), h);
        EXPECT_EQ(image.GetPitch(), (3 * w + 3) / 4 * 4);
        EXPECT_EQ(imgfix::Pixels(image), want);
    }
}

TEST(JpegReader, GreyComesOutInAllThreeChannels) {
    const std::string jpeg = imgfix::WriteJpeg(8, 8, JCS_GRAYSCALE, Gradient(8, 8, 1));
    DImage image;
    ASSERT_TRUE(Load(jpeg, image));
    const auto px = imgfix::Pixels(image);
    for (size_t i = 0; i < px.size(); i += 3) {
        EXPECT_EQ(px[i], px[i + 1]);
        EXPECT_EQ(px[i], px[i + 2]);
    }
}

// A file cut before its end marker decodes to the full size; what libjpeg
// makes of the missing data is what the plain decoder (which also supplies
// an end marker) makes of it.
TEST(JpegReader, TruncatedFileDecodesToFullSize) {
    const std::string whole = imgfix::WriteJpeg(64, 64, JCS_RGB, imgfix::Noise(64 * 64 * 3, 9), 95);
    const std::string cut = whole.substr(0, whole.size() / 2);
    uint32_t w = 0, h = 0;
    const auto want = imgfix::DecodeJpeg(cut, w, h);
    DImage image;
    ASSERT_TRUE(Load(cut, image));
    EXPECT_EQ(image.GetWidth(), 64u);
    EXPECT_EQ(image.GetHeight(), 64u);
    EXPECT_EQ(imgfix::Pixels(image), want);
}

TEST(JpegReader, RefusalsLeaveTheImageEmptyAndLogNothing) {
    const std::string rgb = imgfix::WriteJpeg(8, 8, JCS_RGB, Gradient(8, 8, 3));
    struct Case {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"cmyk", imgfix::WriteJpeg(8, 8, JCS_CMYK, Gradient(8, 8, 4))},
        {"empty", ""},
        {"not a JPEG", "BM and then some bytes"},
        {"header only", rgb.substr(0, 2)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        imgfix::MessageCapture log;
        DImage image;
        EXPECT_FALSE(Load(c.bytes, image));
        EXPECT_EQ(image.GetBuffer(), nullptr);
        EXPECT_EQ(log.Take(), "");
    }
}

struct ThrowingStream : imgfix::MemoryStream {
    int kind;
    int64_t limit;
    ThrowingStream(std::string b, int k, int64_t l)
        : MemoryStream(std::move(b)), kind(k), limit(l) {}
    int32_t Read(void* b, int32_t n) override {
        if (pos >= limit) {
            if (kind == 0) throw DExceptFile();
            throw LExceptGame();
        }
        const int32_t k = int32_t(std::min<int64_t>(n, limit - pos));
        return MemoryStream::Read(b, k);
    }
};

TEST(JpegReader, OwnFileFailuresFailTheLoadOthersPassThrough) {
    const std::string jpeg = imgfix::WriteJpeg(64, 64, JCS_RGB, imgfix::Noise(64 * 64 * 3, 3), 95);
    for (int kind : {0, 1}) {
        SCOPED_TRACE(kind);
        vosk::rcptr<vosk::DDataOverride> s;
        s = vosk::rcptr<ThrowingStream>::Make(jpeg, kind, int64_t(jpeg.size()) / 2);
        DFile file;
        ASSERT_TRUE(file.OpenOverride("t", s));
        DImage image;
        if (kind == 0)
            EXPECT_FALSE(_DimgLoadJpeg(image, file));
        else
            EXPECT_THROW(_DimgLoadJpeg(image, file), LExceptGame);
        EXPECT_EQ(image.GetBuffer(), nullptr);
    }
}

}  // namespace
