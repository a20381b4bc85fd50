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
    const std::vector<uint32_t> tokens =
        rendertest::variantTokens(kL3dShaderTable[shader].name, bones);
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

    const char* names[] = {"normal",   "highlight",    "furlight",
                           "texlight", "texhighlight", "texfurlight"};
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

// ---- fallbacks, textures, blend states ----------------------------------------

IDirect3DVertexShader9* BoundShader(IDirect3DDevice9* d3d) {
    IDirect3DVertexShader9* bound = nullptr;
    d3d->GetVertexShader(&bound);
    if (bound) bound->Release();
    return bound;
}

VsVec4 Constant(IDirect3DDevice9* d3d, uint32_t reg) {
    VsVec4 c{};
    d3d->GetVertexShaderConstantF(reg, c.data(), 1);
    return c;
}

// The shader a type is drawn with on devices of 1 to 4 texture stages, with
// the colours and value of the fallbacks (rigid layouts: "normal" c1 light
// colour, c2 ambient; "texlight" c1.x value 1).
TEST(ObjectPasses, FallBackByTextureStageCount) {
    struct Case {
        uint32_t type, stages, shader;
        bool white;  // "normal" with white colours
    };
    const Case cases[] = {
        {0, 1, L3D_SHADER_NORMAL, false},      {1, 1, L3D_SHADER_NORMAL, false},
        {1, 2, L3D_SHADER_HIGHLIGHT, false},   {2, 1, L3D_SHADER_NORMAL, false},
        {2, 2, L3D_SHADER_FURLIGHT, false},    {3, 1, L3D_SHADER_NORMAL, true},
        {3, 2, L3D_SHADER_TEXLIGHT, false},    {4, 1, L3D_SHADER_NORMAL, true},
        {4, 2, L3D_SHADER_TEXLIGHT, false},    {4, 3, L3D_SHADER_TEXHIGHLIGHT, false},
        {5, 1, L3D_SHADER_NORMAL, true},       {5, 2, L3D_SHADER_TEXLIGHT, false},
        {5, 3, L3D_SHADER_TEXFURLIGHT, false}, {5, 4, L3D_SHADER_TEXFURLIGHT, false},
    };
    for (uint32_t stages = 1; stages <= 4; ++stages) {
        D3D9CapsProfile profile;
        profile.textureStages = stages;
        RenderRig rig(profile);
        rig.create();
        ASSERT_EQ(rig.device->GetCaps().MaxSimultaneousTextures, stages);
        L3DRenderer& r = *rig.renderer;
        drawtest::SetCamera(r, 64.0f / 48.0f);
        for (const Case& c : cases) {
            if (c.stages != stages) continue;
            SCOPED_TRACE("type " + std::to_string(c.type) + ", " + std::to_string(stages) +
                         " stages");
            HandMaterial m;
            FillOption(m, c.type, V3(0, 0, 1));
            m.vertices = {drawtest::Vertex(0, 0, 0, 0, 0, 1, 0xFFFFFFFFu)};
            HandPart part;
            ASSERT_TRUE(r._SetShaderPassView(0, part.View(), m.View(), 0));
            EXPECT_EQ(BoundShader(rig.d3d()), r.GetShader(c.shader, 0)->shader);
            if (c.shader == L3D_SHADER_NORMAL) {
                const float* lc = c.white ? kWhite : kLightColor;
                const float* am = c.white ? kWhite : kAmbient;
                const VsVec4 c1 = Constant(rig.d3d(), 1), c2 = Constant(rig.d3d(), 2);
                for (int i = 0; i < 4; ++i) {
                    EXPECT_FLOAT_EQ(c1[i], lc[i]);
                    EXPECT_FLOAT_EQ(c2[i], am[i]);
                }
            }
            if (c.shader == L3D_SHADER_TEXLIGHT) {
                EXPECT_FLOAT_EQ(Constant(rig.d3d(), 1)[0], Value1(m.own.option.get()));
            }
        }
    }
}

