// The image-handler registry and its PNG handler: header information for every
// colour type, the four output layouts, the no-alpha masks, the destination
// checks and damaged files. Every PNG is written here with libpng.
#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/morImage.h"
#include "platform/morMessage.h"
#include "tests/platform/file_test_util.h"
#include "tests/support/png_writer.h"

namespace {

testing::Environment* const g_env =
    testing::AddGlobalTestEnvironment(new filetest::PlatformEnvironment);

std::vector<std::pair<int32_t, std::string>> g_messages;
void record(int32_t level, const char16_t* text) {
    g_messages.emplace_back(level, morUtf8From(text));
}

// ---- writing test images ----

using PngRecipe = pngfix::PngSpec;
using pngfix::Channels;

void writePng(const std::string& path, const PngRecipe& s) {
    const std::string bytes = pngfix::WritePng(s);
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    ASSERT_EQ(std::fclose(f), 0);
    ASSERT_TRUE(written) << path;
}

// The RGBA bytes the decoder must deliver for a recipe (independent of libpng's
// transforms): sub-byte grey widened to 8 bits, 16 bits keep their high byte,
// palette entries looked up, a transparency key gives alpha 0, no alpha 255.
std::vector<uint8_t> expectedRgba(const PngRecipe& s) {
    const int n = Channels(s.colorType);
    std::vector<uint8_t> out;
    const uint32_t maxValue = (1u << s.bitDepth) - 1;
    auto to8 = [&](uint16_t v) -> uint8_t {
        if (s.bitDepth == 16) return static_cast<uint8_t>(v >> 8);
        return static_cast<uint8_t>(v * 255 / maxValue);
    };
    for (size_t p = 0; p < static_cast<size_t>(s.width) * s.height; ++p) {
        const uint16_t* v = &s.samples[p * n];
        uint8_t r, g, b, a = 255;
        switch (s.colorType) {
            case PNG_COLOR_TYPE_PALETTE:
                r = s.palette[v[0]].red, g = s.palette[v[0]].green, b = s.palette[v[0]].blue;
                if (v[0] < s.trns.size()) a = static_cast<uint8_t>(s.trns[v[0]]);
                break;
            case PNG_COLOR_TYPE_GRAY:
            case PNG_COLOR_TYPE_GRAY_ALPHA:
                r = g = b = to8(v[0]);
                if (s.colorType == PNG_COLOR_TYPE_GRAY_ALPHA) a = to8(v[1]);
                if (!s.trns.empty() && v[0] == s.trns[0]) a = 0;
                break;
            default:
                r = to8(v[0]), g = to8(v[1]), b = to8(v[2]);
                if (s.colorType == PNG_COLOR_TYPE_RGB_ALPHA) a = to8(v[3]);
                if (!s.trns.empty() && v[0] == s.trns[0] && v[1] == s.trns[1] && v[2] == s.trns[2])
                    a = 0;
                break;
        }
        out.insert(out.end(), {r, g, b, a});
    }
    return out;
}

// Fills the samples with a fixed spread of values.
PngRecipe makeRecipe(int colorType, int bitDepth, uint32_t width, uint32_t height,
                     bool interlace = false) {
    PngRecipe s;
    s.colorType = colorType;
    s.bitDepth = bitDepth;
    s.width = width;
    s.height = height;
    s.interlace = interlace;
    const uint32_t limit =
        colorType == PNG_COLOR_TYPE_PALETTE ? std::min(1u << bitDepth, 7u) : 1u << bitDepth;
    const size_t n = static_cast<size_t>(width) * height * Channels(colorType);
    uint32_t x = 12345;
    for (size_t i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        s.samples.push_back(static_cast<uint16_t>((x >> 8) % limit));
    }
    if (colorType == PNG_COLOR_TYPE_PALETTE)
        for (uint32_t i = 0; i < limit; ++i)
            s.palette.push_back(png_color{static_cast<png_byte>(i * 37),
                                          static_cast<png_byte>(255 - i * 20),
                                          static_cast<png_byte>(i * 11 + 3)});
    return s;
}

// ---- the fixture ----

class ImagePng : public testing::Test {
protected:
    void SetUp() override {
        morImageInit();
        handler_ = morImageFindHandler(MOR_IMAGE_TYPE_PNG);
        ASSERT_NE(handler_, nullptr);
        dir_ = filetest::scratch("image_png");
        g_messages.clear();
        morMessageSetOutput(&record);
    }
    void TearDown() override {
        for (morFile* f : open_) morFileClose(f);
        morMessageSetOutput(nullptr);
    }

