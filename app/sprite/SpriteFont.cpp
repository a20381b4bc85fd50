#include "app/sprite/SpriteFont.h"

#include "app/sprite/SpriteManager.h"
#include "platform/morMessage.h"
#include "platform/morString.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>

namespace {

// The face every glyph font asks for.
constexpr char16_t kFace[] = u"ＭＳ ゴシック";
// U+78BA sizes the glyph buffer at creation (2.5 times its bitmap).
constexpr char32_t kSizingGlyph = 0x78BA;

// One FreeType library for the process; released after the last font.
struct Library {
    FT_Library library = nullptr;
    bool tried = false;
    ~Library() {
        if (library) FT_Done_FreeType(library);
    }
    FT_Library get() {
        if (!tried) {
            tried = true;
            if (FT_Init_FreeType(&library) != 0) library = nullptr;
        }
        return library;
    }
};

Library& library() {
    static Library l;
    return l;
}

int32_t roundScaled(int32_t units, double scale) {
    return int32_t(std::lround(units * scale));
}

void fillMetrics(SpriteFontContext& c) {
    FT_Face face = c.face;
    const double scale = double(c.size) / double(face->units_per_EM ? face->units_per_EM : 1);
    int32_t winAscent = face->ascender, winDescent = -face->descender;
    int32_t hheaAscent = face->ascender, hheaDescent = face->descender, lineGap = 0;
    if (auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
        os2 && os2->version != 0xFFFF) {
        winAscent = os2->usWinAscent;
        winDescent = os2->usWinDescent;
    }
    if (auto* hhea = static_cast<TT_HoriHeader*>(FT_Get_Sfnt_Table(face, FT_SFNT_HHEA))) {
        hheaAscent = hhea->Ascender;
        hheaDescent = hhea->Descender;
        lineGap = hhea->Line_Gap;
    }
    SpriteFontMetrics& m = c.metrics;
    m.ascent = roundScaled(winAscent, scale);
    m.descent = roundScaled(winDescent, scale);
    m.height = m.ascent + m.descent;
    m.internalLeading = std::max(0, m.height - c.size);
    const int32_t extra = lineGap - ((winAscent + winDescent) - (hheaAscent - hheaDescent));
    m.externalLeading = std::max(0, roundScaled(extra, scale));
    c.lineHeight = m.height + m.externalLeading;
}

// Loads and renders one character; false on a FreeType failure.
bool loadGlyph(SpriteFontContext& c, char32_t ch) {
    FT_Face face = c.face;
    const FT_UInt index = FT_Get_Char_Index(face, FT_ULong(ch));
    if (FT_Load_Glyph(face, index, FT_LOAD_DEFAULT | FT_LOAD_NO_BITMAP) != 0) return false;
    if (face->glyph->format != FT_GLYPH_FORMAT_BITMAP &&
        FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL) != 0)
        return false;
    const FT_GlyphSlot slot = face->glyph;
    const FT_Bitmap& bm = slot->bitmap;
    SpriteGlyphMetrics& g = c.glyph;
    g.blackBoxX = int32_t(bm.width);
    g.blackBoxY = int32_t(bm.rows);
    g.pitch = (g.blackBoxX + 3) & ~3;
    g.originX = slot->bitmap_left;
    g.top = c.metrics.ascent - slot->bitmap_top;
    g.advance = int32_t((slot->advance.x + 32) >> 6);
    const size_t need = size_t(g.pitch) * size_t(g.blackBoxY);
    if (c.buffer.size() < need) c.buffer.resize(need);
    // 8-bit coverage as the 17 levels of a 4-bit gray glyph (0-16).
    for (int32_t row = 0; row < g.blackBoxY; ++row) {
        const uint8_t* src = bm.buffer + ptrdiff_t(row) * bm.pitch;
        uint8_t* dst = c.buffer.data() + size_t(row) * size_t(g.pitch);
        for (int32_t col = 0; col < g.blackBoxX; ++col) {
            uint32_t v = src[col];
            if (bm.pixel_mode == FT_PIXEL_MODE_MONO)
                v = (src[col >> 3] & (0x80 >> (col & 7))) ? 255 : 0;
            dst[col] = uint8_t((v * 16 + 127) / 255);
        }
    }
    return true;
}

void fontError(const char16_t* format, const char* tag) {
    morMessagePrint(MOR_LEVEL_ERROR, format, tag);
}

