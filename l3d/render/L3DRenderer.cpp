// Renderer creation from the shader archive, frame-level settings and shader
// selection.
#include "l3d/render/L3DRenderer.h"

#include "base/KPFile.h"
#include "base/lfmMessage.h"
#include "compat/d3dx9/d3dx9_math.h"
#include "sound/DsndManager.h"

#include <cmath>
#include <cstdio>
#include <ctime>

const L3DShaderInfo kL3dShaderTable[kL3dShaderCount] = {
    {"normal", 8, 3},       {"highlight", 9, 3},   {"furlight", 9, 3}, {"texlight", 7, 3},
    {"texhighlight", 8, 3}, {"texfurlight", 8, 3}, {"edge", 7, 3},     {"line", 5, 3},
    {"linecolor", 6, 3},    {"nolight", 5, 3},
};

void l3dReadShaderArchive(vosk::DFile& archive,
                          const std::function<void(uint32_t, uint32_t, vosk::DFile&)>& use) {
    vosk::KPFile container;
    if (!container.Open(archive))
        lfmError("[L3DRenderer::Create] レンダリングシェーダファイルが開けない");
    for (uint32_t s = 0; s < kL3dShaderCount; ++s) {
        for (uint32_t b = 0; b < kL3dBoneVariants; ++b) {
            char name[64];
            std::snprintf(name, sizeof name, "%s_b%u", kL3dShaderTable[s].name, b);
            vosk::DFile member;
            if (!container.OpenData(member, name))
                lfmError("[L3DRenderer::Create] レンダリングシェーダファイル\"%s\"が開けない",
                         kL3dShaderTable[s].name);
            use(s, b, member);
            member.Close();
        }
    }
    container.Close();
}

L3DRenderer::L3DRenderer() {
    D3DXMatrixIdentity(&world);
}

L3DRenderer::~L3DRenderer() {
    Destroy();
}

void L3DRenderer::Create(const vosk::rcptr<L3DDevice>& device,
                         const vosk::rcptr<vosk::DsndManager>& sound, vosk::DFile& archive) {
    device_ = device;
    frameRate = 60;
    sound_ = sound;
    random_.SetSeed(uint32_t(std::time(nullptr)));
    D3DXMatrixIdentity(&world);
    fog = {};
    nnid_.Clear();
    // The sort's index arrays are freed when the message unit shuts down.
    lfmSetTermHook(&l3dRadixSortFree);

    for (uint32_t i = 0; i < kL3dShaderCount; ++i) {
        firstPalette_[i] = kL3dShaderTable[i].firstPalette;
        perBone_[i] = kL3dShaderTable[i].perBone;
    }
    l3dReadShaderArchive(archive, [&](uint32_t shader, uint32_t bones, vosk::DFile& member) {
        device_->CreateVShader(shaders_[shader][bones], member);
    });

    systemNnid_ = nnid_.AddNnid("system");
    // The sound-effect and effect managers are attached by their own layers
    // (SetSeManager with the sound manager and velocity factor 60.0,
    // SetEffectManager bound to this renderer).
}

void L3DRenderer::Destroy() {
    effectManager_.Release();
    seManager_.Release();
    objectSound = nullptr;
    objectEffects = nullptr;
    while (instances_.GetCount()) {
        L3DObjectInstance* instance = instances_.Begin().Value().get();
        instances_.Remove(instances_.Begin());
        if (detachInstance) detachInstance(instance);
    }
    nnid_.Clear();
    groups_ = nullptr;
    groupCount_ = 0;
    freeGroups_.clear();
    freeElements_.clear();
    groupBlocks_.clear();
    elementBlocks_.clear();
    for (auto& row : shaders_)
        for (auto& s : row) s.Release();
    sound_.Release();
    device_.Release();
}

void L3DRenderer::_RemoveObjectInstance(L3DObjectInstance* instance) {
    for (auto it = instances_.Begin(); it != instances_.End(); ++it) {
        if (it.Value().get() == instance) {
            instances_.Remove(it);
            return;
        }
    }
}

void L3DRenderer::StopAllWork() {
    if (seManager_) seManager_->StopAllWork();
    if (effectManager_) effectManager_->StopAllWork();
}

void L3DRenderer::SetViewProjection(const LMat& v, const LMat& p) {
    view = v;
    projection = p;
    D3DXMatrixMultiply(&viewProjection, &view, &projection);
    D3DXMatrixTranspose(&viewProjectionT, &viewProjection);
    derivedFlags = 0;
}

void L3DRenderer::SetFogColor(float r, float g, float b) {
    // Each channel is clamped to 0..255 so that a large value cannot spill
    // into its neighbour.
    auto channel = [](float f) -> uint32_t {
        float v = std::nearbyint(f * 255.0f);
        if (!(v > 0.0f)) return 0;
        if (v > 255.0f) return 255;
        return uint32_t(v);
    };
    fog.color = (channel(r) << 16) | (channel(g) << 8) | channel(b);
}

void L3DRenderer::_SetShader(uint32_t shader, uint32_t bones, uint32_t paletteEntries) {
    if (shader >= kL3dShaderCount || bones >= kL3dBoneVariants)
        lfmError("[L3DRenderer::_SetShader] サポートしていないボーン数(%d)", int32_t(bones));
    IDirect3DDevice9* d3d = device_->GetDevice();
    // The registers the variant reads: the first palette register and 3 per
    // bone, or, when the caller names its palette, every entry a bone byte
    // can select.
    const uint64_t needed = uint64_t(firstPalette_[shader]) +
                            uint64_t(perBone_[shader]) * (paletteEntries ? paletteEntries : bones);
    const bool hardware = (device_->GetFlags() & L3D_CAPS_VSHADER) &&
                          uint64_t(device_->GetCaps().MaxVertexShaderConst) >= needed;
    const BOOL software = hardware ? FALSE : TRUE;
    if (d3d->GetSoftwareVertexProcessing() != software) d3d->SetSoftwareVertexProcessing(software);
    L3DVShader* s = shaders_[shader][bones].get();
    device_->SetVertexShader(s ? s->shader : nullptr);
}

void L3DRenderer::SetShaderTransform(const LMat& a, const LMat& b, const LMat& c) {
    if (fog.enable) {
        device_->SetStateRender(D3DRS_FOGENABLE, 1);
        device_->SetStateRender(D3DRS_FOGCOLOR, fog.color);
    } else {
        device_->SetStateRender(D3DRS_FOGENABLE, 0);
    }
    _SetShader(L3D_SHADER_NOLIGHT, 0);
    LMat ab, abc, t;
    D3DXMatrixMultiply(&ab, &a, &b);
    D3DXMatrixMultiply(&abc, &ab, &c);
    D3DXMatrixTranspose(&t, &abc);
    IDirect3DDevice9* d3d = device_->GetDevice();
    d3d->SetVertexShaderConstantF(1, &t._11, 4);
    const float c0[4] = {fog.scale, fog.bias, 0.0f, 0.0f};
    d3d->SetVertexShaderConstantF(0, c0, 1);
}
