// Draws: vertex layouts, culling, blending, alpha test, fog, depth, shading,
// validation of every draw, and the program cache.
#include "tests/support/d3d9_test_device.h"

#include <cmath>
#include <functional>

using namespace d3d9test;

namespace {

struct DrawTest : ::testing::Test {
    void SetUp() override {
        clearReports();
        ASSERT_NE(env.d3d, nullptr);
        DeviceOptions o;
        o.format = D3DFMT_A8R8G8B8;
        device = env.create(o);
        ASSERT_NE(device, nullptr);
        plainStates(device);
    }
    void TearDown() override {
        if (device) device->Release();
    }
    void clear(D3DCOLOR colour) {
        device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, colour, 1.0f, 0);
    }
    Environment env;
    IDirect3DDevice9* device = nullptr;
};

// The engine's vertex: FVF 0x815E, 56 bytes.
struct EngineVertex {
    float x, y, z;
    float weights[4];
    uint8_t bones[4];
    float nx, ny, nz;
    D3DCOLOR diffuse;
    float u, v;
};
static_assert(sizeof(EngineVertex) == 56, "the engine vertex is 56 bytes");

struct ColourVertex {
    float x, y, z;
    D3DCOLOR c;
};

struct LitScreenVertex {
    float x, y, z, rhw;
    D3DCOLOR diffuse, specular;
};

TEST_F(DrawTest, EngineVertexCarriesItsDiffuse) {
    EngineVertex quad[4] = {};
    const float corners[4][2] = {{-0.5f, 0.5f}, {0.5f, 0.5f}, {-0.5f, -0.5f}, {0.5f, -0.5f}};
    for (int i = 0; i < 4; ++i) {
        quad[i].x = corners[i][0];
        quad[i].y = corners[i][1];
        quad[i].z = 0.5f;
        quad[i].weights[0] = 1.0f;
        quad[i].bones[0] = 3;
        quad[i].nz = 1.0f;
        quad[i].diffuse = 0xFF336699u;
    }
    const uint16_t indices[6] = {0, 1, 2, 2, 1, 3};
    ASSERT_EQ(device->SetFVF(0x815E), D3D_OK);

    IDirect3DVertexBuffer9* vb = nullptr;
    IDirect3DIndexBuffer9* ib = nullptr;
    ASSERT_EQ(device->CreateVertexBuffer(sizeof(EngineVertex) * 6, D3DUSAGE_WRITEONLY, 0x815E,
                                         D3DPOOL_MANAGED, &vb, nullptr),
              D3D_OK);
    ASSERT_EQ(device->CreateIndexBuffer(sizeof(uint16_t) * 8, D3DUSAGE_WRITEONLY, D3DFMT_INDEX16,
                                        D3DPOOL_MANAGED, &ib, nullptr),
              D3D_OK);
    void* data = nullptr;
    // Two spare vertices first, so the draw needs its base vertex; two spare indices too.
    ASSERT_EQ(vb->Lock(0, 0, &data, 0), D3D_OK);
    std::memset(data, 0, sizeof(EngineVertex) * 2);
    std::memcpy(static_cast<uint8_t*>(data) + sizeof(EngineVertex) * 2, quad, sizeof(quad));
    vb->Unlock();
    ASSERT_EQ(ib->Lock(0, 0, &data, 0), D3D_OK);
    const uint16_t spare[2] = {9, 9};
    std::memcpy(data, spare, 4);
    std::memcpy(static_cast<uint8_t*>(data) + 4, indices, sizeof(indices));
    ib->Unlock();

    using Draw = std::function<HRESULT()>;
    const std::pair<const char*, Draw> draws[] = {
        {"DrawIndexedPrimitiveUP",
         [&] {
             return device->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, 4, 2, indices,
                                                   D3DFMT_INDEX16, quad, sizeof(EngineVertex));
         }},
        {"DrawIndexedPrimitive",
         [&] {
             device->SetStreamSource(0, vb, 0, sizeof(EngineVertex));
             device->SetIndices(ib);
             return device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 2, 0, 4, 2, 2);
         }},
        {"DrawPrimitive",
         [&] {
             device->SetStreamSource(0, vb, 0, sizeof(EngineVertex));
             return device->DrawPrimitive(D3DPT_TRIANGLESTRIP, 2, 2);
         }},
        {"DrawPrimitiveUP",
         [&] {
             return device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(EngineVertex));
         }},
    };
    for (const auto& d : draws) {
        clear(0xFF000000u);
        device->BeginScene();
        EXPECT_EQ(d.second(), D3D_OK) << d.first;
        device->EndScene();
        const Image img = capture(device);
        EXPECT_EQ(hex(img.at(32, 24)), hex(0xFF336699u)) << d.first;
        EXPECT_EQ(hex(img.at(16, 12)), hex(0xFF336699u)) << d.first;
        EXPECT_EQ(hex(img.at(15, 12)), hex(0xFF000000u)) << d.first;
        EXPECT_EQ(hex(img.at(48, 36)), hex(0xFF000000u)) << d.first;
    }
    vb->Release();
    ib->Release();
}

// Builds one vertex element by element into bytes.
struct Bytes {
    std::vector<uint8_t> data;
    void f(float v) { put(&v, 4); }
    void u32(uint32_t v) { put(&v, 4); }
    void put(const void* p, size_t n) {
        const uint8_t* b = static_cast<const uint8_t*>(p);
        data.insert(data.end(), b, b + n);
    }
};

