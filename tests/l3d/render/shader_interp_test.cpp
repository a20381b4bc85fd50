// Every shader variant of the archive run through the layer's CPU reference
// interpreter and compared with the result computed directly: transform,
// lighting, texture-coordinate lookups, outline push and fog, with skinning
// over 1 to 4 bones.
#include "compat/d3d9/d3d9_vs_interp.h"
#include "compat/d3d9/d3d9_vs_program.h"
#include "compat/d3dx9/d3dx9_math.h"
#include "tests/l3d/render/render_test.h"

#include <cmath>
#include <random>

namespace {

using V3 = D3DXVECTOR3;

// What a register of a layout holds.
enum Slot {
    kFog0,       // (1, fog scale, fog bias, 765.01)
    kLight0,     // (light, 0)
    kLightV1,    // (light, value 1)
    kLightCol,   // light colour
    kAmbient,    // ambient colour
    kEyeHalf,    // (eye, 0.5)
    kVecHalf,    // (0.5 x vector, 0.5)
    kLightHalf,  // (0.5 x light, 0.5)
    kV1,         // (value 1, 0, 0, 0)
    kV1Fog,      // (value 1, fog scale, fog bias, 0)
    kEyeV2,      // (eye, value 2)
    kV1V2,       // (value 1, value 2, 0, 0)
    kV1V2Fog,    // (value 1, value 2, fog scale, fog bias)
    kFog,        // (fog scale, fog bias, 0, 0)
    kWidth,      // (width, width x scale, 0, 0)
    kOutline,    // outline colour
    kColour,     // line colour
    kMatrix,     // 4 registers: the transposed transform
    kPalette,    // the palette (skinned only)
};

struct Layout {
    const char* shader;
    std::vector<Slot> skinned;  // register i holds skinned[i]
    std::vector<Slot> rigid;
};

const Layout kLayouts[] = {
    {"normal",
     {kFog0, kLight0, kLightCol, kAmbient, kMatrix, kPalette},
     {kLight0, kLightCol, kAmbient, kFog, kMatrix}},
    {"highlight",
     {kFog0, kLightV1, kLightCol, kAmbient, kEyeHalf, kMatrix, kPalette},
     {kLightV1, kLightCol, kAmbient, kEyeHalf, kFog, kMatrix}},
    {"furlight",
     {kFog0, kLightV1, kLightCol, kAmbient, kVecHalf, kMatrix, kPalette},
     {kLightV1, kLightCol, kAmbient, kVecHalf, kFog, kMatrix}},
    {"texlight", {kFog0, kLightHalf, kV1, kMatrix, kPalette}, {kLightHalf, kV1Fog, kMatrix}},
    {"texhighlight",
     {kFog0, kLightV1, kLightHalf, kEyeV2, kMatrix, kPalette},
     {kLightV1, kLightHalf, kEyeV2, kFog, kMatrix}},
    {"texfurlight",
     {kFog0, kLightHalf, kVecHalf, kV1V2, kMatrix, kPalette},
     {kLightHalf, kVecHalf, kV1V2Fog, kMatrix}},
    {"edge", {kFog0, kWidth, kOutline, kMatrix, kPalette}, {kWidth, kOutline, kFog, kMatrix}},
    {"line", {kFog0, kMatrix, kPalette}, {kFog, kMatrix}},
    {"linecolor", {kFog0, kMatrix, kColour, kPalette}, {kFog, kMatrix, kColour}},
    {"nolight", {kFog0, kMatrix, kPalette}, {kFog, kMatrix}},
};

struct Scene {
    V3 light, eye, vec;
    VsVec4 lightCol, ambient, outline, colour;
    float value1, value2, fogScale, fogBias, width, widthScale;
    LMat transform;           // view x projection, or world x view x projection
    std::vector<LMat> bones;  // palette entries (entry 0 the part's own matrix)
};

V3 Unit(V3 v) {
    D3DXVec3Normalize(&v, &v);
    return v;
}

VsVec4 Vec(float x, float y, float z, float w) {
    return {x, y, z, w};
}
VsVec4 Vec(const V3& v, float w) {
    return {v.x, v.y, v.z, w};
}

// Fills the constant registers of a layout; the first palette register.
uint32_t Fill(const std::vector<Slot>& layout, const Scene& s, VsVec4* c) {
    uint32_t r = 0, palette = 0;
    for (Slot slot : layout) {
        switch (slot) {
            case kFog0: c[r++] = Vec(1.0f, s.fogScale, s.fogBias, 765.01f); break;
            case kLight0: c[r++] = Vec(s.light, 0.0f); break;
            case kLightV1: c[r++] = Vec(s.light, s.value1); break;
            case kLightCol: c[r++] = s.lightCol; break;
            case kAmbient: c[r++] = s.ambient; break;
            case kEyeHalf: c[r++] = Vec(s.eye, 0.5f); break;
            case kVecHalf: c[r++] = Vec(s.vec * 0.5f, 0.5f); break;
            case kLightHalf: c[r++] = Vec(s.light * 0.5f, 0.5f); break;
            case kV1: c[r++] = Vec(s.value1, 0, 0, 0); break;
            case kV1Fog: c[r++] = Vec(s.value1, s.fogScale, s.fogBias, 0); break;
            case kEyeV2: c[r++] = Vec(s.eye, s.value2); break;
            case kV1V2: c[r++] = Vec(s.value1, s.value2, 0, 0); break;
            case kV1V2Fog: c[r++] = Vec(s.value1, s.value2, s.fogScale, s.fogBias); break;
            case kFog: c[r++] = Vec(s.fogScale, s.fogBias, 0, 0); break;
            case kWidth: c[r++] = Vec(s.width, s.width * s.widthScale, 0, 0); break;
            case kOutline: c[r++] = s.outline; break;
            case kColour: c[r++] = s.colour; break;
            case kMatrix: {
                LMat t;
                D3DXMatrixTranspose(&t, &s.transform);
                for (int i = 0; i < 4; ++i)
                    c[r++] = Vec(t.m[i][0], t.m[i][1], t.m[i][2], t.m[i][3]);
                break;
            }
            case kPalette: {
                palette = r;
                for (const LMat& m : s.bones) {
                    LMat t;
                    D3DXMatrixTranspose(&t, &m);
                    for (int i = 0; i < 3; ++i)
                        c[r++] = Vec(t.m[i][0], t.m[i][1], t.m[i][2], t.m[i][3]);
                }
                break;
            }
        }
    }
    return palette;
}

struct Vertex {
    V3 pos, normal;
    float weights[4];
    uint8_t bones[4];
    VsVec4 colour;
    float u, v;
};

float Clamp01(float x) {
    return x < 0 ? 0 : (x > 1 ? 1 : x);
}

void Check(const std::string& shader, uint32_t bones, const Scene& s, const Vertex& vx,
           const VsOutputs& got) {
    // Position and normal where the transform applies: skinned in world space.
    V3 p = vx.pos, n = vx.normal;
    if (bones > 0) {
        V3 sp(0, 0, 0), sn(0, 0, 0);
        for (uint32_t i = 0; i < bones; ++i) {
            V3 tp, tn;
            D3DXVec3TransformCoord(&tp, &vx.pos, &s.bones[vx.bones[i]]);
            D3DXVec3TransformNormal(&tn, &vx.normal, &s.bones[vx.bones[i]]);
            const float w = bones == 1 ? 1.0f : vx.weights[i];
            sp += tp * w;
            sn += tn * w;
        }
        p = sp;
        n = sn;
    }
    n = Unit(n);
    D3DXVECTOR4 clip;
    D3DXVec3Transform(&clip, &p, &s.transform);
    const float tol = 2e-3f;
    VsVec4 expectPos = {clip.x, clip.y, clip.z, clip.w};
    if (shader == "edge") {
        V3 cn;
        D3DXVec3TransformNormal(&cn, &n, &s.transform);
        const float len = std::sqrt(cn.x * cn.x + cn.y * cn.y);
        expectPos[0] += cn.x / len * s.width * clip.w;
        expectPos[1] += cn.y / len * s.width * s.widthScale * clip.w;
    }
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR(got.pos[i], expectPos[i], tol * (1 + std::fabs(expectPos[i]))) << "oPos " << i;
    EXPECT_NEAR(got.fog, s.fogBias + s.fogScale * clip.w, tol * (1 + std::fabs(clip.w))) << "oFog";
    EXPECT_NEAR(got.t[0][0], vx.u, 1e-6f);
    EXPECT_NEAR(got.t[0][1], vx.v, 1e-6f);

    const float ndl = D3DXVec3Dot(&n, &s.light);
    const float nde = D3DXVec3Dot(&n, &s.eye);
    const float ndv = D3DXVec3Dot(&n, &s.vec);
    VsVec4 d0 = vx.colour;
    if (shader == "normal" || shader == "highlight" || shader == "furlight") {
        const float k = std::max(ndl, 0.0f);
        for (int i = 0; i < 4; ++i) d0[i] = (s.ambient[i] + s.lightCol[i] * k) * vx.colour[i];
    } else if (shader == "edge") {
        d0 = s.outline;
    } else if (shader == "linecolor") {
        d0 = s.colour;
    }
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(got.d[0][i], Clamp01(d0[i]), tol) << "oD0 " << i;

    auto t = [&](int unit, float u, float v) {
        EXPECT_NEAR(got.t[unit][0], u, tol) << "oT" << unit << ".x";
        EXPECT_NEAR(got.t[unit][1], v, tol) << "oT" << unit << ".y";
    };
    if (shader == "highlight") t(1, 0.5f * nde + 0.5f, s.value1);
    if (shader == "furlight") t(1, 0.5f * ndv + 0.5f, s.value1);
    if (shader == "texlight" || shader == "texhighlight" || shader == "texfurlight")
        t(1, 0.5f * ndl + 0.5f, s.value1);
    if (shader == "texhighlight") t(2, 0.5f * nde + 0.5f, s.value2);
    if (shader == "texfurlight") t(2, 0.5f * ndv + 0.5f, s.value2);
}

class ShaderVariant : public ::testing::TestWithParam<uint32_t> {};

TEST_P(ShaderVariant, MatchesTheDirectFormula) {
    const uint32_t bones = GetParam();
    std::mt19937 rng(1234 + bones);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f), pos(0.1f, 1.0f);
    for (const Layout& layout : kLayouts) {
        SCOPED_TRACE(std::string(layout.shader) + "_b" + std::to_string(bones));
        const std::vector<uint32_t> tokens = rendertest::variantTokens(layout.shader, bones);
        VsProgram program;
        std::string error;
        ASSERT_TRUE(d3d9VsParse(tokens.data(), uint32_t(tokens.size()), program, error)) << error;

        Scene s;
        s.light = Unit(V3(u(rng), u(rng), u(rng)));
        s.eye = Unit(V3(u(rng), u(rng), u(rng)));
        s.vec = Unit(V3(u(rng), u(rng), u(rng)));
        s.lightCol = Vec(pos(rng), pos(rng), pos(rng), pos(rng));
        s.ambient = Vec(0.2f * pos(rng), 0.2f * pos(rng), 0.2f * pos(rng), 0.5f);
        s.outline = Vec(pos(rng), pos(rng), pos(rng), 1.0f);
        s.colour = Vec(pos(rng), pos(rng), pos(rng), pos(rng));
        s.value1 = pos(rng);
        s.value2 = pos(rng);
        s.fogScale = -0.05f;
        s.fogBias = 1.2f;
        s.width = 0.02f;
        s.widthScale = 1.25f;
        LMat view, proj;
        const V3 at(0, 0, 0), from(3 * u(rng), 2, -6), up(0, 1, 0);
        D3DXMatrixLookAtRH(&view, &from, &at, &up);
        D3DXMatrixPerspectiveFovRH(&proj, 0.9f, 1.33f, 0.5f, 50.0f);
        D3DXMatrixMultiply(&s.transform, &view, &proj);
        for (int b = 0; b < 5; ++b) {
            LMat r, t, m;
            const V3 axis = Unit(V3(u(rng), u(rng), u(rng)));
            D3DXQUATERNION q;
            D3DXQuaternionRotationAxis(&q, &axis, 3.0f * u(rng));
            D3DXMatrixRotationQuaternion(&r, &q);
            D3DXMatrixTranslation(&t, u(rng), u(rng), u(rng));
            D3DXMatrixMultiply(&m, &r, &t);
            s.bones.push_back(m);
        }

        VsVec4 c[kVsConstCount] = {};
        const uint32_t palette = Fill(bones ? layout.skinned : layout.rigid, s, c);
        if (bones) {
            const uint32_t expected = kL3dShaderTable[&layout - kLayouts].firstPalette;
            ASSERT_EQ(palette, expected);
        }
        for (int k = 0; k < 3; ++k) {
            Vertex vx;
            vx.pos = V3(u(rng), u(rng), u(rng));
            vx.normal = Unit(V3(u(rng), u(rng), u(rng)));
            float sum = 0;
            for (uint32_t i = 0; i < 4; ++i) {
                vx.weights[i] = i < bones ? pos(rng) : 0.3f;
                if (i < bones) sum += vx.weights[i];
                vx.bones[i] = uint8_t(rng() % 5);
            }
            for (uint32_t i = 0; i < bones; ++i) vx.weights[i] /= sum;
            vx.colour = Vec(pos(rng), pos(rng), pos(rng), pos(rng));
            vx.u = pos(rng);
            vx.v = pos(rng);
            VsVec4 in[kVsInputCount] = {};
            in[0] = Vec(vx.pos, 1.0f);
            in[1] = Vec(vx.weights[0], vx.weights[1], vx.weights[2], vx.weights[3]);
            // A D3DCOLOR input reads its bytes (memory order b0..b3) as (b2, b1, b0, b3).
            in[2] = Vec(vx.bones[2] / 255.0f, vx.bones[1] / 255.0f, vx.bones[0] / 255.0f,
                        vx.bones[3] / 255.0f);
            in[3] = Vec(vx.normal, 1.0f);
            in[4] = vx.colour;
            in[5] = Vec(vx.u, vx.v, 0.0f, 1.0f);
            VsOutputs out;
            d3d9VsInterpret(program, c, in, out);
            SCOPED_TRACE("vertex " + std::to_string(k));
            Check(layout.shader, bones, s, vx, out);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Bones, ShaderVariant, ::testing::Values(0u, 1u, 2u, 3u, 4u));

}  // namespace
