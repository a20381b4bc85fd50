// Draws: validation, applying the recorded states to GL, programs and vertex
// fetch.
#include "compat/d3d9/d3d9_buffer.h"
#include "compat/d3d9/d3d9_declaration.h"
#include "compat/d3d9/d3d9_device.h"
#include "compat/d3d9/d3d9_texture.h"
#include "compat/d3d9/d3d9_vshader.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Both are smallest store sizes, 4 MiB for vertices and 1 MiB for indices: streamUp allocates at
// least this much and goes higher when a single upload is larger.
constexpr uint64_t kUpVertexRing = 4u << 20;
constexpr uint64_t kUpIndexRing = 1u << 20;

// Direct3D 9 passes float states such as the depth bias and the fog range as raw bits in a DWORD.
// Copying the bytes reinterprets them; a numeric cast would turn the bit pattern into a huge
// number.
float asFloat(DWORD bits) {
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

// Unpacks A, R, G, B from the high byte down into GL's R, G, B, A order, scaled to 0..1. For
// example, 0x80FF0000 becomes (1, 0, 0, 0.502).
void colourOf(DWORD argb, float out[4]) {
    out[0] = static_cast<float>((argb >> 16) & 0xFF) / 255.0f;
    out[1] = static_cast<float>((argb >> 8) & 0xFF) / 255.0f;
    out[2] = static_cast<float>(argb & 0xFF) / 255.0f;
    out[3] = static_cast<float>((argb >> 24) & 0xFF) / 255.0f;
}

// The GL primitive and the vertex count of n primitives; false for an unknown type.
bool primitive(D3DPRIMITIVETYPE type, uint64_t n, GLenum* mode, uint64_t* vertices) {
    // The counts are computed in 64 bits, so 3 * n cannot wrap for a 32-bit primitive count. Seven
    // triangles need 21 vertices as a list but 9 as a strip or fan. With n = 0 a strip still
    // yields a non-zero count, so draw has to return early on zero primitives by itself.
    switch (type) {
        case D3DPT_POINTLIST:
            *mode = GL_POINTS;
            *vertices = n;
            return true;
        case D3DPT_LINELIST:
            *mode = GL_LINES;
            *vertices = 2 * n;
            return true;
        case D3DPT_LINESTRIP:
            *mode = GL_LINE_STRIP;
            *vertices = n + 1;
            return true;
        case D3DPT_TRIANGLELIST:
            *mode = GL_TRIANGLES;
            *vertices = 3 * n;
            return true;
        case D3DPT_TRIANGLESTRIP:
            *mode = GL_TRIANGLE_STRIP;
            *vertices = n + 2;
            return true;
        case D3DPT_TRIANGLEFAN:
            *mode = GL_TRIANGLE_FAN;
            *vertices = n + 2;
            return true;
        default: return false;
    }
}

// The default serves D3DCMP_ALWAYS as well as values outside the enumeration, which therefore let
// every fragment pass.
GLenum compare(DWORD func) {
    switch (func) {
        case D3DCMP_NEVER: return GL_NEVER;
        case D3DCMP_LESS: return GL_LESS;
        case D3DCMP_EQUAL: return GL_EQUAL;
        case D3DCMP_LESSEQUAL: return GL_LEQUAL;
        case D3DCMP_GREATER: return GL_GREATER;
        case D3DCMP_NOTEQUAL: return GL_NOTEQUAL;
        case D3DCMP_GREATEREQUAL: return GL_GEQUAL;
        default: return GL_ALWAYS;
    }
}

// The fallback stands in for values with no GL counterpart here. blendPair passes GL_ONE for the
// source and GL_ZERO for the destination, so with the add equation an unknown pair simply replaces
// the target's colour.
GLenum blendFactor(DWORD factor, GLenum fallback) {
    switch (factor) {
        case D3DBLEND_ZERO: return GL_ZERO;
        case D3DBLEND_ONE: return GL_ONE;
        case D3DBLEND_SRCCOLOR: return GL_SRC_COLOR;
        case D3DBLEND_INVSRCCOLOR: return GL_ONE_MINUS_SRC_COLOR;
        case D3DBLEND_SRCALPHA: return GL_SRC_ALPHA;
        case D3DBLEND_INVSRCALPHA: return GL_ONE_MINUS_SRC_ALPHA;
        case D3DBLEND_DESTALPHA: return GL_DST_ALPHA;
        case D3DBLEND_INVDESTALPHA: return GL_ONE_MINUS_DST_ALPHA;
        case D3DBLEND_DESTCOLOR: return GL_DST_COLOR;
        case D3DBLEND_INVDESTCOLOR: return GL_ONE_MINUS_DST_COLOR;
        case D3DBLEND_SRCALPHASAT: return GL_SRC_ALPHA_SATURATE;
        case D3DBLEND_BLENDFACTOR: return GL_CONSTANT_COLOR;
        case D3DBLEND_INVBLENDFACTOR: return GL_ONE_MINUS_CONSTANT_COLOR;
        default: return fallback;
    }
}

// Source and destination factors; the BOTH modes set both from the source.
void blendPair(DWORD src, DWORD dst, GLenum* s, GLenum* d) {
    // In these two modes dst is ignored, even if the application has set it.
    if (src == D3DBLEND_BOTHSRCALPHA) {
        *s = GL_SRC_ALPHA;
        *d = GL_ONE_MINUS_SRC_ALPHA;
    } else if (src == D3DBLEND_BOTHINVSRCALPHA) {
        *s = GL_ONE_MINUS_SRC_ALPHA;
        *d = GL_SRC_ALPHA;
    } else {
        *s = blendFactor(src, GL_ONE);
        *d = blendFactor(dst, GL_ZERO);
    }
}

// The default covers D3DBLENDOP_ADD and unknown values. GL ignores the blend factors under GL_MIN
// and GL_MAX.
GLenum blendEquation(DWORD op) {
    switch (op) {
        case D3DBLENDOP_SUBTRACT: return GL_FUNC_SUBTRACT;
        case D3DBLENDOP_REVSUBTRACT: return GL_FUNC_REVERSE_SUBTRACT;
        case D3DBLENDOP_MIN: return GL_MIN;
        case D3DBLENDOP_MAX: return GL_MAX;
        default: return GL_FUNC_ADD;
    }
}

// D3DTADDRESS_CLAMP and unknown values share the default, clamping to the edge texel rather than
// blending in the border colour.
GLenum addressMode(DWORD mode) {
    switch (mode) {
        case D3DTADDRESS_WRAP: return GL_REPEAT;
        case D3DTADDRESS_MIRROR: return GL_MIRRORED_REPEAT;
        case D3DTADDRESS_BORDER: return GL_CLAMP_TO_BORDER;
        case D3DTADDRESS_MIRRORONCE: return GL_MIRROR_CLAMP_TO_EDGE;
        default: return GL_CLAMP_TO_EDGE;
    }
}

}  // namespace

// The arguments of all four entry points in one shape, so that draw holds a single copy of the
// checks. indexed and user say which fields count: buffer draws use startVertex or baseVertex and
// startIndex, user-pointer draws use the data pointers and the stride. What an entry point does
// not take keeps its default.
struct D3D9Device::DrawCall {
    D3DPRIMITIVETYPE type = D3DPT_TRIANGLELIST;
    UINT primitiveCount = 0;
    bool indexed = false;
    bool user = false;
    // Signed, and added to each index before the fetch. It stays 0 for user-pointer draws.
    INT baseVertex = 0;
    // minVertex and numVertices are the caller's promise about the index values, before baseVertex
    // is added. draw checks the promise against the real indices and then relies on it to size the
    // vertex range.
    UINT minVertex = 0;
    UINT numVertices = 0;
    UINT startIndex = 0;
    UINT startVertex = 0;
    // Borrowed from the caller for the length of the call; draw copies the bytes into a GL buffer
    // before it issues the draw.
    const void* vertexData = nullptr;
    UINT vertexStride = 0;
    const void* indexData = nullptr;
    D3DFORMAT indexFormat = D3DFMT_INDEX16;
};