TEST_F(DrawTest, VertexLayoutsTable) {
    struct Case {
        const char* name;
        DWORD fvf;                            // 0: the declaration below
        std::vector<D3DVERTEXELEMENT9> decl;  // without its end
        void (*vertex)(Bytes&, float x, float y);
        DWORD specularEnable;
        uint32_t expected;
    };
    const Case cases[] = {
        {"XYZ|DIFFUSE",
         D3DFVF_XYZ | D3DFVF_DIFFUSE,
         {},
         [](Bytes& b, float x, float y) {
             b.f(x);
             b.f(y);
             b.f(0.5f);
             b.u32(0xFF336699u);
         },
         FALSE,
         0x336699},
        {"XYZ without colour is white",
         D3DFVF_XYZ,
         {},
         [](Bytes& b, float x, float y) {
             b.f(x);
             b.f(y);
             b.f(0.5f);
         },
         FALSE,
         0xFFFFFF},
        {"XYZ|DIFFUSE|SPECULAR with specular",
         D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_SPECULAR,
         {},
         [](Bytes& b, float x, float y) {
             b.f(x);
             b.f(y);
             b.f(0.5f);
             b.u32(0xFF336699u);
             b.u32(0x00402010u);
         },
         TRUE,
         0x7386A9},
        {"XYZ|DIFFUSE|SPECULAR without specular",
         D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_SPECULAR,
         {},
         [](Bytes& b, float x, float y) {
             b.f(x);
             b.f(y);
             b.f(0.5f);
             b.u32(0xFF336699u);
             b.u32(0x00402010u);
         },
         FALSE,
         0x336699},
        {"XYZRHW|DIFFUSE",
         D3DFVF_XYZRHW | D3DFVF_DIFFUSE,
         {},
         [](Bytes& b, float x, float y) {
             // Clip space to screen pixels, Direct3D's pixel centres.
             b.f((x + 1.0f) * 32.0f - 0.5f);
             b.f((1.0f - y) * 24.0f - 0.5f);
             b.f(0.5f);
             b.f(1.0f);
             b.u32(0xFF336699u);
         },
         FALSE,
         0x336699},
        {"declared D3DCOLOR",
         0,
         {{0, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0},
          {0, 12, D3DDECLTYPE_D3DCOLOR, 0, D3DDECLUSAGE_COLOR, 0}},
         [](Bytes& b, float x, float y) {
             b.f(x);
             b.f(y);
             b.f(0.5f);
             b.u32(0xFF336699u);
         },
         FALSE,
         0x336699},
        {"declared UBYTE4N reads bytes in memory order",
         0,
         {{0, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0},
          {0, 12, D3DDECLTYPE_UBYTE4N, 0, D3DDECLUSAGE_COLOR, 0}},
         [](Bytes& b, float x, float y) {
             b.f(x);
             b.f(y);
             b.f(0.5f);
             const uint8_t c[4] = {0x33, 0x66, 0x99, 0xFF};
             b.put(c, 4);
         },
         FALSE,
         0x336699},
        {"declared FLOAT4 colour",
         0,
         {{0, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0},
          {0, 12, D3DDECLTYPE_FLOAT4, 0, D3DDECLUSAGE_COLOR, 0}},
         [](Bytes& b, float x, float y) {
             b.f(x);
             b.f(y);
             b.f(0.5f);
             b.f(0.2f);
             b.f(0.4f);
             b.f(0.6f);
             b.f(1.0f);
         },
         FALSE,
         0x336699},
        {"declared colour after a gap",
         0,
         {{0, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0},
          {0, 20, D3DDECLTYPE_D3DCOLOR, 0, D3DDECLUSAGE_COLOR, 0}},
         [](Bytes& b, float x, float y) {
             b.f(x);
             b.f(y);
             b.f(0.5f);
             b.u32(0xFFFFFFFFu);
             b.u32(0);
             b.u32(0xFF336699u);
         },
         FALSE,
         0x336699},
    };
    const float corners[4][2] = {{-1, 1}, {1, 1}, {-1, -1}, {1, -1}};
    for (const Case& c : cases) {
        Bytes b;
        for (const auto& corner : corners) c.vertex(b, corner[0], corner[1]);
        const UINT stride = static_cast<UINT>(b.data.size() / 4);
        IDirect3DVertexDeclaration9* decl = nullptr;
        if (c.fvf) {
            ASSERT_EQ(device->SetFVF(c.fvf), D3D_OK) << c.name;
        } else {
            std::vector<D3DVERTEXELEMENT9> elements = c.decl;
            elements.push_back(D3DDECL_END());
            ASSERT_EQ(device->CreateVertexDeclaration(elements.data(), &decl), D3D_OK) << c.name;
            ASSERT_EQ(device->SetVertexDeclaration(decl), D3D_OK);
        }
        device->SetRenderState(D3DRS_SPECULARENABLE, c.specularEnable);
        clear(0xFF000000u);
        device->BeginScene();
        EXPECT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, b.data.data(), stride), D3D_OK)
            << c.name;
        device->EndScene();
        const Image img = capture(device);
        EXPECT_EQ(hex(img.rgb(0, 0)), hex(c.expected)) << c.name;
        EXPECT_EQ(hex(img.rgb(63, 47)), hex(c.expected)) << c.name;
        if (decl) {
            device->SetVertexDeclaration(nullptr);
            decl->Release();
        }
    }
}

TEST_F(DrawTest, TwoStreamsFromBuffers) {
    const float positions[4][3] = {{-1, 1, 0.5f}, {1, 1, 0.5f}, {-1, -1, 0.5f}, {1, -1, 0.5f}};
    const D3DCOLOR colours[5] = {0, 0xFF123456u, 0xFF123456u, 0xFF123456u, 0xFF123456u};
    IDirect3DVertexBuffer9* p = nullptr;
    IDirect3DVertexBuffer9* c = nullptr;
    device->CreateVertexBuffer(sizeof(positions), 0, 0, D3DPOOL_MANAGED, &p, nullptr);
    device->CreateVertexBuffer(sizeof(colours), 0, 0, D3DPOOL_MANAGED, &c, nullptr);
    void* data = nullptr;
    p->Lock(0, 0, &data, 0);
    std::memcpy(data, positions, sizeof(positions));
    p->Unlock();
    // The colours are written in two locks, each uploading its own range.
    c->Lock(0, 8, &data, 0);
    std::memcpy(data, colours, 8);
    c->Unlock();
    c->Lock(8, 12, &data, 0);
    std::memcpy(data, colours + 2, 12);
    c->Unlock();
    const D3DVERTEXELEMENT9 elements[] = {{0, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0},
                                          {1, 0, D3DDECLTYPE_D3DCOLOR, 0, D3DDECLUSAGE_COLOR, 0},
                                          D3DDECL_END()};
    IDirect3DVertexDeclaration9* decl = nullptr;
    ASSERT_EQ(device->CreateVertexDeclaration(elements, &decl), D3D_OK);
    UINT count = 0;
    decl->GetDeclaration(nullptr, &count);
    EXPECT_EQ(count, 3u);
    device->SetVertexDeclaration(decl);
    device->SetStreamSource(0, p, 0, 12);
    device->SetStreamSource(1, c, 4, 4);  // the offset skips the first colour
    clear(0xFF000000u);
    device->BeginScene();
    EXPECT_EQ(device->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2), D3D_OK);
    device->EndScene();
    EXPECT_EQ(hex(capture(device).rgb(5, 40)), hex(0x123456u));
    decl->Release();
    p->Release();
    c->Release();
}

// Whatever changes between two draws (the buffer, the offset or the stride of
// a stream, the vertex format, a user-pointer draw in between) reaches the next
// draw from buffers.
TEST_F(DrawTest, StreamChangesReachTheNextDraw) {
    // Two buffers of quads: each quad a full-screen strip of one colour.
    const D3DCOLOR first[3] = {0xFF102030u, 0xFF405060u, 0xFF708090u};
    const D3DCOLOR second[1] = {0xFFA0B0C0u};
    const auto quads = [](const D3DCOLOR* colours, size_t n) {
        std::vector<ColourVertex> v;
        for (size_t i = 0; i < n; ++i) {
            for (const auto& [x, y] :
                 {std::pair{-1.0f, 1.0f}, {1.0f, 1.0f}, {-1.0f, -1.0f}, {1.0f, -1.0f}})
                v.push_back({x, y, 0.5f, colours[i]});
        }
        return v;
    };
    IDirect3DVertexBuffer9* buffers[2] = {};
    const std::vector<ColourVertex> contents[2] = {quads(first, 3), quads(second, 1)};
    for (int i = 0; i < 2; ++i) {
        const UINT bytes = static_cast<UINT>(contents[i].size() * sizeof(ColourVertex));
        ASSERT_EQ(device->CreateVertexBuffer(bytes, 0, 0, D3DPOOL_MANAGED, &buffers[i], nullptr),
                  D3D_OK);
        void* data = nullptr;
        buffers[i]->Lock(0, 0, &data, 0);
        std::memcpy(data, contents[i].data(), bytes);
        buffers[i]->Unlock();
    }
    const UINT stride = sizeof(ColourVertex);
    const ColourVertex user[4] = {{-1, 1, 0.5f, 0xFF00FF00u},
                                  {1, 1, 0.5f, 0xFF00FF00u},
                                  {-1, -1, 0.5f, 0xFF00FF00u},
                                  {1, -1, 0.5f, 0xFF00FF00u}};
    struct Step {
        const char* what;
        std::function<void()> change;
        uint32_t expected;
    };
    const Step steps[] = {
        {"first buffer", [&] { device->SetStreamSource(0, buffers[0], 0, stride); }, 0x102030u},
        {"second buffer", [&] { device->SetStreamSource(0, buffers[1], 0, stride); }, 0xA0B0C0u},
        {"back to the first", [&] { device->SetStreamSource(0, buffers[0], 0, stride); },
         0x102030u},
        {"an offset", [&] { device->SetStreamSource(0, buffers[0], 4 * stride, stride); },
         0x405060u},
        {"a user draw between",
         [&] {
             device->BeginScene();
             device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, user, stride);
             device->EndScene();
             device->SetStreamSource(0, buffers[0], 8 * stride, stride);
         },
         0x708090u},
        {"the same stream after a user draw",
         [&] {
             device->SetStreamSource(0, buffers[0], 4 * stride, stride);
             device->BeginScene();
             device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, user, stride);
             device->EndScene();
             device->SetStreamSource(0, buffers[0], 4 * stride, stride);
         },
         0x405060u},
        {"a wider stride reading every other vertex",
         [&] {
             // Vertices 0, 2, 4 and 6 of the first buffer all lie on the left
             // edge: the strip covers nothing.
             device->SetStreamSource(0, buffers[0], 0, 2 * stride);
         },
         0x000000u},
        {"another vertex format",
         [&] {
             device->SetStreamSource(0, buffers[0], 8 * stride, stride);
             device->SetFVF(D3DFVF_XYZ);
             device->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE);
         },
         0x708090u},
    };
    device->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE);
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        clear(0xFF000000u);
        step.change();
        device->BeginScene();
        EXPECT_EQ(device->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2), D3D_OK);
        device->EndScene();
        EXPECT_EQ(hex(capture(device).rgb(5, 5)), hex(step.expected));
    }
    device->SetStreamSource(0, nullptr, 0, 0);
    for (IDirect3DVertexBuffer9* b : buffers) b->Release();
}

