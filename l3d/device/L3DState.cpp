#include "base/lfmMessage.h"
#include "l3d/device/L3DDevice.h"

#include <bit>
#include <cstring>

namespace {

constexpr uint32_t f(float v) {
    return std::bit_cast<uint32_t>(v);
}

struct RenderDefault {
    uint32_t state;
    uint32_t value;
};

// Supported render states with their defaults; every other number is unsupported.
constexpr RenderDefault kRenderDefaults[] = {
    // 0
    {15, 0},
    {24, 0},
    {26, 0},
    {27, 0},
    {28, 0},
    {29, 0},
    {34, 0},
    {35, 0},
    {36, f(0.0f)},
    {48, 0},
    {52, 0},
    {57, 0},
    {128, 0},
    {129, 0},
    {130, 0},
    {131, 0},
    {132, 0},
    {133, 0},
    {134, 0},
    {135, 0},
    {137, 0},
    {139, 0},
    {140, 0},
    {143, 0},
    {147, 0},
    {148, 0},
    {151, 0},
    {152, 0},
    {156, 0},
    {157, 0},
    {159, f(0.0f)},
    {160, f(0.0f)},
    {163, 0},
    {167, 0},
    {170, f(0.0f)},
    {174, 0},
    {175, 0},
    {176, 0},
    {180, f(0.0f)},
    {181, f(0.0f)},
    {183, f(0.0f)},
    {184, 0},
    {185, 0},
    {194, 0},
    {195, 0},
    {198, 0},
    {199, 0},
    {200, 0},
    {201, 0},
    {202, 0},
    {203, 0},
    {204, 0},
    {205, 0},
    {206, 0},
    // 1
    {7, 1},
    {14, 1},
    {16, 1},
    {20, 1},
    {53, 1},
    {54, 1},
    {55, 1},
    {136, 1},
    {141, 1},
    {142, 1},
    {145, 1},
    {161, 1},
    {171, 1},
    {173, 1},
    {186, 1},
    {187, 1},
    {188, 1},
    {208, 1},
    {209, 1},
    // 2, 3, 4
    {9, 2},
    {19, 2},
    {22, 2},
    {146, 2},
    {207, 2},
    {8, 3},
    {172, 3},
    {23, 4},
    // 8, 15
    {25, 8},
    {56, 8},
    {189, 8},
    {168, 15},
    {190, 15},
    {191, 15},
    {192, 15},
    // all bits
    {58, 0xFFFFFFFFu},
    {59, 0xFFFFFFFFu},
    {60, 0xFFFFFFFFu},
    {162, 0xFFFFFFFFu},
    {193, 0xFFFFFFFFu},
    // floats
    {37, f(1.0f)},
    {38, f(1.0f)},
    {155, f(1.0f)},
    {158, f(1.0f)},
    {178, f(1.0f)},
    {179, f(1.0f)},
    {182, f(1.0f)},
    {166, f(64.0f)},
};

uint32_t samplerDefault(uint32_t state, bool& supported) {
    supported = true;
    switch (state) {
        case D3DSAMP_ADDRESSU:
        case D3DSAMP_ADDRESSV:
        case D3DSAMP_ADDRESSW: return D3DTADDRESS_CLAMP;
        case D3DSAMP_MAGFILTER:
        case D3DSAMP_MINFILTER:
        case D3DSAMP_MIPFILTER: return D3DTEXF_LINEAR;
        case D3DSAMP_MIPMAPLODBIAS: return f(-1.5f);
        case D3DSAMP_MAXANISOTROPY: return 1;
        case D3DSAMP_BORDERCOLOR:
        case D3DSAMP_MAXMIPLEVEL:
        case D3DSAMP_SRGBTEXTURE:
        case D3DSAMP_ELEMENTINDEX:
        case D3DSAMP_DMAPOFFSET: return 0;
        default: supported = false; return 0;
    }
}

uint32_t stageDefault(uint32_t stage, uint32_t state, bool& supported) {
    supported = true;
    switch (state) {
        case 1:  // COLOROP
        case 4:  // ALPHAOP
            return stage == 0 ? D3DTOP_MODULATE : D3DTOP_DISABLE;
        case 2:
        case 5: return D3DTA_TEXTURE;
        case 3:
        case 6:
        case 26:
        case 27:
        case 28: return D3DTA_CURRENT;
        case 7:
        case 8:
        case 9:
        case 10:
        case 22:
        case 23:
        case 24:
        case 32: return 0;
        case 11: return stage;
        default: supported = false; return 0;
    }
}

template <class S>
void pendingLink(S*& head, S* s) {
    s->pendingPrev = nullptr;
    s->pendingNext = head;
    if (head) head->pendingPrev = s;
    head = s;
}

template <class S>
void pendingUnlink(S*& head, S* s) {
    if (s->pendingPrev)
        s->pendingPrev->pendingNext = s->pendingNext;
    else
        head = s->pendingNext;
    if (s->pendingNext) s->pendingNext->pendingPrev = s->pendingPrev;
    s->pendingNext = s->pendingPrev = nullptr;
}

void changedLink(L3DStateSlot*& head, L3DStateSlot* s) {
    s->changedPrev = nullptr;
    s->changedNext = head;
    if (head) head->changedPrev = s;
    head = s;
}

void changedUnlink(L3DStateSlot*& head, L3DStateSlot* s) {
    if (s->changedPrev)
        s->changedPrev->changedNext = s->changedNext;
    else
        head = s->changedNext;
    if (s->changedNext) s->changedNext->changedPrev = s->changedPrev;
    s->changedNext = s->changedPrev = nullptr;
}

void request(L3DStateSlot* s, uint32_t value, L3DStateSlot*& pending, L3DStateSlot*& changed) {
    if (value == s->requested) return;
    s->requested = value;
    const bool isPending = s->flags & kL3dSlotPending;
    if (value == s->applied) {
        if (isPending) {
            pendingUnlink(pending, s);
            s->flags &= ~kL3dSlotPending;
        }
    } else if (!isPending) {
        s->flags |= kL3dSlotPending;
        pendingLink(pending, s);
    }
    const bool isChanged = s->flags & kL3dSlotChanged;
    if (value != s->defaultValue) {
        if (!isChanged) {
            s->flags |= kL3dSlotChanged;
            changedLink(changed, s);
        }
    } else if (isChanged) {
        s->flags &= ~kL3dSlotChanged;
        changedUnlink(changed, s);
    }
}

}  // namespace