// ---------------------------------------------------------------------------
// Entry points.

HRESULT D3D9Device::DrawPrimitive(D3DPRIMITIVETYPE type, UINT startVertex, UINT primitiveCount) {
    DrawCall call;
    call.type = type;
    call.primitiveCount = primitiveCount;
    call.startVertex = startVertex;
    return draw("IDirect3DDevice9::DrawPrimitive", call);
}

HRESULT D3D9Device::DrawIndexedPrimitive(D3DPRIMITIVETYPE type, INT baseVertexIndex,
                                         UINT minVertexIndex, UINT numVertices, UINT startIndex,
                                         UINT primitiveCount) {
    DrawCall call;
    call.type = type;
    call.primitiveCount = primitiveCount;
    call.indexed = true;
    call.baseVertex = baseVertexIndex;
    call.minVertex = minVertexIndex;
    call.numVertices = numVertices;
    call.startIndex = startIndex;
    return draw("IDirect3DDevice9::DrawIndexedPrimitive", call);
}

// There is no start vertex here: the data pointer itself names the first vertex, so draw reads
// from vertex 0.
HRESULT D3D9Device::DrawPrimitiveUP(D3DPRIMITIVETYPE type, UINT primitiveCount,
                                    const void* vertexData, UINT vertexStride) {
    DrawCall call;
    call.type = type;
    call.primitiveCount = primitiveCount;
    call.user = true;
    call.vertexData = vertexData;
    call.vertexStride = vertexStride;
    return draw("IDirect3DDevice9::DrawPrimitiveUP", call);
}

// Index values count from vertexData, not from minVertexIndex. draw uploads just the vertices from
// minVertexIndex on and corrects for that with the base vertex.
HRESULT D3D9Device::DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE type, UINT minVertexIndex,
                                           UINT numVertices, UINT primitiveCount,
                                           const void* indexData, D3DFORMAT indexFormat,
                                           const void* vertexData, UINT vertexStride) {
    DrawCall call;
    call.type = type;
    call.primitiveCount = primitiveCount;
    call.indexed = true;
    call.user = true;
    call.minVertex = minVertexIndex;
    call.numVertices = numVertices;
    call.indexData = indexData;
    call.indexFormat = indexFormat;
    call.vertexData = vertexData;
    call.vertexStride = vertexStride;
    return draw("IDirect3DDevice9::DrawIndexedPrimitiveUP", call);
}

// ---------------------------------------------------------------------------
// Validation and the draw.

bool D3D9Device::resolveLayout(const char* caller, const D3D9VertexLayout** layout) {
    // A declaration takes precedence over a vertex format when both are present. The caller gets a
    // borrowed pointer, good for as long as the declaration or the format's layout lives.
    if (declaration_) {
        *layout = &declaration_->layout();
    } else if (fvfLayout_) {
        *layout = fvfLayout_;
    } else {
        refuse(caller, "no vertex declaration or vertex format is set");
        return false;
    }
    // Fixed-function processing cannot place a vertex without a position, whereas a vertex shader
    // may compute one from other inputs.
    if (!vertexShader_ && !(*layout)->hasPosition) {
        refuse(caller, "the vertex layout has no position");
        return false;
    }
    return true;
}

