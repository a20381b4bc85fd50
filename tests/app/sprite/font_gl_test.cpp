// Glyph fonts: alpha levels of 8- and 4-bit glyphs, fitting and clipping,
// the line layout of drawText, clearing before drawing, and where text lands
// in the image and on the screen (Latin and Japanese).
#include "app/sprite/SpriteFont.h"
#include "sprite_test.h"

#include <filesystem>
#include <set>

using namespace spritetest;

namespace {

// The size is even, so a half-width advance is exactly 12 pixels and the expected widths below
// need no rounding.
constexpr int32_t kSize = 24;

// Owns one font context for the length of a test, so an ASSERT that returns early still reaches
// fontDestroy. The pointer is null when fontCreate fails, which is why the tests check c before
// they use it.
struct Context {
    explicit Context(bool alpha8, int32_t size = kSize) : c(fontCreate(alpha8, size)) {}
    ~Context() { fontDestroy(c); }
    SpriteFontContext* c;
};

// A cleared 32-bit or 16-bit pixel block as drawText clears images.
struct Pixels {
    // Rows are packed without padding, so the pitch is simply width times bpp. The start value is
    // white with alpha 0 in either layout; a test that finds any other colour knows that rendering
    // touched more than the alpha bits.
    Pixels(int32_t w, int32_t h, bool alpha8) : width(w), height(h), bpp(alpha8 ? 4 : 2) {
        bytes.resize(size_t(w) * size_t(h) * bpp);
        for (int32_t i = 0; i < w * h; ++i) {
            if (alpha8) {
                const uint32_t v = 0x00FFFFFFu;
                std::memcpy(&bytes[size_t(i) * 4], &v, 4);
            } else {
                const uint16_t v = 0x0FFF;
                std::memcpy(&bytes[size_t(i) * 2], &v, 2);
            }
        }
    }
    uint32_t at(int32_t x, int32_t y) const {
        // Starting from zero matters at 16 bits, where only the two low bytes are copied and the
        // rest of v must not hold garbage.
        uint32_t v = 0;
        std::memcpy(&v, &bytes[(size_t(y) * size_t(width) + size_t(x)) * bpp], bpp);
        return v;
    }
    uint32_t alpha(int32_t x, int32_t y) const {
        // Alpha is the top byte of a 32-bit pixel (0 to 255) and the top four bits of a 16-bit one
        // (0 to 15).
        return bpp == 4 ? at(x, y) >> 24 : at(x, y) >> 12;
    }
    int32_t pitch() const { return width * int32_t(bpp); }
    int32_t width, height;
    size_t bpp;
    std::vector<uint8_t> bytes;
};

TEST(GlyphFont, TheJapaneseFaceResolvesToIpaGothic) {
    const std::string file = sprite_detail::fontFileOf(u"ＭＳ ゴシック");
    ASSERT_FALSE(file.empty());
    // canonical follows symbolic links and throws when the path does not exist, so the ASSERT
    // above has to stop the test first if no file was found.
    const std::string real = std::filesystem::canonical(file).string();
    EXPECT_NE(real.find("ipag.ttf"), std::string::npos) << real;
    EXPECT_EQ(sprite_detail::fontFileOf(u"MS Shell Dlg"), file);
}

TEST(GlyphFont, MetricsDescribeTheLine) {
    Context f(true);
    ASSERT_NE(f.c, nullptr);
    const SpriteFontMetrics& m = f.c->metrics;
    EXPECT_EQ(m.height, m.ascent + m.descent);
    EXPECT_GE(m.height, kSize);
    EXPECT_EQ(f.c->lineHeight, m.height + m.externalLeading);
    // Fixed pitch: half-width Latin, full-width kana and kanji.
    EXPECT_EQ(fontGetSpaceSize(f.c), kSize / 2);
    EXPECT_EQ(sprite_detail::fontMeasureLine(f.c, u"AB"), kSize);
    EXPECT_EQ(sprite_detail::fontMeasureLine(f.c, u"日本"), 2 * kSize);
    // A negative size asks for the cell height instead of the character height.
    Context cell(true, -30);
    // A negative size is matched against ascent plus descent, within one pixel for rounding. The
    // character size that the context ends up with must then be smaller than 30, since the cell
    // also holds the room around the characters.
    ASSERT_NE(cell.c, nullptr);
    EXPECT_NEAR(cell.c->metrics.height, 30, 1);
    EXPECT_LT(cell.c->size, 30);
}

TEST(GlyphFont, FullyCoveredPixelsGetFullAlphaAtBothDepths) {
    struct Row {
        bool alpha8;
        uint32_t full;
        // One sixteenth of the full value, so that coverage level 16 gives exactly 255 or 15.
        float scale;
    };
    for (const Row& row : {Row{true, 255, 255 * 0.0625f}, Row{false, 15, 15 * 0.0625f}}) {
        SCOPED_TRACE(row.alpha8 ? "8-bit" : "4-bit");
        Context f(row.alpha8);
        ASSERT_NE(f.c, nullptr);
        // 64 x 64 leaves ample room for a 24-pixel glyph, so nothing is rejected for lack of space
        // here.
        Pixels px(64, 64, row.alpha8);
        // U+25A0 BLACK SQUARE: a solid block of ink.
        const int32_t advance = fontRender(f.c, 0x25A0, px.bytes.data(), 64, 64, px.pitch());
        EXPECT_EQ(advance, kSize);
        // The levels 0-16 scaled, rounded half away from zero.
        std::set<uint32_t> allowed;
        // Adding 0.5 and truncating rounds correctly because the levels are not negative. Level 8
        // gives 127.5 and so 128 at 8 bits, and 7.5 and so 8 at 4 bits.
        for (uint32_t level = 0; level <= 16; ++level)
            allowed.insert(uint32_t(float(level) * row.scale + 0.5f));
        uint32_t most = 0;
        for (int32_t y = 0; y < 64; ++y)
            for (int32_t x = 0; x < 64; ++x) {
                const uint32_t a = px.alpha(x, y);
                EXPECT_TRUE(allowed.count(a)) << a << " at " << x << "," << y;
                most = std::max(most, a);
                // The colour stays white.
                EXPECT_EQ(px.at(x, y) & (row.alpha8 ? 0xFFFFFFu : 0xFFFu),
                          row.alpha8 ? 0xFFFFFFu : 0xFFFu);
            }
        EXPECT_EQ(most, row.full);
        // fontRender leaves the metrics of the glyph it drew in the context. originX and top place
        // the black box inside the buffer, so its middle must be solid ink for a filled square.
        const SpriteGlyphMetrics& g = f.c->glyph;
        EXPECT_EQ(px.alpha(g.originX + g.blackBoxX / 2, g.top + g.blackBoxY / 2), row.full);
    }
}

// The first render, into a buffer with plenty of room, supplies the metrics from which the exact
// fit is worked out. One pixel less in either direction must then give no ink and an advance of 0,
// never a partly drawn glyph.
TEST(GlyphFont, AGlyphThatDoesNotFitIsNotDrawn) {
    Context f(true);
    ASSERT_NE(f.c, nullptr);
    Pixels px(64, 64, true);
    fontRender(f.c, u'M', px.bytes.data(), 64, 64, px.pitch());
    // A copy, so the table below does not depend on what later fontRender calls leave in the
    // context.
    const SpriteGlyphMetrics g = f.c->glyph;
    // Nothing is drawn into this block; it is the untouched state that rejected glyphs are
    // compared with.
    Pixels narrow(64, 64, true);
    struct Room {
        int32_t width, height, advance;
    };
    const Room rooms[] = {
        {g.originX + g.blackBoxX, g.top + g.blackBoxY, g.advance},  // exactly fits
        {g.originX + g.blackBoxX - 1, 64, 0},
        {64, g.top + g.blackBoxY - 1, 0},
        {0, 0, 0},
    };
    for (const Room& room : rooms) {
        // The buffer stays 64 x 64 whatever room is claimed. A glyph drawn past the claimed room
        // would still land in owned memory and show up in the comparison.
        Pixels p(64, 64, true);
        EXPECT_EQ(fontRender(f.c, u'M', p.bytes.data(), room.width, room.height, p.pitch()),
                  room.advance)
            << room.width << " x " << room.height;
        if (room.advance == 0) {
            EXPECT_EQ(p.bytes, narrow.bytes);
        }
    }
}

// ---- drawText ---------------------------------------------------------------------

class TextTest : public testing::Test {
protected:
    // The image has the size of the screen. The tests do not free font or image; both come from
    // rig.manager.
    TextTest() : rig(128, 64) {
        font = rig.manager.createFont(kSize);
        image = rig.manager.createDynamicImage(128, 64);
    }
    // Alpha of the image at (x, y).
    uint32_t alpha(int32_t x, int32_t y) {
        // Reads four bytes per pixel, so this fits 32-bit images only. Rows are found through the
        // pitch that Lock returns, which may be larger than width * 4, and the texture is unlocked
        // before returning so that it can be drawn to or sampled again.
        L3DTexture* t = image->texture.get();
        int32_t pitch = 0;
        auto* bits = static_cast<uint8_t*>(t->Lock(t->width, t->height, &pitch));
        uint32_t v;
        std::memcpy(&v, bits + size_t(y) * size_t(pitch) + size_t(x) * 4, 4);
        t->texture->UnlockRect(0);
        return v >> 24;
    }
    // The box of pixels with alpha, and whether every colour is white.
    Box ink(bool* allWhite = nullptr) {
        L3DTexture* t = image->texture.get();
        int32_t pitch = 0;
        auto* bits = static_cast<uint8_t*>(t->Lock(t->width, t->height, &pitch));
        Box b;
        if (allWhite) *allWhite = true;
        for (int32_t y = 0; y < int32_t(t->height); ++y)
            for (int32_t x = 0; x < int32_t(t->width); ++x) {
                uint32_t v;
                std::memcpy(&v, bits + size_t(y) * size_t(pitch) + size_t(x) * 4, 4);
                // Transparent pixels are checked too, so the cleared background has to be white
                // and not just invisible.
                if (allWhite && (v & 0xFFFFFFu) != 0xFFFFFFu) *allWhite = false;
                // Any alpha above zero counts as ink, even the faint edge of a glyph. The box
                // limits are inclusive.
                if (v >> 24) {
                    b.x0 = std::min(b.x0, x), b.y0 = std::min(b.y0, y);
                    b.x1 = std::max(b.x1, x), b.y1 = std::max(b.y1, y);
                    ++b.count;
                }
            }
        t->texture->UnlockRect(0);
        return b;
    }