// Lines light the pixels from the first vertex on; D3DRS_LASTPIXEL (TRUE by
// default) adds the last one. Additive blending shows every pixel drawn twice.
TEST_F(DrawTest, LinesAndTheLastPixel) {
    enum Source { kUser, kUserIndexed, kBuffer, kBufferIndexed };
    struct Run {
        UINT x0, y0, x1, y1;  // inclusive, horizontal or vertical
    };
    struct Case {
        const char* name;
        D3DPRIMITIVETYPE type;
        Source source;
        BOOL lastPixel;
        std::vector<std::pair<float, float>> vertices;
        std::vector<uint16_t> indices;  // for the indexed sources
        UINT primitives;
        std::vector<Run> lit;
    };
    const Case cases[] = {
        {"list, last pixel",
         D3DPT_LINELIST,
         kUser,
         TRUE,
         {{4, 4}, {12, 4}},
         {},
         1,
         {{4, 4, 12, 4}}},
        {"list, no last pixel",
         D3DPT_LINELIST,
         kUser,
         FALSE,
         {{4, 4}, {12, 4}},
         {},
         1,
         {{4, 4, 11, 4}}},
        {"vertical, last pixel",
         D3DPT_LINELIST,
         kUser,
         TRUE,
         {{20, 4}, {20, 12}},
         {},
         1,
         {{20, 4, 20, 12}}},
        {"two lines from a buffer",
         D3DPT_LINELIST,
         kBuffer,
         TRUE,
         {{0, 0}, {0, 0}, {4, 4}, {12, 4}, {30, 10}, {30, 20}},
         {},
         2,
         {{4, 4, 12, 4}, {30, 10, 30, 20}}},
        {"two lines from a buffer, no last pixel",
         D3DPT_LINELIST,
         kBuffer,
         FALSE,
         {{0, 0}, {0, 0}, {4, 4}, {12, 4}, {30, 10}, {30, 20}},
         {},
         2,
         {{4, 4, 11, 4}, {30, 10, 30, 19}}},
        {"indexed lines",
         D3DPT_LINELIST,
         kBufferIndexed,
         TRUE,
         {{4, 4}, {12, 4}, {30, 10}, {40, 10}},
         {9, 0, 1, 3, 2},
         2,
         {{4, 4, 12, 4}, {30, 10, 40, 10}}},
        {"indexed user lines",
         D3DPT_LINELIST,
         kUserIndexed,
         TRUE,
         {{4, 4}, {12, 4}, {30, 10}, {40, 10}},
         {0, 1, 3, 2},
         2,
         {{4, 4, 12, 4}, {30, 10, 40, 10}}},
        {"strip, last pixel",
         D3DPT_LINESTRIP,
         kUser,
         TRUE,
         {{4, 4}, {12, 4}, {12, 10}},
         {},
         2,
         {{4, 4, 11, 4}, {12, 4, 12, 10}}},
        {"strip, no last pixel",
         D3DPT_LINESTRIP,
         kUser,
         FALSE,
         {{4, 4}, {12, 4}, {12, 10}},
         {},
         2,
         {{4, 4, 11, 4}, {12, 4, 12, 9}}},
        {"strip from a buffer",
         D3DPT_LINESTRIP,
         kBuffer,
         TRUE,
         {{4, 4}, {12, 4}, {12, 10}},
         {},
         2,
         {{4, 4, 11, 4}, {12, 4, 12, 10}}},
        {"indexed strip",
         D3DPT_LINESTRIP,
         kBufferIndexed,
         TRUE,
         {{12, 10}, {4, 4}, {12, 4}},
         {7, 1, 2, 0},
         2,
         {{4, 4, 11, 4}, {12, 4, 12, 10}}},
    };
    device->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_ONE);
    device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ONE);
    DWORD initial = 0;
    device->GetRenderState(D3DRS_LASTPIXEL, &initial);
    EXPECT_EQ(initial, static_cast<DWORD>(TRUE));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<ScreenVertex> v;
        for (const auto& [x, y] : c.vertices) v.push_back({x, y, 0.5f, 1.0f, 0xFF404040u, 0, 0});
        device->SetRenderState(D3DRS_LASTPIXEL, c.lastPixel);
        device->SetFVF(kScreenFvf);
        clear(0xFF000000u);
        IDirect3DVertexBuffer9* vb = nullptr;
        IDirect3DIndexBuffer9* ib = nullptr;
        void* data = nullptr;
        if (c.source == kBuffer || c.source == kBufferIndexed) {
            const UINT bytes = static_cast<UINT>(v.size() * sizeof(ScreenVertex));
            ASSERT_EQ(
                device->CreateVertexBuffer(bytes, 0, kScreenFvf, D3DPOOL_MANAGED, &vb, nullptr),
                D3D_OK);
            vb->Lock(0, 0, &data, 0);
            std::memcpy(data, v.data(), bytes);
            vb->Unlock();
            device->SetStreamSource(0, vb, 0, sizeof(ScreenVertex));
        }
        if (c.source == kBufferIndexed) {
            const UINT bytes = static_cast<UINT>(c.indices.size() * 2);
            ASSERT_EQ(
                device->CreateIndexBuffer(bytes, 0, D3DFMT_INDEX16, D3DPOOL_MANAGED, &ib, nullptr),
                D3D_OK);
            ib->Lock(0, 0, &data, 0);
            std::memcpy(data, c.indices.data(), bytes);
            ib->Unlock();
            device->SetIndices(ib);
        }
        device->BeginScene();
        const UINT n = static_cast<UINT>(v.size());
        switch (c.source) {
            case kUser:
                EXPECT_EQ(
                    device->DrawPrimitiveUP(c.type, c.primitives, v.data(), sizeof(ScreenVertex)),
                    D3D_OK);
                break;
            case kUserIndexed:
                EXPECT_EQ(
                    device->DrawIndexedPrimitiveUP(c.type, 0, n, c.primitives, c.indices.data(),
                                                   D3DFMT_INDEX16, v.data(), sizeof(ScreenVertex)),
                    D3D_OK);
                break;
            case kBuffer:
                // The first line of the buffer is skipped by the start vertex.
                EXPECT_EQ(device->DrawPrimitive(c.type, n == 6 ? 2 : 0, c.primitives), D3D_OK);
                break;
            case kBufferIndexed:
                // The first index is skipped by the start index.
                EXPECT_EQ(device->DrawIndexedPrimitive(c.type, 0, 0, n, 1, c.primitives), D3D_OK);
                break;
        }
        device->EndScene();
        if (ib) {
            device->SetIndices(nullptr);
            ib->Release();
        }
        if (vb) {
            device->SetStreamSource(0, nullptr, 0, 0);
            vb->Release();
        }
        const Image img = capture(device);
        uint32_t wrong = 0;
        for (UINT y = 0; y < 48; ++y) {
            for (UINT x = 0; x < 64; ++x) {
                bool inside = false;
                for (const Run& r : c.lit)
                    inside = inside || (x >= r.x0 && x <= r.x1 && y >= r.y0 && y <= r.y1);
                const uint32_t want = inside ? 0x404040u : 0u;
                if (img.rgb(x, y) != want && wrong++ < 6) {
                    ADD_FAILURE() << x << "," << y << ": " << hex(img.rgb(x, y)) << " not "
                                  << hex(want);
                }
            }
        }
    }
}