// Stage textures: "highlight" takes texture 1 of the own state, "texlight"
// and "texhighlight" the textures of the current state; stage 0 is the
// current texture (wrapped when the uv are animated) unless flags bit 0.
TEST(ObjectPasses, StageTexturesComeFromTheirStates) {
    RenderRig rig;
    rig.create();
    L3DRenderer& r = *rig.renderer;
    drawtest::SetCamera(r, 64.0f / 48.0f);
    L3DDevice& d = *rig.device;
    vosk::rcptr<L3DTexture> tex[5];
    for (auto& t : tex) t = d.CreateBlankTexture(4, 4);
    HandPart part;
    for (uint32_t type : {1u, 3u, 4u}) {
        SCOPED_TRACE(type);
        HandMaterial m;
        FillOption(m, type, V3(0, 0, 1));
        m.own.texture[1] = tex[0];
        m.own.texture[2] = tex[1];
        m.current.option = m.own.option;
        m.current.texture[1] = tex[2];
        m.current.texture[2] = tex[3];
        m.useCurrent = true;
        m.texture = tex[4];
        m.flags = 0x10;
        m.vertices = {drawtest::Vertex(0, 0, 0, 0, 0, 1, 0xFFFFFFFFu)};
        ASSERT_TRUE(r._SetShaderPassView(0, part.View(), m.View(), 0));
        auto stage = [&](uint32_t s) { return d.TextureSlot(s).requested; };
        EXPECT_EQ(stage(0), tex[4]->texture);
        EXPECT_EQ(d.SamplerSlot(0, D3DSAMP_ADDRESSU).requested, uint32_t(D3DTADDRESS_WRAP));
        EXPECT_EQ(d.SamplerSlot(0, D3DSAMP_ADDRESSV).requested, uint32_t(D3DTADDRESS_WRAP));
        EXPECT_EQ(stage(1), (type == 1 ? tex[0] : tex[2])->texture);
        EXPECT_EQ(d.StageSlot(1, D3DTSS_COLOROP).requested,
                  uint32_t(type == 1 ? D3DTOP_ADD : D3DTOP_MODULATE));
        EXPECT_EQ(d.StageSlot(1, D3DTSS_ALPHAOP).requested, uint32_t(D3DTOP_MODULATE));
        if (type == 4) {
            EXPECT_EQ(stage(2), tex[3]->texture);
            EXPECT_EQ(d.StageSlot(2, D3DTSS_COLOROP).requested, uint32_t(D3DTOP_ADD));
        } else {
            EXPECT_EQ(stage(2), nullptr);
        }
        // Flags bit 0: stage 0 and its sampler are not touched.
        d.SetStateDefault();
        d.SetStateTexture(0, tex[1]->texture);
        m.flags = 0;
        ASSERT_TRUE(r._SetShaderPassView(0, part.View(), m.View(), 1));
        EXPECT_EQ(d.SamplerSlot(0, D3DSAMP_ADDRESSU).requested, uint32_t(D3DTADDRESS_CLAMP));
    }
    // No current texture: stage 0 is emptied.
    HandMaterial plain;
    FillOption(plain, 0, V3(0, 0, 1));
    plain.vertices = {drawtest::Vertex(0, 0, 0, 0, 0, 1, 0xFFFFFFFFu)};
    d.SetStateTexture(0, tex[1]->texture);
    ASSERT_TRUE(r._SetShaderPassView(0, part.View(), plain.View(), 0));
    EXPECT_EQ(d.TextureSlot(0).requested, nullptr);
}

TEST(ObjectPasses, BlendModesSetTheirStates) {
    RenderRig rig;
    rig.create();
    L3DRenderer& r = *rig.renderer;
    drawtest::SetCamera(r, 64.0f / 48.0f);
    L3DDevice& d = *rig.device;
    struct Case {
        uint32_t mode, src, dest;
        bool alpha;
    };
    const Case cases[] = {
        {0, D3DBLEND_ONE, D3DBLEND_ZERO, false},
        {1, D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA, true},
        {2, D3DBLEND_SRCALPHA, D3DBLEND_ONE, true},
        {3, D3DBLEND_ONE, D3DBLEND_INVSRCALPHA, true},
        {4, D3DBLEND_DESTCOLOR, D3DBLEND_ZERO, true},
        {5, D3DBLEND_INVDESTCOLOR, D3DBLEND_INVSRCALPHA, true},
        {6, D3DBLEND_DESTCOLOR, D3DBLEND_ONE, true},
        {7, D3DBLEND_ONE, D3DBLEND_ZERO, false},
    };
    HandPart part;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        HandMaterial m;
        FillOption(m, 0, V3(0, 0, 1));
        m.own.option->blend = c.mode;
        m.vertices = {drawtest::Vertex(0, 0, 0, 0, 0, 1, 0xFFFFFFFFu)};
        r.fog.enable = c.mode % 2 == 1;
        r.fog.color = 0x00123456u;
        ASSERT_TRUE(r._SetShaderPassView(0, part.View(), m.View(), 0));
        EXPECT_EQ(l3dIsAlphaBlend(c.mode), c.alpha);
        EXPECT_EQ(d.RenderSlot(D3DRS_ALPHABLENDENABLE).requested, c.alpha ? 1u : 0u);
        EXPECT_EQ(d.RenderSlot(D3DRS_ZWRITEENABLE).requested, c.alpha ? 0u : 1u);
        EXPECT_EQ(d.RenderSlot(D3DRS_SRCBLEND).requested, c.src);
        EXPECT_EQ(d.RenderSlot(D3DRS_DESTBLEND).requested, c.dest);
        EXPECT_EQ(d.RenderSlot(D3DRS_FOGENABLE).requested, r.fog.enable ? 1u : 0u);
        if (r.fog.enable) {
            EXPECT_EQ(d.RenderSlot(D3DRS_FOGCOLOR).requested, 0x00123456u);
        }
    }
    // A type outside 0-5 is fatal.
    HandMaterial bad;
    FillOption(bad, 0, V3(0, 0, 1));
    bad.own.option->type = 6;
    bad.vertices = {drawtest::Vertex(0, 0, 0, 0, 0, 1, 0xFFFFFFFFu)};
    l3dtest::expectFatal([&] { r._SetShaderPassView(0, part.View(), bad.View(), 0); },
                         "[L3DRenderer::_SetShaderPass] サポートしていない形式");
}