void L3DDevice::SetStateRender(uint32_t state, uint32_t value) {
    if (state >= kL3dRenderStates)
        lfmError("[L3DDevice::SetStateRender] サポート外のレンダーステート");
    L3DStateSlot* s = &render_[state];
    if (!(s->flags & kL3dSlotSupported))
        lfmError("[L3DDevice::SetStateRender] サポート外のレンダーステート2");
    request(s, value, renderPending_, renderChanged_);
}

void L3DDevice::SetStateSampler(uint32_t sampler, uint32_t state, uint32_t value) {
    if (sampler >= kL3dSamplers)
        lfmError("[L3DDevice::SetStateSampler] サポート外のテクスチャ番号");
    if (state >= kL3dSamplerStates)
        lfmError("[L3DDevice::SetStateSampler] サポート外のサンプラーステート");
    L3DStateSlot* s = &sampler_[sampler][state];
    if (!(s->flags & kL3dSlotSupported))
        lfmError("[L3DDevice::SetStateSampler] サポート外のサンプラーステート2");
    request(s, value, samplerPending_, samplerChanged_);
}

void L3DDevice::SetStateTexStage(uint32_t stage, uint32_t state, uint32_t value) {
    if (stage >= kL3dSamplers) lfmError("[L3DDevice::SetStateTexStage] サポート外のテクスチャ番号");
    if (state >= kL3dStageStates)
        lfmError("[L3DDevice::SetStateTexStage] サポート外のテクスチャステージステート");
    L3DStateSlot* s = &stage_[stage][state];
    if (!(s->flags & kL3dSlotSupported))
        lfmError("[L3DDevice::SetStateTexStage] サポート外のテクスチャステージステート2");
    request(s, value, stagePending_, stageChanged_);
}

