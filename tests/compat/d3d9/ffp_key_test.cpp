// The pixel-state key of the texture-stage cascade and the vertex layouts of
// FVFs and declarations, without GL.
#include "compat/d3d9/d3d9_ffp.h"
#include "compat/d3d9/d3d9_vertex.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Direct3D's default stage states.
struct Stages {
    DWORD s[kD3D9Stages][kD3D9StageStates] = {};
    Stages() {
        for (uint32_t i = 0; i < kD3D9Stages; ++i) {
            s[i][D3DTSS_COLOROP] = i == 0 ? D3DTOP_MODULATE : D3DTOP_DISABLE;
            s[i][D3DTSS_ALPHAOP] = i == 0 ? D3DTOP_SELECTARG1 : D3DTOP_DISABLE;
            s[i][D3DTSS_COLORARG1] = s[i][D3DTSS_ALPHAARG1] = D3DTA_TEXTURE;
            s[i][D3DTSS_COLORARG2] = s[i][D3DTSS_ALPHAARG2] = D3DTA_CURRENT;
            s[i][D3DTSS_COLORARG0] = s[i][D3DTSS_ALPHAARG0] = s[i][D3DTSS_RESULTARG] =
                D3DTA_CURRENT;
            s[i][D3DTSS_TEXCOORDINDEX] = i;
        }
    }
    void set(uint32_t stage, uint32_t colorOp, DWORD a1, DWORD a2, uint32_t alphaOp, DWORD b1,
             DWORD b2) {
        s[stage][D3DTSS_COLOROP] = colorOp;
        s[stage][D3DTSS_COLORARG1] = a1;
        s[stage][D3DTSS_COLORARG2] = a2;
        s[stage][D3DTSS_ALPHAOP] = alphaOp;
        s[stage][D3DTSS_ALPHAARG1] = b1;
        s[stage][D3DTSS_ALPHAARG2] = b2;
    }
};

D3D9PixelKey keyOf(const Stages& st, uint32_t textured, uint32_t limit = kD3D9Stages) {
    D3D9PixelInputs in;
    in.stageStates = st.s;
    in.texturedMask = textured;
    in.stageLimit = limit;
    return d3d9BuildPixelKey(in);
}