// ---- outlines, alpha materials, hidden parts -------------------------------------

uint64_t Draws(IDirect3DDevice9* d3d) {
    return d3d9GetDeviceStats(d3d).drawsIssued;
}

// A half-transparent red box with a green outline in front of a blue
// background: the outline is drawn at once, the surface in DrawZSD.
TEST(ObjectDrawing, OutlinedAlphaMaterialIsDrawnBothWays) {
    RenderRig rig(D3D9CapsProfile{}, 64, 48);
    rig.create();
    L3DRenderer& r = *rig.renderer;
    drawtest::SetCamera(r, 64.0f / 48.0f);
    IDirect3DDevice9* d3d = rig.d3d();
    HandMaterial m;
    auto& o = m.SetOption<L3D_RENDERER_SHADEROPT_NORMAL>();
    const float lit[4] = {0, 0, 0, 0};
    std::copy(lit, lit + 4, o.lightColor);
    std::copy(kWhite, kWhite + 4, o.ambientColor);
    o.blend = 1;
    o.outlineWidth = 0.5f;
    const float green[4] = {0, 1, 0, 1};
    std::copy(green, green + 4, o.outlineColor);
    drawtest::AddBox(m, 0, 0, 0, 1, 1, 1, 0x80FF0000u);
    HandPart part;
    d3d->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF0000FFu, 1.0f, 0);
    d3d->BeginScene();
    const uint64_t before = Draws(d3d);
    const l3d_detail::MaterialView view = m.View();
    r._DrawPartView(part.View(), &view, 1);
    EXPECT_EQ(Draws(d3d), before + 1) << "the outline only";
    EXPECT_EQ(r.RegisteredGroupCount(), 1u);
    EXPECT_EQ(r.AlphaRecordsInUse(), 1u);
    r.DrawZSD();
    EXPECT_EQ(Draws(d3d), before + 2);
    EXPECT_EQ(r.AlphaRecordsInUse(), 0u);
    EXPECT_EQ(r.RegisteredGroupCount(), 0u);
    d3d->EndScene();
    const d3d9test::Image image = d3d9test::capture(d3d);
    // Centre: red at half over the green shell; beside the box: the outline;
    // the corner: background.
    EXPECT_LE(d3d9test::channelDistance(image.rgb(32, 24), 0x808000u), 3)
        << d3d9test::hex(image.at(32, 24));
    EXPECT_LE(d3d9test::channelDistance(image.rgb(32, 8), 0x00FF00u), 3)
        << d3d9test::hex(image.at(32, 8));
    EXPECT_LE(d3d9test::channelDistance(image.rgb(1, 1), 0x0000FFu), 3)
        << d3d9test::hex(image.at(1, 1));
}

