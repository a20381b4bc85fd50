// Object drawing: the passes of a part-instance material, the constant
// layouts of the shader set, outlines, alpha materials handed to the
// Z-sorted lists, and CPU skinning of positions for the alpha sort.
#include "base/lfmMessage.h"
#include "compat/d3dx9/d3dx9_math.h"
#include "l3d/render/L3DRenderer.h"

#include <cstring>

using l3d_detail::MaterialView;
using l3d_detail::PartView;

const L3DBlendMode kL3dBlendModes[kL3dBlendModeCount] = {
    {0, 0},
    {D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA},
    {D3DBLEND_SRCALPHA, D3DBLEND_ONE},
    {D3DBLEND_ONE, D3DBLEND_INVSRCALPHA},
    {D3DBLEND_DESTCOLOR, D3DBLEND_ZERO},
    {D3DBLEND_INVDESTCOLOR, D3DBLEND_INVSRCALPHA},
    {D3DBLEND_DESTCOLOR, D3DBLEND_ONE},
};

const L3DConstLayout kL3dPassLayouts[kL3dPassShaderCount][2] = {
    // "normal"
    {{5,
      {L3D_CONST_LIGHT, L3D_CONST_LIGHTCOLOR, L3D_CONST_AMBIENT, L3D_CONST_FOG, L3D_CONST_MATRIX}},
     {6,
      {L3D_CONST_FOG0, L3D_CONST_LIGHT, L3D_CONST_LIGHTCOLOR, L3D_CONST_AMBIENT, L3D_CONST_MATRIX,
       L3D_CONST_PALETTE}}},
    // "highlight"
    {{6,
      {L3D_CONST_LIGHT_V1, L3D_CONST_LIGHTCOLOR, L3D_CONST_AMBIENT, L3D_CONST_EYE_HALF,
       L3D_CONST_FOG, L3D_CONST_MATRIX}},
     {7,
      {L3D_CONST_FOG0, L3D_CONST_LIGHT_V1, L3D_CONST_LIGHTCOLOR, L3D_CONST_AMBIENT,
       L3D_CONST_EYE_HALF, L3D_CONST_MATRIX, L3D_CONST_PALETTE}}},
    // "furlight"
    {{6,
      {L3D_CONST_LIGHT_V1, L3D_CONST_LIGHTCOLOR, L3D_CONST_AMBIENT, L3D_CONST_VECTOR_HALF,
       L3D_CONST_FOG, L3D_CONST_MATRIX}},
     {7,
      {L3D_CONST_FOG0, L3D_CONST_LIGHT_V1, L3D_CONST_LIGHTCOLOR, L3D_CONST_AMBIENT,
       L3D_CONST_VECTOR_HALF, L3D_CONST_MATRIX, L3D_CONST_PALETTE}}},
    // "texlight"
    {{3, {L3D_CONST_LIGHT_HALF, L3D_CONST_V1_FOG, L3D_CONST_MATRIX}},
     {5,
      {L3D_CONST_FOG0, L3D_CONST_LIGHT_HALF, L3D_CONST_V1, L3D_CONST_MATRIX, L3D_CONST_PALETTE}}},
    // "texhighlight"
    {{5,
      {L3D_CONST_LIGHT_V1, L3D_CONST_LIGHT_HALF, L3D_CONST_EYE_V2, L3D_CONST_FOG,
       L3D_CONST_MATRIX}},
     {6,
      {L3D_CONST_FOG0, L3D_CONST_LIGHT_V1, L3D_CONST_LIGHT_HALF, L3D_CONST_EYE_V2, L3D_CONST_MATRIX,
       L3D_CONST_PALETTE}}},
    // "texfurlight"
    {{4, {L3D_CONST_LIGHT_HALF, L3D_CONST_VECTOR_HALF, L3D_CONST_V1_V2_FOG, L3D_CONST_MATRIX}},
     {6,
      {L3D_CONST_FOG0, L3D_CONST_LIGHT_HALF, L3D_CONST_VECTOR_HALF, L3D_CONST_V1_V2,
       L3D_CONST_MATRIX, L3D_CONST_PALETTE}}},
    // "edge"
    {{4, {L3D_CONST_WIDTH, L3D_CONST_OUTLINE, L3D_CONST_FOG, L3D_CONST_MATRIX}},
     {5,
      {L3D_CONST_FOG0, L3D_CONST_WIDTH, L3D_CONST_OUTLINE, L3D_CONST_MATRIX, L3D_CONST_PALETTE}}},
};