    std::u16string path(const std::string& name) const { return filetest::u16(dir_ + "/" + name); }

    morFile* openImage(const std::string& name) {
        morFile* f = morFileOpen(MOR_FILE_MODE_READ, path(name).c_str(), 0);
        if (f) open_.push_back(f);
        return f;
    }

    morFile* writeAndOpen(const std::string& name, const PngRecipe& s) {
        writePng(dir_ + "/" + name, s);
        return openImage(name);
    }

    morResult info(morFile* f, morImageInfo* out, const std::string& name = "x.png") {
        return handler_->info(handler_, out, f, path(name).c_str());
    }

    // Decodes into a buffer of `rows` rows of `pitch` bytes filled with 0xCD.
    morResult decode(morFile* f, uint32_t layout, uint32_t pitch, uint32_t rows,
                     std::vector<uint8_t>& out, uint32_t flags = MOR_IMAGE_FLAGS_DEFAULT,
                     uint32_t flag = 0) {
        out.assign(std::max<size_t>(static_cast<size_t>(pitch) * rows, 1), 0xCD);
        morImageInfo i{};
        i.flags = flags;
        return handler_->decode(out.data(), layout, pitch, rows, &i, flag, f);
    }

    const morImageHandler* handler_ = nullptr;
    std::string dir_;
    std::vector<morFile*> open_;
};

uint16_t word(const std::vector<uint8_t>& b, size_t at) {
    return static_cast<uint16_t>(b[at] | b[at + 1] << 8);
}

// ---- the registry ----

TEST(ImageRegistry, InitRegistersTheOneHandlerOnce) {
    morImageInit();
    const morImageHandler* h = morImageFindHandler(MOR_IMAGE_TYPE_PNG);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->type, MOR_IMAGE_TYPE_PNG);
    EXPECT_EQ(h->info, &mor_detail::morImagePngInfo);
    EXPECT_EQ(h->decode, &mor_detail::morImagePngDecode);
    EXPECT_EQ(morImageFindHandler(2), nullptr);
    morImageInit();  // a second call changes nothing
    EXPECT_EQ(morImageFindHandler(MOR_IMAGE_TYPE_PNG), h);
    _morImageTerm();
    EXPECT_FALSE(morImageInitDone());
    EXPECT_EQ(morImageFindHandler(MOR_IMAGE_TYPE_PNG), nullptr);
    _morImageTerm();  // nothing to forget
    morImageInit();
    EXPECT_TRUE(morImageInitDone());
    EXPECT_NE(morImageFindHandler(MOR_IMAGE_TYPE_PNG), nullptr);
}

TEST(ImageRegistry, PoolFollowsThePlatformBase) {
    // morTerm frees the pool and morInit sets it up again; both are safe to repeat.
    morTerm();
    mor_detail::morImageRegistryTerm();
    morInit();
    _morImageRegistryInit();
    morImageInit();
    EXPECT_NE(morImageFindHandler(MOR_IMAGE_TYPE_PNG), nullptr);
}

// ---- header information ----

struct TypeCase {
    const char* label;
    int colorType, bitDepth;
    bool interlace;
};

