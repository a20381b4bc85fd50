// The tools' "kzt" writer and readers, its DXT coder and BMP reader, and the
// orvtool kzt commands end to end.
#include "tools/formats/file_io.h"
#include "tools/formats/kpf.h"
#include "tools/formats/kzt.h"

#include <png.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>

namespace {

toolfmt::RgbaImage image(uint32_t w, uint32_t h,
                         const std::function<uint32_t(uint32_t, uint32_t)>& f) {
    toolfmt::RgbaImage img;
    img.width = w;
    img.height = h;
    img.pixels.resize(size_t(w) * h * 4);
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
            const uint32_t c = f(x, y);  // 0xAARRGGBB
            uint8_t* p = img.at(x, y);
            p[0] = uint8_t(c >> 16);
            p[1] = uint8_t(c >> 8);
            p[2] = uint8_t(c);
            p[3] = uint8_t(c >> 24);
        }
    }
    return img;
}

uint32_t pixel(const toolfmt::RgbaImage& img, uint32_t x, uint32_t y) {
    const uint8_t* p = img.at(x, y);
    return uint32_t(p[3]) << 24 | uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
}

// Colours exact in 5:6:5 survive both block kinds; DXT3 alpha keeps its top nibble.
TEST(KztFormat, DxtRoundTrip) {
    const toolfmt::RgbaImage src = image(8, 4, [](uint32_t x, uint32_t y) {
        const uint32_t a = (x * 32 + y * 8) & 0xF0;
        return a << 24 | (x < 4 ? 0xFF0000u : 0x0000FFu);
    });
    for (bool dxt3 : {false, true}) {
        SCOPED_TRACE(dxt3);
        const std::string data = toolfmt::DxtEncode(src, dxt3);
        EXPECT_EQ(data.size(), dxt3 ? 32u : 16u);
        toolfmt::RgbaImage out;
        ASSERT_TRUE(toolfmt::DxtDecode(data, 8, 4, dxt3, out));
        for (uint32_t y = 0; y < 4; ++y) {
            for (uint32_t x = 0; x < 8; ++x) {
                const uint32_t nibble = pixel(src, x, y) >> 28;
                const uint32_t want =
                    (dxt3 ? (nibble * 17) << 24 : 0xFF000000u) | (pixel(src, x, y) & 0xFFFFFFu);
                EXPECT_EQ(pixel(out, x, y), want) << x << "," << y;
            }
        }
        EXPECT_FALSE(toolfmt::DxtDecode(data.substr(1), 8, 4, dxt3, out));
    }
}

TEST(KztFormat, BuildAndRead) {
    const toolfmt::RgbaImage src =
        image(32, 32, [](uint32_t x, uint32_t) { return 0x80000000u | x; });
    std::string kzt;
    std::string error;
    ASSERT_TRUE(toolfmt::KztBuild(src, true, kzt, error)) << error;
    toolfmt::KztParts parts;
    ASSERT_TRUE(toolfmt::KztRead(kzt, parts, error)) << error;
    EXPECT_EQ(parts.magic, "KXRA");
    EXPECT_EQ(parts.size, 32u);
    EXPECT_EQ(toolfmt::KztLevelCount(32), 4u);  // 32, 16, 8, 4
    EXPECT_EQ(toolfmt::KztLevelCount(256), 7u);
    EXPECT_EQ(toolfmt::KztLevelCount(4), 1u);
    EXPECT_EQ(parts.compress.size(), size_t(32 * 32 + 16 * 16 + 8 * 8 + 4 * 4));
    toolfmt::RgbaImage raw;
    ASSERT_TRUE(toolfmt::BmpRead(parts.raw, raw, error)) << error;
    EXPECT_EQ(pixel(raw, 5, 7), 0x7F000005u);  // alpha stored inverted

    for (uint32_t w : {0u, 2u, 12u}) {
        EXPECT_FALSE(toolfmt::KztBuild(image(w, w, [](uint32_t, uint32_t) { return 0u; }), false,
                                       kzt, error));
    }
    EXPECT_FALSE(
        toolfmt::KztBuild(image(8, 16, [](uint32_t, uint32_t) { return 0u; }), false, kzt, error));

    struct Bad {
        const char* what;
        std::string file;
    };
    const Bad bad[] = {
        {"no spec", toolfmt::KpfWrite({{"raw", "x"}})},
        {"short spec", toolfmt::KpfWrite({{"spec", "KXRA"}})},
        {"bad magic", toolfmt::KpfWrite({{"spec", "KXRZ\x04\0\0\0"}})},
        {"no container", "KPF"},
    };
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.what);
        EXPECT_FALSE(toolfmt::KztRead(b.file, parts, error));
    }
}