    SpriteRig rig;
    SpriteFont* font = nullptr;
    SpriteImage* image = nullptr;
};

TEST_F(TextTest, LinesMeasureTheWidestLineAndCountLineHeights) {
    ASSERT_NE(font, nullptr);
    SpriteFontContext* c = font->context;
    const int32_t a = sprite_detail::fontMeasureLine(c, u"A");
    const int32_t bc = sprite_detail::fontMeasureLine(c, u"BC");
    const int32_t w = fontGetSpaceSize(c);
    struct Row {
        const char16_t* text;
        int32_t width, height;
    };
    // A trailing newline opens one more, empty line, hence three heights for the second row, and
    // the carriage return adds no width. Empty text still counts as one line. Each U+3000 is as
    // wide as two spaces, so two of them measure 4 x 12 = 48. In the last row ten letters take 120
    // of the 128 pixels and the remaining two are left out of the width.
    const Row rows[] = {
        {u"A\nBC", std::max(a, bc), 2 * c->lineHeight},
        {u"A\r\nBC\n", std::max(a, bc), 3 * c->lineHeight},
        {u"", 0, c->lineHeight},
        {u"\u3000\u3000", 4 * w, c->lineHeight},
        {u"  A", 2 * w + a, c->lineHeight},
        // Longer than the image: clipped glyph by glyph, still measured.
        {u"ABCDEFGHIJKL", sprite_detail::fontMeasureLine(c, u"ABCDEFGHIJ"), c->lineHeight},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(morUtf8From(row.text));
        const SpriteTextSize size = image->drawText(*font, row.text);
        EXPECT_EQ(size.width, row.width);
        EXPECT_EQ(size.height, row.height);
    }
}

TEST_F(TextTest, TheImageIsClearedBeforeEveryDraw) {
    ASSERT_NE(font, nullptr);
    // Three full-width squares reach well past x = 24, so ink left over from this draw would show
    // up in the next box.
    image->drawText(*font, u"■■■");
    const Box first = ink();
    EXPECT_GT(first.count, 0);
    image->drawText(*font, u"■");
    bool white = false;
    const Box second = ink(&white);
    EXPECT_TRUE(white);
    EXPECT_LT(second.x1, kSize);  // the later glyphs are gone
    // Empty text draws no glyph but must still clear the image.
    image->drawText(*font, u"");
    EXPECT_TRUE(ink().empty());
}

TEST_F(TextTest, GlyphsSitOnTheBaselineOneAdvanceApart) {
    ASSERT_NE(font, nullptr);
    SpriteFontContext* c = font->context;
    const int32_t ascent = c->metrics.ascent;
    struct Row {
        const char16_t* one;
        const char16_t* two;
        int32_t advance;
    };
    // Latin "H" stands on the baseline; the kanji "口" fills its em box above
    // the descent.
    for (const Row& row : {Row{u"H", u"HH", kSize / 2}, Row{u"口", u"口口", kSize}}) {
        SCOPED_TRACE(morUtf8From(row.one));
        image->drawText(*font, row.one);
        const Box one = ink();
        ASSERT_FALSE(one.empty());
        // Rows count from 0 and the baseline lies at row ascent, so the last row of ink above it
        // is ascent - 1.
        EXPECT_NEAR(one.y1, ascent - 1, 1);
        EXPECT_GE(one.y0, 0);
        EXPECT_LT(one.x1, row.advance);
        image->drawText(*font, row.two);
        const Box two = ink();
        EXPECT_EQ(two.y0, one.y0);
        EXPECT_EQ(two.y1, one.y1);
        // The second glyph is the first one moved by a whole advance, 12 pixels for "H" and 24 for
        // the kanji, so only the right edge of the box may change.
        EXPECT_EQ(two.x1, one.x1 + row.advance);
        EXPECT_EQ(alpha(one.x0 + row.advance, one.y0 + 2), alpha(one.x0, one.y0 + 2));
    }
    // The second line starts one line height down.
    image->drawText(*font, u"H");
    const Box line1 = ink();
    // The empty first line still takes up its full height.
    image->drawText(*font, u"\nH");
    const Box line2 = ink();
    EXPECT_EQ(line2.y0, line1.y0 + c->lineHeight);
    EXPECT_EQ(line2.x0, line1.x0);
}

TEST_F(TextTest, TextShownThroughARectLandsWhereTheRectIs) {
    ASSERT_NE(font, nullptr);
    image->drawText(*font, u"日本語 Text");
    const Box inImage = ink();
    // Canvas and screen have the same size, so one image pixel maps to one screen pixel and the
    // two boxes can be compared directly.
    SpriteRenderer* r = rig.manager.createRenderer(128, 64, 1);
    SpriteRect* rect = SpriteRig::place(r, image, 0, 0, 128, 64);
    // The rect has not been drawn yet, so the first frame picks up these values without a call to
    // markGeometry.
    rect->drawX = 3;
    rect->drawY = 5;
    rect->setColor(1.0f, 1.0f, 0.0f);
    const d3d9test::Image out = rig.frame();
    const Box onScreen = changed(out, 0xFF000000u);
    EXPECT_EQ(onScreen.x0, inImage.x0 + 3);
    EXPECT_EQ(onScreen.y0, inImage.y0 + 5);
    EXPECT_EQ(onScreen.x1, inImage.x1 + 3);
    EXPECT_EQ(onScreen.y1, inImage.y1 + 5);
    // The rect's colour tints the white text; no blue anywhere.
    for (uint32_t y = 0; y < out.height; ++y)
        for (uint32_t x = 0; x < out.width; ++x) EXPECT_EQ(out.at(x, y) & 0xFF, 0u);
}

TEST(GlyphFont16, ASixteenBitDeviceGetsFourBitGlyphsInWhiteA4R4G4B4Images) {
    D3D9CapsProfile profile;
    profile.desktop16 = true;
    SpriteRig rig(64, 48, profile);
    // Device format, glyph depth and image format have to agree: the 16-bit reads below make sense
    // only if the texture really is A4R4G4B4.
    ASSERT_EQ(rig.rig.device->GetAlphaFormat(), D3DFMT_A4R4G4B4);
    SpriteFont* font = rig.manager.createFont(kSize);
    ASSERT_NE(font, nullptr);
    EXPECT_FALSE(font->context->alpha8);
    SpriteImage* image = rig.manager.createDynamicImage(64, 32);
    ASSERT_EQ(image->texture->format, A4R4G4B4);
    image->drawText(*font, u"■");
    L3DTexture* t = image->texture.get();
    int32_t pitch = 0;
    auto* bits = static_cast<uint8_t*>(t->Lock(t->width, t->height, &pitch));
    // A set of the distinct values is enough, since the test asks which pixel values occur and not
    // where.
    std::set<uint16_t> seen;
    for (uint32_t y = 0; y < t->height; ++y)
        for (uint32_t x = 0; x < t->width; ++x) {
            uint16_t v;
            std::memcpy(&v, bits + size_t(y) * size_t(pitch) + x * 2, 2);
            seen.insert(v);
        }
    t->texture->UnlockRect(0);
    // Cleared white with alpha 0, and fully covered pixels get alpha 15.
    EXPECT_TRUE(seen.count(0x0FFF));
    EXPECT_TRUE(seen.count(0xFFFF));
    // Partly covered edge pixels may have any alpha, but the low twelve colour bits stay all ones.
    for (uint16_t v : seen) EXPECT_EQ(v & 0x0FFF, 0x0FFF) << std::hex << v;
}

TEST(GlyphFontFailure, AFontThatCannotBeMadeIsReported) {
    MessageScope scope;
    // The failure shows in two ways, a null result and exactly one message. The ASSERT on the
    // count keeps errors()[0] from reading an empty list.
    EXPECT_EQ(fontCreate(true, 0x10000), nullptr);
    ASSERT_EQ(errors().size(), 1u);
    EXPECT_EQ(errors()[0], "Error: [fontCreate] フォントを作成できませんでした");
}

}  // namespace