// Works in two halves. The first checks the call against the buffers and limits without drawing,
// and derives the vertex range that the indices can reach; the second brings GL up to date, binds
// the vertex arrays and draws. Keep new checks in the first half, so that a refused call changes
// no bindings.
HRESULT D3D9Device::draw(const char* caller, DrawCall& call) {
    if (!onDeviceThread()) return D3DERR_INVALIDCALL;
    // Counts and reports a refusal in one step. resolveLayout and applyState report for
    // themselves, so their failures below add to the counter directly instead of going through
    // this and being reported twice.
    const auto refused = [&](const std::string& why) {
        ++stats_.drawsRefused;
        refuse(caller, why);
        return D3DERR_INVALIDCALL;
    };
    if (!inScene_) return refused("drawing outside BeginScene/EndScene");
    GLenum mode = 0;
    uint64_t count = 0;
    if (!primitive(call.type, call.primitiveCount, &mode, &count)) {
        return refused("unknown primitive type " + std::to_string(call.type));
    }
    // Capping the primitive count here also bounds count, which is later narrowed to GLsizei.
    if (call.primitiveCount > caps_.MaxPrimitiveCount) {
        return refused(std::to_string(call.primitiveCount) +
                       " primitives exceed the device's limit");
    }
    // A lost device accepts the draw and does nothing, so applications need not test each draw.
    // The checks above still apply to it, while the buffer checks below are skipped.
    if (lost()) return D3D_OK;
    if (call.primitiveCount == 0) return D3D_OK;
    const D3D9VertexLayout* layout = nullptr;
    if (!resolveLayout(caller, &layout)) {
        ++stats_.drawsRefused;
        return D3DERR_INVALIDCALL;
    }

    uint32_t indexSize = 0;
    uint32_t low = 0, high = 0;  // the range of the indices the draw reads
    if (call.user) {
        if (!call.vertexData) return refused("no vertex data");
        // Bit s of streamMask stands for stream s, so any bit other than bit 0 means the layout
        // reads a stream for which a user-pointer call has no data.
        if (layout->streamMask & ~1u) return refused("user-pointer draws read stream 0 only");
        // Testing for 0 separately matters when the extent is 0 too: the stride is used as a
        // divisor further down, both in streamUp and for ringVertex.
        if (call.vertexStride == 0 || call.vertexStride < layout->extent[0]) {
            return refused("stride " + std::to_string(call.vertexStride) +
                           " is smaller than the vertex layout");
        }
        if (call.indexed) {
            if (!call.indexData) return refused("no index data");
            if (call.indexFormat != D3DFMT_INDEX16 && call.indexFormat != D3DFMT_INDEX32) {
                return refused("index format " + std::to_string(call.indexFormat));
            }
            indexSize = call.indexFormat == D3DFMT_INDEX32 ? 4 : 2;
            // Scans the caller's indices for their smallest and largest value, which are held
            // against the promised vertex range below.
            d3d9IndexRange(static_cast<const uint8_t*>(call.indexData), indexSize, count, &low,
                           &high);
        }
    } else {
        if (call.indexed) {
            if (!indices_) return refused("no index buffer is set");
            if (indices_->store().locked()) return refused("the index buffer is locked");
            indexSize = indices_->indexSize();
            // Whole indices in the buffer; a trailing odd byte does not count.
            const uint64_t available = indices_->store().length() / indexSize;
            // Comparing against the remainder keeps the subtraction from going below zero, since
            // startIndex has been tested first. With 36 indices, a start of 30 and a count of 12,
            // only 6 remain and the draw is refused.
            if (call.startIndex > available || count > available - call.startIndex) {
                return refused("indices " + std::to_string(call.startIndex) + "+" +
                               std::to_string(count) + " beyond the " + std::to_string(available) +
                               " of the index buffer");
            }
            uint32_t bufferLow = 0, bufferHigh = 0;
            indices_->range(&bufferLow, &bufferHigh);
            // If the range of the whole buffer lies inside the promised vertices, so does any part
            // of it, and no scan is needed. Otherwise the buffer may hold several meshes, and only
            // the indices this draw reads can decide. A buffer spanning 0..99 passes at once for
            // vertices 0+100 but is scanned for vertices 50+20.
            if (bufferLow >= call.minVertex &&
                static_cast<uint64_t>(bufferHigh) < uint64_t{call.minVertex} + call.numVertices) {
                low = bufferLow;
                high = bufferHigh;
            } else {
                d3d9IndexRange(
                    indices_->store().data() + static_cast<size_t>(call.startIndex) * indexSize,
                    indexSize, count, &low, &high);
            }
        }
    }

    // Vertices the draw reads: [first, first + vertices) of every stream.
    int64_t first = 0;
    uint64_t vertices = 0;
    if (call.indexed) {
        if (call.numVertices == 0) return refused("no vertices");
        // The sum is taken in 64 bits: minVertex + numVertices could wrap in 32 bits and let a bad
        // index through. For vertices 50+20 the permitted values are 50 to 69.
        if (low < call.minVertex ||
            static_cast<uint64_t>(high) >= uint64_t{call.minVertex} + call.numVertices) {
            return refused("index " + std::to_string(low < call.minVertex ? low : high) +
                           " outside vertices " + std::to_string(call.minVertex) + "+" +
                           std::to_string(call.numVertices));
        }
        // A negative base is legal as long as the lowest promised index makes up for it: base -10
        // with minVertex 10 starts at vertex 0. For user-pointer draws the base is 0, so this is
        // simply minVertex.
        first = int64_t{call.baseVertex} + call.minVertex;
        vertices = call.numVertices;
    } else {
        first = call.user ? 0 : call.startVertex;
        vertices = count;
    }
    if (first < 0) return refused("the base vertex index reaches below vertex 0");
    // MaxVertexIndex is an index, not a count, hence the + 1. This also keeps the vertex numbers
    // within the range that the casts to GLint below expect.
    if (static_cast<uint64_t>(first) + vertices > uint64_t{caps_.MaxVertexIndex} + 1) {
        return refused("vertices " + std::to_string(first) + "+" + std::to_string(vertices) +
                       " beyond the device's largest vertex index");
    }
    if (!call.user) {
        // Visits the set bits from the lowest up: ctz gives the stream number and mask & (mask -
        // 1) clears that bit. Streams the layout does not read are not checked and may stay unset.
        for (uint32_t mask = layout->streamMask; mask != 0; mask &= mask - 1) {
            const uint32_t s = static_cast<uint32_t>(__builtin_ctz(mask));
            const Stream& stream = streams_[s];
            if (!stream.buffer)
                return refused("stream " + std::to_string(s) + " has no vertex buffer");
            if (stream.buffer->store().locked())
                return refused("the vertex buffer of stream " + std::to_string(s) + " is locked");
            if (stream.stride == 0) return refused("stream " + std::to_string(s) + " has stride 0");
            const uint64_t length = stream.buffer->store().length();
            const uint64_t need = uint64_t{stream.offset} + layout->extent[s];
            // The last vertex needs only its extent, not a full stride, so the formula counts
            // strides after the first complete vertex. With length 100, offset 0, extent 20 and
            // stride 32 it gives (100 - 20) / 32 + 1 = 3: vertices begin at 0, 32 and 64, and a
            // fourth at 96 would run past the end.
            const uint64_t available = length >= need ? (length - need) / stream.stride + 1 : 0;
            if (static_cast<uint64_t>(first) + vertices > available) {
                return refused("vertices " + std::to_string(first) + "+" +
                               std::to_string(vertices) + " beyond the " +
                               std::to_string(available) + " of stream " + std::to_string(s));
            }
        }
    }

    if (!useGl(caller)) return D3DERR_INVALIDCALL;
    // The layout, the vertex shader or both may have changed with the program.
    const bool rebuild = (dirty_ & kDirtyProgram) || !currentProgram_;
    // rebuild has to be read before this call, because applyState clears dirty_ and sets
    // currentProgram_. On failure the dirty bits stay, so the next draw tries again.
    if (!applyState(caller, *layout)) {
        ++stats_.drawsRefused;
        return D3DERR_INVALIDCALL;
    }
    // Attribute locations depend on both the layout and the vertex shader, so the table is remade
    // when the program choice was redone. Marking the arrays dirty makes a buffer draw bind them
    // from the new table.
    if (rebuild) {
        buildBindings(*layout);
        attribsDirty_ = true;
    }
    // GL's line rule leaves out the final pixel of a line, while Direct3D draws it when
    // D3DRS_LASTPIXEL is set. drawLastPixels adds those pixels as points after the lines.
    const bool lastPixels =
        (mode == GL_LINES || mode == GL_LINE_STRIP) && renderStates_[D3DRS_LASTPIXEL] != FALSE;

    if (call.user) {
        const uint64_t stride = call.vertexStride;
        const uint8_t* bytes = static_cast<const uint8_t*>(call.vertexData);
        // Uploads just the vertices the draw reads, starting at the first promised one. The stride
        // serves as the alignment so that the offset is a whole number of vertices.
        const uint64_t offset = streamUp(upVertices_, &upVertexCapacity_, &upVertexOffset_,
                                         bytes + static_cast<uint64_t>(first) * stride,
                                         vertices * stride, call.vertexStride);
        // Exact, because streamUp rounded the offset up to a multiple of the stride. With stride
        // 24 and a ring filled to byte 100, the data lands at 120, which is vertex 5.
        const int64_t ringVertex = static_cast<int64_t>(offset / stride);
        bindAttributes(true, upVertices_, call.vertexStride);
        // The arrays now read the ring: the next buffer draw binds its streams again.
        attribsDirty_ = true;
        if (call.indexed) {
            // An alignment of 4 suits both index sizes. The upload goes through
            // GL_COPY_WRITE_BUFFER and so leaves the element buffer binding alone.
            const uint64_t indexOffset = streamUp(upIndices_, &upIndexCapacity_, &upIndexOffset_,
                                                  call.indexData, count * indexSize, 4);
            if (gl_.elementBuffer != upIndices_) {
                glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, upIndices_);
                gl_.elementBuffer = upIndices_;
            }
            // The ring holds vertex minVertex at ringVertex, so the base has to shift one to the
            // other. With ringVertex 5 and minVertex 8 the base is -3, and index 8 fetches ring
            // vertex 5. The base itself may be negative; the sums are not, since no index is below
            // minVertex.
            glDrawElementsBaseVertex(
                mode, static_cast<GLsizei>(count),
                indexSize == 4 ? GL_UNSIGNED_INT : GL_UNSIGNED_SHORT,
                reinterpret_cast<const void*>(static_cast<uintptr_t>(indexOffset)),
                static_cast<GLint>(ringVertex - call.minVertex));
            if (lastPixels) {
                drawLastPixels(call, count, 0, static_cast<uintptr_t>(indexOffset), indexSize,
                               static_cast<GLint>(ringVertex - call.minVertex));
            }
        } else {
            glDrawArrays(mode, static_cast<GLint>(ringVertex), static_cast<GLsizei>(count));
            if (lastPixels) drawLastPixels(call, count, static_cast<GLint>(ringVertex), 0, 0, 0);
        }
        // User-pointer draws leave stream 0 (and the indices) unset.
        SetStreamSource(0, nullptr, 0, 0);
        if (call.indexed) SetIndices(nullptr);
    } else {
        // Consecutive draws from the same streams skip the attribute work altogether. Whatever
        // changes a stream or the binding table must set attribsDirty_, or the draw reads the
        // former arrays.
        if (attribsDirty_) {
            bindAttributes(false, 0, 0);
            attribsDirty_ = false;
        }
        if (call.indexed) {
            const GLuint name = indices_->store().glName();
            if (gl_.elementBuffer != name) {
                glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, name);
                gl_.elementBuffer = name;
            }
            // The pointer argument is a byte offset into the bound element buffer, so startIndex
            // is scaled by the index size: index 30 of a 16-bit buffer is byte 60.
            glDrawElementsBaseVertex(
                mode, static_cast<GLsizei>(count),
                indexSize == 4 ? GL_UNSIGNED_INT : GL_UNSIGNED_SHORT,
                reinterpret_cast<const void*>(static_cast<uintptr_t>(call.startIndex) * indexSize),
                call.baseVertex);
            if (lastPixels) {
                drawLastPixels(call, count, 0, static_cast<uintptr_t>(call.startIndex) * indexSize,
                               indexSize, call.baseVertex);
            }
        } else {
            glDrawArrays(mode, static_cast<GLint>(call.startVertex), static_cast<GLsizei>(count));
            if (lastPixels)
                drawLastPixels(call, count, static_cast<GLint>(call.startVertex), 0, 0, 0);
        }
    }
    ++stats_.drawsIssued;
    return D3D_OK;
}

