// Recording states and bindings; nothing here touches GL.
#include "compat/d3d9/d3d9_buffer.h"
#include "compat/d3d9/d3d9_declaration.h"
#include "compat/d3d9/d3d9_device.h"
#include "compat/d3d9/d3d9_texture.h"
#include "compat/d3d9/d3d9_vshader.h"

#include <cstring>

namespace {

constexpr DWORD kOne = 0x3F800000u;        // 1.0f
constexpr DWORD kSixtyFour = 0x42800000u;  // 64.0f

// Direct3D's default of a render state (0 for every state not listed).
DWORD defaultRenderState(uint32_t state, bool depthBuffer) {
    switch (state) {
        case D3DRS_ZENABLE: return depthBuffer ? D3DZB_TRUE : D3DZB_FALSE;
        case D3DRS_FILLMODE: return D3DFILL_SOLID;
        case D3DRS_SHADEMODE: return D3DSHADE_GOURAUD;
        case D3DRS_ZWRITEENABLE:
        case D3DRS_LASTPIXEL:
        case D3DRS_CLIPPING:
        case D3DRS_LIGHTING:
        case D3DRS_COLORVERTEX:
        case D3DRS_LOCALVIEWER:
        case D3DRS_MULTISAMPLEANTIALIAS: return TRUE;
        case D3DRS_SRCBLEND:
        case D3DRS_SRCBLENDALPHA: return D3DBLEND_ONE;
        case D3DRS_DESTBLEND:
        case D3DRS_DESTBLENDALPHA: return D3DBLEND_ZERO;
        case D3DRS_CULLMODE: return D3DCULL_CCW;
        case D3DRS_ZFUNC: return D3DCMP_LESSEQUAL;
        case D3DRS_ALPHAFUNC:
        case D3DRS_STENCILFUNC:
        case D3DRS_CCW_STENCILFUNC: return D3DCMP_ALWAYS;
        case D3DRS_FOGEND:
        case D3DRS_FOGDENSITY:
        case D3DRS_POINTSIZE:
        case D3DRS_POINTSIZE_MIN:
        case D3DRS_POINTSCALE_A:
        case D3DRS_MINTESSELLATIONLEVEL:
        case D3DRS_MAXTESSELLATIONLEVEL:
        case D3DRS_ADAPTIVETESS_Z: return kOne;
        case D3DRS_POINTSIZE_MAX: return kSixtyFour;
        case D3DRS_STENCILFAIL:
        case D3DRS_STENCILZFAIL:
        case D3DRS_STENCILPASS:
        case D3DRS_CCW_STENCILFAIL:
        case D3DRS_CCW_STENCILZFAIL:
        case D3DRS_CCW_STENCILPASS: return D3DSTENCILOP_KEEP;
        case D3DRS_STENCILMASK:
        case D3DRS_STENCILWRITEMASK:
        case D3DRS_TEXTUREFACTOR:
        case D3DRS_MULTISAMPLEMASK:
        case D3DRS_BLENDFACTOR: return 0xFFFFFFFFu;
        case D3DRS_DIFFUSEMATERIALSOURCE: return D3DMCS_COLOR1;
        case D3DRS_SPECULARMATERIALSOURCE: return D3DMCS_COLOR2;
        case D3DRS_COLORWRITEENABLE:
        case D3DRS_COLORWRITEENABLE1:
        case D3DRS_COLORWRITEENABLE2:
        case D3DRS_COLORWRITEENABLE3: return 0xF;
        case D3DRS_BLENDOP:
        case D3DRS_BLENDOPALPHA: return D3DBLENDOP_ADD;
        case D3DRS_POSITIONDEGREE: return D3DDEGREE_CUBIC;
        case D3DRS_NORMALDEGREE: return D3DDEGREE_LINEAR;
        default: return 0;
    }
}

enum StateKind { kStored, kFixed, kProgram, kUniform };

StateKind kindOf(uint32_t state) {
    switch (state) {
        case D3DRS_ZENABLE:
        case D3DRS_ZFUNC:
        case D3DRS_ZWRITEENABLE:
        case D3DRS_CULLMODE:
        case D3DRS_ALPHABLENDENABLE:
        case D3DRS_SRCBLEND:
        case D3DRS_DESTBLEND:
        case D3DRS_BLENDOP:
        case D3DRS_SEPARATEALPHABLENDENABLE:
        case D3DRS_SRCBLENDALPHA:
        case D3DRS_DESTBLENDALPHA:
        case D3DRS_BLENDOPALPHA:
        case D3DRS_BLENDFACTOR:
        case D3DRS_COLORWRITEENABLE:
        case D3DRS_SCISSORTESTENABLE:
        case D3DRS_FILLMODE:
        case D3DRS_DEPTHBIAS:
        case D3DRS_SLOPESCALEDEPTHBIAS: return kFixed;
        case D3DRS_ALPHATESTENABLE:
        case D3DRS_ALPHAFUNC:
        case D3DRS_FOGENABLE:
        case D3DRS_SPECULARENABLE:
        case D3DRS_SHADEMODE:
        case D3DRS_FOGVERTEXMODE:
        case D3DRS_RANGEFOGENABLE: return kProgram;
        case D3DRS_ALPHAREF:
        case D3DRS_FOGCOLOR:
        case D3DRS_TEXTUREFACTOR:
        case D3DRS_FOGSTART:
        case D3DRS_FOGEND:
        case D3DRS_FOGDENSITY: return kUniform;
        default: return kStored;
    }
}

// A state this layer records but does not act on, when it asks for more than
// the layer does; named once per device.
const char* unsupportedUse(uint32_t state, DWORD value) {
    switch (state) {
        case D3DRS_STENCILENABLE:
        case D3DRS_TWOSIDEDSTENCILMODE: return value ? "stencil testing is not offered" : nullptr;
        case D3DRS_FOGTABLEMODE:
            return value != D3DFOG_NONE ? "table fog is not offered; vertex fog is used" : nullptr;
        case D3DRS_POINTSPRITEENABLE:
        case D3DRS_POINTSCALEENABLE:
            return value ? "point sprites and point scaling are not offered" : nullptr;
        case D3DRS_VERTEXBLEND:
        case D3DRS_INDEXEDVERTEXBLENDENABLE:
            return value ? "fixed-function vertex blending is not offered" : nullptr;
        case D3DRS_CLIPPLANEENABLE: return value ? "user clip planes are not offered" : nullptr;
        case D3DRS_SRGBWRITEENABLE: return value ? "sRGB writes are not offered" : nullptr;
        case D3DRS_ZENABLE:
            return value == D3DZB_USEW ? "w-buffering is not offered; z is used" : nullptr;
        default:
            if ((state >= D3DRS_WRAP0 && state <= D3DRS_WRAP7) ||
                (state >= D3DRS_WRAP8 && state <= D3DRS_WRAP15)) {
                return value ? "cylindrical texture wrapping is not offered" : nullptr;
            }
            return nullptr;
    }
}

template <typename T>
void rebind(T*& slot, T* value) {
    if (value) value->bind();
    if (slot) slot->unbind();
    slot = value;
}

template <typename T, typename I>
HRESULT give(T* value, I** out) {
    if (!out) return D3DERR_INVALIDCALL;
    if (value) value->AddRef();
    *out = value;
    return D3D_OK;
}

}  // namespace