// Half away from zero.
uint32_t roundLevel(uint32_t level, float scale) {
    return uint32_t(float(level) * scale + 0.5f);
}

}  // namespace

namespace sprite_detail {

std::string fontFileOf(const char16_t* face) {
    static std::map<std::u16string, std::string> cache;
    const std::u16string key = face ? face : u"";
    if (auto it = cache.find(key); it != cache.end()) return it->second;
    std::string family = morUtf8From(key);
    if (key == u"ＭＳ ゴシック" || key == u"MS Shell Dlg" || key == u"MS Gothic")
        family = "IPAGothic";
    std::string path;
    if (FcInit()) {
        FcPattern* pattern = FcPatternCreate();
        FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
        FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
        FcDefaultSubstitute(pattern);
        FcResult result;
        FcPattern* match = FcFontMatch(nullptr, pattern, &result);
        FcChar8* file = nullptr;
        if (match && FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch)
            path = reinterpret_cast<const char*>(file);
        if (match) FcPatternDestroy(match);
        FcPatternDestroy(pattern);
    }
    cache[key] = path;
    return path;
}

int32_t fontMeasureLine(SpriteFontContext* c, const char16_t* text) {
    int32_t width = 0;
    for (const char16_t* p = text; p && *p; ++p) {
        char32_t ch = *p;
        if (ch >= 0xD800 && ch < 0xDC00 && p[1] >= 0xDC00 && p[1] < 0xE000) {
            ch = 0x10000 + ((ch - 0xD800) << 10) + (p[1] - 0xDC00);
            ++p;
        }
        if (ch == u' ')
            width += fontGetSpaceSize(c);
        else if (ch == 0x3000)
            width += 2 * fontGetSpaceSize(c);
        else if (ch != u'\r' && ch != u'\n' && loadGlyph(*c, ch))
            width += c->glyph.advance;
    }
    return width;
}

}  // namespace sprite_detail

SpriteFontContext* fontCreate(bool alpha8, int32_t size) {
    auto* c = new SpriteFontContext();
    c->alpha8 = alpha8;
    c->levelScale = (alpha8 ? 255.0f : 15.0f) * 0.0625f;
    // The character height in pixels; a negative size asks for the cell height
    // (ascent + descent) instead, and 0 for the mapper's default of 16.
    c->size = size > 0 ? size : 16;
    bool ok = false;
    const std::string file = sprite_detail::fontFileOf(kFace);
    FT_Library lib = library().get();
    if (lib && !file.empty() && FT_New_Face(lib, file.c_str(), 0, &c->face) == 0) {
        if (size < 0 && c->face->units_per_EM) {
            auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(c->face, FT_SFNT_OS2));
            const int64_t cell = os2 && os2->version != 0xFFFF
                                     ? int64_t(os2->usWinAscent) + os2->usWinDescent
                                     : int64_t(c->face->ascender) - c->face->descender;
            if (cell > 0) {
                const int64_t em = (-int64_t(size) * c->face->units_per_EM + cell / 2) / cell;
                c->size = int32_t(std::clamp<int64_t>(em, 1, 0xFFFF));
            }
        }
        if (c->size <= 0xFFFF && FT_Set_Pixel_Sizes(c->face, 0, FT_UInt(c->size)) == 0) {
            fillMetrics(*c);
            if (loadGlyph(*c, kSizingGlyph)) {
                c->buffer.resize(size_t(c->glyph.pitch) * size_t(c->glyph.blackBoxY) * 5 / 2);
                ok = true;
            }
        }
    }
    if (!ok) {
        fontDestroy(c);
        fontError(u"Error: [%s] フォントを作成できませんでした", "fontCreate");
        return nullptr;
    }
    return c;
}

void fontDestroy(SpriteFontContext* c) {
    if (!c) return;
    if (c->face) FT_Done_Face(c->face);
    delete c;
}