uint32_t l3dConstLayoutRegisters(const L3DConstLayout& layout) {
    uint32_t n = 0;
    for (uint32_t i = 0; i < layout.count; ++i) {
        if (layout.slot[i] == L3D_CONST_PALETTE) break;
        n += layout.slot[i] == L3D_CONST_MATRIX ? 4 : 1;
    }
    return n;
}

namespace {

constexpr uint32_t kAlphaBlock = 128;
constexpr float kWhite[4] = {1.0f, 1.0f, 1.0f, 1.0f};

D3DXVECTOR3 Normalised(const D3DXVECTOR3& v) {
    D3DXVECTOR3 out;
    D3DXVec3Normalize(&out, &v);
    return out;
}

// Row-vector transform of a position by the first three columns of an affine
// matrix: what the skinning block computes with three palette registers.
void TransformAffine(float out[3], const float p[3], const LMat& m) {
    for (int c = 0; c < 3; ++c)
        out[c] = p[0] * m.m[0][c] + p[1] * m.m[1][c] + p[2] * m.m[2][c] + m.m[3][c];
}

template <class T>
const T* As(const L3D_RENDERER_SHADEROPT* o) {
    const T* p = dynamic_cast<const T*>(o);
    if (!p) lfmError("[L3DRenderer::_SetShaderPass] サポートしていない形式");
    return p;
}

}  // namespace

// ---- frame-level helpers ----------------------------------------------------

const LMat& L3DRenderer::InverseViewProjection() {
    if (!(derivedFlags & 0x1)) {
        D3DXMatrixInverse(&invViewProjection, nullptr, &viewProjection);  // identity when singular
        derivedFlags |= 0x1;
    }
    return invViewProjection;
}

float L3DRenderer::OutlineScale() {
    if (!(derivedFlags & 0x4)) {
        if (!(derivedFlags & 0x2)) {
            D3DXMatrixInverse(&invProjection, nullptr, &projection);
            derivedFlags |= 0x2;
        }
        const D3DXVECTOR3 corner(1.0f, 1.0f, 0.0f);
        D3DXVECTOR3 p;
        D3DXVec3TransformCoord(&p, &corner, &invProjection);
        outlineScale[0] = p.x;
        outlineScale[1] = p.y;
        derivedFlags |= 0x4;
    }
    return outlineScale[0] / outlineScale[1];
}

void L3DRenderer::SetFogStates() {
    if (fog.enable) {
        device_->SetStateRender(D3DRS_FOGENABLE, 1);
        device_->SetStateRender(D3DRS_FOGCOLOR, fog.color);
    } else {
        device_->SetStateRender(D3DRS_FOGENABLE, 0);
    }
}

// c(first) on: palette entry 0 (the part's own matrix) and the entry of every
// bone of the material's list, three registers each (the first three rows of
// the transposed matrix). The entries come from the part being drawn, so an
// alpha material drawn after other parts still gets its own pose.
void L3DRenderer::UploadPalette(uint32_t first, const PartView& part, const MaterialView& m) {
    const uint32_t entries = m.boneCount + 1;
    constants_.Reserve(entries * 12);
    float* out = constants_.GetData();
    for (uint32_t e = 0; e < entries; ++e) {
        const uint32_t index = e == 0 ? 0 : m.boneList[e - 1];
        if (index >= part.poseCount)
            lfmError("[L3DRenderer::_SetShaderPass] ボーン番号が異常(%u/%u)", index,
                     part.poseCount);
        LMat t;
        D3DXMatrixTranspose(&t, &part.poses[index]);
        std::memcpy(out + 12 * e, &t, 48);
    }
    // Registers past the device's last constant cannot be set.
    const uint32_t limit = device_->GetCaps().MaxVertexShaderConst;
    uint32_t count = entries * 3;
    if (first >= limit) return;
    if (first + count > limit) count = limit - first;
    device_->GetDevice()->SetVertexShaderConstantF(first, out, count);
}

// ---- passes -------------------------------------------------------------------