const TypeCase kTypes[] = {
    {"grey 1", PNG_COLOR_TYPE_GRAY, 1, false},
    {"grey 2", PNG_COLOR_TYPE_GRAY, 2, false},
    {"grey 4", PNG_COLOR_TYPE_GRAY, 4, false},
    {"grey 8", PNG_COLOR_TYPE_GRAY, 8, false},
    {"grey 16", PNG_COLOR_TYPE_GRAY, 16, false},
    {"grey+alpha 8", PNG_COLOR_TYPE_GRAY_ALPHA, 8, false},
    {"grey+alpha 16", PNG_COLOR_TYPE_GRAY_ALPHA, 16, false},
    {"palette 1", PNG_COLOR_TYPE_PALETTE, 1, false},
    {"palette 2", PNG_COLOR_TYPE_PALETTE, 2, false},
    {"palette 4", PNG_COLOR_TYPE_PALETTE, 4, false},
    {"palette 8", PNG_COLOR_TYPE_PALETTE, 8, false},
    {"rgb 8", PNG_COLOR_TYPE_RGB, 8, false},
    {"rgb 16", PNG_COLOR_TYPE_RGB, 16, false},
    {"rgba 8", PNG_COLOR_TYPE_RGB_ALPHA, 8, false},
    {"rgba 16", PNG_COLOR_TYPE_RGB_ALPHA, 16, false},
    {"rgba 8 interlaced", PNG_COLOR_TYPE_RGB_ALPHA, 8, true},
    {"grey 2 interlaced", PNG_COLOR_TYPE_GRAY, 2, true},
    {"palette 4 interlaced", PNG_COLOR_TYPE_PALETTE, 4, true},
};

TEST_F(ImagePng, InformationForEveryColourType) {
    for (const TypeCase& t : kTypes) {
        SCOPED_TRACE(t.label);
        morFile* f = writeAndOpen("t.png", makeRecipe(t.colorType, t.bitDepth, 13, 7, t.interlace));
        ASSERT_NE(f, nullptr);
        morImageInfo i{};
        ASSERT_EQ(info(f, &i), MOR_OK);
        EXPECT_EQ(i.width, 13u);
        EXPECT_EQ(i.height, 7u);
        // The header gives the size only; alpha, cells and blend start at their defaults.
        EXPECT_EQ(i.flags, MOR_IMAGE_ALPHA);
        EXPECT_EQ(i.cellWidth, 13u);
        EXPECT_EQ(i.cellsAcross, 1u);
        EXPECT_EQ(i.reserved, 1u);
        EXPECT_EQ(i.blend, MOR_IMAGE_BLEND_ALPHA);
        morFileClose(f);
        open_.clear();
    }
}

TEST_F(ImagePng, InformationReadsTheTextBesideTheImage) {
    morFile* f = writeAndOpen("sheet.png", makeRecipe(PNG_COLOR_TYPE_RGB, 8, 256, 128));
    filetest::writeFile(dir_ + "/sheet.mqt", "@prop noalpha cellCount=4 2 blend=add\n");
    morImageInfo i{};
    ASSERT_EQ(info(f, &i, "sheet.png"), MOR_OK);
    EXPECT_EQ(i.width, 256u);
    EXPECT_EQ(i.cellsAcross, 4u);
    EXPECT_EQ(i.cellsDown, 2u);
    EXPECT_EQ(i.cellWidth, 64u);
    EXPECT_EQ(i.cellHeight, 64u);
    EXPECT_EQ(i.flags,
              MOR_IMAGE_CELL_WIDTH_POW2 | MOR_IMAGE_CELL_HEIGHT_POW2 | MOR_IMAGE_CELL_SQUARE);
    EXPECT_EQ(i.blend, MOR_IMAGE_BLEND_ADD);
    // A null path reads no text.
    morImageInfo plain{};
    ASSERT_EQ(handler_->info(handler_, &plain, f, nullptr), MOR_OK);
    EXPECT_EQ(plain.blend, MOR_IMAGE_BLEND_ALPHA);
}

// ---- decoding ----