// Draws a one-vertex point at the end of each line just drawn. It relies on the program, arrays
// and element buffer of that draw still being bound, so it must follow directly. indexOffset is in
// bytes; indexSize, indexOffset and baseVertex matter only to indexed draws, firstVertex only to
// the others.
void D3D9Device::drawLastPixels(const DrawCall& call, uint64_t count, GLint firstVertex,
                                uintptr_t indexOffset, uint32_t indexSize, GLint baseVertex) {
    const GLenum indexType = indexSize == 4 ? GL_UNSIGNED_INT : GL_UNSIGNED_SHORT;
    if (call.type == D3DPT_LINESTRIP) {
        // One end: the strip's last vertex.
        if (call.indexed) {
            // Inside a strip the end of one segment is the start of the next, which GL does draw,
            // so a single point suffices. count is at least 2 here, because draw returns early for
            // zero primitives.
            glDrawElementsBaseVertex(
                GL_POINTS, 1, indexType,
                reinterpret_cast<const void*>(indexOffset + (count - 1) * indexSize), baseVertex);
        } else {
            glDrawArrays(GL_POINTS, firstVertex + static_cast<GLint>(count - 1), 1);
        }
        return;
    }
    // A list: the second vertex of every line.
    const size_t lines = static_cast<size_t>(count / 2);
    // One point per line, sent as a single multi-draw. The arrays are members so that their
    // storage is reused from draw to draw.
    pointCounts_.assign(lines, 1);
    if (call.indexed) {
        pointOffsets_.resize(lines);
        pointBases_.assign(lines, baseVertex);
        for (size_t i = 0; i < lines; ++i) {
            pointOffsets_[i] = reinterpret_cast<const void*>(indexOffset + (2 * i + 1) * indexSize);
        }
        glMultiDrawElementsBaseVertex(GL_POINTS, pointCounts_.data(), indexType,
                                      pointOffsets_.data(), static_cast<GLsizei>(lines),
                                      pointBases_.data());
    } else {
        pointFirsts_.resize(lines);
        // Three lines starting at vertex 10 give points at 11, 13 and 15.
        for (size_t i = 0; i < lines; ++i)
            pointFirsts_[i] = firstVertex + static_cast<GLint>(2 * i + 1);
        glMultiDrawArrays(GL_POINTS, pointFirsts_.data(), pointCounts_.data(),
                          static_cast<GLsizei>(lines));
    }
}

// Appends data to a streaming buffer and returns the byte offset where it landed. capacity and
// offset belong to that buffer and are updated here; a capacity of 0 means that it has no store
// yet. align must not be 0, but it need not be a power of two, since vertex strides are passed in.
uint64_t D3D9Device::streamUp(GLuint buffer, uint64_t* capacity, uint64_t* offset, const void* data,
                              uint64_t size, uint32_t align) {
    const uint64_t ring = buffer == upVertices_ ? kUpVertexRing : kUpIndexRing;
    // Rounds up by division rather than by a bit mask, because a stride such as 24 is not a power
    // of two.
    uint64_t at = (*offset + align - 1) / align * align;
    bindUploadBuffer(buffer);
    // Offsets only grow within one store; a full store is replaced instead of being written again
    // from the start, so the upload need not wait for earlier draws. An upload of 6 MiB gets a
    // store of exactly that size, and the next vertex upload no longer fits and returns to a 4 MiB
    // one.
    if (*capacity == 0 || at + size > *capacity) {
        // A fresh store: draws still queued keep reading the old one.
        *capacity = std::max(ring, size);
        glBufferData(GL_COPY_WRITE_BUFFER, static_cast<GLsizeiptr>(*capacity), nullptr,
                     GL_STREAM_DRAW);
        at = 0;
    }
    glBufferSubData(GL_COPY_WRITE_BUFFER, static_cast<GLintptr>(at), static_cast<GLsizeiptr>(size),
                    data);
    *offset = at + size;
    return at;
}

// ---------------------------------------------------------------------------
// States to GL.

void D3D9Device::setScissor(bool enabled, GLint x, GLint y, GLint w, GLint h) {
    // gl_ mirrors what was last sent to GL, here and in the setters below, and calls that would
    // change nothing are dropped. Changing such a state past these methods would leave the mirror
    // wrong, and a needed call could then be skipped.
    if (enabled != gl_.scissorTest) {
        if (enabled) {
            glEnable(GL_SCISSOR_TEST);
        } else {
            glDisable(GL_SCISSOR_TEST);
        }
        gl_.scissorTest = enabled;
    }
    // The rectangle is ignored when the test is off. The mirror keeps the last one sent, which GL
    // also still holds, so turning the test on again with the same rectangle costs only the
    // enable.
    if (enabled && (gl_.scissor[0] != x || gl_.scissor[1] != y || gl_.scissor[2] != w ||
                    gl_.scissor[3] != h)) {
        glScissor(x, y, w, h);
        gl_.scissor[0] = x;
        gl_.scissor[1] = y;
        gl_.scissor[2] = w;
        gl_.scissor[3] = h;
    }
}

// Bits 1, 2, 4 and 8 stand for red, green, blue and alpha, the same layout as Direct3D's colour
// write mask, so a mask of 7 writes colour and keeps the alpha.
void D3D9Device::setColorMask(uint32_t mask) {
    if (mask == gl_.colorMask) return;
    glColorMask((mask & 1) != 0, (mask & 2) != 0, (mask & 4) != 0, (mask & 8) != 0);
    gl_.colorMask = mask;
}

void D3D9Device::setDepthMask(bool mask) {
    if (mask == gl_.depthMask) return;
    glDepthMask(mask ? GL_TRUE : GL_FALSE);
    gl_.depthMask = mask;
}

// Texture binds act on the active unit, so this has to come before a glBindTexture.
void D3D9Device::setActiveUnit(GLuint unit) {
    if (unit == gl_.activeUnit) return;
    glActiveTexture(GL_TEXTURE0 + unit);
    gl_.activeUnit = unit;
}

