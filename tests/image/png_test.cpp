// The PNG reader: colour types and depths against an independent model of
// the expected pixels, the wrapped forms, interlacing, and failures.
#include "image/DimgPng.h"

#include "tests/support/imgread_fixture.h"

#include <gtest/gtest.h>

using imgfix::PngSpec;
using vosk::DExceptFile;
using vosk::DFile;
using vosk::DImage;

namespace {

// What the reader must produce for `spec`: R, G, B (and inverted A).
std::vector<uint8_t> Expected(const PngSpec& spec, bool& alpha) {
    const int channels = imgfix::Channels(spec.colorType);
    const bool trns = !spec.trns.empty();
    alpha = trns || spec.colorType == PNG_COLOR_TYPE_GRAY_ALPHA ||
            spec.colorType == PNG_COLOR_TYPE_RGB_ALPHA;
    auto to8 = [&](uint16_t v) -> uint8_t {
        if (spec.bitDepth == 16) return uint8_t(v >> 8);
        if (spec.bitDepth < 8) return uint8_t(v * 255 / ((1 << spec.bitDepth) - 1));
        return uint8_t(v);
    };
    std::vector<uint8_t> out;
    for (size_t p = 0; p < size_t(spec.width) * spec.height; ++p) {
        const uint16_t* s = &spec.samples[p * channels];
        uint8_t r, g, b, a = 255;
        switch (spec.colorType) {
            case PNG_COLOR_TYPE_GRAY:
                r = g = b = to8(s[0]);
                if (trns && s[0] == spec.trns[0]) a = 0;
                break;
            case PNG_COLOR_TYPE_GRAY_ALPHA:
                r = g = b = to8(s[0]);
                a = to8(s[1]);
                break;
            case PNG_COLOR_TYPE_RGB:
                r = to8(s[0]);
                g = to8(s[1]);
                b = to8(s[2]);
                if (trns && s[0] == spec.trns[0] && s[1] == spec.trns[1] && s[2] == spec.trns[2])
                    a = 0;
                break;
            case PNG_COLOR_TYPE_RGB_ALPHA:
                r = to8(s[0]);
                g = to8(s[1]);
                b = to8(s[2]);
                a = to8(s[3]);
                break;
            default: {
                const png_color& c = spec.palette.at(s[0]);
                r = c.red;
                g = c.green;
                b = c.blue;
                if (s[0] < spec.trns.size()) a = uint8_t(spec.trns[s[0]]);
            }
        }
        out.insert(out.end(), {r, g, b});
        if (alpha) out.push_back(uint8_t(255 - a));
    }
    return out;
}

// Random samples of the requested bit depth (indices below the palette size).
PngSpec Make(uint32_t w, uint32_t h, int type, int depth, uint32_t seed, bool interlace = false) {
    PngSpec s;
    s.width = w;
    s.height = h;
    s.colorType = type;
    s.bitDepth = depth;
    s.interlace = interlace;
    const size_t n = size_t(w) * h * imgfix::Channels(type);
    const auto noise = imgfix::Noise(2 * n, seed);
    const uint32_t limit =
        type == PNG_COLOR_TYPE_PALETTE ? std::min(1u << depth, 5u) : (1u << depth);
    for (size_t i = 0; i < n; ++i)
        s.samples.push_back(uint16_t(((noise[2 * i] << 8) | noise[2 * i + 1]) % limit));
    if (type == PNG_COLOR_TYPE_PALETTE) {
        s.palette = {{10, 20, 30}, {200, 100, 0}, {0, 255, 7}, {1, 2, 3}, {255, 255, 255}};
        s.palette.resize(limit);
    }
    // Fully opaque and fully transparent samples among the others.
    if (type == PNG_COLOR_TYPE_RGB_ALPHA && depth == 8) {
        s.samples[3] = 255;
        s.samples[7] = 0;
    }
    return s;
}

bool Load(const std::string& bytes, DImage& image) {
    DFile file;
    EXPECT_TRUE(imgfix::OpenMemory(file, bytes));
    return _DimgLoadPng(file, image);
}

struct Case {
    const char* name;
    PngSpec spec;
};

std::vector<Case> Cases() {
    std::vector<Case> cases = {
        {"rgb8", Make(5, 3, PNG_COLOR_TYPE_RGB, 8, 1)},
        {"rgba8", Make(4, 3, PNG_COLOR_TYPE_RGB_ALPHA, 8, 2)},
        {"palette8", Make(6, 2, PNG_COLOR_TYPE_PALETTE, 8, 3)},
        {"palette1", Make(9, 3, PNG_COLOR_TYPE_PALETTE, 1, 4)},
        {"palette4 tRNS", Make(7, 3, PNG_COLOR_TYPE_PALETTE, 4, 5)},
        {"grey1", Make(11, 2, PNG_COLOR_TYPE_GRAY, 1, 6)},
        {"grey2", Make(7, 3, PNG_COLOR_TYPE_GRAY, 2, 7)},
        {"grey4", Make(5, 2, PNG_COLOR_TYPE_GRAY, 4, 8)},
        {"grey8", Make(3, 3, PNG_COLOR_TYPE_GRAY, 8, 9)},
        {"grey16", Make(3, 2, PNG_COLOR_TYPE_GRAY, 16, 10)},
        {"grey8 tRNS", Make(4, 4, PNG_COLOR_TYPE_GRAY, 8, 11)},
        {"grey+alpha8", Make(3, 2, PNG_COLOR_TYPE_GRAY_ALPHA, 8, 12)},
        {"rgb16", Make(3, 2, PNG_COLOR_TYPE_RGB, 16, 13)},
        {"rgba16", Make(2, 2, PNG_COLOR_TYPE_RGB_ALPHA, 16, 14)},
        {"rgb8 tRNS", Make(4, 3, PNG_COLOR_TYPE_RGB, 8, 15)},
        {"rgb8 interlaced", Make(13, 11, PNG_COLOR_TYPE_RGB, 8, 16, true)},
        {"grey2 interlaced", Make(10, 9, PNG_COLOR_TYPE_GRAY, 2, 17, true)},
        {"palette tRNS interlaced", Make(9, 10, PNG_COLOR_TYPE_PALETTE, 2, 18, true)},
        {"rgba16 interlaced", Make(8, 8, PNG_COLOR_TYPE_RGB_ALPHA, 16, 19, true)},
    };
    for (Case& c : cases) {
        PngSpec& s = c.spec;
        if (std::string(c.name).find("tRNS") == std::string::npos) continue;
        if (s.colorType == PNG_COLOR_TYPE_PALETTE)
            s.trns = {0, 128, 255};
        else if (s.colorType == PNG_COLOR_TYPE_GRAY)
            s.trns = {s.samples[1]};
        else
            s.trns = {s.samples[3], s.samples[4], s.samples[5]};
    }
    return cases;
}

TEST(PngReader, DecodesEveryColourTypeAndDepthPlainAndWrapped) {
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.name);
        bool alpha = false;
        const std::vector<uint8_t> want = Expected(c.spec, alpha);
        const std::string png = imgfix::WritePng(c.spec);
        const std::pair<const char*, std::string> forms[] = {
            {"plain", png},
            {"stored", imgfix::WrapStored(png)},
            {"scrambled", imgfix::WrapScrambled(png)}};
        for (const auto& [form, bytes] : forms) {
            SCOPED_TRACE(form);
            DImage image;
            ASSERT_TRUE(Load(bytes, image));
            EXPECT_EQ(image.GetFormat(), alpha ? RGBA32 : RGB24);
            EXPECT_EQ(image.GetWidth(), c.spec.width);
            EXPECT_EQ(image.GetHeight(), c.spec.height);
            EXPECT_EQ(imgfix::Pixels(image), want);
        }
    }
}