TEST_F(ImagePng, DecodesEveryColourTypeToRgba) {
    for (const TypeCase& t : kTypes) {
        SCOPED_TRACE(t.label);
        const PngRecipe s = makeRecipe(t.colorType, t.bitDepth, 13, 7, t.interlace);
        morFile* f = writeAndOpen("t.png", s);
        ASSERT_NE(f, nullptr);
        std::vector<uint8_t> out;
        ASSERT_EQ(decode(f, MOR_IMAGE_LAYOUT_RGBA32, 13 * 4, 7, out), MOR_OK);
        EXPECT_EQ(out, expectedRgba(s));
        morFileClose(f);
        open_.clear();
    }
}

TEST_F(ImagePng, TransparencyChunksGiveAlpha) {
    PngRecipe grey = makeRecipe(PNG_COLOR_TYPE_GRAY, 8, 5, 3);
    grey.trns = {grey.samples[4]};
    PngRecipe rgb = makeRecipe(PNG_COLOR_TYPE_RGB, 8, 5, 3);
    rgb.trns = {rgb.samples[3], rgb.samples[4], rgb.samples[5]};
    PngRecipe palette = makeRecipe(PNG_COLOR_TYPE_PALETTE, 4, 5, 3);
    palette.trns = {0, 128, 0, 7, 0, 60, 0};
    for (const PngRecipe* s : {&grey, &rgb, &palette}) {
        morFile* f = writeAndOpen("k.png", *s);
        std::vector<uint8_t> out;
        ASSERT_EQ(decode(f, MOR_IMAGE_LAYOUT_RGBA32, 20, 3, out), MOR_OK);
        const std::vector<uint8_t> want = expectedRgba(*s);
        EXPECT_EQ(out, want);
        bool transparent = false;
        for (size_t i = 3; i < want.size(); i += 4) transparent |= want[i] == 0;
        EXPECT_TRUE(transparent);  // the fixture really has a transparent pixel
    }
}

// Four pixels with hand-computed words in every 16-bit layout.
PngRecipe fourPixels() {
    PngRecipe s;
    s.colorType = PNG_COLOR_TYPE_RGB_ALPHA;
    s.width = 4;
    s.height = 1;
    s.samples = {0x12, 0x34, 0x56, 0x78, 0xFF, 0xFF, 0xFF, 0xFF,
                 0x00, 0x00, 0x00, 0x00, 0x80, 0x0F, 0xF8, 0x80};
    return s;
}

TEST_F(ImagePng, SixteenBitLayouts) {
    struct {
        uint32_t layout;
        uint16_t words[4];
    } const cases[] = {
        // R | G << 4 | B << 8 | A << 12, high nibbles
        {MOR_IMAGE_LAYOUT_RGBA4444, {0x7531, 0xFFFF, 0x0000, 0x8F08}},
        // R | G << 5 | B << 10 | A(bit 7) << 15
        {MOR_IMAGE_LAYOUT_RGB5A1, {0x28C2, 0xFFFF, 0x0000, 0xFC30}},
        // R | G << 5 | B << 11, no alpha
        {MOR_IMAGE_LAYOUT_RGB565, {0x51A2, 0xFFFF, 0x0000, 0xF870}},
    };
    morFile* f = writeAndOpen("four.png", fourPixels());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.layout);
        std::vector<uint8_t> out;
        ASSERT_EQ(decode(f, c.layout, 8, 1, out), MOR_OK);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(word(out, 2 * i), c.words[i]) << "pixel " << i;
    }
}

TEST_F(ImagePng, InterlacedMatchesPlainInEveryLayout) {
    PngRecipe plain = makeRecipe(PNG_COLOR_TYPE_RGB_ALPHA, 8, 11, 9);
    PngRecipe laced = plain;
    laced.interlace = true;
    morFile* a = writeAndOpen("plain.png", plain);
    morFile* b = writeAndOpen("laced.png", laced);
    for (uint32_t layout : {MOR_IMAGE_LAYOUT_RGBA32, MOR_IMAGE_LAYOUT_RGBA4444,
                            MOR_IMAGE_LAYOUT_RGB5A1, MOR_IMAGE_LAYOUT_RGB565}) {
        SCOPED_TRACE(layout);
        std::vector<uint8_t> x, y;
        const uint32_t pitch = 11 * morImageLayoutBytes(layout) + 3;
        ASSERT_EQ(decode(a, layout, pitch, 9, x), MOR_OK);
        ASSERT_EQ(decode(b, layout, pitch, 9, y), MOR_OK);
        EXPECT_EQ(x, y);
    }
}