// Translates the render states, scissor and viewport, sending only what differs from the gl_
// mirror. That makes it cheap to run in full whenever one of these states was touched, and
// harmless to repeat after a draw that failed later on.
void D3D9Device::applyFixedState() {
    const DWORD* rs = renderStates_;
    const auto toggle = [](bool want, bool& have, GLenum cap) {
        if (want == have) return;
        if (want) {
            glEnable(cap);
        } else {
            glDisable(cap);
        }
        have = want;
    };

    // Depth.
    const bool depthTest = hasDepth_ && rs[D3DRS_ZENABLE] != D3DZB_FALSE;
    toggle(depthTest, gl_.depthTest, GL_DEPTH_TEST);
    const GLenum depthFunc = compare(rs[D3DRS_ZFUNC]);
    if (depthFunc != gl_.depthFunc) {
        glDepthFunc(depthFunc);
        gl_.depthFunc = depthFunc;
    }
    setDepthMask(rs[D3DRS_ZWRITEENABLE] != FALSE);

    // Culling: Direct3D names the winding as seen on the screen; the back buffer
    // is stored upside down in GL's terms, which reverses every winding.
    const DWORD cull = rs[D3DRS_CULLMODE];
    toggle(cull == D3DCULL_CW || cull == D3DCULL_CCW, gl_.cull, GL_CULL_FACE);
    // front names the winding to keep. D3DCULL_CW removes triangles that are clockwise on the
    // screen; those are counter-clockwise to GL, so GL_CW becomes the front and they are culled as
    // back faces. With culling off the value does not affect what is drawn.
    const GLenum front = cull == D3DCULL_CW ? GL_CW : GL_CCW;
    if (front != gl_.frontFace) {
        glFrontFace(front);
        gl_.frontFace = front;
    }

    // Blending.
    toggle(rs[D3DRS_ALPHABLENDENABLE] != FALSE, gl_.blend, GL_BLEND);
    GLenum src, dst, srcAlpha, dstAlpha;
    blendPair(rs[D3DRS_SRCBLEND], rs[D3DRS_DESTBLEND], &src, &dst);
    GLenum eq = blendEquation(rs[D3DRS_BLENDOP]), eqAlpha = eq;
    // Without separate alpha blending the alpha channel follows the colour factors and equation,
    // so the separate GL calls below serve both cases.
    if (rs[D3DRS_SEPARATEALPHABLENDENABLE]) {
        blendPair(rs[D3DRS_SRCBLENDALPHA], rs[D3DRS_DESTBLENDALPHA], &srcAlpha, &dstAlpha);
        eqAlpha = blendEquation(rs[D3DRS_BLENDOPALPHA]);
    } else {
        srcAlpha = src;
        dstAlpha = dst;
    }
    if (src != gl_.blendSrc || dst != gl_.blendDst || srcAlpha != gl_.blendSrcAlpha ||
        dstAlpha != gl_.blendDstAlpha) {
        glBlendFuncSeparate(src, dst, srcAlpha, dstAlpha);
        gl_.blendSrc = src;
        gl_.blendDst = dst;
        gl_.blendSrcAlpha = srcAlpha;
        gl_.blendDstAlpha = dstAlpha;
    }
    if (eq != gl_.blendEq || eqAlpha != gl_.blendEqAlpha) {
        glBlendEquationSeparate(eq, eqAlpha);
        gl_.blendEq = eq;
        gl_.blendEqAlpha = eqAlpha;
    }
    // The packed colour is compared, which avoids unpacking it when it has not changed.
    if (rs[D3DRS_BLENDFACTOR] != gl_.blendColor) {
        float c[4];
        colourOf(rs[D3DRS_BLENDFACTOR], c);
        glBlendColor(c[0], c[1], c[2], c[3]);
        gl_.blendColor = rs[D3DRS_BLENDFACTOR];
    }

    // Colour writes; formats without alpha keep the alpha the clear wrote.
    uint32_t mask = rs[D3DRS_COLORWRITEENABLE] & 0xF;
    if (backFormat_->opaqueAlpha) mask &= ~8u;
    setColorMask(mask);

    // Scissor and viewport: GL rows are the back buffer's rows.
    const LONG bw = static_cast<LONG>(pp_.BackBufferWidth),
               bh = static_cast<LONG>(pp_.BackBufferHeight);
    if (rs[D3DRS_SCISSORTESTENABLE]) {
        // The clamp keeps the rectangle on the back buffer and the max turns an inverted one into
        // an empty one, since GL rejects negative sizes. On an 800 wide buffer, left 700 and right
        // 900 give x = 700 and a width of 100. An empty rectangle lets nothing through.
        const LONG x0 = std::clamp<LONG>(scissorRect_.left, 0, bw),
                   x1 = std::clamp<LONG>(scissorRect_.right, 0, bw);
        const LONG y0 = std::clamp<LONG>(scissorRect_.top, 0, bh),
                   y1 = std::clamp<LONG>(scissorRect_.bottom, 0, bh);
        setScissor(true, x0, y0, std::max<LONG>(x1 - x0, 0), std::max<LONG>(y1 - y0, 0));
    } else {
        setScissor(false, 0, 0, 0, 0);
    }
    const GLint vp[4] = {static_cast<GLint>(viewport_.X), static_cast<GLint>(viewport_.Y),
                         static_cast<GLint>(viewport_.Width), static_cast<GLint>(viewport_.Height)};
    if (std::memcmp(vp, gl_.viewport, sizeof(vp)) != 0) {
        glViewport(vp[0], vp[1], vp[2], vp[3]);
        std::memcpy(gl_.viewport, vp, sizeof(vp));
    }
    if (viewport_.MinZ != gl_.depthRange[0] || viewport_.MaxZ != gl_.depthRange[1]) {
        glDepthRange(viewport_.MinZ, viewport_.MaxZ);
        gl_.depthRange[0] = viewport_.MinZ;
        gl_.depthRange[1] = viewport_.MaxZ;
    }

    // Fill mode and depth bias (Direct3D's bias is in depth-buffer units of 1).
    const GLenum fill = rs[D3DRS_FILLMODE] == D3DFILL_POINT       ? GL_POINT
                        : rs[D3DRS_FILLMODE] == D3DFILL_WIREFRAME ? GL_LINE
                                                                  : GL_FILL;
    if (fill != gl_.polygonMode) {
        glPolygonMode(GL_FRONT_AND_BACK, fill);
        gl_.polygonMode = fill;
    }
    const float slope = asFloat(rs[D3DRS_SLOPESCALEDEPTHBIAS]);
    // Direct3D's bias is a fraction of the whole depth range, GL's unit is about one step of the
    // depth buffer, so the bias is multiplied by the number of steps: 2^16 - 1 for D16, and 2^24 -
    // 1 for other formats. A bias of 0.0001 becomes about 6.55 units at 16 bits and 1678 at 24.
    const float depthBits = pp_.AutoDepthStencilFormat == D3DFMT_D16 ? 65535.0f : 16777215.0f;
    const float units = asFloat(rs[D3DRS_DEPTHBIAS]) * depthBits;
    // The states are arbitrary bits and may decode to NaN or infinity; the offset is then switched
    // off rather than passed to GL.
    const bool offset =
        std::isfinite(slope) && std::isfinite(units) && (slope != 0.0f || units != 0.0f);
    toggle(offset, gl_.polygonOffset, GL_POLYGON_OFFSET_FILL);
    if (offset && (slope != gl_.offsetFactor || units != gl_.offsetUnits)) {
        glPolygonOffset(slope, units);
        gl_.offsetFactor = slope;
        gl_.offsetUnits = units;
    }
}