TEST(PngReader, AlphaIsStoredInvertedAndTransparentColourGetsFullAlphaByte) {
    PngSpec rgba;
    rgba.width = 2;
    rgba.colorType = PNG_COLOR_TYPE_RGB_ALPHA;
    rgba.samples = {1, 2, 3, 255, 4, 5, 6, 0};
    DImage a;
    ASSERT_TRUE(Load(imgfix::WritePng(rgba), a));
    EXPECT_EQ(imgfix::Pixels(a), (std::vector<uint8_t>{1, 2, 3, 0, 4, 5, 6, 255}));

    PngSpec trns;
    trns.width = 3;
    trns.samples = {9, 9, 9, 7, 7, 7, 9, 9, 9};
    trns.trns = {7, 7, 7};
    DImage t;
    ASSERT_TRUE(Load(imgfix::WritePng(trns), t));
    ASSERT_EQ(t.GetFormat(), RGBA32);
    EXPECT_EQ(imgfix::Pixels(t), (std::vector<uint8_t>{9, 9, 9, 0, 7, 7, 7, 255, 9, 9, 9, 0}));
}

TEST(PngReader, RowsArePaddedToFourBytes) {
    DImage image;
    ASSERT_TRUE(Load(imgfix::WritePng(Make(3, 2, PNG_COLOR_TYPE_RGB, 8, 30)), image));
    EXPECT_EQ(image.GetPitch(), 12u);
}

// The scramble is keyed by offsets within the file view, not the back-end.
TEST(PngReader, ScrambledFormInsideAViewUsesViewOffsets) {
    const PngSpec spec = Make(6, 5, PNG_COLOR_TYPE_RGB_ALPHA, 8, 31);
    bool alpha;
    const std::string inner = imgfix::WrapScrambled(imgfix::WritePng(spec));
    DFile whole;
    ASSERT_TRUE(imgfix::OpenMemory(whole, std::string(37, 'x') + inner + "tail"));
    DFile view;
    ASSERT_TRUE(view.OpenPart(whole, 37, uint32_t(inner.size())));
    DImage image;
    ASSERT_TRUE(_DimgLoadPng(view, image));
    EXPECT_EQ(imgfix::Pixels(image), Expected(spec, alpha));
}