TEST_F(ImagePng, PitchPaddingAndExtraRowsStayUntouched) {
    morFile* f = writeAndOpen("pad.png", makeRecipe(PNG_COLOR_TYPE_RGB, 8, 3, 2));
    for (uint32_t layout : {MOR_IMAGE_LAYOUT_RGBA32, MOR_IMAGE_LAYOUT_RGB565}) {
        std::vector<uint8_t> out;
        const uint32_t row = 3 * morImageLayoutBytes(layout), pitch = row + 5;
        ASSERT_EQ(decode(f, layout, pitch, 4, out), MOR_OK);
        for (uint32_t y = 0; y < 4; ++y)
            for (uint32_t x = (y < 2 ? row : 0); x < pitch; ++x)
                EXPECT_EQ(out[y * pitch + x], 0xCD) << y << "," << x;
    }
}

TEST_F(ImagePng, NoAlphaClearsTheAlphaOfImagesThatHaveIt) {
    morFile* f = writeAndOpen("four.png", fourPixels());
    const uint32_t noAlpha = MOR_IMAGE_FLAGS_DEFAULT & ~MOR_IMAGE_ALPHA;
    std::vector<uint8_t> out;
    ASSERT_EQ(decode(f, MOR_IMAGE_LAYOUT_RGBA32, 16, 1, out, noAlpha), MOR_OK);
    const std::vector<uint8_t> rgba = {0x12, 0x34, 0x56, 0, 0xFF, 0xFF, 0xFF, 0,
                                       0,    0,    0,    0, 0x80, 0x0F, 0xF8, 0};
    EXPECT_EQ(out, rgba);
    ASSERT_EQ(decode(f, MOR_IMAGE_LAYOUT_RGBA4444, 8, 1, out, noAlpha), MOR_OK);
    EXPECT_EQ(word(out, 0), 0x0531);
    EXPECT_EQ(word(out, 2), 0x0FFF);
    // RGB5A1 clears its alpha bit (15) and keeps blue's top bit (14) and bit 12.
    ASSERT_EQ(decode(f, MOR_IMAGE_LAYOUT_RGB5A1, 8, 1, out, noAlpha), MOR_OK);
    EXPECT_EQ(word(out, 2), 0x7FFF);
    EXPECT_EQ(word(out, 6), 0x7C30);
    ASSERT_EQ(decode(f, MOR_IMAGE_LAYOUT_RGB565, 8, 1, out, noAlpha), MOR_OK);
    EXPECT_EQ(word(out, 2), 0xFFFF);

    // An image without alpha keeps its opaque alpha.
    morFile* g = writeAndOpen("rgb.png", makeRecipe(PNG_COLOR_TYPE_RGB, 8, 2, 1));
    ASSERT_EQ(decode(g, MOR_IMAGE_LAYOUT_RGBA32, 8, 1, out, noAlpha), MOR_OK);
    EXPECT_EQ(out[3], 255);
    EXPECT_EQ(out[7], 255);
    ASSERT_EQ(decode(g, MOR_IMAGE_LAYOUT_RGB5A1, 4, 1, out, noAlpha), MOR_OK);
    EXPECT_EQ(word(out, 0) & 0x8000, 0x8000);
}