// Windings as seen on the screen: (top left, top right, bottom left) is clockwise.
TEST_F(DrawTest, CullTable) {
    struct Case {
        DWORD cull;
        bool clockwiseDrawn, counterDrawn;
    };
    const Case cases[] = {
        {D3DCULL_NONE, true, true}, {D3DCULL_CW, false, true}, {D3DCULL_CCW, true, false}};
    for (bool screen : {true, false}) {
        for (const Case& c : cases) {
            device->SetRenderState(D3DRS_CULLMODE, c.cull);
            for (bool clockwise : {true, false}) {
                clear(0xFF000000u);
                device->BeginScene();
                if (screen) {
                    ScreenVertex t[3] = {{10, 10, 0.5f, 1, 0xFFFFFFFFu, 0, 0},
                                         {40, 10, 0.5f, 1, 0xFFFFFFFFu, 0, 0},
                                         {10, 40, 0.5f, 1, 0xFFFFFFFFu, 0, 0}};
                    if (!clockwise) std::swap(t[1], t[2]);
                    device->SetFVF(kScreenFvf);
                    device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, t, sizeof(ScreenVertex));
                } else {
                    ColourVertex t[3] = {{-0.8f, 0.8f, 0.5f, 0xFFFFFFFFu},
                                         {0.2f, 0.8f, 0.5f, 0xFFFFFFFFu},
                                         {-0.8f, -0.4f, 0.5f, 0xFFFFFFFFu}};
                    if (!clockwise) std::swap(t[1], t[2]);
                    device->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE);
                    device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, t, sizeof(ColourVertex));
                }
                device->EndScene();
                const bool drawn = capture(device).rgb(14, 14) != 0;
                EXPECT_EQ(drawn, clockwise ? c.clockwiseDrawn : c.counterDrawn)
                    << (screen ? "screen" : "clip") << " cull " << c.cull
                    << (clockwise ? " clockwise" : " counter-clockwise");
            }
        }
    }
}

// The blend modes of object materials and effects (the same six pairs) and a
// few more, over a known destination.
TEST_F(DrawTest, BlendTable) {
    const uint32_t dst = 0x80408060u;
    const uint32_t src = 0x80C06020u;
    struct Case {
        const char* name;
        DWORD src, dst, op;
        DWORD separate, srcAlpha, dstAlpha;
    };
    const Case cases[] = {
        {"alpha", D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA, D3DBLENDOP_ADD, 0, 0, 0},
        {"additive", D3DBLEND_SRCALPHA, D3DBLEND_ONE, D3DBLENDOP_ADD, 0, 0, 0},
        {"premultiplied", D3DBLEND_ONE, D3DBLEND_INVSRCALPHA, D3DBLENDOP_ADD, 0, 0, 0},
        {"multiply", D3DBLEND_DESTCOLOR, D3DBLEND_ZERO, D3DBLENDOP_ADD, 0, 0, 0},
        {"screen-like", D3DBLEND_INVDESTCOLOR, D3DBLEND_INVSRCALPHA, D3DBLENDOP_ADD, 0, 0, 0},
        {"multiply-add", D3DBLEND_DESTCOLOR, D3DBLEND_ONE, D3DBLENDOP_ADD, 0, 0, 0},
        {"reverse subtract", D3DBLEND_ONE, D3DBLEND_ONE, D3DBLENDOP_REVSUBTRACT, 0, 0, 0},
        {"both source alpha", D3DBLEND_BOTHSRCALPHA, D3DBLEND_ZERO, D3DBLENDOP_ADD, 0, 0, 0},
        {"destination alpha", D3DBLEND_DESTALPHA, D3DBLEND_ZERO, D3DBLENDOP_ADD, 0, 0, 0},
        {"separate alpha", D3DBLEND_ONE, D3DBLEND_ZERO, D3DBLENDOP_ADD, TRUE, D3DBLEND_ZERO,
         D3DBLEND_ONE},
    };
    const auto channel = [](uint32_t v, int shift) {
        return static_cast<double>((v >> shift) & 0xFF) / 255.0;
    };
    // A factor for one channel.
    const auto factor = [&](DWORD f, int shift, bool alpha) -> double {
        const double sa = channel(src, 24), da = channel(dst, 24);
        const double dc = alpha ? da : channel(dst, shift);
        switch (f) {
            case D3DBLEND_ZERO: return 0;
            case D3DBLEND_ONE: return 1;
            case D3DBLEND_SRCALPHA: return sa;
            case D3DBLEND_INVSRCALPHA: return 1 - sa;
            case D3DBLEND_DESTCOLOR: return dc;
            case D3DBLEND_INVDESTCOLOR: return 1 - dc;
            case D3DBLEND_DESTALPHA: return da;
            default: return -1;
        }
    };
    for (const Case& c : cases) {
        clear(dst);
        device->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
        device->SetRenderState(D3DRS_SRCBLEND, c.src);
        device->SetRenderState(D3DRS_DESTBLEND, c.dst);
        device->SetRenderState(D3DRS_BLENDOP, c.op);
        device->SetRenderState(D3DRS_SEPARATEALPHABLENDENABLE, c.separate);
        device->SetRenderState(D3DRS_SRCBLENDALPHA, c.srcAlpha ? c.srcAlpha : D3DBLEND_ONE);
        device->SetRenderState(D3DRS_DESTBLENDALPHA, c.dstAlpha ? c.dstAlpha : D3DBLEND_ZERO);
        fillRect(device, 0, 0, 64, 48, src);
        const uint32_t got = capture(device).at(20, 20);
        uint32_t expected = 0;
        for (int shift = 0; shift < 32; shift += 8) {
            const bool alpha = shift == 24;
            DWORD fs = alpha && c.separate ? c.srcAlpha : c.src,
                  fd = alpha && c.separate ? c.dstAlpha : c.dst;
            if (fs == D3DBLEND_BOTHSRCALPHA) {
                fs = D3DBLEND_SRCALPHA;
                fd = D3DBLEND_INVSRCALPHA;
            }
            const double s = channel(src, shift) * factor(fs, shift, alpha);
            const double d = channel(dst, shift) * factor(fd, shift, alpha);
            double v = c.op == D3DBLENDOP_REVSUBTRACT ? d - s : s + d;
            v = std::min(1.0, std::max(0.0, v));
            expected |= static_cast<uint32_t>(std::lround(v * 255.0)) << shift;
        }
        EXPECT_LE(channelDistance(got, expected), 1)
            << c.name << ": " << hex(got) << " expected " << hex(expected);
    }
    // Blending off replaces the destination.
    device->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
    clear(dst);
    fillRect(device, 0, 0, 64, 48, src);
    EXPECT_EQ(hex(capture(device).at(20, 20)), hex(src));
    // The blend factor.
    device->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    device->SetRenderState(D3DRS_SEPARATEALPHABLENDENABLE, FALSE);
    device->SetRenderState(D3DRS_BLENDOP, D3DBLENDOP_ADD);
    device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_BLENDFACTOR);
    device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ZERO);
    device->SetRenderState(D3DRS_BLENDFACTOR, 0x80808080u);
    clear(dst);
    fillRect(device, 0, 0, 64, 48, 0xFFFFFFFFu);
    EXPECT_LE(channelDistance(capture(device).at(20, 20), 0x80808080u), 1);
}

