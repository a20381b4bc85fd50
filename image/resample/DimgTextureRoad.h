#pragma once

#include "base/DFile.h"
#include "base/KPFile.h"
#include "image/DImage.h"

#include <cstdint>

// The CPU side of texture creation: reading a "kzt" texture container,
// filling a mip chain of locked levels, and writing a captured surface as a
// BMP. The device supplies the surfaces; nothing here touches one.

// The "spec" member of a texture container: "KXRC" (colour only) or "KXRA"
// (with alpha), then the u32 edge length of the compressed texture.
struct DimgTextureSpec {
    bool alpha = false;
    uint32_t size = 0;
};

// Reads "spec"; false when it is missing, short or has another magic.
bool DimgReadTextureSpec(vosk::KPFile& container, DimgTextureSpec& spec);

// Decodes the "raw" member with DimgLoad into the empty `image` and inverts
// its alpha in place (the member stores alpha inverted). False when there is
// no such member or it does not decode; the image is then left empty.
bool DimgLoadTextureRaw(vosk::KPFile& container, vosk::DImage& image);

// Levels of a full mip chain: each level halves both sides, rounded down and
// never below 1, down to 1 x 1. 0 for an empty size.
uint32_t DimgMipLevelCount(uint32_t width, uint32_t height);

// Side of a level: side >> level, at least 1.
constexpr uint32_t DimgMipSide(uint32_t side, uint32_t level) {
    const uint32_t s = level < 32 ? side >> level : 0;
    return s ? s : 1;
}

// Level 0 from `image` by the filtered resize, every further level from the
// one before by the half-size resize, each with both images' own sizes. The
// levels are only written, the image only read.
void DimgFillMipChain(vosk::DImage* const* levels, uint32_t count, vosk::DImage& image);

// Surface format codes of a captured back buffer.
enum DimgSurfaceFormat : uint32_t {
    kDimgSurfaceR8G8B8 = 20,
    kDimgSurfaceA8R8G8B8 = 21,
    kDimgSurfaceX8R8G8B8 = 22,
    kDimgSurfaceR5G6B5 = 23,
    kDimgSurfaceX1R5G5B5 = 24,
    kDimgSurfaceA1R5G5B5 = 25,
    kDimgSurfaceA4R4G4B4 = 26,
    kDimgSurfaceA8B8G8R8 = 32,
    kDimgSurfaceX8B8G8R8 = 33,
};

// The image format whose memory layout matches a surface format; false for
// a surface format that has none.
bool DimgCaptureFormat(uint32_t surfaceFormat, DImageFormat& format);

// Wraps locked surface bits and writes them as a BMP to `file`. False when
// the surface format has no image format or the image cannot be wrapped or
// written.
bool DimgWriteCapture(vosk::DFile& file, void* bits, uint32_t pitch, uint32_t surfaceFormat,
                      uint32_t width, uint32_t height);