// Writes the sampler states into GL sampler objects, one per unit. Bit i of samplersDirty_ marks
// unit i, so untouched units cost a single test.
void D3D9Device::applySamplers() {
    for (GLuint i = 0; i < kD3D9TextureUnits; ++i) {
        if (!(samplersDirty_ & (1u << i))) continue;
        const DWORD* ss = samplerStates_[i];
        const GLuint s = samplers_[i];
        glSamplerParameteri(s, GL_TEXTURE_WRAP_S,
                            static_cast<GLint>(addressMode(ss[D3DSAMP_ADDRESSU])));
        glSamplerParameteri(s, GL_TEXTURE_WRAP_T,
                            static_cast<GLint>(addressMode(ss[D3DSAMP_ADDRESSV])));
        glSamplerParameteri(s, GL_TEXTURE_WRAP_R,
                            static_cast<GLint>(addressMode(ss[D3DSAMP_ADDRESSW])));
        // D3DTEXF_ANISOTROPIC is numbered above D3DTEXF_LINEAR, so it is treated as linear here
        // and for magnification.
        const bool minLinear = ss[D3DSAMP_MINFILTER] >= D3DTEXF_LINEAR;
        GLenum minFilter;
        // GL folds the filter within a level and the one between levels into a single value. A
        // linear MINFILTER with a point MIPFILTER gives GL_LINEAR_MIPMAP_NEAREST; D3DTEXF_NONE
        // picks a value without mipmaps, which samples the base level alone.
        switch (ss[D3DSAMP_MIPFILTER]) {
            case D3DTEXF_NONE: minFilter = minLinear ? GL_LINEAR : GL_NEAREST; break;
            case D3DTEXF_POINT:
                minFilter = minLinear ? GL_LINEAR_MIPMAP_NEAREST : GL_NEAREST_MIPMAP_NEAREST;
                break;
            default:
                minFilter = minLinear ? GL_LINEAR_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_LINEAR;
                break;
        }
        glSamplerParameteri(s, GL_TEXTURE_MIN_FILTER, static_cast<GLint>(minFilter));
        glSamplerParameteri(s, GL_TEXTURE_MAG_FILTER,
                            ss[D3DSAMP_MAGFILTER] >= D3DTEXF_LINEAR ? GL_LINEAR : GL_NEAREST);
        float bias = asFloat(ss[D3DSAMP_MIPMAPLODBIAS]);
        // This has to precede the clamp, because std::clamp hands a NaN straight through.
        if (!std::isfinite(bias)) bias = 0.0f;
        glSamplerParameterf(s, GL_TEXTURE_LOD_BIAS, std::clamp(bias, -maxLodBias_, maxLodBias_));
        // The largest level used: levels above MAXMIPLEVEL are skipped.
        glSamplerParameterf(s, GL_TEXTURE_MIN_LOD,
                            static_cast<float>(std::min<DWORD>(ss[D3DSAMP_MAXMIPLEVEL], 1000)));
        float border[4];
        colourOf(ss[D3DSAMP_BORDERCOLOR], border);
        glSamplerParameterfv(s, GL_TEXTURE_BORDER_COLOR, border);
    }
    samplersDirty_ = 0;
}

// Visits all kD3D9TextureUnits units, not just those the device reports, so that a unit beyond the
// limit or without a texture is bound to 0 and holds nothing from earlier.
void D3D9Device::applyTextures() {
    const uint32_t units = std::min<uint32_t>(kD3D9TextureUnits, caps_.MaxSimultaneousTextures);
    for (GLuint i = 0; i < kD3D9TextureUnits; ++i) {
        const GLuint name = i < units && textures_[i] ? textures_[i]->glName() : 0;
        if (gl_.unitTexture[i] == name) continue;
        setActiveUnit(i);
        glBindTexture(GL_TEXTURE_2D, name);
        gl_.unitTexture[i] = name;
    }
}

// Reduces the current states to the few facts that change shader text, forms a key from them, and
// fetches or builds the program through program(). Values such as the fog range or the alpha
// reference are uniforms instead, so changing them needs no new program.
bool D3D9Device::selectProgram(const char* caller, const D3D9VertexLayout& layout) {
    const DWORD* rs = renderStates_;
    const bool flat = rs[D3DRS_SHADEMODE] == D3DSHADE_FLAT;
    const D3D9VertexStage* stage = vertexShader_ ? &vertexShader_->stage() : nullptr;
    D3D9FfpVertexKey ffp;
    if (!stage) {
        if (!layout.pretransformed && rs[D3DRS_LIGHTING] && !lightingReported_) {
            // The flag limits this to one report; the draw itself goes on.
            lightingReported_ = true;
            reportOnce(
                "[IDirect3DDevice9] fixed-function lighting is not offered; vertex colours pass through unlit");
        }
        ffp.pretransformed = layout.pretransformed ? 1 : 0;
        for (uint32_t i = 0; i < kD3D9TextureUnits; ++i) {
            // The low bits of the state hold the coordinate set and the high ones Direct3D's
            // coordinate generation flags, which the mask drops: 0x10001 selects set 1.
            ffp.stageTexcoord[i] = static_cast<uint8_t>(stageStates_[i][D3DTSS_TEXCOORDINDEX] & 7u);
        }
        if (rs[D3DRS_FOGENABLE]) {
            // Pretransformed vertices are sent to the default case whatever the vertex fog mode
            // says, and so share the specular variant with D3DFOG_NONE, where Direct3D takes the
            // fog factor from the specular alpha.
            switch (layout.pretransformed ? D3DFOG_NONE : rs[D3DRS_FOGVERTEXMODE]) {
                case D3DFOG_LINEAR: ffp.fog = kD3D9FogLinear; break;
                case D3DFOG_EXP: ffp.fog = kD3D9FogExp; break;
                case D3DFOG_EXP2: ffp.fog = kD3D9FogExp2; break;
                default: ffp.fog = kD3D9FogSpecular; break;
            }
            ffp.rangeFog = rs[D3DRS_RANGEFOGENABLE] ? 1 : 0;
        }
        ffp.flat = flat ? 1 : 0;
    }

    D3D9PixelInputs inputs;
    inputs.stageStates = stageStates_;
    const uint32_t units = std::min<uint32_t>(kD3D9TextureUnits, caps_.MaxSimultaneousTextures);
    for (uint32_t i = 0; i < units; ++i) {
        // Bit i says that unit i has a texture, so binding or removing one can lead to a different
        // program even when the stage states stay the same.
        if (textures_[i]) inputs.texturedMask |= 1u << i;
    }
    inputs.stageLimit = caps_.MaxTextureBlendStages;
    inputs.alphaTestEnable = rs[D3DRS_ALPHATESTENABLE];
    inputs.alphaFunc = rs[D3DRS_ALPHAFUNC];
    inputs.fogEnable = rs[D3DRS_FOGENABLE];
    inputs.specularEnable = rs[D3DRS_SPECULARENABLE];
    inputs.shadeMode = rs[D3DRS_SHADEMODE];
    const D3D9PixelKey pixel = d3d9BuildPixelKey(inputs);

    // Stage id 0 stands for fixed-function vertex processing, so a vertex shader's id must not be
    // 0 or the two could share a key.
    const ProgramKey key = programKey(stage ? stage->id : 0, ffp, flat, pixel);
    Program* p = program(key, stage, ffp, flat, pixel);
    // A failed build comes back from the cache as well, so the draw is refused again without
    // another compile.
    if (!p || p->failed) {
        refuse(caller, "no GL program for the current states");
        return false;
    }
    if (gl_.program != p->id) {
        glUseProgram(p->id);
        gl_.program = p->id;
    }
    currentProgram_ = p;
    // applyState reads this to decide whether the shader constants need uploading; fixed-function
    // vertex processing leaves it false.
    currentUsesConstants_ = stage && stage->usesConstants;
    return true;
}