TEST_F(DrawTest, AlphaTestTable) {
    struct Case {
        DWORD enable, func, ref;
        uint32_t alpha;
        bool kept;
    };
    const Case cases[] = {
        {TRUE, D3DCMP_GREATER, 0, 0x00, false},
        {TRUE, D3DCMP_GREATER, 0, 0x01, true},
        {TRUE, D3DCMP_GREATEREQUAL, 0x80, 0x80, true},
        {TRUE, D3DCMP_GREATEREQUAL, 0x80, 0x7F, false},
        {TRUE, D3DCMP_LESS, 0x80, 0x7F, true},
        {TRUE, D3DCMP_LESS, 0x80, 0x80, false},
        {TRUE, D3DCMP_EQUAL, 0x42, 0x42, true},
        {TRUE, D3DCMP_NOTEQUAL, 0x42, 0x42, false},
        {TRUE, D3DCMP_LESSEQUAL, 0x10, 0x10, true},
        {TRUE, D3DCMP_NEVER, 0, 0xFF, false},
        {TRUE, D3DCMP_ALWAYS, 0xFF, 0x00, true},
        {FALSE, D3DCMP_GREATER, 0xFF, 0x00, true},
        {TRUE, D3DCMP_GREATER, 0x101, 0x02, true},  // only the low byte of the reference counts
    };
    for (const Case& c : cases) {
        device->SetRenderState(D3DRS_ALPHATESTENABLE, c.enable);
        device->SetRenderState(D3DRS_ALPHAFUNC, c.func);
        device->SetRenderState(D3DRS_ALPHAREF, c.ref);
        clear(0xFF000000u);
        fillRect(device, 0, 0, 64, 48, (c.alpha << 24) | 0xFFFFFFu);
        EXPECT_EQ(capture(device).rgb(30, 30) != 0, c.kept)
            << "func " << c.func << " ref " << c.ref << " alpha " << c.alpha << " enable "
            << c.enable;
    }
}

// Vertex fog: colour = f C + (1 - f) F for the interpolated fog factor f.
TEST_F(DrawTest, FogTable) {
    const D3DCOLOR fog = 0xFF0020F0u;
    const uint32_t colour = 0xFFC86400u;
    struct Case {
        const char* name;
        bool screen;
        DWORD vertexMode;
        float start, end, density, z;
        uint32_t specularAlpha;
        DWORD enable;
        double factor;
    };
    const Case cases[] = {
        {"a quarter from the specular alpha", true, D3DFOG_NONE, 0, 1, 1, 0.5f, 0x40, TRUE,
         64.0 / 255.0},
        {"all fog", true, D3DFOG_NONE, 0, 1, 1, 0.5f, 0x00, TRUE, 0.0},
        {"no fog", true, D3DFOG_NONE, 0, 1, 1, 0.5f, 0xFF, TRUE, 1.0},
        {"fog off", true, D3DFOG_NONE, 0, 1, 1, 0.5f, 0x00, FALSE, 1.0},
        {"pre-transformed vertices ignore the vertex mode", true, D3DFOG_LINEAR, 0, 1, 1, 0.5f,
         0x40, TRUE, 64.0 / 255.0},
        {"linear from depth", false, D3DFOG_LINEAR, 0.0f, 1.0f, 1, 0.25f, 0, TRUE, 0.75},
        {"linear from start to end", false, D3DFOG_LINEAR, 0.2f, 0.6f, 1, 0.5f, 0, TRUE, 0.25},
        {"exp", false, D3DFOG_EXP, 0, 1, 2.0f, 0.5f, 0, TRUE, std::exp(-1.0)},
        {"exp2", false, D3DFOG_EXP2, 0, 1, 2.0f, 0.5f, 0, TRUE, std::exp(-1.0)},
    };
    const auto bits = [](float f) {
        DWORD d;
        std::memcpy(&d, &f, 4);
        return d;
    };
    device->SetRenderState(D3DRS_FOGCOLOR, fog);
    for (const Case& c : cases) {
        device->SetRenderState(D3DRS_FOGENABLE, c.enable);
        device->SetRenderState(D3DRS_FOGVERTEXMODE, c.vertexMode);
        device->SetRenderState(D3DRS_FOGSTART, bits(c.start));
        device->SetRenderState(D3DRS_FOGEND, bits(c.end));
        device->SetRenderState(D3DRS_FOGDENSITY, bits(c.density));
        clear(0xFF000000u);
        device->BeginScene();
        if (c.screen) {
            const D3DCOLOR spec = c.specularAlpha << 24;
            const LitScreenVertex quad[4] = {{-0.5f, -0.5f, c.z, 1, colour, spec},
                                             {63.5f, -0.5f, c.z, 1, colour, spec},
                                             {-0.5f, 47.5f, c.z, 1, colour, spec},
                                             {63.5f, 47.5f, c.z, 1, colour, spec}};
            device->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_SPECULAR);
            device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(LitScreenVertex));
        } else {
            const ColourVertex quad[4] = {{-1, 1, c.z, colour},
                                          {1, 1, c.z, colour},
                                          {-1, -1, c.z, colour},
                                          {1, -1, c.z, colour}};
            device->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE);
            device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(ColourVertex));
        }
        device->EndScene();
        uint32_t expected = 0xFF000000u;
        for (int shift = 0; shift < 24; shift += 8) {
            const double v =
                c.factor * ((colour >> shift) & 0xFF) + (1 - c.factor) * ((fog >> shift) & 0xFF);
            expected |= static_cast<uint32_t>(std::lround(v)) << shift;
        }
        const uint32_t got = capture(device).at(32, 24);
        EXPECT_LE(channelDistance(got, expected), 1)
            << c.name << ": " << hex(got) << " expected " << hex(expected);
    }
}

