#include "compat/d3d9/d3d9_vertex.h"

#include <algorithm>

uint32_t d3d9DeclTypeSize(uint8_t type) {
    switch (type) {
        case D3DDECLTYPE_FLOAT1: return 4;
        case D3DDECLTYPE_FLOAT2: return 8;
        case D3DDECLTYPE_FLOAT3: return 12;
        case D3DDECLTYPE_FLOAT4: return 16;
        case D3DDECLTYPE_D3DCOLOR:
        case D3DDECLTYPE_UBYTE4:
        case D3DDECLTYPE_UBYTE4N:
        case D3DDECLTYPE_SHORT2:
        case D3DDECLTYPE_SHORT2N:
        case D3DDECLTYPE_USHORT2N:
        case D3DDECLTYPE_FLOAT16_2: return 4;
        case D3DDECLTYPE_SHORT4:
        case D3DDECLTYPE_SHORT4N:
        case D3DDECLTYPE_USHORT4N:
        case D3DDECLTYPE_FLOAT16_4: return 8;
        default: return 0;  // UDEC3 and DEC3N are not offered (DeclTypes)
    }
}

bool d3d9GlAttribFormat(uint8_t type, D3D9GlAttribFormat* f) {
    switch (type) {
        case D3DDECLTYPE_FLOAT1:
        case D3DDECLTYPE_FLOAT2:
        case D3DDECLTYPE_FLOAT3:
        case D3DDECLTYPE_FLOAT4:
            *f = {static_cast<GLint>(type - D3DDECLTYPE_FLOAT1 + 1), GL_FLOAT, GL_FALSE};
            return true;
        case D3DDECLTYPE_D3DCOLOR: *f = {GL_BGRA, GL_UNSIGNED_BYTE, GL_TRUE}; return true;
        case D3DDECLTYPE_UBYTE4: *f = {4, GL_UNSIGNED_BYTE, GL_FALSE}; return true;
        case D3DDECLTYPE_UBYTE4N: *f = {4, GL_UNSIGNED_BYTE, GL_TRUE}; return true;
        case D3DDECLTYPE_SHORT2: *f = {2, GL_SHORT, GL_FALSE}; return true;
        case D3DDECLTYPE_SHORT4: *f = {4, GL_SHORT, GL_FALSE}; return true;
        case D3DDECLTYPE_SHORT2N: *f = {2, GL_SHORT, GL_TRUE}; return true;
        case D3DDECLTYPE_SHORT4N: *f = {4, GL_SHORT, GL_TRUE}; return true;
        case D3DDECLTYPE_USHORT2N: *f = {2, GL_UNSIGNED_SHORT, GL_TRUE}; return true;
        case D3DDECLTYPE_USHORT4N: *f = {4, GL_UNSIGNED_SHORT, GL_TRUE}; return true;
        case D3DDECLTYPE_FLOAT16_2: *f = {2, GL_HALF_FLOAT, GL_FALSE}; return true;
        case D3DDECLTYPE_FLOAT16_4: *f = {4, GL_HALF_FLOAT, GL_FALSE}; return true;
        default: return false;
    }
}

namespace {

constexpr DWORD kKnownFvfBits = D3DFVF_POSITION_MASK | D3DFVF_NORMAL | D3DFVF_PSIZE |
                                D3DFVF_DIFFUSE | D3DFVF_SPECULAR | D3DFVF_TEXCOUNT_MASK |
                                D3DFVF_LASTBETA_UBYTE4 | D3DFVF_LASTBETA_D3DCOLOR | 0xFFFF0000u;

void finish(D3D9VertexLayout* layout) {
    layout->streamMask = 0;
    for (uint32_t& e : layout->extent) e = 0;
    layout->pretransformed = false;
    layout->hasPosition = false;
    for (const D3D9Element& e : layout->elements) {
        layout->streamMask |= 1u << e.stream;
        layout->extent[e.stream] =
            std::max(layout->extent[e.stream], e.offset + d3d9DeclTypeSize(e.type));
        if (e.usage == D3DDECLUSAGE_POSITIONT && e.usageIndex == 0)
            layout->pretransformed = layout->hasPosition = true;
        if (e.usage == D3DDECLUSAGE_POSITION && e.usageIndex == 0) layout->hasPosition = true;
    }
}

}  // namespace