TEST(ObjectDrawing, HiddenPartDrawsNothing) {
    RenderRig rig;
    rig.create();
    L3DRenderer& r = *rig.renderer;
    drawtest::SetCamera(r, 64.0f / 48.0f);
    HandMaterial opaque, alpha;
    FillOption(opaque, 0, V3(0, 0, 1));
    FillOption(alpha, 0, V3(0, 0, 1));
    alpha.own.option->blend = 2;
    drawtest::AddBox(opaque, 0, 0, 0, 1, 1, 1, 0xFFFFFFFFu);
    drawtest::AddBox(alpha, 0, 0, 0, 1, 1, 1, 0x80FFFFFFu);
    const l3d_detail::MaterialView views[2] = {opaque.View(), alpha.View()};
    HandPart part;
    part.hidden = true;
    rig.d3d()->BeginScene();
    const uint64_t before = Draws(rig.d3d());
    r._DrawPartView(part.View(), views, 2);
    EXPECT_EQ(Draws(rig.d3d()), before);
    EXPECT_EQ(r.RegisteredGroupCount(), 0u);
    EXPECT_EQ(r.AlphaRecordsInUse(), 0u);
    part.hidden = false;
    r._DrawPartView(part.View(), views, 2);
    // Opaque pass, two outlines, and one alpha group.
    EXPECT_EQ(Draws(rig.d3d()), before + 3);
    EXPECT_EQ(r.RegisteredGroupCount(), 1u);
    r.DrawZSD();
    rig.d3d()->EndScene();
}

TEST(ObjectDrawing, AlphaStripIsFatalOpaqueStripDraws) {
    RenderRig rig;
    rig.create();
    L3DRenderer& r = *rig.renderer;
    drawtest::SetCamera(r, 64.0f / 48.0f);
    HandMaterial m;
    FillOption(m, 0, V3(0, 0, 1));
    m.own.option->outlineWidth = 0;
    m.primitiveType = D3DPT_TRIANGLESTRIP;
    m.vertices = {drawtest::Vertex(-1, -1, 0, 0, 0, 1, 0xFFFFFFFFu),
                  drawtest::Vertex(1, -1, 0, 0, 0, 1, 0xFFFFFFFFu),
                  drawtest::Vertex(-1, 1, 0, 0, 0, 1, 0xFFFFFFFFu),
                  drawtest::Vertex(1, 1, 0, 0, 0, 1, 0xFFFFFFFFu)};
    m.indices = {0, 1, 2, 3};
    HandPart part;
    rig.d3d()->BeginScene();
    const uint64_t before = Draws(rig.d3d());
    l3d_detail::MaterialView view = m.View();
    r._DrawPartView(part.View(), &view, 1);
    EXPECT_EQ(Draws(rig.d3d()), before + 1);
    m.own.option->blend = 1;
    view = m.View();
    l3dtest::expectFatal([&] { r._DrawPartView(part.View(), &view, 1); },
                         "[L3DRenderer::_DrawAnimMotionInstance] alphaはこの形式に対応していない");
    rig.d3d()->EndScene();
}

// ---- GPU skinning against CPU skinning -------------------------------------------

