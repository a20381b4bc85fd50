// How each Direct3D format of textures, surfaces and back buffers is stored in
// OpenGL, and the memory layout of its CPU copies.
#pragma once

#include "compat/d3d9/d3d9_types.h"

#include <epoxy/gl.h>

#include <cstdint>

struct D3D9PixelFormat {
    D3DFORMAT format;
    GLenum internalFormat;
    GLenum glFormat;  // upload and read-back format; 0 when compressed
    GLenum glType;
    uint32_t bytes;    // per pixel, or per 4x4 block when compressed
    bool compressed;   // DXT: memory holds 4x4 blocks, rows are block rows
    bool opaqueAlpha;  // an X format: alpha reads as 1 and is never written
};

// Null for a format with no GL storage in this layer.
const D3D9PixelFormat* d3d9FindPixelFormat(D3DFORMAT format);

// Bytes of one row of a level (one row of blocks when compressed); CPU copies
// are tight, so this is also the pitch LockRect returns.
uint32_t d3d9RowPitch(const D3D9PixelFormat& format, uint32_t width);
// Rows of a level (rows of blocks when compressed).
uint32_t d3d9RowCount(const D3D9PixelFormat& format, uint32_t height);
// Bytes of a whole level.
uint64_t d3d9LevelBytes(const D3D9PixelFormat& format, uint32_t width, uint32_t height);
// The size of level `level` of a chain whose level 0 is `size`: halved per
// level, never below 1.
uint32_t d3d9LevelSize(uint32_t size, uint32_t level);
// Levels of a full chain down to 1x1.
uint32_t d3d9FullChainLevels(uint32_t width, uint32_t height);
