// Effect drawing: every visible effect becomes one group of the renderer's
// Z-sorted list, each shown part one element built on the CPU in view space.
#include "base/FrameProfile.h"
#include "base/lfmMessage.h"
#include "l3d/effect/L3DEffectManager.h"

#include <cmath>

namespace {

constexpr uint32_t kTrailSegments = 66;

struct IndexTables {
    uint16_t quad[6];
    uint16_t twoPlanes[24];
    uint16_t threePlanes[72];
    uint16_t strip[kTrailSegments * 6];

    IndexTables() : quad{0, 1, 2, 2, 1, 3} {
        static const uint16_t plane2[12] = {0, 1, 2, 2, 1, 3, 2, 3, 4, 4, 3, 5};
        for (uint32_t p = 0; p < 2; ++p)
            for (uint32_t i = 0; i < 12; ++i) twoPlanes[12 * p + i] = uint16_t(6 * p + plane2[i]);
        static const uint16_t plane3[24] = {0, 1, 2, 2, 1, 3, 2, 3, 4, 4, 3, 5,
                                            1, 6, 3, 3, 6, 7, 3, 7, 5, 5, 7, 8};
        for (uint32_t p = 0; p < 3; ++p)
            for (uint32_t i = 0; i < 24; ++i) threePlanes[24 * p + i] = uint16_t(9 * p + plane3[i]);
        for (uint32_t k = 0; k < kTrailSegments; ++k) {
            const uint16_t b = uint16_t(2 * k);
            const uint16_t s[6] = {b,
                                   uint16_t(b + 1),
                                   uint16_t(b + 2),
                                   uint16_t(b + 2),
                                   uint16_t(b + 1),
                                   uint16_t(b + 3)};
            for (uint32_t i = 0; i < 6; ++i) strip[6 * k + i] = s[i];
        }
    }
};

const IndexTables& Tables() {
    static const IndexTables t;
    return t;
}

D3DCOLOR Diffuse(const float c[4]) {
    using l3deffect_detail::ColourByte;
    return (ColourByte(c[3]) << 24) | (ColourByte(c[0]) << 16) | (ColourByte(c[1]) << 8) |
           ColourByte(c[2]);
}

void Put(L3D_RENDERER_VERTEX& v, const D3DXVECTOR3& p, const LMat& m, D3DCOLOR diffuse, float u,
         float t) {
    D3DXVECTOR3 out;
    D3DXVec3TransformCoord(&out, &p, &m);
    v.position[0] = out.x;
    v.position[1] = out.y;
    v.position[2] = out.z;
    v.diffuse = diffuse;
    v.u = u;
    v.v = t;
}

// Grows an entry's buffer without keeping its old content.
L3D_RENDERER_VERTEX* Vertices(_L3D_EFFECT_ZSDPART& entry, uint32_t n) {
    if (entry.vertices.GetCapacity() < n) {
        entry.vertices.FreeData();
        entry.vertices.Reserve(n);
    }
    return entry.vertices.GetData();
}

}  // namespace

uint32_t l3deffect_detail::ColourByte(float c) {
    if (c >= 1.0f) return 255;
    if (!(c > 0.0f)) return 0;
    return uint32_t(std::floor(c * 255.0f + 0.5f));
}

_L3D_EFFECT_ZSDPART& L3DEffectManager::_ZsdEntry(uint32_t n) {
    if (n >= zsd_.size()) {
        const size_t grown = zsd_.size() + 64;
        zsd_.reserve(grown);
        while (zsd_.size() < grown) {
            zsd_.emplace_back(new _L3D_EFFECT_ZSDPART());
            zsd_.back()->element.callback = &L3DEffectManager::_DrawZSDPart;
        }
    }
    return *zsd_[n];
}

void L3DEffectManager::Draw() {
    const frame_detail::FrameShareScope share(frame_detail::FrameShare::Effects);
    const LMat& view = renderer_->view;
    for (L3D_EFFECT_WORKROOT* root = active_; root; root = root->next) {
        if ((root->pauseMode & L3D_EFFECT_PAUSE_HIDE) || !root->drawn) continue;
        uint32_t n = 0;
        for (const L3D_EFFECT_WORKPART* p = root->drawn; p; p = p->drawNext) {
            _L3D_EFFECT_ZSDPART& entry = _ZsdEntry(n);
            if (_FillPart(entry, p, view)) ++n;
        }
        if (!n) continue;
        LMat m;
        D3DXMatrixMultiply(&m, &root->rootPart.worldMatrix, &view);
        const D3DXVECTOR3 origin(0, 0, 0);
        D3DXVECTOR3 at;
        D3DXVec3TransformCoord(&at, &origin, &m);
        for (uint32_t i = 0; i < n; ++i)
            zsd_[i]->element.next = i + 1 < n ? &zsd_[i + 1]->element : nullptr;
        L3D_RENDERER_ZSDREGIST group;
        group.x = at.x;
        group.y = at.y;
        group.z = at.z;
        group.elements = &zsd_[0]->element;
        renderer_->RegistZSDGroup(group);
    }
}