void L3DRenderer::SetPassConstants(uint32_t shader, const PartView& part, const MaterialView& m,
                                   const float* lightColor, const float* ambientColor, float value1,
                                   float value2, const float* vector) {
    const bool skinned = m.blend != 0;
    const L3D_RENDERER_SHADEROPT* opt = m.option ? m.option : &defaultOption_;
    const LMat& own = part.poses[0];
    D3DXVECTOR3 light(lightDir[0], lightDir[1], lightDir[2]);
    D3DXVECTOR3 eye(0, 0, 0), vec(0, 0, 0);
    if (vector) vec = D3DXVECTOR3(vector[0], vector[1], vector[2]);
    LMat transform;  // transposed VP or WVP
    const D3DXVECTOR3 origin(0, 0, 0);
    if (skinned) {
        transform = viewProjectionT;
        D3DXVec3TransformCoord(&eye, &origin, &InverseViewProjection());
    } else {
        LMat inv, wvp, invWvp;
        D3DXMatrixInverse(&inv, nullptr, &own);
        D3DXMatrixMultiply(&wvp, &own, &viewProjection);
        D3DXMatrixTranspose(&transform, &wvp);
        D3DXMatrixInverse(&invWvp, nullptr, &wvp);
        D3DXVec3TransformCoord(&eye, &origin, &invWvp);
        D3DXVECTOR3 t;
        D3DXVec3TransformNormal(&t, &light, &inv);
        light = Normalised(t);
        if (vector) {
            D3DXVec3TransformNormal(&t, &vec, &inv);
            vec = Normalised(t);
        }
    }
    eye = Normalised(eye);

    const L3DConstLayout& layout = kL3dPassLayouts[shader][skinned ? 1 : 0];
    constants_.Reserve(4 * 12);
    float* c = constants_.GetData();
    uint32_t r = 0, palette = 0;
    auto put = [&](float x, float y, float z, float w) {
        c[4 * r] = x;
        c[4 * r + 1] = y;
        c[4 * r + 2] = z;
        c[4 * r + 3] = w;
        ++r;
    };
    auto put4 = [&](const float* v) { put(v[0], v[1], v[2], v[3]); };
    const float width = opt->outlineWidth;
    for (uint32_t i = 0; i < layout.count; ++i) {
        switch (layout.slot[i]) {
            case L3D_CONST_FOG0: put(1.0f, fog.scale, fog.bias, 765.01f); break;
            case L3D_CONST_LIGHT: put(light.x, light.y, light.z, 0.0f); break;
            case L3D_CONST_LIGHT_V1: put(light.x, light.y, light.z, value1); break;
            case L3D_CONST_LIGHTCOLOR: put4(lightColor); break;
            case L3D_CONST_AMBIENT: put4(ambientColor); break;
            case L3D_CONST_EYE_HALF: put(eye.x, eye.y, eye.z, 0.5f); break;
            case L3D_CONST_VECTOR_HALF: put(0.5f * vec.x, 0.5f * vec.y, 0.5f * vec.z, 0.5f); break;
            case L3D_CONST_LIGHT_HALF:
                put(0.5f * light.x, 0.5f * light.y, 0.5f * light.z, 0.5f);
                break;
            case L3D_CONST_V1: put(value1, 0.0f, 0.0f, 0.0f); break;
            case L3D_CONST_V1_FOG: put(value1, fog.scale, fog.bias, 0.0f); break;
            case L3D_CONST_EYE_V2: put(eye.x, eye.y, eye.z, value2); break;
            case L3D_CONST_V1_V2: put(value1, value2, 0.0f, 0.0f); break;
            case L3D_CONST_V1_V2_FOG: put(value1, value2, fog.scale, fog.bias); break;
            case L3D_CONST_FOG: put(fog.scale, fog.bias, 0.0f, 0.0f); break;
            case L3D_CONST_WIDTH: put(width, width * OutlineScale(), 0.0f, 0.0f); break;
            case L3D_CONST_OUTLINE: put4(opt->outlineColor); break;
            case L3D_CONST_MATRIX:
                for (int row = 0; row < 4; ++row) put4(transform.m[row]);
                break;
            case L3D_CONST_PALETTE: palette = r; break;
        }
    }
    device_->GetDevice()->SetVertexShaderConstantF(0, c, r);
    if (skinned) UploadPalette(palette, part, m);
}