// Clip-space z runs from 0 to w; the viewport's depth range maps it.
void checkDepth(IDirect3DDevice9* device) {
    const auto clear = [&](D3DCOLOR c) {
        device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, c, 1.0f, 0);
    };
    struct Case {
        float z;
        bool drawn;
    };
    const Case cases[] = {
        {-0.25f, false}, {0.0f, true}, {0.5f, true}, {0.999f, true}, {1.25f, false}};
    for (const Case& c : cases) {
        clear(0xFF000000u);
        const ColourVertex quad[4] = {{-1, 1, c.z, 0xFFFFFFFFu},
                                      {1, 1, c.z, 0xFFFFFFFFu},
                                      {-1, -1, c.z, 0xFFFFFFFFu},
                                      {1, -1, c.z, 0xFFFFFFFFu}};
        device->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE);
        device->BeginScene();
        device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(ColourVertex));
        device->EndScene();
        EXPECT_EQ(capture(device).rgb(30, 20) != 0, c.drawn) << c.z;
    }

    // Depth test, writes and the viewport's depth range.
    device->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
    struct Pass {
        const char* name;
        D3DVIEWPORT9 vp;
        DWORD firstFunc, secondFunc, write;
        float firstZ, secondZ;
        uint32_t expected;
    };
    const Pass passes[] = {
        {"nearer first",
         {0, 0, 64, 48, 0, 1},
         D3DCMP_LESSEQUAL,
         D3DCMP_LESSEQUAL,
         TRUE,
         0.2f,
         0.8f,
         0xFF0000},
        {"nearer second",
         {0, 0, 64, 48, 0, 1},
         D3DCMP_LESSEQUAL,
         D3DCMP_LESSEQUAL,
         TRUE,
         0.8f,
         0.2f,
         0x00FF00},
        {"greater",
         {0, 0, 64, 48, 0, 1},
         D3DCMP_ALWAYS,
         D3DCMP_GREATER,
         TRUE,
         0.2f,
         0.8f,
         0x00FF00},
        {"no depth writes",
         {0, 0, 64, 48, 0, 1},
         D3DCMP_LESSEQUAL,
         D3DCMP_LESSEQUAL,
         FALSE,
         0.2f,
         0.8f,
         0x00FF00},
        // z 0.8 and 0.2 land at 0.7 + 0.3z: 0.94 and 0.76.
        {"depth range",
         {0, 0, 64, 48, 0.7f, 1.0f},
         D3DCMP_LESSEQUAL,
         D3DCMP_LESSEQUAL,
         TRUE,
         0.8f,
         0.2f,
         0x00FF00},
    };
    for (const Pass& p : passes) {
        device->SetViewport(&p.vp);
        device->SetRenderState(D3DRS_ZWRITEENABLE, p.write);
        clear(0xFF000000u);
        const D3DCOLOR colours[2] = {0xFFFF0000u, 0xFF00FF00u};
        const float zs[2] = {p.firstZ, p.secondZ};
        const DWORD funcs[2] = {p.firstFunc, p.secondFunc};
        for (int i = 0; i < 2; ++i) {
            device->SetRenderState(D3DRS_ZFUNC, funcs[i]);
            ScreenVertex q[4];
            screenQuad(0, 0, 64, 48, colours[i], q, zs[i]);
            drawScreenQuad(device, q);
        }
        EXPECT_EQ(hex(capture(device).rgb(30, 20)), hex(p.expected)) << p.name;
    }
    // The depth range also places a quad against a cleared depth: depth 0.5 + 0.5 * 0 = 0.5 < 0.6.
    const D3DVIEWPORT9 half{0, 0, 64, 48, 0.5f, 1.0f}, late{0, 0, 64, 48, 0.7f, 1.0f};
    device->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESS);
    for (const auto& [vp, drawn] : {std::pair{half, true}, std::pair{late, false}}) {
        device->SetViewport(&vp);
        device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000u, 0.6f, 0);
        ScreenVertex q[4];
        screenQuad(0, 0, 64, 48, 0xFFFFFFFFu, q, 0.0f);
        drawScreenQuad(device, q);
        EXPECT_EQ(capture(device).rgb(30, 20) != 0, drawn) << vp.MinZ;
    }
}

TEST_F(DrawTest, DepthIsZeroToOne) {
    checkDepth(device);
}

// The same where GL has no [0,1] clip-space depth and the shaders map it.
TEST_F(DrawTest, DepthIsZeroToOneWithoutClipControl) {
    D3D9CapsProfile profile;
    profile.noClipControl = true;
    d3d9SetCapsProfile(&profile);
    IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
    d3d9SetCapsProfile(nullptr);
    ASSERT_NE(d3d, nullptr);
    DeviceOptions o;
    D3DPRESENT_PARAMETERS pp = windowedParameters(o);
    IDirect3DDevice9* d = nullptr;
    ASSERT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, env.window, o.behavior, &pp, &d), D3D_OK);
    plainStates(d);
    checkDepth(d);
    d->Release();
    d3d->Release();
}