TEST(PixelKey, CascadeEndsAtDisabledOrUntexturedStages) {
    struct Case {
        const char* name;
        void (*setup)(Stages&);
        uint32_t textured;
        uint32_t limit;
        uint32_t stages;
    };
    const Case cases[] = {
        {"defaults without a texture", [](Stages&) {}, 0, 8, 0},
        {"defaults with a texture", [](Stages&) {}, 1, 8, 1},
        {"stage 0 reads diffuse only",
         [](Stages& s) {
             s.set(0, D3DTOP_SELECTARG2, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTOP_SELECTARG2,
                   D3DTA_TEXTURE, D3DTA_DIFFUSE);
         },
         0, 8, 1},
        {"stage 1 adds a missing texture",
         [](Stages& s) {
             s.set(1, D3DTOP_ADD, D3DTA_TEXTURE, D3DTA_CURRENT, D3DTOP_MODULATE, D3DTA_TEXTURE,
                   D3DTA_CURRENT);
         },
         1, 8, 1},
        {"stage 1 adds its texture",
         [](Stages& s) {
             s.set(1, D3DTOP_ADD, D3DTA_TEXTURE, D3DTA_CURRENT, D3DTOP_MODULATE, D3DTA_TEXTURE,
                   D3DTA_CURRENT);
         },
         3, 8, 2},
        {"one stage offered",
         [](Stages& s) {
             s.set(1, D3DTOP_ADD, D3DTA_TEXTURE, D3DTA_CURRENT, D3DTOP_MODULATE, D3DTA_TEXTURE,
                   D3DTA_CURRENT);
         },
         3, 1, 1},
        {"stage 1 missing texture stops stage 2",
         [](Stages& s) {
             s.set(1, D3DTOP_ADD, D3DTA_TEXTURE, D3DTA_CURRENT, D3DTOP_MODULATE, D3DTA_TEXTURE,
                   D3DTA_CURRENT);
             s.set(2, D3DTOP_SELECTARG1, D3DTA_TFACTOR, D3DTA_CURRENT, D3DTOP_SELECTARG1,
                   D3DTA_TFACTOR, D3DTA_CURRENT);
         },
         5, 8, 1},
        {"only the alpha operation reads the texture",
         [](Stages& s) {
             s.set(0, D3DTOP_SELECTARG1, D3DTA_TFACTOR, D3DTA_CURRENT, D3DTOP_SELECTARG1,
                   D3DTA_TEXTURE, D3DTA_CURRENT);
         },
         0, 8, 0},
        {"texture alpha blend without a texture",
         [](Stages& s) {
             s.set(0, D3DTOP_BLENDTEXTUREALPHA, D3DTA_DIFFUSE, D3DTA_TFACTOR, D3DTOP_SELECTARG1,
                   D3DTA_DIFFUSE, D3DTA_CURRENT);
         },
         0, 8, 0},
        {"stage 4 cannot sample",
         [](Stages& s) {
             for (uint32_t i = 1; i < 5; ++i) {
                 s.set(i, D3DTOP_MODULATE, D3DTA_TEXTURE, D3DTA_CURRENT, D3DTOP_SELECTARG2,
                       D3DTA_TEXTURE, D3DTA_CURRENT);
             }
         },
         0xFF, 8, 4},
        {"an unoffered operation ends the cascade",
         [](Stages& s) {
             s.set(1, D3DTOP_BUMPENVMAP, D3DTA_TEXTURE, D3DTA_CURRENT, D3DTOP_SELECTARG1,
                   D3DTA_TEXTURE, D3DTA_CURRENT);
         },
         3, 8, 1},
    };
    for (const Case& c : cases) {
        Stages st;
        c.setup(st);
        const D3D9PixelKey key = keyOf(st, c.textured, c.limit);
        EXPECT_EQ(key.stageCount, c.stages) << c.name;
        for (uint32_t i = c.stages; i < kD3D9Stages; ++i)
            EXPECT_EQ(key.stages[i].colorOp, 0) << c.name << " stage " << i;
    }
}

TEST(PixelKey, UnusedArgumentsDoNotSplitKeys) {
    Stages a, b;
    a.set(0, D3DTOP_SELECTARG1, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTOP_SELECTARG1, D3DTA_TEXTURE,
          D3DTA_DIFFUSE);
    b.set(0, D3DTOP_SELECTARG1, D3DTA_TEXTURE, D3DTA_TFACTOR, D3DTOP_SELECTARG1, D3DTA_TEXTURE,
          D3DTA_SPECULAR);
    b.s[0][D3DTSS_COLORARG0] = D3DTA_TEMP;
    b.s[1][D3DTSS_COLORARG1] = D3DTA_TFACTOR;  // behind the end of the cascade
    EXPECT_EQ(keyOf(a, 1).bytes(), keyOf(b, 1).bytes());
    // A used argument does split them.
    b.s[0][D3DTSS_COLORARG1] = D3DTA_TEXTURE | D3DTA_COMPLEMENT;
    EXPECT_NE(keyOf(a, 1).bytes(), keyOf(b, 1).bytes());
}

TEST(PixelKey, AlphaTestFogAndShading) {
    Stages st;
    struct Case {
        DWORD enable, func;
        uint8_t expected;
    };
    const Case cases[] = {{FALSE, D3DCMP_GREATER, 0},
                          {TRUE, D3DCMP_ALWAYS, 0},
                          {TRUE, D3DCMP_GREATER, D3DCMP_GREATER},
                          {TRUE, D3DCMP_NEVER, D3DCMP_NEVER},
                          {TRUE, 99, 0}};
    for (const Case& c : cases) {
        D3D9PixelInputs in;
        in.stageStates = st.s;
        in.alphaTestEnable = c.enable;
        in.alphaFunc = c.func;
        EXPECT_EQ(d3d9BuildPixelKey(in).alphaFunc, c.expected) << c.enable << "/" << c.func;
    }
    D3D9PixelInputs in;
    in.stageStates = st.s;
    in.fogEnable = TRUE;
    in.shadeMode = D3DSHADE_FLAT;
    const D3D9PixelKey key = d3d9BuildPixelKey(in);
    EXPECT_EQ(key.fog, 1);
    EXPECT_EQ(key.flat, 1);
    EXPECT_NE(d3d9PixelShaderSource(key).find("flat in vec4 d3d9_D0"), std::string::npos);
}