bool L3DRenderer::_SetShaderPassView(uint32_t pass, const PartView& part, const MaterialView& m,
                                     uint32_t flags) {
    if (pass != 0) return false;
    const L3D_RENDERER_SHADEROPT* opt = m.option ? m.option : &defaultOption_;
    const uint32_t stages = device_->GetCaps().MaxSimultaneousTextures;

    uint32_t shader = L3D_SHADER_NORMAL;
    const float* lightColor = kWhite;
    const float* ambientColor = kWhite;
    float value1 = 0.0f, value2 = 0.0f;
    const float* vector = nullptr;
    switch (opt->type) {
        case 0: {
            const auto* o = As<L3D_RENDERER_SHADEROPT_NORMAL>(opt);
            lightColor = o->lightColor;
            ambientColor = o->ambientColor;
            break;
        }
        case 1: {
            const auto* o = As<L3D_RENDERER_SHADEROPT_HIGHLIGHT>(opt);
            lightColor = o->lightColor;
            ambientColor = o->ambientColor;
            if (stages >= 2) {
                shader = L3D_SHADER_HIGHLIGHT;
                value1 = o->value1;
            }
            break;
        }
        case 2: {
            const auto* o = As<L3D_RENDERER_SHADEROPT_FURLIGHT>(opt);
            lightColor = o->lightColor;
            ambientColor = o->ambientColor;
            if (stages >= 2) {
                shader = L3D_SHADER_FURLIGHT;
                value1 = o->value1;
                vector = o->vector;
            }
            break;
        }
        case 3: {
            const auto* o = As<L3D_RENDERER_SHADEROPT_TEXLIGHT>(opt);
            if (stages >= 2) {
                shader = L3D_SHADER_TEXLIGHT;
                value1 = o->value1;
            }
            break;
        }
        case 4: {
            const auto* o = As<L3D_RENDERER_SHADEROPT_TEXHIGHLIGHT>(opt);
            value1 = o->value1;
            value2 = o->value2;
            shader = stages >= 3   ? L3D_SHADER_TEXHIGHLIGHT
                     : stages == 2 ? L3D_SHADER_TEXLIGHT
                                   : L3D_SHADER_NORMAL;
            break;
        }
        case 5: {
            const auto* o = As<L3D_RENDERER_SHADEROPT_TEXFURLIGHT>(opt);
            value1 = o->value1;
            value2 = o->value2;
            vector = o->vector;
            shader = stages >= 3   ? L3D_SHADER_TEXFURLIGHT
                     : stages == 2 ? L3D_SHADER_TEXLIGHT
                                   : L3D_SHADER_NORMAL;
            break;
        }
        default: lfmError("[L3DRenderer::_SetShaderPass] サポートしていない形式");
    }

    L3DDevice& d = *device_;
    d.SetStateDefault();
    SetFogStates();
    if (l3dIsAlphaBlend(opt->blend)) {
        d.SetStateRender(D3DRS_ZWRITEENABLE, 0);
        d.SetStateRender(D3DRS_ALPHABLENDENABLE, 1);
        d.SetStateRender(D3DRS_SRCBLEND, kL3dBlendModes[opt->blend].src);
        d.SetStateRender(D3DRS_DESTBLEND, kL3dBlendModes[opt->blend].dest);
    }
    auto stageTexture = [&](uint32_t stage, const L3D_ANIMINST_MAT* state, uint32_t slot) {
        L3DTexture* t = state ? state->texture[slot].get() : nullptr;
        d.SetStateTexture(stage, t ? t->texture : nullptr);
    };
    switch (shader) {
        case L3D_SHADER_HIGHLIGHT:
        case L3D_SHADER_FURLIGHT:
            // The stage-1 texture comes from the own state even while an
            // animation has made another state current.
            d.SetStateTexStage(1, D3DTSS_COLOROP, D3DTOP_ADD);
            d.SetStateTexStage(1, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
            stageTexture(1, m.own, 1);
            break;
        case L3D_SHADER_TEXLIGHT:
            d.SetStateTexStage(1, D3DTSS_COLOROP, D3DTOP_MODULATE);
            d.SetStateTexStage(1, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
            stageTexture(1, m.current, 1);
            break;
        case L3D_SHADER_TEXHIGHLIGHT:
        case L3D_SHADER_TEXFURLIGHT:
            d.SetStateTexStage(1, D3DTSS_COLOROP, D3DTOP_MODULATE);
            d.SetStateTexStage(1, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
            d.SetStateTexStage(2, D3DTSS_COLOROP, D3DTOP_ADD);
            d.SetStateTexStage(2, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
            stageTexture(1, m.current, 1);
            stageTexture(2, m.current, 2);
            break;
        default: break;
    }
    _SetShader(shader, m.blend, m.blend ? m.boneCount + 1 : 0);
    if (!(flags & 1)) {
        if (m.texture) {
            d.SetStateTexture(0, m.texture->texture);
            if (m.flags & 0x10) {
                d.SetStateSampler(0, D3DSAMP_ADDRESSU, D3DTADDRESS_WRAP);
                d.SetStateSampler(0, D3DSAMP_ADDRESSV, D3DTADDRESS_WRAP);
            }
        } else {
            d.SetStateTexture(0, nullptr);
        }
    }
    SetPassConstants(shader, part, m, lightColor, ambientColor, value1, value2, vector);
    return true;
}

// ---- drawing ------------------------------------------------------------------

void L3DRenderer::DrawMaterial(const MaterialView& m) {
    IDirect3DDevice9* d3d = device_->GetDevice();
    if ((m.flags & 0x1) || d3d->GetSoftwareVertexProcessing() || !m.vertexBuffer ||
        !m.indexBuffer || !m.vertexBuffer->buffer || !m.indexBuffer->buffer) {
        d3d->DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE(m.primitiveType), 0, m.vertexCount,
                                    m.primitiveCount, m.indices, D3DFMT_INDEX16, m.vertices,
                                    sizeof(L3D_RENDERER_VERTEX));
        device_->ForgetStreams();
        return;
    }
    device_->SetStreamSource(m.vertexBuffer->buffer, sizeof(L3D_RENDERER_VERTEX));
    device_->SetIndices(m.indexBuffer->buffer);
    d3d->DrawIndexedPrimitive(D3DPRIMITIVETYPE(m.primitiveType), 0, 0, m.vertexCount, 0,
                              m.primitiveCount);
}

void L3DRenderer::DrawOutline(const PartView& part, const MaterialView& m) {
    L3DDevice& d = *device_;
    d.SetStateDefault();
    SetFogStates();
    d.SetStateRender(D3DRS_CULLMODE, D3DCULL_CCW);
    _SetShader(L3D_SHADER_EDGE, m.blend, m.blend ? m.boneCount + 1 : 0);
    SetPassConstants(L3D_SHADER_EDGE, part, m, kWhite, kWhite, 0.0f, 0.0f, nullptr);
    d.FlushState();
    DrawMaterial(m);
}

_L3D_RENDERER_ALPHASHADER* L3DRenderer::PopAlphaRecord() {
    const uint32_t block = alphaUsed_ / kAlphaBlock;
    if (block == alphaBlocks_.size())
        alphaBlocks_.emplace_back(new _L3D_RENDERER_ALPHASHADER[kAlphaBlock]);
    _L3D_RENDERER_ALPHASHADER* r = &alphaBlocks_[block][alphaUsed_ % kAlphaBlock];
    ++alphaUsed_;
    return r;
}

void L3DRenderer::_DrawPartView(const PartView& part, const MaterialView* materials, uint32_t count,
                                L3DPartInstance* instance,
                                L3D_PARTINST_MAT* const* instanceMaterials) {
    if (part.hidden || part.poseCount == 0) return;
    auto optionOf = [&](const MaterialView& m) -> const L3D_RENDERER_SHADEROPT* {
        return m.option ? m.option : &defaultOption_;
    };
    for (uint32_t i = 0; i < count; ++i) {
        const MaterialView& m = materials[i];
        if (l3dIsAlphaBlend(optionOf(m)->blend) || !m.vertexCount || !m.primitiveCount) continue;
        for (uint32_t pass = 0; _SetShaderPassView(pass, part, m, 0); ++pass) {
            device_->FlushState();
            DrawMaterial(m);
        }
    }
    for (uint32_t i = 0; i < count; ++i) {
        const MaterialView& m = materials[i];
        if (optionOf(m)->outlineWidth != 0.0f && m.vertexCount && m.primitiveCount)
            DrawOutline(part, m);
    }
    for (uint32_t i = 0; i < count; ++i) {
        const MaterialView& m = materials[i];
        if (!l3dIsAlphaBlend(optionOf(m)->blend) || !m.vertexCount || !m.primitiveCount) continue;
        if (m.primitiveType != D3DPT_TRIANGLELIST)
            lfmError("[L3DRenderer::_DrawAnimMotionInstance] alphaはこの形式に対応していない");
        _L3D_RENDERER_ALPHASHADER* rec = PopAlphaRecord();
        rec->part = instance;
        rec->material = instanceMaterials ? instanceMaterials[i] : nullptr;
        rec->flags = 0;
        rec->partView = part;
        rec->view = m;
        ProcessVertexPoses(m.vertices, m.vertexCount, m.blend, m.boneList, m.boneCount, part.poses,
                           part.poseCount, view);
        // The sort point is the material's centre where the part stands: its
        // own matrix, then the view (the centre alone would sort every placed
        // object as if it stood at the origin).
        float world[3], point[3];
        TransformAffine(world, m.centre, part.poses[0]);
        TransformAffine(point, world, view);
        L3D_RENDERER_ZSDREGIST_ELEMENT e;
        e.vertexCount = m.vertexCount;
        e.vertices = m.vertices;
        e.viewPositions = poseVertices_.GetData();
        e.indexCount = 3 * m.primitiveCount;
        e.indices = m.indices;
        e.callback = &L3DRenderer::_DrawAlphaShader;
        e.user = rec;
        e.flags = 0;
        L3D_RENDERER_ZSDREGIST g;
        g.x = point[0];
        g.y = point[1];
        g.z = point[2];
        g.elements = &e;
        RegistZSDGroup(g);
    }
}

void L3DRenderer::_DrawAlphaShader(L3DRenderer* r, const L3D_RENDERER_VERTEX* vertices,
                                   uint32_t vertexCount, const uint16_t* indices,
                                   uint32_t indexCount, void* user) {
    const auto* rec = static_cast<const _L3D_RENDERER_ALPHASHADER*>(user);
    for (uint32_t pass = 0; r->_SetShaderPassView(pass, rec->partView, rec->view, rec->flags);
         ++pass) {
        r->device_->FlushState();
        r->device_->GetDevice()->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, vertexCount,
                                                        indexCount / 3, indices, D3DFMT_INDEX16,
                                                        vertices, sizeof(L3D_RENDERER_VERTEX));
        r->device_->ForgetStreams();
    }
}

// ---- CPU skinning -----------------------------------------------------------------

uint32_t L3DRenderer::ProcessVertexPoses(const L3D_RENDERER_VERTEX* vertices, uint32_t vertexCount,
                                         uint32_t blend, const uint32_t* boneList,
                                         uint32_t boneCount, const LMat* poses,
                                         uint32_t matrixCount, const LMat& viewMatrix) {
    if (matrixCount == 0) lfmError("[L3DRenderer::ProcessVertexPoses] matcountが0");
    if (blend > 4)
        lfmError("[L3DRenderer::ProcessVertexPoses] サポートしていないボーン数(%d)",
                 int32_t(blend));
    poseMatrices_.Reserve(boneCount + 1);
    LMat* m = poseMatrices_.GetData();
    D3DXMatrixMultiply(&m[0], &poses[0], &viewMatrix);
    for (uint32_t k = 1; k <= boneCount; ++k) {
        const uint32_t index = boneList[k - 1];
        if (index >= matrixCount)
            lfmError("[L3DRenderer::ProcessVertexPoses] ボーン番号が異常(%u/%u)", index,
                     matrixCount);
        D3DXMatrixMultiply(&m[k], &poses[index], &viewMatrix);
    }
    poseVertices_.Reserve(vertexCount);
    L3D_RENDERER_VERTEX* out = poseVertices_.GetData();
    for (uint32_t v = 0; v < vertexCount; ++v) {
        const L3D_RENDERER_VERTEX& in = vertices[v];
        float* p = out[v].position;
        if (blend == 0) {
            TransformAffine(p, in.position, m[0]);
            continue;
        }
        p[0] = p[1] = p[2] = 0.0f;
        for (uint32_t i = 0; i < blend; ++i) {
            const uint32_t b = in.bones[i];
            if (b > boneCount)
                lfmError("[L3DRenderer::ProcessVertexPoses] ボーン番号が異常(%u/%u)", b,
                         boneCount + 1);
            float t[3];
            TransformAffine(t, in.position, m[b]);
            // A single influence is not weighted.
            const float w = blend == 1 ? 1.0f : in.weights[i];
            p[0] += w * t[0];
            p[1] += w * t[1];
            p[2] += w * t[2];
        }
    }
    return vertexCount;
}