TEST(KztFormat, BmpReaderRefusesDamage) {
    const std::string good =
        toolfmt::BmpWrite(image(3, 2, [](uint32_t, uint32_t) { return 0xFF123456u; }), false);
    toolfmt::RgbaImage out;
    std::string error;
    ASSERT_TRUE(toolfmt::BmpRead(good, out, error)) << error;
    EXPECT_EQ(pixel(out, 2, 1), 0xFF123456u);
    std::string huge = good;
    huge[18] = char(0xFF);
    huge[19] = char(0xFF);  // width 65535
    for (const std::string& b : {good.substr(0, good.size() - 1), good.substr(0, 40), huge}) {
        EXPECT_FALSE(toolfmt::BmpRead(b, out, error));
    }
}

std::string writePng(const toolfmt::RgbaImage& img) {
    png_image p;
    std::memset(&p, 0, sizeof(p));
    p.version = PNG_IMAGE_VERSION;
    p.width = img.width;
    p.height = img.height;
    p.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    png_image_write_to_memory(&p, nullptr, &size, 0, img.pixels.data(), 0, nullptr);
    std::string out(size, '\0');
    png_image_write_to_memory(&p, out.data(), &size, 0, img.pixels.data(), 0, nullptr);
    out.resize(size);
    return out;
}

bool readPng(const std::string& data, toolfmt::RgbaImage& img) {
    png_image p;
    std::memset(&p, 0, sizeof(p));
    p.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&p, data.data(), data.size())) return false;
    p.format = PNG_FORMAT_RGBA;
    img.width = p.width;
    img.height = p.height;
    img.pixels.resize(PNG_IMAGE_SIZE(p));
    return png_image_finish_read(&p, nullptr, img.pixels.data(), 0, nullptr) != 0;
}

TEST(KztFormat, OrvtoolBuildListExtractView) {
    const char* tmp = std::getenv("TMPDIR");
    const std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/kzt_tool";
    ASSERT_EQ(std::system(("rm -rf " + dir + " && mkdir -p " + dir).c_str()), 0);
    const char* bin = std::getenv("ORV_BINARY_DIR");
    const std::string tool = std::string(bin ? bin : ".") + "/tools/orvtool/orvtool";
    const toolfmt::RgbaImage src = image(16, 16, [](uint32_t x, uint32_t y) {
        return (y < 8 ? 0xFF000000u : 0x80000000u) | (x < 8 ? 0x00FF00u : 0xFF0000u);
    });
    std::string error;
    ASSERT_TRUE(toolfmt::WriteFile(dir + "/in.png", writePng(src), error)) << error;
    const auto run = [&](const std::string& args) {
        const int rc = std::system(
            ("cd " + dir + " && " + tool + " kzt " + args + " > out.txt 2> err.txt").c_str());
        return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    };
    ASSERT_EQ(run("build in.png t.kzt"), 0);
    ASSERT_EQ(run("list t.kzt"), 0);
    std::string text;
    ASSERT_TRUE(toolfmt::ReadFile(dir + "/out.txt", text, error));
    EXPECT_EQ(text, "spec KXRA 16\ncompress 336 bytes (DXT3)\nraw " +
                        std::to_string(54 + 16 * 16 * 4) + " bytes\n");
    ASSERT_EQ(run("extract t.kzt SPEC spec.bin"), 0);
    ASSERT_TRUE(toolfmt::ReadFile(dir + "/spec.bin", text, error));
    EXPECT_EQ(text, std::string("KXRA\x10\0\0\0", 8));
    ASSERT_EQ(run("view t.kzt v.png"), 0);
    ASSERT_TRUE(toolfmt::ReadFile(dir + "/v.png", text, error));
    toolfmt::RgbaImage view;
    ASSERT_TRUE(readPng(text, view));
    ASSERT_EQ(view.width, 16u);
    EXPECT_EQ(pixel(view, 2, 2), 0xFF00FF00u);
    EXPECT_EQ(pixel(view, 12, 12), 0x88FF0000u);  // DXT3 keeps the top nibble
    EXPECT_EQ(run("extract t.kzt nothing x.bin"), 1);
    EXPECT_EQ(run("view in.png v2.png"), 1);
    ASSERT_TRUE(toolfmt::WriteFile(
        dir + "/odd.png", writePng(image(12, 12, [](uint32_t, uint32_t) { return 0u; })), error));
    EXPECT_EQ(run("build odd.png odd.kzt"), 1);
}

}  // namespace