bool d3d9LayoutFromFvf(DWORD fvf, D3D9VertexLayout* layout) {
    if ((fvf & ~kKnownFvfBits) != 0) return false;
    if ((fvf & D3DFVF_LASTBETA_UBYTE4) && (fvf & D3DFVF_LASTBETA_D3DCOLOR)) return false;
    const uint32_t texCount = (fvf & D3DFVF_TEXCOUNT_MASK) >> D3DFVF_TEXCOUNT_SHIFT;
    if (texCount > 8) return false;
    // Texture coordinate sizes of sets that do not exist must be left at 0.
    if (texCount < 8 && (fvf >> (16 + 2 * texCount)) != 0) return false;

    D3D9VertexLayout out;
    uint32_t offset = 0;
    const auto add = [&](uint8_t type, uint8_t usage, uint8_t index) {
        out.elements.push_back({0, offset, type, usage, index});
        offset += d3d9DeclTypeSize(type);
    };

    const DWORD position = fvf & D3DFVF_POSITION_MASK;
    uint32_t betas = 0;
    switch (position) {
        case 0: break;
        case D3DFVF_XYZ: add(D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_POSITION, 0); break;
        case D3DFVF_XYZRHW: add(D3DDECLTYPE_FLOAT4, D3DDECLUSAGE_POSITIONT, 0); break;
        case D3DFVF_XYZW: add(D3DDECLTYPE_FLOAT4, D3DDECLUSAGE_POSITION, 0); break;
        case D3DFVF_XYZB1:
        case D3DFVF_XYZB2:
        case D3DFVF_XYZB3:
        case D3DFVF_XYZB4:
        case D3DFVF_XYZB5:
            add(D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_POSITION, 0);
            betas = (position - D3DFVF_XYZB1) / 2 + 1;
            break;
        default: return false;
    }
    const bool lastBeta = (fvf & (D3DFVF_LASTBETA_UBYTE4 | D3DFVF_LASTBETA_D3DCOLOR)) != 0;
    if (lastBeta && betas == 0) return false;
    const uint32_t weights = lastBeta ? betas - 1 : betas;
    if (weights > 4) return false;
    if (weights > 0)
        add(static_cast<uint8_t>(D3DDECLTYPE_FLOAT1 + weights - 1), D3DDECLUSAGE_BLENDWEIGHT, 0);
    if (fvf & D3DFVF_LASTBETA_UBYTE4) add(D3DDECLTYPE_UBYTE4, D3DDECLUSAGE_BLENDINDICES, 0);
    if (fvf & D3DFVF_LASTBETA_D3DCOLOR) add(D3DDECLTYPE_D3DCOLOR, D3DDECLUSAGE_BLENDINDICES, 0);
    if (fvf & D3DFVF_NORMAL) add(D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_NORMAL, 0);
    if (fvf & D3DFVF_PSIZE) add(D3DDECLTYPE_FLOAT1, D3DDECLUSAGE_PSIZE, 0);
    if (fvf & D3DFVF_DIFFUSE) add(D3DDECLTYPE_D3DCOLOR, D3DDECLUSAGE_COLOR, 0);
    if (fvf & D3DFVF_SPECULAR) add(D3DDECLTYPE_D3DCOLOR, D3DDECLUSAGE_COLOR, 1);
    for (uint32_t t = 0; t < texCount; ++t) {
        // Size code per set: 0 two floats, 1 three, 2 four, 3 one.
        static constexpr uint8_t kTypes[4] = {D3DDECLTYPE_FLOAT2, D3DDECLTYPE_FLOAT3,
                                              D3DDECLTYPE_FLOAT4, D3DDECLTYPE_FLOAT1};
        add(kTypes[(fvf >> (16 + 2 * t)) & 3u], D3DDECLUSAGE_TEXCOORD, static_cast<uint8_t>(t));
    }
    out.fvfStride = offset;
    finish(&out);
    *layout = std::move(out);
    return true;
}

uint32_t d3d9FvfStride(DWORD fvf) {
    D3D9VertexLayout layout;
    return d3d9LayoutFromFvf(fvf, &layout) ? layout.fvfStride : 0;
}

bool d3d9LayoutFromDeclaration(const D3DVERTEXELEMENT9* elements, size_t count,
                               D3D9VertexLayout* layout, std::string* error) {
    D3D9VertexLayout out;
    for (size_t i = 0; i < count; ++i) {
        const D3DVERTEXELEMENT9& e = elements[i];
        const std::string where = "element " + std::to_string(i) + ": ";
        if (e.Stream >= kD3D9Streams) {
            *error = where + "stream " + std::to_string(e.Stream) + " out of range";
            return false;
        }
        if (d3d9DeclTypeSize(e.Type) == 0) {
            *error = where + "unsupported type " + std::to_string(e.Type);
            return false;
        }
        if (e.Method != D3DDECLMETHOD_DEFAULT) {
            *error = where + "tessellation methods are not supported";
            return false;
        }
        if (e.Usage > D3DDECLUSAGE_SAMPLE || e.UsageIndex >= 16) {
            *error = where + "unknown usage " + std::to_string(e.Usage) + "/" +
                     std::to_string(e.UsageIndex);
            return false;
        }
        if (e.Offset % 4 != 0) {
            *error = where + "offset not a multiple of 4";
            return false;
        }
        for (const D3D9Element& other : out.elements) {
            if (other.usage == e.Usage && other.usageIndex == e.UsageIndex) {
                *error = where + "usage given twice";
                return false;
            }
            if (other.stream == e.Stream) {
                const uint32_t a0 = other.offset, a1 = other.offset + d3d9DeclTypeSize(other.type);
                const uint32_t b0 = e.Offset, b1 = e.Offset + d3d9DeclTypeSize(e.Type);
                if (a0 < b1 && b0 < a1) {
                    *error = where + "overlaps another element of its stream";
                    return false;
                }
            }
        }
        out.elements.push_back({e.Stream, e.Offset, e.Type, e.Usage, e.UsageIndex});
    }
    finish(&out);
    *layout = std::move(out);
    return true;
}