int32_t fontRender(SpriteFontContext* c, char32_t ch, void* dst, int32_t width, int32_t height,
                   int32_t pitch) {
    if (!c) return 0;
    if (!loadGlyph(*c, ch)) {
        const char* tag = "fontRender";
        morMessagePrint(MOR_LEVEL_ERROR, u"Error: [%s] フォントをレンダリングできませんでした(%lc)",
                        tag, char16_t(ch > 0xFFFF ? 0xFFFD : ch));
        return 0;
    }
    const SpriteGlyphMetrics& g = c->glyph;
    if (int64_t(g.originX) + g.blackBoxX > width || int64_t(g.top) + g.blackBoxY > height) return 0;
    auto* base = static_cast<uint8_t*>(dst);
    for (int32_t row = 0; row < g.blackBoxY; ++row) {
        const int32_t y = g.top + row;
        if (y < 0) continue;
        const uint8_t* levels = c->buffer.data() + size_t(row) * size_t(g.pitch);
        uint8_t* line = base + ptrdiff_t(y) * pitch;
        for (int32_t col = 0; col < g.blackBoxX; ++col) {
            const int32_t x = g.originX + col;
            if (x < 0 || levels[col] == 0) continue;
            const uint32_t a = roundLevel(levels[col], c->levelScale);
            if (c->alpha8) {
                uint32_t px;
                std::memcpy(&px, line + size_t(x) * 4, 4);
                px |= a << 24;
                std::memcpy(line + size_t(x) * 4, &px, 4);
            } else {
                uint16_t px;
                std::memcpy(&px, line + size_t(x) * 2, 2);
                px = uint16_t(px | (a << 12));
                std::memcpy(line + size_t(x) * 2, &px, 2);
            }
        }
    }
    return g.advance;
}

int32_t fontGetSpaceSize(SpriteFontContext* c) {
    if (!c) return 0;
    if (c->spaceAdvance < 0) {
        if (FT_Load_Char(c->face, U'W', FT_LOAD_DEFAULT | FT_LOAD_NO_BITMAP) != 0) return 0;
        c->spaceAdvance = int32_t((c->face->glyph->advance.x + 32) >> 6);
    }
    return c->spaceAdvance;
}

// ---- SpriteImage::drawText --------------------------------------------------------

SpriteTextSize SpriteImage::drawText(SpriteFont& font, const char16_t* text) {
    SpriteTextSize result;
    SpriteFontContext* c = font.context;
    L3DTexture* t = texture.get();
    if (!c || !t) return result;
    // The pixel size follows the texture; a font of the other alpha depth
    // would write past the rows, so it draws nothing.
    const bool sixteen = t->format == A4R4G4B4;
    const bool fourBytes = t->format == BGRA32 || t->format == RGBA32;
    if ((!sixteen && !fourBytes) || c->alpha8 == sixteen) return result;
    const uint32_t bpp = sixteen ? 2 : 4;
    int32_t pitch = 0;
    auto* bits = static_cast<uint8_t*>(t->Lock(t->width, t->height, &pitch));
    for (uint32_t y = 0; y < t->height; ++y) {
        uint8_t* row = bits + ptrdiff_t(y) * pitch;
        if (sixteen) {
            const uint16_t clear = 0x0FFF;
            for (uint32_t x = 0; x < t->width; ++x) std::memcpy(row + x * 2, &clear, 2);
        } else {
            const uint32_t clear = 0x00FFFFFFu;
            for (uint32_t x = 0; x < t->width; ++x) std::memcpy(row + x * 4, &clear, 4);
        }
    }
    uint8_t* lineStart = bits;
    uint8_t* pen = bits;
    int32_t room = int32_t(t->width), rows = int32_t(t->height), lineWidth = 0;
    for (const char16_t* p = text ? text : u""; *p; ++p) {
        char32_t ch = *p;
        if (ch >= 0xD800 && ch < 0xDC00 && p[1] >= 0xDC00 && p[1] < 0xE000) {
            ch = 0x10000 + ((ch - 0xD800) << 10) + (p[1] - 0xDC00);
            ++p;
        }
        int32_t advance;
        if (ch == u'\n') {
            result.width = std::max(result.width, lineWidth);
            result.height += c->lineHeight;
            const int32_t down = std::min(rows, c->lineHeight);
            lineStart += ptrdiff_t(down) * pitch;
            pen = lineStart;
            rows -= down;
            room = int32_t(t->width);
            lineWidth = 0;
            continue;
        } else if (ch == u'\r') {
            continue;
        } else if (ch == u' ') {
            advance = fontGetSpaceSize(c);
        } else if (ch == 0x3000) {
            advance = 2 * fontGetSpaceSize(c);
        } else {
            advance = fontRender(c, ch, pen, room, rows, pitch);
        }
        lineWidth += advance;
        const int32_t step = std::max(0, std::min(room, advance));
        pen += size_t(step) * bpp;
        room -= step;
    }
    result.width = std::max(result.width, lineWidth);
    result.height += c->lineHeight;
    t->texture->UnlockRect(0);
    return result;
}