void L3DDevice::SetStateTexture(uint32_t sampler, IDirect3DBaseTexture9* texture) {
    if (sampler >= kL3dSamplers) lfmError("[L3DDevice::SetStateTexture] 不正なテクスチャ番号");
    L3DTextureSlot* s = &texture_[sampler];
    if (!(s->flags & kL3dSlotSupported))
        lfmError("[L3DDevice::SetStateTexture] サポート外のテクスチャ2");
    if (texture == s->requested) return;
    s->requested = texture;
    const bool isPending = s->flags & kL3dSlotPending;
    if (texture == s->applied) {
        if (isPending) {
            pendingUnlink(texturePending_, s);
            s->flags &= ~kL3dSlotPending;
        }
    } else if (!isPending) {
        s->flags |= kL3dSlotPending;
        pendingLink(texturePending_, s);
    }
    const bool bound = s->flags & kL3dSlotChanged;
    if (texture) {
        if (!bound) {
            s->flags |= kL3dSlotChanged;
            s->boundPrev = nullptr;
            s->boundNext = textureBound_;
            if (textureBound_) textureBound_->boundPrev = s;
            textureBound_ = s;
        }
    } else if (bound) {
        s->flags &= ~kL3dSlotChanged;
        if (s->boundPrev)
            s->boundPrev->boundNext = s->boundNext;
        else
            textureBound_ = s->boundNext;
        if (s->boundNext) s->boundNext->boundPrev = s->boundPrev;
        s->boundPrev = s->boundNext = nullptr;
    }
}

void L3DDevice::SetStateDefault() {
    while (renderChanged_)
        request(renderChanged_, renderChanged_->defaultValue, renderPending_, renderChanged_);
    while (samplerChanged_)
        request(samplerChanged_, samplerChanged_->defaultValue, samplerPending_, samplerChanged_);
    while (stageChanged_)
        request(stageChanged_, stageChanged_->defaultValue, stagePending_, stageChanged_);
    while (textureBound_) SetStateTexture(textureBound_->sampler, nullptr);
    fvfRequested_ = kL3dVertexFvf;
}

void L3DDevice::FlushState() {
    while (L3DStateSlot* s = renderPending_) {
        renderPending_ = s->pendingNext;
        s->pendingNext = s->pendingPrev = nullptr;
        s->flags &= ~kL3dSlotPending;
        s->applied = s->requested;
        device_->SetRenderState(D3DRENDERSTATETYPE(s->state), s->requested);
    }
    while (L3DStateSlot* s = samplerPending_) {
        samplerPending_ = s->pendingNext;
        s->pendingNext = s->pendingPrev = nullptr;
        s->flags &= ~kL3dSlotPending;
        s->applied = s->requested;
        device_->SetSamplerState(s->unit, D3DSAMPLERSTATETYPE(s->state), s->requested);
    }
    while (L3DStateSlot* s = stagePending_) {
        stagePending_ = s->pendingNext;
        s->pendingNext = s->pendingPrev = nullptr;
        s->flags &= ~kL3dSlotPending;
        s->applied = s->requested;
        device_->SetTextureStageState(s->unit, D3DTEXTURESTAGESTATETYPE(s->state), s->requested);
    }
    while (L3DTextureSlot* s = texturePending_) {
        texturePending_ = s->pendingNext;
        s->pendingNext = s->pendingPrev = nullptr;
        s->flags &= ~kL3dSlotPending;
        s->applied = s->requested;
        device_->SetTexture(s->sampler, s->requested);
    }
    if (fvfRequested_ != fvfApplied_) {
        fvfApplied_ = fvfRequested_;
        device_->SetFVF(fvfApplied_);
    }
}