// Packs what selects a program into bytes: 4 for the stage id, 8 for the fixed-function key, 1 for
// flat and 85 for the pixel key, 98 in total. The hash reads the whole of key.bytes, so a field
// added to one of the keys needs the array resized and the assertion updated.
D3D9Device::ProgramKey D3D9Device::programKey(uint32_t stageId, const D3D9FfpVertexKey& ffp,
                                              bool flat, const D3D9PixelKey& pixel) {
    // Padding inside a key would copy indeterminate bytes, and equal states could then miss each
    // other in the map. The sizes guard against that.
    static_assert(sizeof(D3D9FfpVertexKey) == 8 && sizeof(D3D9PixelKey) == 85,
                  "the keys are packed bytes");
    ProgramKey key;
    uint8_t* at = key.bytes;
    std::memcpy(at, &stageId, 4);
    at += 4;
    std::memcpy(at, &ffp, sizeof(ffp));
    at += sizeof(ffp);
    *at++ = flat ? 1 : 0;
    std::memcpy(at, &pixel, sizeof(pixel));
    return key;
}

size_t D3D9Device::ProgramKeyHash::operator()(const ProgramKey& key) const {
    // FNV-1a, 64 bits.
    uint64_t h = 0xCBF29CE484222325ull;
    for (const uint8_t b : key.bytes) {
        h ^= b;
        h *= 0x100000001B3ull;
    }
    return static_cast<size_t>(h);
}

namespace {

// Returns 0 on failure, with GL's message in log and the shader object already deleted. On success
// log is untouched and the caller owns the shader.
GLuint compileShader(GLenum kind, const std::string& text, std::string* log) {
    const GLuint shader = glCreateShader(kind);
    const char* source = text.c_str();
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    GLint ok = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        char buffer[2048] = {};
        // Passing one byte less than the zeroed buffer's size keeps the text terminated even when
        // GL cuts it short.
        glGetShaderInfoLog(shader, sizeof(buffer) - 1, nullptr, buffer);
        *log = buffer;
        glDeleteShader(shader);
        return 0;
    }
    return shader;
}

}  // namespace

// Looks the key up and, on a miss, compiles, links and caches the program. The result is not null,
// but it may be marked failed, and the map keeps ownership. The other arguments must be those the
// key was made from, as they are read only on a miss.
D3D9Device::Program* D3D9Device::program(const ProgramKey& key, const D3D9VertexStage* stage,
                                         const D3D9FfpVertexKey& ffp, bool flat,
                                         const D3D9PixelKey& pixel) {
    auto it = programs_.find(key);
    if (it != programs_.end()) return it->second.get();
    const std::string& vertexText =
        stage ? (flat ? stage->glslFlat : stage->glsl) : d3d9FfpVertexSource(ffp);
    const std::string& pixelText = d3d9PixelShaderSource(pixel);
    const bool usesConstants = stage && stage->usesConstants;
    auto p = std::make_unique<Program>();
    std::string log;
    const GLuint vs = compileShader(GL_VERTEX_SHADER, vertexText, &log);
    // Compiling the fragment shader only after the vertex shader succeeded keeps the first error
    // in log.
    const GLuint fs = vs ? compileShader(GL_FRAGMENT_SHADER, pixelText, &log) : 0;
    if (vs && fs) {
        p->id = glCreateProgram();
        glAttachShader(p->id, vs);
        glAttachShader(p->id, fs);
        glLinkProgram(p->id);
        GLint ok = 0;
        glGetProgramiv(p->id, GL_LINK_STATUS, &ok);
        if (!ok) {
            char buffer[2048] = {};
            glGetProgramInfoLog(p->id, sizeof(buffer) - 1, nullptr, buffer);
            log = buffer;
            glDeleteProgram(p->id);
            p->id = 0;
        }
    }
    // A shader attached to a program is merely flagged and goes away with the program; one left
    // over from a failed build is freed at once.
    if (vs) glDeleteShader(vs);
    if (fs) glDeleteShader(fs);
    if (!p->id) {
        // The failure is cached like a success, so the same states do not compile and report again
        // on each draw.
        p->failed = true;
        report(0, "[IDirect3DDevice9] a generated GL program did not build: " + log);
    } else {
        ++stats_.programsLinked;
        // glUniform1i below acts on the program in use, so the new one has to be made current
        // first, and the mirror must record it.
        glUseProgram(p->id);
        gl_.program = p->id;
        for (GLint unit = 0; unit < static_cast<GLint>(kD3D9TextureUnits); ++unit) {
            const GLint at =
                glGetUniformLocation(p->id, ("d3d9Sampler" + std::to_string(unit)).c_str());
            // Sampler n reads texture unit n, the unit where applyTextures binds stage n's
            // texture. The assignment is part of the program and is made once. A sampler that the
            // shaders do not use has location -1 and is skipped.
            if (at >= 0) glUniform1i(at, unit);
        }
        if (usesConstants) {
            const GLuint block = glGetUniformBlockIndex(p->id, "D3D9Constants");
            // Ties the constant block to uniform buffer binding point 0. The linker may drop an
            // unused block, hence the test.
            if (block != GL_INVALID_INDEX) glUniformBlockBinding(p->id, block, 0);
        }
        // Locations are looked up once per program. A uniform that the shaders do not use gets -1,
        // which setProgramUniforms takes as a sign to skip it.
        p->fixup = glGetUniformLocation(p->id, "d3d9Fixup");
        p->viewport = glGetUniformLocation(p->id, "d3d9Viewport");
        p->fogParams = glGetUniformLocation(p->id, "d3d9FogParams");
        p->tfactor = glGetUniformLocation(p->id, "d3d9TFactor");
        p->fogColor = glGetUniformLocation(p->id, "d3d9FogColor");
        p->alphaRef = glGetUniformLocation(p->id, "d3d9AlphaRef");
        p->stageConstant = glGetUniformLocation(p->id, "d3d9StageConstant");
    }
    Program* raw = p.get();
    // The map holds pointers, so a rehash does not move the Program itself. raw, and
    // currentProgram_ with it, stays valid as long as the entry exists.
    programs_.emplace(key, std::move(p));
    return raw;
}