// A zlib header that understates the window the data uses still decodes.
TEST(PngReader, AcceptsStreamsWhoseZlibHeaderUnderstatesTheWindow) {
    PngSpec spec;
    spec.width = 200;
    spec.height = 6;
    const auto noise = imgfix::Noise(600, 77);
    for (uint32_t y = 0; y < spec.height; ++y)
        spec.samples.insert(spec.samples.end(), noise.begin(), noise.end());
    std::string png = imgfix::WritePng(spec);
    const size_t idat = imgfix::FindChunk(png, "IDAT");
    ASSERT_NE(idat, std::string::npos);
    const uint32_t length = imgfix::Get32BE(png, idat);
    // Window 256 bytes; the repeated rows are 601 bytes apart.
    uint8_t cmf = 0x08, flg = uint8_t(uint8_t(png[idat + 9]) & 0xE0);
    flg = uint8_t(flg + (31 - (cmf * 256 + flg) % 31) % 31);
    png[idat + 8] = char(cmf);
    png[idat + 9] = char(flg);
    png = png.substr(0, idat) + imgfix::Chunk("IDAT", png.substr(idat + 8, length)) +
          png.substr(idat + 12 + length);
    DImage image;
    ASSERT_TRUE(Load(png, image));
    bool alpha;
    EXPECT_EQ(imgfix::Pixels(image), Expected(spec, alpha));
}

TEST(PngReader, FailuresLeaveTheImageEmpty) {
    const std::string png = imgfix::WritePng(Make(8, 8, PNG_COLOR_TYPE_RGB, 8, 40));
    std::string badQvi = imgfix::WrapStored(png);
    badQvi[6] = char(0xAB);
    struct Bad {
        const char* name;
        std::string bytes;
        bool logged;  // libpng reported it
    } cases[] = {
        {"corrupted ancillary chunk",
         imgfix::InsertAfterIhdr(png, imgfix::Chunk("tEXt", std::string("k\0v", 3), 1)), true},
        {"truncated in the image data", png.substr(0, png.size() - 30), true},
        {"truncated after the signature", png.substr(0, 12), true},
        {"wrapped header with wrong tail", badQvi, false},
        {"wrapped header cut short", imgfix::WrapStored(png).substr(0, 6), false},
        {"not a PNG", std::string("GIF89a........"), false},
        {"three bytes", png.substr(0, 3), false},
        {"width beyond the limit",
         [&] {
             std::string p = png;
             p[16] = 0x7F;
             return p.substr(0, 12) + imgfix::Chunk("IHDR", p.substr(16, 13)) + p.substr(33);
         }(),
         true},
    };
    for (const Bad& c : cases) {
        SCOPED_TRACE(c.name);
        imgfix::MessageCapture log;
        DImage image;
        EXPECT_FALSE(Load(c.bytes, image));
        EXPECT_EQ(image.GetBuffer(), nullptr);
        const std::string text = log.Take();
        if (c.logged)
            EXPECT_EQ(text.rfind("[Error] ", 0), 0u) << text;
        else
            EXPECT_EQ(text, "");
    }
}

// A stream that fails with a given exception once `limit` bytes are read.
struct ThrowingStream : imgfix::MemoryStream {
    int kind;
    int64_t limit;
    ThrowingStream(std::string b, int k, int64_t l)
        : MemoryStream(std::move(b)), kind(k), limit(l) {}
    int32_t Read(void* b, int32_t n) override {
        if (pos + n > limit) {
            if (kind == 0) throw DExceptFile();
            throw LExceptGame();
        }
        return MemoryStream::Read(b, n);
    }
};

TEST(PngReader, OwnFileFailuresFailTheLoadOthersPassThrough) {
    const std::string png = imgfix::WritePng(Make(8, 8, PNG_COLOR_TYPE_RGB, 8, 41));
    for (int kind : {0, 1}) {
        SCOPED_TRACE(kind);
        imgfix::MessageCapture log;
        vosk::rcptr<vosk::DDataOverride> s;
        s = vosk::rcptr<ThrowingStream>::Make(png, kind, int64_t(png.size()) - 20);
        DFile file;
        ASSERT_TRUE(file.OpenOverride("t", s));
        DImage image;
        if (kind == 0)
            EXPECT_FALSE(_DimgLoadPng(file, image));
        else
            EXPECT_THROW(_DimgLoadPng(file, image), LExceptGame);
        EXPECT_EQ(image.GetBuffer(), nullptr);
    }
}

}  // namespace
