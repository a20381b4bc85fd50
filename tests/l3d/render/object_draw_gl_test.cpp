// Object drawing on a hidden-window device: the constant layouts against the
// shader set, the constants of every pass run through the CPU reference
// interpreter, the fallbacks by texture-stage count, blend states, outlines
// and alpha materials, hidden parts, and GPU skinning against CPU skinning.
#include "compat/d3d9/d3d9_vs_interp.h"
#include "compat/d3d9/d3d9_vs_program.h"
#include "tests/l3d/render/object_draw_support.h"
#include "tests/l3d/render/render_test.h"
#include "tests/support/d3d9_test_device.h"

#include <cmath>
#include <map>

namespace {

using drawtest::HandMaterial;
using drawtest::HandPart;
using rendertest::RenderRig;
using V3 = D3DXVECTOR3;

VsProgram Program(uint32_t shader, uint32_t bones) {
    const std::vector<uint32_t> tokens = rendertest::variantTokens(kL3dShaderTable[shader].name, bones);
    VsProgram p;
    std::string error;
    EXPECT_TRUE(d3d9VsParse(tokens.data(), uint32_t(tokens.size()), p, error)) << error;
    return p;
}

// Every constant register a variant reads is one its layout fills, and the
// palette it indexes starts where the layout puts it.
TEST(ObjectLayouts, CoverEveryRegisterTheShadersRead) {
    for (uint32_t s = 0; s < kL3dPassShaderCount; ++s) {
        for (uint32_t b = 0; b < kL3dBoneVariants; ++b) {
            SCOPED_TRACE(std::string(kL3dShaderTable[s].name) + "_b" + std::to_string(b));
            const L3DConstLayout& layout = kL3dPassLayouts[s][b ? 1 : 0];
            const uint32_t filled = l3dConstLayoutRegisters(layout);
            const bool hasPalette = layout.slot[layout.count - 1] == L3D_CONST_PALETTE;
            EXPECT_EQ(hasPalette, b != 0);
            if (hasPalette) {
                EXPECT_EQ(filled, kL3dShaderTable[s].firstPalette);
            }
            const VsProgram p = Program(s, b);
            std::map<uint32_t, bool> defined;
            for (const VsDef& d : p.defs) defined[d.reg] = true;
            uint32_t relative = 0;
            for (const VsInstr& in : p.code) {
                for (uint32_t k = 0; k < in.srcCount; ++k) {
                    const VsSrc& src = in.src[k];
                    if (src.type != VsReg::Const) continue;
                    if (src.relative) {
                        ++relative;
                        EXPECT_GE(src.index, filled);
                        EXPECT_LT(src.index, filled + 3u) << "a palette row past entry 0";
                        continue;
                    }
                    const uint32_t rows = k == 1 ? d3d9VsMacroRows(in.opcode) : 1;
                    for (uint32_t r = 0; r < rows; ++r)
                        EXPECT_TRUE(src.index + r < filled || defined.count(src.index + r))
                            << "c" << src.index + r << " read, layout fills " << filled;
                }
            }
            EXPECT_EQ(relative != 0, b != 0);
        }
    }
}

// ---- pass constants through the interpreter ----------------------------------

struct Expect {
    uint32_t shader;  // the variant bound
    const float* lightColor;
    const float* ambient;
};

const float kLightColor[4] = {0.7f, 0.6f, 0.5f, 1.0f};
const float kAmbient[4] = {0.2f, 0.25f, 0.3f, 0.5f};
const float kWhite[4] = {1, 1, 1, 1};

// Fills an option of the type with distinct values.
void FillOption(HandMaterial& m, uint32_t type, const V3& vector) {
    auto colours = [](auto& o) {
        std::copy(kLightColor, kLightColor + 4, o.lightColor);
        std::copy(kAmbient, kAmbient + 4, o.ambientColor);
    };
    auto vec = [&](float* v) {
        v[0] = vector.x;
        v[1] = vector.y;
        v[2] = vector.z;
    };
    L3D_RENDERER_SHADEROPT* base = nullptr;
    switch (type) {
        case 0: colours(m.SetOption<L3D_RENDERER_SHADEROPT_NORMAL>()); break;
        case 1: {
            auto& o = m.SetOption<L3D_RENDERER_SHADEROPT_HIGHLIGHT>();
            colours(o);
            o.value1 = 0.35f;
            break;
        }
        case 2: {
            auto& o = m.SetOption<L3D_RENDERER_SHADEROPT_FURLIGHT>();
            colours(o);
            o.value1 = 0.4f;
            vec(o.vector);
            break;
        }
        case 3: m.SetOption<L3D_RENDERER_SHADEROPT_TEXLIGHT>().value1 = 0.45f; break;
        case 4: {
            auto& o = m.SetOption<L3D_RENDERER_SHADEROPT_TEXHIGHLIGHT>();
            o.value1 = 0.55f;
            o.value2 = 0.65f;
            break;
        }
        case 5: {
            auto& o = m.SetOption<L3D_RENDERER_SHADEROPT_TEXFURLIGHT>();
            o.value1 = 0.6f;
            o.value2 = 0.7f;
            vec(o.vector);
            break;
        }
    }
    base = m.own.option.get();
    base->outlineWidth = 0.03f;
    const float outline[4] = {0.1f, 0.9f, 0.3f, 1.0f};
    std::copy(outline, outline + 4, base->outlineColor);
}

float Value1(const L3D_RENDERER_SHADEROPT* o) {
    switch (o->type) {
        case 1: return static_cast<const L3D_RENDERER_SHADEROPT_HIGHLIGHT*>(o)->value1;
        case 2: return static_cast<const L3D_RENDERER_SHADEROPT_FURLIGHT*>(o)->value1;
        case 3: return static_cast<const L3D_RENDERER_SHADEROPT_TEXLIGHT*>(o)->value1;
        case 4: return static_cast<const L3D_RENDERER_SHADEROPT_TEXHIGHLIGHT*>(o)->value1;
        case 5: return static_cast<const L3D_RENDERER_SHADEROPT_TEXFURLIGHT*>(o)->value1;
    }
    return 0;
}
float Value2(const L3D_RENDERER_SHADEROPT* o) {
    if (o->type == 4) return static_cast<const L3D_RENDERER_SHADEROPT_TEXHIGHLIGHT*>(o)->value2;
    if (o->type == 5) return static_cast<const L3D_RENDERER_SHADEROPT_TEXFURLIGHT*>(o)->value2;
    return 0;
}

VsOutputs RunVariant(IDirect3DDevice9* d3d, L3DRenderer& r, uint32_t shader, uint32_t bones,
              const L3D_RENDERER_VERTEX& v) {
    IDirect3DVertexShader9* bound = nullptr;
    d3d->GetVertexShader(&bound);
    EXPECT_EQ(bound, r.GetShader(shader, bones)->shader) << "variant " << shader << "_b" << bones;
    if (bound) bound->Release();
    VsVec4 c[kVsConstCount] = {};
    d3d->GetVertexShaderConstantF(0, c[0].data(), kVsConstCount);
    VsVec4 in[kVsInputCount] = {};
    in[0] = {v.position[0], v.position[1], v.position[2], 1.0f};
    in[1] = {v.weights[0], v.weights[1], v.weights[2], v.weights[3]};
    in[2] = {v.bones[2] / 255.0f, v.bones[1] / 255.0f, v.bones[0] / 255.0f, v.bones[3] / 255.0f};
    in[3] = {v.normal[0], v.normal[1], v.normal[2], 1.0f};
    const D3DCOLOR d = v.diffuse;
    in[4] = {((d >> 16) & 255) / 255.0f, ((d >> 8) & 255) / 255.0f, (d & 255) / 255.0f,
             (d >> 24) / 255.0f};
    in[5] = {v.u, v.v, 0.0f, 1.0f};
    VsOutputs out;
    d3d9VsInterpret(Program(shader, bones), c, in, out);
    return out;
}

// Each shader type with skinned and rigid geometry of one pose: the outputs
// the interpreter computes from the device's constants match the formulas of
// the lighting model in world space.
TEST(ObjectPasses, ConstantsDriveEveryShaderAsItsLayoutSays) {
    RenderRig rig(D3D9CapsProfile{}, 64, 48);
    rig.create();
    L3DRenderer& r = *rig.renderer;
    drawtest::SetCamera(r, 64.0f / 48.0f);
    const V3 light = [] {
        V3 l(0.3f, -0.5f, -0.8f);
        D3DXVec3Normalize(&l, &l);
        return l;
    }();
    r.lightDir[0] = light.x;
    r.lightDir[1] = light.y;
    r.lightDir[2] = light.z;
    r.fog.scale = -0.1f;
    r.fog.bias = 1.5f;
    V3 vector(0.6f, 0.0f, 0.8f);

    HandPart part;
    part.poses.resize(3);
    // The part's own matrix is a rotation, so rigid object-space terms equal
    // the skinned world-space ones.
    D3DXMatrixRotationY(&part.poses[0], 0.7f);
    LMat rz, t;
    D3DXMatrixRotationZ(&rz, 0.4f);
    D3DXMatrixTranslation(&t, 0.2f, -0.3f, 0.1f);
    D3DXMatrixMultiply(&part.poses[2], &rz, &t);
    D3DXMatrixIdentity(&part.poses[1]);

    L3D_RENDERER_VERTEX v = drawtest::Vertex(0.3f, 0.2f, -0.1f, 0.48f, 0.6f, 0.64f, 0xC0806040u);
    v.u = 0.25f;
    v.v = 0.75f;

    const char* names[] = {"normal", "highlight", "furlight", "texlight", "texhighlight",
                           "texfurlight"};
    for (uint32_t type = 0; type <= 6; ++type) {
        for (uint32_t skinned = 0; skinned < 2; ++skinned) {
            const uint32_t shader = type == 6 ? L3D_SHADER_EDGE : type;
            SCOPED_TRACE(std::string(type == 6 ? "edge" : names[type]) +
                         (skinned ? " skinned" : " rigid"));
            HandMaterial m;
            FillOption(m, type == 6 ? 0 : type, vector);
            // Skinned: bone byte 1 is palette entry 2 (the list's only bone).
            m.boneList = {2};
            L3D_RENDERER_VERTEX vx = v;
            if (skinned) {
                m.blend = 2;
                vx.bones[0] = 0;
                vx.bones[1] = 1;
                vx.weights[0] = 0.75f;
                vx.weights[1] = 0.25f;
            }
            m.vertices = {vx};
            m.vertices = {vx, vx, vx};
            m.indices = {0, 1, 2};
            const l3d_detail::MaterialView view = m.View();
            if (type == 6) {
                // The outline is the last pass of an opaque material with one.
                rig.d3d()->BeginScene();
                r._DrawPartView(part.View(), &view, 1);
                rig.d3d()->EndScene();
            } else {
                ASSERT_TRUE(r._SetShaderPassView(0, part.View(), view, 0));
                EXPECT_FALSE(r._SetShaderPassView(1, part.View(), view, 0));
            }
            const VsOutputs out = RunVariant(rig.d3d(), r, shader, m.blend, vx);

            // World position and normal.
            const V3 p(vx.position[0], vx.position[1], vx.position[2]);
            const V3 n0(vx.normal[0], vx.normal[1], vx.normal[2]);
            V3 wp(0, 0, 0), wn(0, 0, 0);
            if (skinned) {
                const LMat* by[2] = {&part.poses[0], &part.poses[2]};
                for (int i = 0; i < 2; ++i) {
                    V3 a, b;
                    D3DXVec3TransformCoord(&a, &p, by[i]);
                    D3DXVec3TransformNormal(&b, &n0, by[i]);
                    wp += a * vx.weights[i];
                    wn += b * vx.weights[i];
                }
            } else {
                D3DXVec3TransformCoord(&wp, &p, &part.poses[0]);
                D3DXVec3TransformNormal(&wn, &n0, &part.poses[0]);
            }
            D3DXVec3Normalize(&wn, &wn);
            D3DXVECTOR4 clip;
            D3DXVec3Transform(&clip, &wp, &r.viewProjection);
            const float tol = 2e-3f;
            if (type == 6) {
                // Pushed out along the clip-space normal by (width, width x aspect) x w.
                V3 cn;
                D3DXVec3TransformNormal(&cn, &wn, &r.viewProjection);
                const float len = std::sqrt(cn.x * cn.x + cn.y * cn.y);
                const float width = m.own.option->outlineWidth, aspect = 64.0f / 48.0f;
                clip.x += cn.x / len * width * clip.w;
                clip.y += cn.y / len * width * aspect * clip.w;
            }
            EXPECT_NEAR(out.pos[0], clip.x, tol);
            EXPECT_NEAR(out.pos[1], clip.y, tol);
            EXPECT_NEAR(out.pos[2], clip.z, tol);
            EXPECT_NEAR(out.pos[3], clip.w, tol);
            EXPECT_NEAR(out.fog, r.fog.bias + r.fog.scale * clip.w, tol);
            // Eye: the near-plane centre in world space, normalised.
            LMat inv;
            D3DXMatrixInverse(&inv, nullptr, &r.viewProjection);
            V3 eye;
            const V3 origin(0, 0, 0);
            D3DXVec3TransformCoord(&eye, &origin, &inv);
            D3DXVec3Normalize(&eye, &eye);
            const float ndl = D3DXVec3Dot(&wn, &light), nde = D3DXVec3Dot(&wn, &eye);
            const float ndv = D3DXVec3Dot(&wn, &vector);
            const float colour[4] = {128 / 255.0f, 96 / 255.0f, 64 / 255.0f, 192 / 255.0f};
            for (int i = 0; i < 4; ++i) {
                float want = type == 6 ? m.own.option->outlineColor[i] : colour[i];
                if (type <= 2)
                    want = (kAmbient[i] + kLightColor[i] * std::max(ndl, 0.0f)) * colour[i];
                EXPECT_NEAR(out.d[0][i], std::min(want, 1.0f), tol) << "oD0 " << i;
            }
            const L3D_RENDERER_SHADEROPT* o = m.own.option.get();
            auto tex = [&](int unit, float u, float w) {
                EXPECT_NEAR(out.t[unit][0], u, tol) << "oT" << unit;
                EXPECT_NEAR(out.t[unit][1], w, tol) << "oT" << unit;
            };
            tex(0, 0.25f, 0.75f);
            if (type == 1) tex(1, 0.5f * nde + 0.5f, Value1(o));
            if (type == 2) tex(1, 0.5f * ndv + 0.5f, Value1(o));
            if (type >= 3 && type <= 5) tex(1, 0.5f * ndl + 0.5f, Value1(o));
            if (type == 4) tex(2, 0.5f * nde + 0.5f, Value2(o));
            if (type == 5) tex(2, 0.5f * ndv + 0.5f, Value2(o));
        }
    }
}

}  // namespace
