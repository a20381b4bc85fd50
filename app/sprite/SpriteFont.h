// Glyph fonts: anti-aliased glyphs of the fixed Japanese font, through
// FreeType and fontconfig, written as 17 gray levels (0-16) into the alpha
// channel of a white dynamic sprite image.
//
// The face "ＭＳ ゴシック" (and "MS Shell Dlg") resolves to IPAGothic. The font
// metrics are those the Windows font mapper reports for a TrueType face: the
// em height is the requested size, ascent and descent come from the face's
// Windows ascent and descent, the external leading from its line gap.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct FT_FaceRec_;

// The metrics of the font as a whole.
struct SpriteFontMetrics {
    int32_t height = 0;  // ascent + descent
    int32_t ascent = 0;
    int32_t descent = 0;
    int32_t internalLeading = 0;
    int32_t externalLeading = 0;
};

// The last rendered glyph.
struct SpriteGlyphMetrics {
    int32_t blackBoxX = 0;
    int32_t pitch = 0;  // black-box width rounded up to a multiple of 4
    int32_t blackBoxY = 0;
    int32_t originX = 0;
    int32_t top = 0;  // ascent - origin y: rows from the line top to the black box
    int32_t advance = 0;
};

struct SpriteFontContext {
    FT_FaceRec_* face = nullptr;
    int32_t size = 0;  // em height in pixels
    SpriteFontMetrics metrics;
    bool alpha8 = true;
    float levelScale = 255.0f * 0.0625f;
    std::vector<uint8_t> buffer;  // gray levels 0-16, rows of `glyph.pitch`
    SpriteGlyphMetrics glyph;
    int32_t lineHeight = 0;
    int32_t spaceAdvance = -1;  // the advance of "W", once measured
};

// A glyph context of `size` pixels (the character height); alpha8 writes
// 8-bit alpha into 32-bit pixels, else 4-bit alpha into A4R4G4B4 pixels. On
// failure the error "fontCreate" is printed (it ends the game) and the result
// is null.
SpriteFontContext* fontCreate(bool alpha8, int32_t size);
void fontDestroy(SpriteFontContext* context);
// Draws one character with its pen at dst (inside a locked image of `pitch`
// bytes a row) with width x height pixels of room from the pen; its advance,
// or 0 when the glyph does not fit (nothing is drawn). Glyph pixels that fall
// left of or above the pen are dropped.
int32_t fontRender(SpriteFontContext* context, char32_t ch, void* dst, int32_t width,
                   int32_t height, int32_t pitch);
// The advance of "W".
int32_t fontGetSpaceSize(SpriteFontContext* context);

namespace sprite_detail {

// The font file of a face name through fontconfig ("" when none is found);
// the Windows Japanese faces ask for IPAGothic.
std::string fontFileOf(const char16_t* face);

// The advance of every character of `text` as drawText lays it out, without
// drawing (benchmarks and tests measure the layout with it).
int32_t fontMeasureLine(SpriteFontContext* context, const char16_t* text);

}  // namespace sprite_detail