TEST_F(ImagePng, DecodeReadsFromTheStartAfterInformation) {
    const PngRecipe s = makeRecipe(PNG_COLOR_TYPE_RGB_ALPHA, 8, 4, 4);
    morFile* f = writeAndOpen("again.png", s);
    morImageInfo i{};
    ASSERT_EQ(info(f, &i), MOR_OK);
    std::vector<uint8_t> out;
    ASSERT_EQ(decode(f, MOR_IMAGE_LAYOUT_RGBA32, 16, 4, out), MOR_OK);
    EXPECT_EQ(out, expectedRgba(s));
    ASSERT_EQ(decode(f, MOR_IMAGE_LAYOUT_RGBA32, 16, 4, out), MOR_OK);  // and again
    EXPECT_EQ(out, expectedRgba(s));
}

// ---- refusals ----

TEST_F(ImagePng, DestinationTooSmall) {
    morFile* f = writeAndOpen("s.png", makeRecipe(PNG_COLOR_TYPE_RGB_ALPHA, 8, 5, 3));
    struct {
        uint32_t layout, pitch, rows;
        morResult result;
    } const cases[] = {
        {MOR_IMAGE_LAYOUT_RGBA32, 20, 3, MOR_OK},
        {MOR_IMAGE_LAYOUT_RGBA32, 19, 3, MOR_ERR_CREATE},
        {MOR_IMAGE_LAYOUT_RGBA32, 20, 2, MOR_ERR_CREATE},
        {MOR_IMAGE_LAYOUT_RGBA32, 0, 0, MOR_ERR_CREATE},
        {MOR_IMAGE_LAYOUT_RGBA4444, 10, 3, MOR_OK},
        {MOR_IMAGE_LAYOUT_RGBA4444, 9, 3, MOR_ERR_CREATE},
        {MOR_IMAGE_LAYOUT_RGB5A1, 10, 2, MOR_ERR_CREATE},
        {MOR_IMAGE_LAYOUT_RGB565, 9, 5, MOR_ERR_CREATE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.layout << " " << c.pitch << "x" << c.rows);
        std::vector<uint8_t> out;
        EXPECT_EQ(decode(f, c.layout, c.pitch, c.rows, out), c.result);
        if (c.result != MOR_OK) {
            for (uint8_t b : out) ASSERT_EQ(b, 0xCD);
        }
    }
}

TEST_F(ImagePng, OtherLayoutsFlagsAndArgumentsAreRefused) {
    morFile* f = writeAndOpen("s.png", makeRecipe(PNG_COLOR_TYPE_RGB, 8, 2, 2));
    std::vector<uint8_t> out;
    for (uint32_t layout : {2u, 3u, 4u, 7u, 8u, 0xFFFFFFFFu})
        EXPECT_EQ(decode(f, layout, 64, 8, out), MOR_ERR_NOT_FOUND);
    EXPECT_EQ(decode(f, MOR_IMAGE_LAYOUT_RGBA32, 64, 8, out, MOR_IMAGE_FLAGS_DEFAULT, 1),
              MOR_ERR_NOT_FOUND);
    morImageInfo i{};
    uint8_t buffer[64];
    EXPECT_EQ(handler_->decode(nullptr, 0, 64, 8, &i, 0, f), MOR_ERR_NOT_FOUND);
    EXPECT_EQ(handler_->decode(buffer, 0, 64, 8, nullptr, 0, f), MOR_ERR_NOT_FOUND);
    EXPECT_EQ(handler_->decode(buffer, 0, 64, 8, &i, 0, nullptr), MOR_ERR_NOT_FOUND);
    EXPECT_EQ(handler_->info(handler_, nullptr, f, nullptr), MOR_ERR_NOT_FOUND);
    EXPECT_EQ(handler_->info(handler_, &i, nullptr, nullptr), MOR_ERR_NOT_FOUND);
}