void D3D9Device::resetDeviceState() {
    unbindAll();
    for (uint32_t s = 0; s < 256; ++s)
        renderStates_[s] = defaultRenderState(s, pp_.EnableAutoDepthStencil != 0);
    for (uint32_t stage = 0; stage < kD3D9Stages; ++stage) {
        DWORD* st = stageStates_[stage];
        std::memset(st, 0, sizeof(stageStates_[stage]));
        st[D3DTSS_COLOROP] = stage == 0 ? D3DTOP_MODULATE : D3DTOP_DISABLE;
        st[D3DTSS_ALPHAOP] = stage == 0 ? D3DTOP_SELECTARG1 : D3DTOP_DISABLE;
        st[D3DTSS_COLORARG1] = st[D3DTSS_ALPHAARG1] = D3DTA_TEXTURE;
        st[D3DTSS_COLORARG2] = st[D3DTSS_ALPHAARG2] = D3DTA_CURRENT;
        st[D3DTSS_COLORARG0] = st[D3DTSS_ALPHAARG0] = st[D3DTSS_RESULTARG] = D3DTA_CURRENT;
        st[D3DTSS_TEXCOORDINDEX] = stage;
    }
    for (DWORD* sampler : samplerStates_) {
        std::memset(sampler, 0, sizeof(samplerStates_[0]));
        sampler[D3DSAMP_ADDRESSU] = sampler[D3DSAMP_ADDRESSV] = sampler[D3DSAMP_ADDRESSW] =
            D3DTADDRESS_WRAP;
        sampler[D3DSAMP_MAGFILTER] = sampler[D3DSAMP_MINFILTER] = D3DTEXF_POINT;
        sampler[D3DSAMP_MIPFILTER] = D3DTEXF_NONE;
        sampler[D3DSAMP_MAXANISOTROPY] = 1;
    }
    fvf_ = 0;
    fvfLayout_ = nullptr;
    std::fill(constants_.begin(), constants_.end(), 0.0f);
    constantsDirtyLow_ = 0;
    constantsDirtyHigh_ = caps_.MaxVertexShaderConst;
    viewport_ = {0, 0, pp_.BackBufferWidth, pp_.BackBufferHeight, 0.0f, 1.0f};
    scissorRect_ = {0, 0, static_cast<LONG>(pp_.BackBufferWidth),
                    static_cast<LONG>(pp_.BackBufferHeight)};
    softwareVp_ = (behavior_ & D3DCREATE_SOFTWARE_VERTEXPROCESSING) ? TRUE : FALSE;
    inScene_ = false;
    dirty_ = kDirtyAll;
    samplersDirty_ = (1u << kD3D9TextureUnits) - 1;
    ++uniformStamp_;
    currentProgram_ = nullptr;
}