bool L3DEffectManager::_FillPart(_L3D_EFFECT_ZSDPART& entry, const L3D_EFFECT_WORKPART* part,
                                 const LMat& view) {
    // A part can reach drawing with an image no update has checked (an
    // image sequence frozen before its first image); it is refused here.
    if (part->image < 0 || uint32_t(part->image) >= imageCount_)
        lfmError("[L3DEffectManager::Draw] img番号が不正(%d/%d)", part->image,
                 int32_t(imageCount_));
    const L3D_EFFECT_IMAGE& img = images_[uint32_t(part->image)];
    if (img.blend > 5) lfmError("[L3DEffectManager::Draw] 未対応のblend(%d)", int32_t(img.blend));
    L3D_RENDERER_ZSDREGIST_ELEMENT& el = entry.element;
    el.user = &textures_[img.texture].slots[img.blend];
    el.flags = img.blend == 1 ? 3u : 1u;
    const D3DCOLOR c = Diffuse(part->finalColour);
    LMat m;
    D3DXMatrixMultiply(&m, &part->worldMatrix, &view);
    const float px = img.pivotX, py = img.pivotY;
    const float u0 = img.u0, v0 = img.v0, u1 = img.u1, v1 = img.v1;
    const float um = (u0 + u1) * 0.5f, vm = (v0 + v1) * 0.5f;
    const IndexTables& tables = Tables();
    const int32_t model = part->model;

    auto flatSprite = [&](L3D_RENDERER_VERTEX* v, const LMat& mat) {
        Put(v[0], D3DXVECTOR3(-px, py, 0), mat, c, u0, v0);
        Put(v[1], D3DXVECTOR3(-px, py - 1, 0), mat, c, u0, v1);
        Put(v[2], D3DXVECTOR3(1 - px, py, 0), mat, c, u1, v0);
        Put(v[3], D3DXVECTOR3(1 - px, py - 1, 0), mat, c, u1, v1);
        el.vertexCount = 4;
        el.indexCount = 6;
        el.indices = tables.quad;
    };

    if (model >= 0) {
        if (uint32_t(model) >= modelCount_)
            lfmError("[L3DEffectManager::Draw] 未対応のモデル(%d)", model);
        const L3D_EFFECT_MODEL& mod = models_[uint32_t(model)];
        L3D_RENDERER_VERTEX* v = Vertices(entry, mod.vertexCount);
        for (uint32_t i = 0; i < mod.vertexCount; ++i) {
            const L3D_EFFECT_MODELVERTEX& s = mod.vertices[i];
            float col[4];
            for (uint32_t k = 0; k < 4; ++k) col[k] = s.colour[k] * part->finalColour[k];
            Put(v[i], D3DXVECTOR3(s.position[0], s.position[1], s.position[2]), m, Diffuse(col),
                u0 + (u1 - u0) * s.s, v0 + (v1 - v0) * s.t);
        }
        el.vertexCount = mod.vertexCount;
        el.indexCount = mod.indexCount;
        el.indices = mod.indices.get();
    } else if (model == -1) {
        flatSprite(Vertices(entry, 4), m);
    } else if (model == -2) {
        L3D_RENDERER_VERTEX* v = Vertices(entry, 12);
        const float pts[6][4] = {{-px, py, u0, v0},       {-px, py - 1, u0, v1},
                                 {0.5f - px, py, um, v0}, {0.5f - px, py - 1, um, v1},
                                 {1 - px, py, u1, v0},    {1 - px, py - 1, u1, v1}};
        for (uint32_t i = 0; i < 6; ++i) {
            Put(v[i], D3DXVECTOR3(pts[i][0], pts[i][1], 0), m, c, pts[i][2], pts[i][3]);
            Put(v[6 + i], D3DXVECTOR3(0, pts[i][1], pts[i][0]), m, c, pts[i][2], pts[i][3]);
        }
        el.vertexCount = 12;
        el.indexCount = 24;
        el.indices = tables.twoPlanes;
    } else if (model == -3) {
        L3D_RENDERER_VERTEX* v = Vertices(entry, 27);
        const float pts[9][4] = {{-px, py, u0, v0},       {-px, py - 0.5f, u0, vm},
                                 {0.5f - px, py, um, v0}, {0.5f - px, py - 0.5f, um, vm},
                                 {1 - px, py, u1, v0},    {1 - px, py - 0.5f, u1, vm},
                                 {-px, py - 1, u0, v1},   {0.5f - px, py - 1, um, v1},
                                 {1 - px, py - 1, u1, v1}};
        for (uint32_t i = 0; i < 9; ++i) {
            const float a = pts[i][0], b = pts[i][1];
            Put(v[i], D3DXVECTOR3(a, b, 0), m, c, pts[i][2], pts[i][3]);
            Put(v[9 + i], D3DXVECTOR3(0, b, a), m, c, pts[i][2], pts[i][3]);
            Put(v[18 + i], D3DXVECTOR3(b, 0, a), m, c, pts[i][2], pts[i][3]);
        }
        el.vertexCount = 27;
        el.indexCount = 72;
        el.indices = tables.threePlanes;
    } else if (model == -4) {
        // Play scale x part scaling x part rotation x (inverse camera
        // rotation) x (translation to the part's world position) x view.
        LMat b;
        D3DXMatrixIdentity(&b);
        for (uint32_t r = 0; r < 3; ++r)
            for (uint32_t k = 0; k < 3; ++k) b.m[r][k] = view.m[k][r];
        const D3DXVECTOR3 origin(0, 0, 0);
        D3DXVECTOR3 at;
        D3DXVec3TransformCoord(&at, &origin, &part->worldMatrix);
        LMat t, a1, a2, a3, a4, full;
        D3DXMatrixTranslation(&t, at.x, at.y, at.z);
        D3DXMatrixMultiply(&a1, &part->root->playScaleMatrix, &part->scalingMatrix);
        D3DXMatrixMultiply(&a2, &a1, &part->rotationMatrix);
        D3DXMatrixMultiply(&a3, &a2, &b);
        D3DXMatrixMultiply(&a4, &a3, &t);
        D3DXMatrixMultiply(&full, &a4, &view);
        flatSprite(Vertices(entry, 4), full);
    } else if (model == -5) {
        const L3D_EFFECT_TRACKER* t = part->tracker;
        if (!t) return false;
        const L3D_EFFECT_WORKROOT* root = part->root;
        const bool live = root->trailA && root->trailB;
        const uint32_t s = t->sampleCount;
        const uint32_t segments = live ? s : (s ? s - 1 : 0);
        if (segments == 0) return false;
        L3D_RENDERER_VERTEX* v = Vertices(entry, 2 * segments + 2);
        for (uint32_t j = 0; j < s; ++j) {
            const L3D_EFFECT_TRAILSAMPLE& sample = t->samples[j];
            const float u = u0 + (u1 - u0) * float(sample.life) * t->inverseLength;
            Put(v[2 * j], sample.a, view, c, u, v0);
            Put(v[2 * j + 1], sample.b, view, c, u, v1);
        }
        if (live) {
            Put(v[2 * s], *root->trailA, view, c, u1, v0);
            Put(v[2 * s + 1], *root->trailB, view, c, u1, v1);
        }
        el.vertexCount = 2 * segments + 2;
        el.indexCount = 6 * segments;
        el.indices = tables.strip;
    } else {
        lfmError("[L3DEffectManager::Draw] 未対応のモデル(%d)", model);
    }
    el.vertices = entry.vertices.GetData();
    el.viewPositions = el.vertices;
    return true;
}