// Small squares of one colour each, every square skinned with its own bone
// bytes and weights, drawn by the vertex shaders; the centre of each square's
// pixels must lie where ProcessVertexPoses and the projection put it. Run
// opaque from the device buffers, opaque from the CPU copy, and as alpha
// materials drawn in DrawZSD after another part with other poses.
TEST(ObjectSkinning, VertexShaderAgreesWithCpuPoses) {
    constexpr uint32_t W = 256, H = 192;
    RenderRig rig(D3D9CapsProfile{}, W, H);
    rig.create();
    L3DRenderer& r = *rig.renderer;
    drawtest::SetCamera(r, float(W) / float(H));
    IDirect3DDevice9* d3d = rig.d3d();

    HandPart part;
    part.poses.resize(4);
    auto pose = [](float rx, float ry, float rz, float tx, float ty, float tz) {
        LMat a, b, c, t, m, n;
        D3DXMatrixRotationX(&a, rx);
        D3DXMatrixRotationY(&b, ry);
        D3DXMatrixRotationZ(&c, rz);
        D3DXMatrixTranslation(&t, tx, ty, tz);
        D3DXMatrixMultiply(&m, &a, &b);
        D3DXMatrixMultiply(&n, &m, &c);
        D3DXMatrixMultiply(&m, &n, &t);
        return m;
    };
    // Every pose is a small motion of its own after one common placement, so
    // that the squares stay apart while each bone still moves them by pixels.
    const LMat common = pose(0.2f, 0.5f, 0.1f, 0.1f, -0.1f, 0.3f);
    const LMat small[4] = {pose(0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f),
                           pose(0.0f, 0.0f, 0.08f, 0.06f, 0.03f, 0.05f),
                           pose(0.05f, -0.06f, -0.05f, -0.06f, 0.02f, -0.04f),
                           pose(-0.04f, 0.07f, 0.02f, 0.03f, -0.06f, 0.06f)};
    for (int i = 0; i < 4; ++i) D3DXMatrixMultiply(&part.poses[i], &small[i], &common);

    for (uint32_t blend = 0; blend <= 4; ++blend) {
        for (int mode = 0; mode < 3; ++mode) {
            SCOPED_TRACE("blend " + std::to_string(blend) + " mode " + std::to_string(mode));
            HandMaterial m;
            auto& o = m.SetOption<L3D_RENDERER_SHADEROPT_NORMAL>();
            std::copy(kWhite, kWhite + 4, o.ambientColor);
            o.blend = mode == 2 ? 1 : 0;
            m.blend = blend;
            m.boneList = {3, 1, 2};  // bone bytes 1-3
            m.flags = mode == 1 ? 0x1 : 0;
            // A 5 x 4 grid of squares, each drawn from both sides.
            const uint32_t squares = 20;
            for (uint32_t q = 0; q < squares; ++q) {
                const float cx = -0.8f + 0.4f * float(q % 5), cy = -0.45f + 0.3f * float(q / 5);
                const D3DCOLOR colour =
                    0xFF000000u | (40u + 10u * q) << 16 | (200u - 7u * q) << 8 | 77u;
                const uint16_t first = uint16_t(m.vertices.size());
                const float h = 0.08f;
                const float corners[4][2] = {{-h, -h}, {h, -h}, {-h, h}, {h, h}};
                for (const auto& c : corners) {
                    L3D_RENDERER_VERTEX v =
                        drawtest::Vertex(cx + c[0], cy + c[1], 0, 0, 0, 1, colour);
                    float sum = 0;
                    for (uint32_t i = 0; i < 4; ++i) {
                        v.bones[i] = uint8_t((q + i) % 4);
                        v.weights[i] = i < blend ? 1.0f + float((q * 7 + i * 3) % 5) : 0.0f;
                        sum += v.weights[i];
                    }
                    for (uint32_t i = 0; i < 4 && sum > 0; ++i) v.weights[i] /= sum;
                    m.vertices.push_back(v);
                }
                for (uint16_t i : {0, 1, 2, 2, 1, 3, 0, 2, 1, 2, 3, 1})
                    m.indices.push_back(uint16_t(first + i));
            }
            if (mode == 0) m.MakeBuffers(*rig.device);

            d3d->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000u, 1.0f, 0);
            d3d->BeginScene();
            const l3d_detail::MaterialView view = m.View();
            r._DrawPartView(part.View(), &view, 1);
            if (mode == 2) {
                // Another skinned part with other poses, drawn before DrawZSD.
                HandPart other;
                other.poses.assign(4, pose(0.0f, 3.0f, 0.0f, 0.0f, 0.0f, -40.0f));
                HandMaterial far;
                FillOption(far, 0, V3(0, 0, 1));
                far.blend = 1;
                far.boneList = {1, 2, 3};
                drawtest::AddBox(far, 0, 0, 0, 0.1f, 0.1f, 0.1f, 0xFFFFFFFFu);
                const l3d_detail::MaterialView fv = far.View();
                r._DrawPartView(other.View(), &fv, 1);
            }
            r.DrawZSD();
            d3d->EndScene();
            const d3d9test::Image image = d3d9test::capture(d3d);
            ASSERT_EQ(image.width, W);

            r.ProcessVertexPoses(m.vertices.data(), uint32_t(m.vertices.size()), blend,
                                 m.boneList.data(), 3, part.poses.data(), 4, r.view);
            for (uint32_t q = 0; q < squares; ++q) {
                // Expected: the mean of the projected corners, in pixels.
                double ex = 0, ey = 0;
                for (uint32_t k = 0; k < 4; ++k) {
                    const float* p = r.GetPoseVertices()[4 * q + k].position;
                    D3DXVECTOR3 vp(p[0], p[1], p[2]), ndc;
                    D3DXVec3TransformCoord(&ndc, &vp, &r.projection);
                    ex += (ndc.x + 1.0) * W / 2.0 / 4.0;
                    ey += (1.0 - ndc.y) * H / 2.0 / 4.0;
                }
                const uint32_t colour = m.vertices[4 * q].diffuse & 0xFFFFFFu;
                double sx = 0, sy = 0;
                uint32_t n = 0;
                for (uint32_t y = 0; y < H; ++y)
                    for (uint32_t x = 0; x < W; ++x)
                        if (d3d9test::channelDistance(image.rgb(x, y), colour) <= 1) {
                            sx += x;
                            sy += y;
                            ++n;
                        }
                ASSERT_GT(n, 8u) << "square " << q << " not drawn";
                EXPECT_NEAR(sx / n, ex, 0.6) << "square " << q;
                EXPECT_NEAR(sy / n, ey, 0.6) << "square " << q;
            }
        }
    }
}

}  // namespace