void L3DDevice::_InitState() {
    for (L3DStateSlot& s : render_) s = {};
    for (auto& row : sampler_)
        for (L3DStateSlot& s : row) s = {};
    for (auto& row : stage_)
        for (L3DStateSlot& s : row) s = {};
    for (const RenderDefault& d : kRenderDefaults) {
        L3DStateSlot& s = render_[d.state];
        s.flags = kL3dSlotSupported;
        s.state = d.state;
        s.defaultValue = d.value;
    }
    for (uint32_t u = 0; u < kL3dSamplers; ++u) {
        for (uint32_t st = 0; st < kL3dSamplerStates; ++st) {
            bool ok = false;
            const uint32_t v = samplerDefault(st, ok);
            if (!ok) continue;
            L3DStateSlot& s = sampler_[u][st];
            s.flags = kL3dSlotSupported;
            s.unit = u;
            s.state = st;
            s.defaultValue = v;
        }
        for (uint32_t st = 0; st < kL3dStageStates; ++st) {
            bool ok = false;
            const uint32_t v = stageDefault(u, st, ok);
            if (!ok) continue;
            L3DStateSlot& s = stage_[u][st];
            s.flags = kL3dSlotSupported;
            s.unit = u;
            s.state = st;
            s.defaultValue = v;
        }
        texture_[u] = {};
        texture_[u].flags = kL3dSlotSupported;
        texture_[u].sampler = u;
    }
    _RestoreState();
}

void L3DDevice::_RestoreState() {
    const auto reset = [](L3DStateSlot& s) {
        s.requested = s.applied = s.defaultValue;
        s.flags = kL3dSlotSupported;
        s.pendingNext = s.pendingPrev = s.changedNext = s.changedPrev = nullptr;
    };
    for (L3DStateSlot& s : render_) {
        if (!(s.flags & kL3dSlotSupported)) continue;
        reset(s);
        device_->SetRenderState(D3DRENDERSTATETYPE(s.state), s.defaultValue);
    }
    renderPending_ = renderChanged_ = nullptr;
    for (auto& row : sampler_) {
        for (L3DStateSlot& s : row) {
            if (!(s.flags & kL3dSlotSupported)) continue;
            reset(s);
            device_->SetSamplerState(s.unit, D3DSAMPLERSTATETYPE(s.state), s.defaultValue);
        }
    }
    samplerPending_ = samplerChanged_ = nullptr;
    for (auto& row : stage_) {
        for (L3DStateSlot& s : row) {
            if (!(s.flags & kL3dSlotSupported)) continue;
            reset(s);
            device_->SetTextureStageState(s.unit, D3DTEXTURESTAGESTATETYPE(s.state),
                                          s.defaultValue);
        }
    }
    stagePending_ = stageChanged_ = nullptr;
    for (L3DTextureSlot& s : texture_) {
        s.requested = s.applied = nullptr;
        s.flags = kL3dSlotSupported;
        s.pendingNext = s.pendingPrev = s.boundNext = s.boundPrev = nullptr;
        device_->SetTexture(s.sampler, nullptr);
    }
    texturePending_ = textureBound_ = nullptr;
    fvfRequested_ = fvfApplied_ = kL3dVertexFvf;
    device_->SetFVF(kL3dVertexFvf);
    vshader_ = nullptr;
    device_->SetVertexShader(nullptr);
    softwareVp_ = false;
    device_->SetSoftwareVertexProcessing(FALSE);
    pshader_ = nullptr;
    device_->SetPixelShader(nullptr);
    stream0_ = nullptr;
    device_->SetStreamSource(0, nullptr, 0, 0);
    indices_ = nullptr;
    device_->SetIndices(nullptr);
}