TEST(VertexLayout, FlexibleVertexFormats) {
    struct Element {
        uint8_t usage, index, type;
        uint32_t offset;
    };
    struct Case {
        DWORD fvf;
        uint32_t stride;
        bool pretransformed;
        std::vector<Element> elements;
    };
    const Case cases[] = {
        // The engine's 56-byte vertex.
        {0x815E,
         56,
         false,
         {{D3DDECLUSAGE_POSITION, 0, D3DDECLTYPE_FLOAT3, 0},
          {D3DDECLUSAGE_BLENDWEIGHT, 0, D3DDECLTYPE_FLOAT4, 12},
          {D3DDECLUSAGE_BLENDINDICES, 0, D3DDECLTYPE_D3DCOLOR, 28},
          {D3DDECLUSAGE_NORMAL, 0, D3DDECLTYPE_FLOAT3, 32},
          {D3DDECLUSAGE_COLOR, 0, D3DDECLTYPE_D3DCOLOR, 44},
          {D3DDECLUSAGE_TEXCOORD, 0, D3DDECLTYPE_FLOAT2, 48}}},
        {D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1,
         28,
         true,
         {{D3DDECLUSAGE_POSITIONT, 0, D3DDECLTYPE_FLOAT4, 0},
          {D3DDECLUSAGE_COLOR, 0, D3DDECLTYPE_D3DCOLOR, 16},
          {D3DDECLUSAGE_TEXCOORD, 0, D3DDECLTYPE_FLOAT2, 20}}},
        {D3DFVF_XYZB1 | D3DFVF_LASTBETA_UBYTE4,
         16,
         false,
         {{D3DDECLUSAGE_POSITION, 0, D3DDECLTYPE_FLOAT3, 0},
          {D3DDECLUSAGE_BLENDINDICES, 0, D3DDECLTYPE_UBYTE4, 12}}},
        {D3DFVF_XYZB2 | D3DFVF_SPECULAR,
         24,
         false,
         {{D3DDECLUSAGE_POSITION, 0, D3DDECLTYPE_FLOAT3, 0},
          {D3DDECLUSAGE_BLENDWEIGHT, 0, D3DDECLTYPE_FLOAT2, 12},
          {D3DDECLUSAGE_COLOR, 1, D3DDECLTYPE_D3DCOLOR, 20}}},
        // Two sets: the second with three coordinates (size code 1 at bits 18-19).
        {D3DFVF_XYZW | D3DFVF_PSIZE | D3DFVF_TEX2 | (1u << 18),
         40,
         false,
         {{D3DDECLUSAGE_POSITION, 0, D3DDECLTYPE_FLOAT4, 0},
          {D3DDECLUSAGE_PSIZE, 0, D3DDECLTYPE_FLOAT1, 16},
          {D3DDECLUSAGE_TEXCOORD, 0, D3DDECLTYPE_FLOAT2, 20},
          {D3DDECLUSAGE_TEXCOORD, 1, D3DDECLTYPE_FLOAT3, 28}}},
    };
    for (const Case& c : cases) {
        D3D9VertexLayout layout;
        ASSERT_TRUE(d3d9LayoutFromFvf(c.fvf, &layout)) << std::hex << c.fvf;
        EXPECT_EQ(layout.fvfStride, c.stride) << std::hex << c.fvf;
        EXPECT_EQ(layout.extent[0], c.stride) << std::hex << c.fvf;
        EXPECT_EQ(layout.pretransformed, c.pretransformed) << std::hex << c.fvf;
        ASSERT_EQ(layout.elements.size(), c.elements.size()) << std::hex << c.fvf;
        for (size_t i = 0; i < c.elements.size(); ++i) {
            EXPECT_EQ(layout.elements[i].usage, c.elements[i].usage)
                << std::hex << c.fvf << " element " << i;
            EXPECT_EQ(layout.elements[i].usageIndex, c.elements[i].index)
                << std::hex << c.fvf << " element " << i;
            EXPECT_EQ(layout.elements[i].type, c.elements[i].type)
                << std::hex << c.fvf << " element " << i;
            EXPECT_EQ(layout.elements[i].offset, c.elements[i].offset)
                << std::hex << c.fvf << " element " << i;
        }
    }
    const DWORD invalid[] = {
        D3DFVF_XYZB1 | D3DFVF_LASTBETA_UBYTE4 | D3DFVF_LASTBETA_D3DCOLOR,  // two last betas
        D3DFVF_XYZ | D3DFVF_LASTBETA_D3DCOLOR,  // a last beta without betas
        D3DFVF_XYZ | 0x2000,                    // an unknown bit
        D3DFVF_XYZ | D3DFVF_TEX1 | (1u << 18),  // a size for a set that does not exist
        0x400C,                                 // no such position
        D3DFVF_XYZ | 0x900,                     // nine sets
    };
    for (DWORD fvf : invalid) {
        D3D9VertexLayout layout;
        EXPECT_FALSE(d3d9LayoutFromFvf(fvf, &layout)) << std::hex << fvf;
        EXPECT_EQ(d3d9FvfStride(fvf), 0u) << std::hex << fvf;
    }
}