void L3DEffectManager::_DrawZSDPart(L3DRenderer* renderer, const L3D_RENDERER_VERTEX* vertices,
                                    uint32_t vertexCount, const uint16_t* indices,
                                    uint32_t indexCount, void* user) {
    const frame_detail::FrameShareScope share(frame_detail::FrameShare::Effects);
    const auto* slot = static_cast<const L3D_EFFECT_TEXTURESLOT*>(user);
    L3DDevice& d = *renderer->GetDevice();
    d.SetStateDefault();
    d.SetStateRender(D3DRS_CULLMODE, D3DCULL_NONE);
    d.SetStateRender(D3DRS_ZWRITEENABLE, FALSE);
    d.SetStateRender(D3DRS_ALPHABLENDENABLE, TRUE);
    LMat identity;
    D3DXMatrixIdentity(&identity);
    renderer->SetShaderTransform(identity, identity, renderer->projection);
    uint32_t src = 0, dst = 0;
    bool alphaTest = false;
    switch (slot->blend) {
        case 0: src = D3DBLEND_SRCALPHA, dst = D3DBLEND_INVSRCALPHA, alphaTest = true; break;
        case 1: src = D3DBLEND_SRCALPHA, dst = D3DBLEND_ONE, alphaTest = true; break;
        case 2: src = D3DBLEND_ONE, dst = D3DBLEND_INVSRCALPHA; break;
        case 3: src = D3DBLEND_DESTCOLOR, dst = D3DBLEND_ZERO; break;
        case 4: src = D3DBLEND_INVDESTCOLOR, dst = D3DBLEND_INVSRCALPHA; break;
        case 5: src = D3DBLEND_DESTCOLOR, dst = D3DBLEND_ONE; break;
        default: lfmError("[L3DEffectManager::Draw] 未対応のblend(%d)", int32_t(slot->blend));
    }
    d.SetStateRender(D3DRS_SRCBLEND, src);
    d.SetStateRender(D3DRS_DESTBLEND, dst);
    if (alphaTest) {
        d.SetStateRender(D3DRS_ALPHATESTENABLE, TRUE);
        d.SetStateRender(D3DRS_ALPHAFUNC, D3DCMP_GREATER);
        d.SetStateRender(D3DRS_ALPHAREF, 0);
    }
    d.SetStateTexture(0, slot->texture);
    d.FlushState();
    d.GetDevice()->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, vertexCount, indexCount / 3,
                                          indices, D3DFMT_INDEX16, vertices,
                                          sizeof(L3D_RENDERER_VERTEX));
    d.ForgetStreams();
}