HRESULT D3D9Device::SetRenderState(D3DRENDERSTATETYPE state, DWORD value) {
    if (!onDeviceThread() || state >= 256) return D3DERR_INVALIDCALL;
    if (renderStates_[state] == value) return D3D_OK;
    renderStates_[state] = value;
    switch (kindOf(state)) {
        case kFixed: dirty_ |= kDirtyFixed; break;
        case kProgram: dirty_ |= kDirtyProgram; break;
        case kUniform: ++uniformStamp_; break;
        default: break;
    }
    const char* why = stateReported_[state] ? nullptr : unsupportedUse(state, value);
    if (why) {
        stateReported_[state] = true;
        reportOnce("[IDirect3DDevice9::SetRenderState] " + std::string(why) + " (state " +
                   std::to_string(state) + ")");
    }
    return D3D_OK;
}

HRESULT D3D9Device::GetRenderState(D3DRENDERSTATETYPE state, DWORD* value) {
    if (!value || state >= 256) return D3DERR_INVALIDCALL;
    *value = renderStates_[state];
    return D3D_OK;
}

HRESULT D3D9Device::SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value) {
    if (!onDeviceThread() || stage >= kD3D9Stages || type >= kD3D9StageStates)
        return D3DERR_INVALIDCALL;
    DWORD& slot = stageStates_[stage][type];
    if (slot == value) return D3D_OK;
    slot = value;
    switch (type) {
        case D3DTSS_CONSTANT: ++uniformStamp_; break;
        case D3DTSS_TEXTURETRANSFORMFLAGS:
            if (value != D3DTTFF_DISABLE)
                reportOnce(
                    "[IDirect3DDevice9::SetTextureStageState] texture transforms are not offered");
            break;
        case D3DTSS_TEXCOORDINDEX:
            if (value > 7) {
                reportOnce(
                    "[IDirect3DDevice9::SetTextureStageState] texture coordinate generation is not offered; "
                    "coordinates pass through");
            }
            dirty_ |= kDirtyProgram;
            break;
        default:
            if (type <= D3DTSS_ALPHAARG2 || type >= D3DTSS_COLORARG0) dirty_ |= kDirtyProgram;
            break;
    }
    return D3D_OK;
}

HRESULT D3D9Device::GetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD* value) {
    if (!value || stage >= kD3D9Stages || type >= kD3D9StageStates) return D3DERR_INVALIDCALL;
    *value = stageStates_[stage][type];
    return D3D_OK;
}

HRESULT D3D9Device::SetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD value) {
    if (!onDeviceThread() || sampler >= 16 || type == 0 || type > D3DSAMP_DMAPOFFSET)
        return D3DERR_INVALIDCALL;
    DWORD& slot = samplerStates_[sampler][type];
    if (slot == value) return D3D_OK;
    slot = value;
    if (sampler < kD3D9TextureUnits) {
        samplersDirty_ |= 1u << sampler;
        dirty_ |= kDirtySamplers;
    }
    if (type == D3DSAMP_SRGBTEXTURE && value) {
        reportOnce("[IDirect3DDevice9::SetSamplerState] sRGB textures are not offered");
    }
    return D3D_OK;
}

HRESULT D3D9Device::GetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD* value) {
    if (!value || sampler >= 16 || type == 0 || type > D3DSAMP_DMAPOFFSET)
        return D3DERR_INVALIDCALL;
    *value = samplerStates_[sampler][type];
    return D3D_OK;
}