// Writes the values that vary without changing the shader text. glUniform acts on the program in
// use, so p must already be current.
void D3D9Device::setProgramUniforms(Program& p) {
    const DWORD* rs = renderStates_;
    const float w = static_cast<float>(viewport_.Width), h = static_cast<float>(viewport_.Height);
    if (p.fixup >= 0) {
        // Normalised coordinates span 2 across the viewport, so 1 / width is half a pixel: 0.00125
        // at 800 wide. The last two are a depth scale and offset: 1 and 0 when clip control gives
        // GL Direct3D's 0..1 range, otherwise 2 and 1, as in 2z - w, which takes 0..w to -w..w. An
        // empty viewport gives 0 instead of a division by zero.
        glUniform4f(p.fixup, w > 0.0f ? 1.0f / w : 0.0f, h > 0.0f ? 1.0f / h : 0.0f,
                    clipControl_ ? 1.0f : 2.0f, clipControl_ ? 0.0f : 1.0f);
    }
    if (p.viewport >= 0) {
        glUniform4f(p.viewport, static_cast<float>(viewport_.X), static_cast<float>(viewport_.Y),
                    w > 0.0f ? w : 1.0f, h > 0.0f ? h : 1.0f);
    }
    if (p.fogParams >= 0) {
        glUniform4f(p.fogParams, asFloat(rs[D3DRS_FOGSTART]), asFloat(rs[D3DRS_FOGEND]),
                    asFloat(rs[D3DRS_FOGDENSITY]), 0.0f);
    }
    float c[4];
    if (p.tfactor >= 0) {
        colourOf(rs[D3DRS_TEXTUREFACTOR], c);
        glUniform4fv(p.tfactor, 1, c);
    }
    if (p.fogColor >= 0) {
        colourOf(rs[D3DRS_FOGCOLOR], c);
        glUniform4fv(p.fogColor, 1, c);
    }
    // Only the low byte counts, and it is passed as 0 to 255, unlike the colours, which are scaled
    // to 0..1.
    if (p.alphaRef >= 0) glUniform1f(p.alphaRef, static_cast<float>(rs[D3DRS_ALPHAREF] & 0xFF));
    if (p.stageConstant >= 0) {
        float constants[kD3D9Stages * 4];
        // Gathers the stages' constants into consecutive groups of four floats, so that one call
        // fills the whole array.
        for (uint32_t i = 0; i < kD3D9Stages; ++i)
            colourOf(stageStates_[i][D3DTSS_CONSTANT], constants + 4 * i);
        glUniform4fv(p.stageConstant, kD3D9Stages, constants);
    }
    // Uniform values live in the program object. Stamping each program separately lets a switch
    // away and back skip the upload when nothing has changed in between.
    p.uniformStamp = uniformStamp_;
}

// Sends the changed constants [low, high) in one piece; an empty range returns at once. A constant
// is four floats, or 16 bytes: low 4 and high 6 write 32 bytes at byte 64, read from float 16 on.
void D3D9Device::uploadConstants() {
    if (constantsDirtyHigh_ <= constantsDirtyLow_) return;
    glBindBuffer(GL_UNIFORM_BUFFER, constantBuffer_);
    glBufferSubData(GL_UNIFORM_BUFFER, static_cast<GLintptr>(constantsDirtyLow_) * 16,
                    static_cast<GLsizeiptr>(constantsDirtyHigh_ - constantsDirtyLow_) * 16,
                    constants_.data() + static_cast<size_t>(constantsDirtyLow_) * 4);
    constantsDirtyLow_ = constantsDirtyHigh_ = 0;
}

// Brings GL in line with the recorded states, guided by the dirty flags. The program has to be
// chosen before its uniforms are written and before currentUsesConstants_ is read. It returns
// false when there is no usable program.
bool D3D9Device::applyState(const char* caller, const D3D9VertexLayout& layout) {
    if (dirty_ & kDirtyFixed) applyFixedState();
    if (samplersDirty_) applySamplers();
    if (dirty_ & (kDirtyTextures | kDirtyProgram)) applyTextures();
    if ((dirty_ & kDirtyProgram) || !currentProgram_) {
        if (!selectProgram(caller, layout)) return false;
    }
    if (currentProgram_->uniformStamp != uniformStamp_) setProgramUniforms(*currentProgram_);
    // While the program does not use the constants their dirty range is kept, and a later program
    // that does will pick up the changes. That range is separate from dirty_, so clearing dirty_
    // loses nothing.
    if (currentUsesConstants_) uploadConstants();
    dirty_ = 0;
    return true;
}

// Points one vertex attribute at a buffer, calling GL only where its shadow differs. attribEnabled
// repeats the enabled flags as a bit mask, so bindAttributes can find leftover arrays quickly.
void D3D9Device::setAttribute(GLuint location, GLuint buffer, const D3D9GlAttribFormat& f,
                              GLsizei stride, uintptr_t offset) {
    AttribShadow& a = gl_.attribs[location];
    if (!a.enabled) {
        glEnableVertexAttribArray(location);
        a.enabled = true;
        gl_.attribEnabled |= 1u << location;
    }
    if (a.buffer == buffer && a.size == f.size && a.type == f.type &&
        a.normalized == f.normalized && a.stride == stride && a.offset == offset) {
        return;
    }
    // glVertexAttribPointer records whichever buffer is bound to GL_ARRAY_BUFFER at that moment,
    // so the bind has to come first.
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    glVertexAttribPointer(location, f.size, f.type, f.normalized, stride,
                          reinterpret_cast<const void*>(offset));
    a.buffer = buffer;
    a.size = f.size;
    a.type = f.type;
    a.normalized = f.normalized;
    a.stride = stride;
    a.offset = offset;
}

// Matches the layout's elements to attribute locations by usage and usage index, through the
// vertex shader's inputs or the fixed-function table. It stores stream numbers and offsets, not
// buffers, so changing a stream needs only bindAttributes again.
void D3D9Device::buildBindings(const D3D9VertexLayout& layout) {
    const D3D9VertexStage* stage = vertexShader_ ? &vertexShader_->stage() : nullptr;
    bindingMask_ = 0;
    for (const D3D9Element& e : layout.elements) {
        int32_t location = -1;
        if (stage) {
            for (const D3D9VertexInput& input : stage->inputs) {
                if (input.usage == e.usage && input.usageIndex == e.usageIndex)
                    location = input.location;
            }
        } else {
            location = d3d9FfpLocation(e.usage, e.usageIndex);
        }
        // An element that the vertex stage does not read has no location and is left out. The
        // upper limit keeps the index within the 16 locations handled here.
        if (location < 0 || location >= 16) continue;
        AttribBinding b;
        // A type without a GL format leaves its location out of the mask. bindAttributes then
        // keeps that array disabled, and the shader reads GL's constant value for the attribute.
        if (!d3d9GlAttribFormat(e.type, &b.format)) continue;
        b.stream = e.stream;
        b.offset = e.offset;
        bindings_[location] = b;
        bindingMask_ |= 1u << location;
    }
}

// Applies the binding table, either to the streams or, for user-pointer draws, to the one ring
// buffer that holds all the attributes interleaved.
void D3D9Device::bindAttributes(bool userPointer, GLuint userBuffer, UINT userStride) {
    for (uint32_t mask = bindingMask_; mask != 0; mask &= mask - 1) {
        const GLuint location = static_cast<GLuint>(__builtin_ctz(mask));
        const AttribBinding& b = bindings_[location];
        if (userPointer) {
            // The position in the ring is not added here, because draw passes it as a vertex
            // number. Uploads with the same stride thus keep the same attribute pointers, and
            // setAttribute has nothing to send.
            setAttribute(location, userBuffer, b.format, static_cast<GLsizei>(userStride),
                         b.offset);
        } else {
            // The buffer is used without a null test: draw has already refused calls where a
            // stream read by the layout has none.
            const Stream& s = streams_[b.stream];
            setAttribute(location, s.buffer->store().glName(), b.format,
                         static_cast<GLsizei>(s.stride), uintptr_t{b.offset} + s.offset);
        }
    }
    // Finds arrays that an earlier program enabled and this one does not use. Left on, they would
    // still point into an old buffer that may be too short for this draw. With 0b1011 enabled and
    // 0b0011 wanted, location 3 is disabled.
    for (uint32_t mask = gl_.attribEnabled & ~bindingMask_; mask != 0; mask &= mask - 1) {
        const GLuint location = static_cast<GLuint>(__builtin_ctz(mask));
        glDisableVertexAttribArray(location);
        gl_.attribs[location].enabled = false;
    }
    // Drops the bits of the arrays just disabled, so that the mask again agrees with the enabled
    // flags.
    gl_.attribEnabled &= bindingMask_;
}