TEST_F(ImagePng, DataThatIsNotPng) {
    const char* const texts[] = {"", "\x89PNG", "GIF89a....", "\x89PNG\r\n\x1A\x0B and more bytes"};
    int n = 0;
    for (const char* t : texts) {
        const std::string name = "not" + std::to_string(n++) + ".png";
        filetest::writeFile(dir_ + "/" + name, t);
        morFile* f = openImage(name);
        ASSERT_NE(f, nullptr);
        morImageInfo i{};
        i.width = 77;
        EXPECT_EQ(info(f, &i), MOR_ERR_NOT_FOUND) << name;
        EXPECT_EQ(i.width, 77u);  // left as it was
        std::vector<uint8_t> out;
        EXPECT_EQ(decode(f, MOR_IMAGE_LAYOUT_RGBA32, 64, 64, out), MOR_ERR_NOT_FOUND);
    }
}

TEST_F(ImagePng, TruncatedFilesFailCleanly) {
    const PngRecipe s = makeRecipe(PNG_COLOR_TYPE_RGB_ALPHA, 8, 9, 9);
    writePng(dir_ + "/whole.png", s);
    const std::string whole = filetest::readFile(dir_ + "/whole.png");
    ASSERT_GT(whole.size(), 60u);
    // The IEND chunk (12 bytes) is never read; every cut before it loses data.
    for (size_t cut = 0; cut + 12 < whole.size(); ++cut) {
        SCOPED_TRACE(cut);
        filetest::writeFile(dir_ + "/cut.png", whole.substr(0, cut));
        morFile* f = morFileOpen(MOR_FILE_MODE_READ, path("cut.png").c_str(), 0);
        ASSERT_NE(f, nullptr);
        g_messages.clear();
        morImageInfo i{};
        const morResult r = info(f, &i);
        // The header ends at the first image-data chunk (33 bytes in).
        EXPECT_EQ(r, cut >= 33 + 8 ? MOR_OK : MOR_ERR_NOT_FOUND);
        std::vector<uint8_t> out;
        EXPECT_EQ(decode(f, MOR_IMAGE_LAYOUT_RGB565, 18, 9, out), MOR_ERR_NOT_FOUND);
        if (cut >= 8) {
            bool reported = false;
            for (const auto& m : g_messages)
                reported |= m.first == MOR_LEVEL_DEBUG &&
                            m.second == "Debug: [_morImagePngDecode] can't read data";
            EXPECT_TRUE(reported);
        }
        morFileClose(f);
    }
}

TEST_F(ImagePng, DamagedImageDataFailsCleanly) {
    const PngRecipe s = makeRecipe(PNG_COLOR_TYPE_RGB, 8, 16, 16);
    writePng(dir_ + "/whole.png", s);
    const std::string whole = filetest::readFile(dir_ + "/whole.png");
    // Flip one byte inside the image data (its CRC then fails) and in the header.
    for (size_t at : {size_t(20), size_t(45), whole.size() - 20}) {
        SCOPED_TRACE(at);
        std::string bad = whole;
        bad[at] = static_cast<char>(bad[at] ^ 0x5A);
        filetest::writeFile(dir_ + "/bad.png", bad);
        morFile* f = morFileOpen(MOR_FILE_MODE_READ, path("bad.png").c_str(), 0);
        ASSERT_NE(f, nullptr);
        std::vector<uint8_t> out;
        EXPECT_EQ(decode(f, MOR_IMAGE_LAYOUT_RGBA32, 64, 16, out), MOR_ERR_NOT_FOUND);
        morFileClose(f);
    }
}

TEST_F(ImagePng, ImageOpenForWritingIsNotRead) {
    writePng(dir_ + "/w.png", makeRecipe(PNG_COLOR_TYPE_RGB, 8, 2, 2));
    morFile* w = morFileOpen(MOR_FILE_MODE_WRITE, path("w.png").c_str(), 0);
    ASSERT_NE(w, nullptr);
    morImageInfo i{};
    EXPECT_EQ(info(w, &i), MOR_ERR_NOT_FOUND);
    std::vector<uint8_t> out;
    EXPECT_EQ(decode(w, MOR_IMAGE_LAYOUT_RGBA32, 8, 2, out), MOR_ERR_NOT_FOUND);
    morFileClose(w);
}

}  // namespace