TEST_F(DrawTest, BufferLocks) {
    IDirect3DVertexBuffer9* vb = nullptr;
    ASSERT_EQ(
        device->CreateVertexBuffer(8 * sizeof(ColourVertex), D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY,
                                   D3DFVF_XYZ | D3DFVF_DIFFUSE, D3DPOOL_DEFAULT, &vb, nullptr),
        D3D_OK);
    D3DVERTEXBUFFER_DESC desc{};
    vb->GetDesc(&desc);
    EXPECT_EQ(desc.Size, 8 * sizeof(ColourVertex));
    EXPECT_EQ(desc.Pool, D3DPOOL_DEFAULT);
    EXPECT_EQ(desc.Usage, static_cast<DWORD>(D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY));
    EXPECT_EQ(desc.FVF, static_cast<DWORD>(D3DFVF_XYZ | D3DFVF_DIFFUSE));
    const auto quads = [](D3DCOLOR left, D3DCOLOR right, ColourVertex* v) {
        const ColourVertex q[8] = {{-1, 1, 0.5f, left},  {0, 1, 0.5f, left},  {-1, -1, 0.5f, left},
                                   {0, -1, 0.5f, left},  {0, 1, 0.5f, right}, {1, 1, 0.5f, right},
                                   {0, -1, 0.5f, right}, {1, -1, 0.5f, right}};
        std::memcpy(v, q, sizeof(q));
    };
    device->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE);
    device->SetStreamSource(0, vb, 0, sizeof(ColourVertex));
    const auto drawBoth = [&] {
        clear(0xFF000000u);
        device->BeginScene();
        EXPECT_EQ(device->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2), D3D_OK);
        EXPECT_EQ(device->DrawPrimitive(D3DPT_TRIANGLESTRIP, 4, 2), D3D_OK);
        device->EndScene();
        const Image img = capture(device);
        return std::pair{img.rgb(10, 20), img.rgb(50, 20)};
    };
    void* data = nullptr;
    ColourVertex v[8];
    // Discard, then discard again with other contents.
    for (D3DCOLOR c : {0xFFFF0000u, 0xFF00FF00u}) {
        ASSERT_EQ(vb->Lock(0, 0, &data, D3DLOCK_DISCARD), D3D_OK);
        quads(c, c, v);
        std::memcpy(data, v, sizeof(v));
        ASSERT_EQ(vb->Unlock(), D3D_OK);
        EXPECT_EQ(drawBoth(), std::pair(c & 0xFFFFFFu, c & 0xFFFFFFu));
    }
    // A range locked without discarding changes only that range.
    quads(0, 0xFF0000FFu, v);
    ASSERT_EQ(
        vb->Lock(4 * sizeof(ColourVertex), 4 * sizeof(ColourVertex), &data, D3DLOCK_NOOVERWRITE),
        D3D_OK);
    std::memcpy(data, v + 4, 4 * sizeof(ColourVertex));
    ASSERT_EQ(vb->Unlock(), D3D_OK);
    EXPECT_EQ(drawBoth(), std::pair(0x00FF00u, 0x0000FFu));
    // Nested locks upload when the last one ends, both ranges.
    quads(0xFFFFFFFFu, 0xFF808080u, v);
    void* first = nullptr;
    void* second = nullptr;
    ASSERT_EQ(vb->Lock(0, 4 * sizeof(ColourVertex), &first, 0), D3D_OK);
    ASSERT_EQ(vb->Lock(4 * sizeof(ColourVertex), 0, &second, 0), D3D_OK);
    std::memcpy(first, v, 4 * sizeof(ColourVertex));
    std::memcpy(second, v + 4, 4 * sizeof(ColourVertex));
    ASSERT_EQ(vb->Unlock(), D3D_OK);
    ASSERT_EQ(vb->Unlock(), D3D_OK);
    EXPECT_EQ(vb->Unlock(), D3DERR_INVALIDCALL);
    EXPECT_EQ(drawBoth(), std::pair(0xFFFFFFu, 0x808080u));
    // Ranges outside the buffer.
    EXPECT_EQ(vb->Lock(0, 8 * sizeof(ColourVertex) + 1, &data, 0), D3DERR_INVALIDCALL);
    EXPECT_EQ(vb->Lock(8 * sizeof(ColourVertex) + 4, 0, &data, 0), D3DERR_INVALIDCALL);
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(vb->Lock(0, 0, &data, 0x1), D3DERR_INVALIDCALL);
    device->SetStreamSource(0, nullptr, 0, 0);
    vb->Release();

    // 32-bit indices.
    IDirect3DIndexBuffer9* ib = nullptr;
    ASSERT_EQ(device->CreateIndexBuffer(6 * 4, 0, D3DFMT_INDEX32, D3DPOOL_MANAGED, &ib, nullptr),
              D3D_OK);
    const uint32_t indices[6] = {0, 1, 2, 2, 1, 3};
    ib->Lock(0, 0, &data, 0);
    std::memcpy(data, indices, sizeof(indices));
    ib->Unlock();
    D3DINDEXBUFFER_DESC idesc{};
    ib->GetDesc(&idesc);
    EXPECT_EQ(idesc.Format, D3DFMT_INDEX32);
    device->SetIndices(ib);
    quads(0xFF445566u, 0xFF445566u, v);
    clear(0xFF000000u);
    device->BeginScene();
    EXPECT_EQ(device->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, 4, 2, indices, D3DFMT_INDEX32,
                                             v, sizeof(ColourVertex)),
              D3D_OK);
    device->EndScene();
    EXPECT_EQ(capture(device).rgb(10, 20), 0x445566u);
    ib->Release();
    IDirect3DIndexBuffer9* bad = nullptr;
    EXPECT_EQ(device->CreateIndexBuffer(16, 0, D3DFMT_X8R8G8B8, D3DPOOL_MANAGED, &bad, nullptr),
              D3DERR_INVALIDCALL);
    IDirect3DVertexBuffer9* badVb = nullptr;
    EXPECT_EQ(device->CreateVertexBuffer(8, 0, D3DFVF_XYZ | D3DFVF_DIFFUSE, D3DPOOL_MANAGED, &badVb,
                                         nullptr),
              D3DERR_INVALIDCALL);
    EXPECT_EQ(device->CreateVertexBuffer(64, D3DUSAGE_DYNAMIC, 0, D3DPOOL_MANAGED, &badVb, nullptr),
              D3DERR_INVALIDCALL);
    EXPECT_EQ(device->CreateVertexBuffer(0, 0, 0, D3DPOOL_MANAGED, &badVb, nullptr),
              D3DERR_INVALIDCALL);
    EXPECT_EQ(device->CreateVertexBuffer(64, 0, 0, D3DPOOL_SCRATCH, &badVb, nullptr),
              D3DERR_INVALIDCALL);
}

TEST_F(DrawTest, FlatShadingUsesTheFirstVertex) {
    const ScreenVertex t[3] = {{0, 0, 0.5f, 1, 0xFFFF0000u, 0, 0},
                               {64, 0, 0.5f, 1, 0xFF00FF00u, 0, 0},
                               {0, 48, 0.5f, 1, 0xFF0000FFu, 0, 0}};
    for (DWORD mode : {D3DSHADE_FLAT, D3DSHADE_GOURAUD}) {
        device->SetRenderState(D3DRS_SHADEMODE, mode);
        clear(0xFF000000u);
        device->SetFVF(kScreenFvf);
        device->BeginScene();
        device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, t, sizeof(ScreenVertex));
        device->EndScene();
        const Image img = capture(device);
        if (mode == D3DSHADE_FLAT) {
            EXPECT_EQ(hex(img.rgb(10, 10)), hex(0xFF0000u));
            EXPECT_EQ(hex(img.rgb(40, 2)), hex(0xFF0000u));
        } else {
            EXPECT_NE(img.rgb(40, 2), 0xFF0000u);
            EXPECT_GT((img.rgb(40, 2) >> 8) & 0xFF, 0x80u);
        }
    }
}

