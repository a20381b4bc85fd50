#include "compat/d3d9/d3d9_pixel.h"

namespace {

// Memory layouts follow the Direct3D names read from the most significant bit
// of a little-endian word: A8R8G8B8 is the bytes B, G, R, A.
constexpr D3D9PixelFormat kFormats[] = {
    {D3DFMT_A8R8G8B8, GL_RGBA8, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, 4, false, false},
    {D3DFMT_X8R8G8B8, GL_RGBA8, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, 4, false, true},
    {D3DFMT_A8B8G8R8, GL_RGBA8, GL_RGBA, GL_UNSIGNED_INT_8_8_8_8_REV, 4, false, false},
    {D3DFMT_X8B8G8R8, GL_RGBA8, GL_RGBA, GL_UNSIGNED_INT_8_8_8_8_REV, 4, false, true},
    {D3DFMT_R5G6B5, GL_RGB565, GL_RGB, GL_UNSIGNED_SHORT_5_6_5, 2, false, true},
    {D3DFMT_A1R5G5B5, GL_RGB5_A1, GL_BGRA, GL_UNSIGNED_SHORT_1_5_5_5_REV, 2, false, false},
    {D3DFMT_X1R5G5B5, GL_RGB5_A1, GL_BGRA, GL_UNSIGNED_SHORT_1_5_5_5_REV, 2, false, true},
    {D3DFMT_A4R4G4B4, GL_RGBA4, GL_BGRA, GL_UNSIGNED_SHORT_4_4_4_4_REV, 2, false, false},
    {D3DFMT_X4R4G4B4, GL_RGBA4, GL_BGRA, GL_UNSIGNED_SHORT_4_4_4_4_REV, 2, false, true},
    // DXT1 keeps its punch-through alpha: a texel of the 3-colour mode with
    // index 3 is transparent black.
    {D3DFMT_DXT1, GL_COMPRESSED_RGBA_S3TC_DXT1_EXT, 0, 0, 8, true, false},
    {D3DFMT_DXT3, GL_COMPRESSED_RGBA_S3TC_DXT3_EXT, 0, 0, 16, true, false},
};

}  // namespace

const D3D9PixelFormat* d3d9FindPixelFormat(D3DFORMAT format) {
    for (const D3D9PixelFormat& f : kFormats) {
        if (f.format == format) return &f;
    }
    return nullptr;
}

uint32_t d3d9RowPitch(const D3D9PixelFormat& format, uint32_t width) {
    if (format.compressed) return ((width + 3) / 4) * format.bytes;
    return width * format.bytes;
}

uint32_t d3d9RowCount(const D3D9PixelFormat& format, uint32_t height) {
    return format.compressed ? (height + 3) / 4 : height;
}

uint64_t d3d9LevelBytes(const D3D9PixelFormat& format, uint32_t width, uint32_t height) {
    return static_cast<uint64_t>(d3d9RowPitch(format, width)) * d3d9RowCount(format, height);
}

uint32_t d3d9LevelSize(uint32_t size, uint32_t level) {
    if (level >= 32) return 1;
    const uint32_t s = size >> level;
    return s == 0 ? 1 : s;
}

uint32_t d3d9FullChainLevels(uint32_t width, uint32_t height) {
    uint32_t largest = width > height ? width : height;
    uint32_t levels = 1;
    while (largest > 1) {
        largest >>= 1;
        ++levels;
    }
    return levels;
}