HRESULT D3D9Device::SetTexture(DWORD stage, IDirect3DBaseTexture9* texture) {
    static const char* const kCaller = "IDirect3DDevice9::SetTexture";
    if (!onDeviceThread() || stage >= 16) return D3DERR_INVALIDCALL;
    D3D9Texture* t = nullptr;
    if (texture) {
        t = dynamic_cast<D3D9Texture*>(texture);
        if (!t || t->device() != this) {
            refuse(kCaller, "a texture of another device");
            return D3DERR_INVALIDCALL;
        }
        if (!t->glName()) {
            refuse(kCaller, "system-memory and scratch textures cannot be bound");
            return D3DERR_INVALIDCALL;
        }
    }
    if (textures_[stage] == t) return D3D_OK;
    if (stage < kD3D9TextureUnits) {
        dirty_ |= kDirtyTextures;
        if ((textures_[stage] == nullptr) != (t == nullptr)) dirty_ |= kDirtyProgram;
    }
    // A texture on a stage holds a public reference, as Direct3D counts it.
    if (t) t->bindPublic();
    if (textures_[stage]) textures_[stage]->unbindPublic();
    textures_[stage] = t;
    return D3D_OK;
}

HRESULT D3D9Device::GetTexture(DWORD stage, IDirect3DBaseTexture9** texture) {
    if (stage >= 16) return D3DERR_INVALIDCALL;
    return give<D3D9Texture, IDirect3DBaseTexture9>(textures_[stage], texture);
}

HRESULT D3D9Device::SetSoftwareVertexProcessing(BOOL software) {
    if (!onDeviceThread()) return D3DERR_INVALIDCALL;
    const BOOL value = software ? TRUE : FALSE;
    if (!(behavior_ & D3DCREATE_MIXED_VERTEXPROCESSING)) {
        // Only a mixed device can switch.
        return value == softwareVp_ ? D3D_OK : D3DERR_INVALIDCALL;
    }
    softwareVp_ = value;
    return D3D_OK;
}

BOOL D3D9Device::GetSoftwareVertexProcessing() {
    return softwareVp_;
}

HRESULT D3D9Device::SetVertexDeclaration(IDirect3DVertexDeclaration9* declaration) {
    if (!onDeviceThread()) return D3DERR_INVALIDCALL;
    D3D9VertexDeclaration* d = nullptr;
    if (declaration) {
        d = dynamic_cast<D3D9VertexDeclaration*>(declaration);
        if (!d || d->device() != this) return D3DERR_INVALIDCALL;
    }
    if (d == declaration_) return D3D_OK;
    // A declaration replaces the vertex format; clearing it leaves the format.
    if (d) {
        fvf_ = 0;
        fvfLayout_ = nullptr;
    }
    rebind(declaration_, d);
    dirty_ |= kDirtyProgram;
    return D3D_OK;
}

HRESULT D3D9Device::GetVertexDeclaration(IDirect3DVertexDeclaration9** declaration) {
    return give<D3D9VertexDeclaration, IDirect3DVertexDeclaration9>(declaration_, declaration);
}

HRESULT D3D9Device::SetFVF(DWORD fvf) {
    if (!onDeviceThread()) return D3DERR_INVALIDCALL;
    if (fvf == fvf_ && !declaration_) return D3D_OK;
    const D3D9VertexLayout* layout = nullptr;
    if (fvf != 0) {
        auto it = fvfLayouts_.find(fvf);
        if (it == fvfLayouts_.end()) {
            auto made = std::make_unique<D3D9VertexLayout>();
            if (!d3d9LayoutFromFvf(fvf, made.get())) {
                refuse("IDirect3DDevice9::SetFVF", "invalid vertex format " + std::to_string(fvf));
                return D3DERR_INVALIDCALL;
            }
            it = fvfLayouts_.emplace(fvf, std::move(made)).first;
        }
        layout = it->second.get();
    }
    fvf_ = fvf;
    fvfLayout_ = layout;
    rebind<D3D9VertexDeclaration>(declaration_, nullptr);
    dirty_ |= kDirtyProgram;
    return D3D_OK;
}

HRESULT D3D9Device::GetFVF(DWORD* fvf) {
    if (!fvf) return D3DERR_INVALIDCALL;
    *fvf = fvf_;
    return D3D_OK;
}