TEST(VertexLayout, DeclarationsAreChecked) {
    using E = D3DVERTEXELEMENT9;
    const E position{0, 0, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0};
    struct Case {
        const char* name;
        std::vector<E> elements;
        const char* error;  // null: accepted
    };
    const Case cases[] = {
        {"two streams",
         {position, {1, 0, D3DDECLTYPE_D3DCOLOR, 0, D3DDECLUSAGE_COLOR, 0}},
         nullptr},
        {"overlap",
         {position, {0, 8, D3DDECLTYPE_FLOAT2, 0, D3DDECLUSAGE_TEXCOORD, 0}},
         "overlaps"},
        {"usage twice",
         {position, {0, 12, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0}},
         "twice"},
        {"packed type",
         {position, {0, 12, D3DDECLTYPE_UDEC3, 0, D3DDECLUSAGE_NORMAL, 0}},
         "unsupported type"},
        {"stream 16",
         {position, {16, 0, D3DDECLTYPE_FLOAT2, 0, D3DDECLUSAGE_TEXCOORD, 0}},
         "stream"},
        {"odd offset",
         {position, {0, 13, D3DDECLTYPE_FLOAT2, 0, D3DDECLUSAGE_TEXCOORD, 0}},
         "multiple of 4"},
        {"tessellation",
         {position, {0, 12, D3DDECLTYPE_FLOAT2, D3DDECLMETHOD_UV, D3DDECLUSAGE_TEXCOORD, 0}},
         "tessellation"},
        {"unknown usage", {position, {0, 12, D3DDECLTYPE_FLOAT2, 0, 14, 0}}, "unknown usage"},
    };
    for (const Case& c : cases) {
        D3D9VertexLayout layout;
        std::string error;
        const bool ok =
            d3d9LayoutFromDeclaration(c.elements.data(), c.elements.size(), &layout, &error);
        if (!c.error) {
            EXPECT_TRUE(ok) << c.name << ": " << error;
            EXPECT_EQ(layout.streamMask, 3u) << c.name;
            EXPECT_EQ(layout.extent[1], 4u) << c.name;
        } else {
            EXPECT_FALSE(ok) << c.name;
            EXPECT_NE(error.find(c.error), std::string::npos) << c.name << ": " << error;
        }
    }
}

}  // namespace