TEST_F(DrawTest, EveryDrawIsValidated) {
    const ColourVertex quad[4] = {{-1, 1, 0.5f, 0xFFFFFFFFu},
                                  {1, 1, 0.5f, 0xFFFFFFFFu},
                                  {-1, -1, 0.5f, 0xFFFFFFFFu},
                                  {1, -1, 0.5f, 0xFFFFFFFFu}};
    const uint16_t indices[6] = {0, 1, 2, 2, 1, 3};
    const uint16_t wild[6] = {0, 1, 2, 2, 1, 0xFFFF};
    IDirect3DVertexBuffer9* vb = nullptr;
    IDirect3DIndexBuffer9* ib = nullptr;
    ASSERT_EQ(device->CreateVertexBuffer(sizeof(quad), 0, D3DFVF_XYZ | D3DFVF_DIFFUSE,
                                         D3DPOOL_MANAGED, &vb, nullptr),
              D3D_OK);
    ASSERT_EQ(device->CreateIndexBuffer(sizeof(indices), 0, D3DFMT_INDEX16, D3DPOOL_MANAGED, &ib,
                                        nullptr),
              D3D_OK);
    void* data = nullptr;
    vb->Lock(0, 0, &data, 0);
    std::memcpy(data, quad, sizeof(quad));
    vb->Unlock();
    ib->Lock(0, 0, &data, 0);
    std::memcpy(data, indices, sizeof(indices));
    ib->Unlock();
    const D3DVERTEXELEMENT9 twoStreams[] = {{0, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0},
                                            {1, 0, D3DDECLTYPE_D3DCOLOR, 0, D3DDECLUSAGE_COLOR, 0},
                                            D3DDECL_END()};
    IDirect3DVertexDeclaration9* decl = nullptr;
    ASSERT_EQ(device->CreateVertexDeclaration(twoStreams, &decl), D3D_OK);

    const auto bind = [&] {
        device->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE);
        device->SetStreamSource(0, vb, 0, sizeof(ColourVertex));
        device->SetIndices(ib);
    };
    struct Case {
        const char* name;
        std::function<HRESULT()> draw;
        const char* report;  // null: the draw is valid
    };
    const UINT stride = sizeof(ColourVertex);
    const Case cases[] = {
        {"valid indexed",
         [&] { return device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4, 0, 2); }, nullptr},
        {"valid list", [&] { return device->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2); }, nullptr},
        {"valid user pointers",
         [&] {
             return device->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, 4, 2, indices,
                                                   D3DFMT_INDEX16, quad, stride);
         },
         nullptr},
        {"indices beyond the index buffer",
         [&] { return device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4, 3, 2); },
         "beyond the 6 of the index"},
        {"vertices beyond the buffer",
         [&] { return device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 5, 0, 2); },
         "beyond the 4 of stream 0"},
        {"base vertex beyond the buffer",
         [&] { return device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 1, 0, 4, 0, 2); },
         "beyond the 4 of stream 0"},
        {"negative base vertex",
         [&] { return device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, -1, 0, 4, 0, 2); },
         "below vertex 0"},
        {"index above the declared vertices",
         [&] { return device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 3, 0, 2); },
         "index 3 outside"},
        {"index below the declared vertices",
         [&] { return device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 1, 3, 0, 2); },
         "index 0 outside"},
        {"no index buffer",
         [&] {
             device->SetIndices(nullptr);
             return device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4, 0, 2);
         },
         "no index buffer"},
        {"wild user index",
         [&] {
             return device->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, 4, 2, wild,
                                                   D3DFMT_INDEX16, quad, stride);
         },
         "index 65535 outside"},
        {"user vertices beyond the largest index",
         [&] {
             const uint32_t far[6] = {0x7FFFFFF0u, 0x7FFFFFF1u, 0x7FFFFFF2u,
                                      0x7FFFFFF2u, 0x7FFFFFF1u, 0x7FFFFFF3u};
             return device->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0x7FFFFFF0u, 4, 2, far,
                                                   D3DFMT_INDEX32, quad, stride);
         },
         "largest vertex index"},
        {"user stride too small",
         [&] {
             return device->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, 4, 2, indices,
                                                   D3DFMT_INDEX16, quad, 8);
         },
         "stride 8"},
        {"no user vertices",
         [&] { return device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, nullptr, stride); },
         "no vertex data"},
        {"bad index format",
         [&] {
             return device->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, 4, 2, indices,
                                                   D3DFMT_X8R8G8B8, quad, stride);
         },
         "index format"},
        {"unknown primitive",
         [&] { return device->DrawPrimitive(static_cast<D3DPRIMITIVETYPE>(7), 0, 1); },
         "unknown primitive"},
        {"too many primitives",
         [&] { return device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 0x7FFFFFFF); },
         "exceed the device's limit"},
        {"list beyond the buffer", [&] { return device->DrawPrimitive(D3DPT_TRIANGLELIST, 2, 1); },
         "beyond the 4 of stream 0"},
        {"missing stream",
         [&] {
             device->SetVertexDeclaration(decl);
             return device->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2);
         },
         "stream 1 has no vertex buffer"},
        {"user draw reading stream 1",
         [&] {
             device->SetVertexDeclaration(decl);
             return device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, stride);
         },
         "stream 0 only"},
        {"stride 0",
         [&] {
             device->SetStreamSource(0, vb, 0, 0);
             return device->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2);
         },
         "stride 0"},
        {"locked buffer",
         [&] {
             void* p = nullptr;
             vb->Lock(0, 0, &p, D3DLOCK_READONLY);
             const HRESULT hr = device->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2);
             vb->Unlock();
             return hr;
         },
         "is locked"},
        {"no vertex format",
         [&] {
             device->SetFVF(0);
             return device->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2);
         },
         "no vertex declaration"},
        {"no position",
         [&] {
             device->SetFVF(D3DFVF_DIFFUSE);
             return device->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2);
         },
         "no position"},
    };
    for (const Case& c : cases) {
        clearReports();
        bind();
        clear(0xFF000000u);
        const uint64_t refused = d3d9GetDeviceStats(device).drawsRefused;
        device->BeginScene();
        const HRESULT hr = c.draw();
        device->EndScene();
        const bool drawn = capture(device).rgb(32, 24) != 0;
        if (!c.report) {
            EXPECT_EQ(hr, D3D_OK) << c.name;
            EXPECT_TRUE(drawn) << c.name;
            EXPECT_EQ(d3d9GetDeviceStats(device).drawsRefused, refused) << c.name;
        } else {
            EXPECT_EQ(hr, D3DERR_INVALIDCALL) << c.name;
            EXPECT_FALSE(drawn) << c.name;
            EXPECT_EQ(d3d9GetDeviceStats(device).drawsRefused, refused + 1) << c.name;
            EXPECT_TRUE(reported(c.report)) << c.name << ": no report with \"" << c.report << "\"";
        }
    }
    // Zero primitives draw nothing and are no error.
    device->BeginScene();
    EXPECT_EQ(device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 0), D3D_OK);
    device->EndScene();
    decl->Release();
    vb->Release();
    ib->Release();
}

TEST_F(DrawTest, UserPointerDrawsUnbindTheStreamAndIndices) {
    IDirect3DVertexBuffer9* vb = nullptr;
    IDirect3DIndexBuffer9* ib = nullptr;
    device->CreateVertexBuffer(64, 0, 0, D3DPOOL_MANAGED, &vb, nullptr);
    device->CreateIndexBuffer(12, 0, D3DFMT_INDEX16, D3DPOOL_MANAGED, &ib, nullptr);
    const ColourVertex t[3] = {
        {-1, 1, 0.5f, 0xFFFFFFFFu}, {1, 1, 0.5f, 0xFFFFFFFFu}, {-1, -1, 0.5f, 0xFFFFFFFFu}};
    const uint16_t indices[3] = {0, 1, 2};
    device->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE);
    for (bool indexed : {false, true}) {
        device->SetStreamSource(0, vb, 0, 16);
        device->SetIndices(ib);
        device->BeginScene();
        if (indexed) {
            EXPECT_EQ(device->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, 3, 1, indices,
                                                     D3DFMT_INDEX16, t, 16),
                      D3D_OK);
        } else {
            EXPECT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, t, 16), D3D_OK);
        }
        device->EndScene();
        IDirect3DVertexBuffer9* stream = vb;
        UINT offset = 1, stride = 1;
        device->GetStreamSource(0, &stream, &offset, &stride);
        EXPECT_EQ(stream, nullptr);
        IDirect3DIndexBuffer9* bound = nullptr;
        device->GetIndices(&bound);
        EXPECT_EQ(bound, indexed ? nullptr : ib);
        if (bound) bound->Release();
    }
    vb->Release();
    ib->Release();
}

TEST_F(DrawTest, ProgramsAreMadeOncePerStateKey) {
    const auto draw = [&] {
        ScreenVertex q[4];
        screenQuad(0, 0, 8, 8, 0xFFFFFFFFu, q);
        drawScreenQuad(device, q);
    };
    const auto programs = [&] { return d3d9GetDeviceStats(device).programsLinked; };
    draw();
    const uint64_t first = programs();
    draw();
    EXPECT_EQ(programs(), first);
    // An argument the operation does not read changes nothing.
    device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG2);
    device->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
    device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG2);
    device->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
    draw();
    const uint64_t second = programs();
    EXPECT_EQ(second, first + 1);
    device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TFACTOR);
    draw();
    EXPECT_EQ(programs(), second);
    // Back to a state whose program exists.
    device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
    device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    device->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_CURRENT);
    device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    draw();
    EXPECT_EQ(programs(), second);
    // A second device on the same states makes its own programs from the cached texts.
    IDirect3DDevice9* other = env.create({});
    ASSERT_NE(other, nullptr);
    plainStates(other);
    ScreenVertex q[4];
    screenQuad(0, 0, 8, 8, 0xFFFFFFFFu, q);
    drawScreenQuad(other, q);
    EXPECT_EQ(d3d9GetDeviceStats(other).programsLinked, 1u);
    other->Release();
}

}  // namespace
