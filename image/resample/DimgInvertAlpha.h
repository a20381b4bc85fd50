#pragma once

#include "image/DImage.h"
#include "image/DimgAlphaGreen.h"
#include "image/DimgBlit.h"
#include "image/DimgPixel.h"

#include <cstdint>

// Alpha inversion: each destination pixel's alpha becomes the inverse of the
// source pixel's (255 - a, the bit toggled, 15 - nibble); every other bit of
// the destination stays. With one image as both sides the image is inverted
// in place. One member per group of formats, picked by the caller:
//   RGBA32 (also BGRA32), RGB24 (also BGR24, YCrCb24), A1R5G5B5, A4R4G4B4,
//   R5G6B5. The members for formats without alpha only step the rows.

// `height` rows of `width` pixels, both addresses stepping with NextRow.
template <DImageFormat F>
void DimgInvertAlphaRows(char* dstRow, const vosk::DImage& destination, const char* srcRow,
                         const vosk::DImage& source, uint32_t width, uint32_t height) {
    static_assert(F == RGBA32 || F == A1R5G5B5 || F == A4R4G4B4, "no alpha to invert");
    for (uint32_t y = 0; y < height; ++y) {
        char* d = dstRow;
        const char* s = srcRow;
        if constexpr (F == RGBA32) {
            for (uint32_t x = 0; x < width; ++x, d += 4, s += 4) d[3] = char(255 - uint8_t(s[3]));
        } else {
            constexpr uint16_t kMask = F == A1R5G5B5 ? 0x8000 : 0xF000;
            for (uint32_t x = 0; x < width; ++x, d += 2, s += 2) {
                const uint16_t alpha = uint16_t((dimg_detail::Load16(s) & kMask) ^ kMask);
                dimg_detail::Store16(d, uint16_t((dimg_detail::Load16(d) & ~kMask) | alpha));
            }
        }
        if (y + 1 < height) {
            dstRow = destination.NextRow(dstRow);
            srcRow = source.NextRow(srcRow);
        }
    }
}

// Both rectangles start at (0, 0) and are clipped to both images; the tops
// are the addresses of logical row 0. `fillAlpha` is not read.
template <DImageFormat F>
void DimgInvertAlpha(vosk::DImage& destination, const vosk::DImage& source, char* dstTop,
                     const char* srcTop, uint32_t width, uint32_t height, uint8_t /*fillAlpha*/) {
    static_assert(F == RGBA32 || F == RGB24 || F == A1R5G5B5 || F == A4R4G4B4 || F == R5G6B5,
                  "one member per group of formats");
    constexpr uint32_t kBytes = DimgCodec<F>::kBytes;
    int32_t dstX = 0;
    int32_t dstY = 0;
    int32_t srcX = 0;
    int32_t srcY = 0;
    DimgClipRect(dstX, dstY, width, height, destination.GetWidth(), destination.GetHeight(), srcX,
                 srcY, source.GetWidth(), source.GetHeight());
    if (width == 0 || height == 0) return;
    char* dstRow = DimgPixelAt<kBytes>(destination.AddRows(dstTop, dstY), dstX);
    const char* srcRow = DimgPixelAt<kBytes>(source.AddRows(srcTop, srcY), srcX);
    if constexpr (F == RGB24 || F == R5G6B5)
        DimgAlphaRowsNone(dstRow, destination, srcRow, source, width, height);
    else
        DimgInvertAlphaRows<F>(dstRow, destination, srcRow, source, width, height);
}

// Inverts an image in place with the member of its format, from its own
// logical row 0 over its whole size; an invalid format is left alone.
void DimgInvertAlphaImage(vosk::DImage& image);