HRESULT D3D9Device::SetVertexShader(IDirect3DVertexShader9* shader) {
    if (!onDeviceThread()) return D3DERR_INVALIDCALL;
    D3D9VertexShader* s = nullptr;
    if (shader) {
        s = dynamic_cast<D3D9VertexShader*>(shader);
        if (!s || s->device() != this) return D3DERR_INVALIDCALL;
    }
    if (s == vertexShader_) return D3D_OK;
    rebind(vertexShader_, s);
    dirty_ |= kDirtyProgram;
    return D3D_OK;
}

HRESULT D3D9Device::GetVertexShader(IDirect3DVertexShader9** shader) {
    return give<D3D9VertexShader, IDirect3DVertexShader9>(vertexShader_, shader);
}

HRESULT D3D9Device::SetVertexShaderConstantF(UINT start, const float* data, UINT count) {
    if (!onDeviceThread() || !data) return D3DERR_INVALIDCALL;
    if (static_cast<uint64_t>(start) + count > caps_.MaxVertexShaderConst) {
        refuse("IDirect3DDevice9::SetVertexShaderConstantF", "registers " + std::to_string(start) +
                                                                 "+" + std::to_string(count) +
                                                                 " beyond the last constant");
        return D3DERR_INVALIDCALL;
    }
    if (count == 0) return D3D_OK;
    std::memcpy(constants_.data() + static_cast<size_t>(start) * 4, data,
                static_cast<size_t>(count) * 16);
    if (constantsDirtyLow_ == constantsDirtyHigh_) {
        constantsDirtyLow_ = start;
        constantsDirtyHigh_ = start + count;
    } else {
        constantsDirtyLow_ = std::min(constantsDirtyLow_, start);
        constantsDirtyHigh_ = std::max(constantsDirtyHigh_, start + count);
    }
    return D3D_OK;
}

HRESULT D3D9Device::GetVertexShaderConstantF(UINT start, float* data, UINT count) {
    if (!data || static_cast<uint64_t>(start) + count > caps_.MaxVertexShaderConst)
        return D3DERR_INVALIDCALL;
    std::memcpy(data, constants_.data() + static_cast<size_t>(start) * 4,
                static_cast<size_t>(count) * 16);
    return D3D_OK;
}

HRESULT D3D9Device::SetStreamSource(UINT stream, IDirect3DVertexBuffer9* buffer, UINT offset,
                                    UINT stride) {
    static const char* const kCaller = "IDirect3DDevice9::SetStreamSource";
    if (!onDeviceThread() || stream >= kD3D9Streams) return D3DERR_INVALIDCALL;
    D3D9VertexBuffer* b = nullptr;
    if (buffer) {
        b = dynamic_cast<D3D9VertexBuffer*>(buffer);
        if (!b || b->device() != this) {
            refuse(kCaller, "a buffer of another device");
            return D3DERR_INVALIDCALL;
        }
        if (stride > caps_.MaxStreamStride || offset % 4 != 0) {
            refuse(kCaller, "stride above " + std::to_string(caps_.MaxStreamStride) +
                                " or offset not a multiple of 4");
            return D3DERR_INVALIDCALL;
        }
    }
    Stream& s = streams_[stream];
    if (s.buffer == b && s.offset == offset && s.stride == stride) return D3D_OK;
    if (s.buffer != b) rebind(s.buffer, b);
    s.offset = offset;
    s.stride = stride;
    attribsDirty_ = true;
    return D3D_OK;
}

HRESULT D3D9Device::GetStreamSource(UINT stream, IDirect3DVertexBuffer9** buffer, UINT* offset,
                                    UINT* stride) {
    if (stream >= kD3D9Streams || !buffer || !offset || !stride) return D3DERR_INVALIDCALL;
    *offset = streams_[stream].offset;
    *stride = streams_[stream].stride;
    return give<D3D9VertexBuffer, IDirect3DVertexBuffer9>(streams_[stream].buffer, buffer);
}

HRESULT D3D9Device::SetIndices(IDirect3DIndexBuffer9* indices) {
    if (!onDeviceThread()) return D3DERR_INVALIDCALL;
    D3D9IndexBuffer* b = nullptr;
    if (indices) {
        b = dynamic_cast<D3D9IndexBuffer*>(indices);
        if (!b || b->device() != this) return D3DERR_INVALIDCALL;
    }
    if (b != indices_) rebind(indices_, b);
    return D3D_OK;
}

HRESULT D3D9Device::GetIndices(IDirect3DIndexBuffer9** indices) {
    return give<D3D9IndexBuffer, IDirect3DIndexBuffer9>(indices_, indices);
}
