// Vertex layouts: flexible vertex formats and vertex declarations reduced to one
// list of elements, and how each element type is fetched by OpenGL.
#pragma once

#include "compat/d3d9/d3d9_types.h"

#include <epoxy/gl.h>

#include <cstdint>
#include <string>
#include <vector>

constexpr uint32_t kD3D9Streams = 16;

struct D3D9Element {
    uint32_t stream = 0;
    uint32_t offset = 0;
    uint8_t type = D3DDECLTYPE_UNUSED;
    uint8_t usage = 0;
    uint8_t usageIndex = 0;
};

struct D3D9VertexLayout {
    std::vector<D3D9Element> elements;
    uint32_t streamMask = 0;          // streams that elements read
    uint32_t extent[kD3D9Streams]{};  // per stream, the largest offset + size of its elements
    bool pretransformed = false;      // positions are screen coordinates with 1/w (POSITIONT)
    bool hasPosition = false;
    uint32_t fvfStride = 0;  // the vertex size of an FVF layout; 0 for declarations
};

// Bytes an element type takes; 0 for a type this layer does not fetch.
uint32_t d3d9DeclTypeSize(uint8_t type);

struct D3D9GlAttribFormat {
    GLint size = 0;  // GL_BGRA for D3DCOLOR, which then reads as (R, G, B, A)
    GLenum type = 0;
    GLboolean normalized = GL_FALSE;
};
bool d3d9GlAttribFormat(uint8_t type, D3D9GlAttribFormat* format);

// The layout of a flexible vertex format. False for a format with unknown bits
// or impossible combinations.
bool d3d9LayoutFromFvf(DWORD fvf, D3D9VertexLayout* layout);
// The size of one vertex of an FVF; 0 when the format is invalid.
uint32_t d3d9FvfStride(DWORD fvf);

// The layout of a declaration of count elements before its end marker. False,
// with the reason, for unknown types, usages or methods, streams out of range,
// overlapping elements of one stream or a usage given twice.
bool d3d9LayoutFromDeclaration(const D3DVERTEXELEMENT9* elements, size_t count,
                               D3D9VertexLayout* layout, std::string* error);
