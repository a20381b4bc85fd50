#include "compat/d3d9/d3d9_object.h"

#include "compat/d3d9/d3d9_device.h"
#include "compat/d3d9/d3d9_format.h"
#include "compat/d3d9/d3d9_gl.h"
#include "compat/win32/win32_report.h"

#include <SDL.h>

namespace {

// Display formats that have modes: every mode of a display is offered in each,
// since the device renders into a framebuffer object of the back buffer's
// format and presents it by a blit, whatever depth the monitor runs at.
bool hasModes(D3DFORMAT format) {
    return d3d9IsDisplayFormat(format);
}

constexpr DWORD kBufferUsages = D3DUSAGE_WRITEONLY | D3DUSAGE_DYNAMIC | D3DUSAGE_SOFTWAREPROCESSING;
constexpr DWORD kTextureUsages = D3DUSAGE_DYNAMIC | D3DUSAGE_SOFTWAREPROCESSING;

}  // namespace

D3D9Object::D3D9Object(std::vector<D3D9Adapter> adapters, const D3D9GlInfo& gl,
                       const D3D9CapsProfile& profile, bool ownsSdlVideo)
    : adapters_(std::move(adapters)), gl_(gl), profile_(profile), ownsSdlVideo_(ownsSdlVideo) {}

D3D9Object::~D3D9Object() {
    if (ownsSdlVideo_) {
        std::lock_guard<std::mutex> lock(d3d9SdlMutex());
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }
}

HRESULT D3D9Object::QueryInterface(REFIID, void** object) {
    if (object) *object = nullptr;
    return E_NOINTERFACE;
}

ULONG D3D9Object::AddRef() {
    return references_.fetch_add(1, std::memory_order_relaxed) + 1;
}

ULONG D3D9Object::Release() {
    const uint32_t left = references_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) delete this;
    return left;
}

const D3D9Adapter* D3D9Object::adapter(UINT index) const {
    return index < adapters_.size() ? &adapters_[index] : nullptr;
}

UINT D3D9Object::GetAdapterCount() {
    return static_cast<UINT>(adapters_.size());
}

HRESULT D3D9Object::GetAdapterIdentifier(UINT index, DWORD flags,
                                         D3DADAPTER_IDENTIFIER9* identifier) {
    const D3D9Adapter* a = adapter(index);
    if (!a || !identifier || (flags & ~D3DENUM_WHQL_LEVEL) != 0) return D3DERR_INVALIDCALL;
    *identifier = a->identifier;
    return D3D_OK;
}

UINT D3D9Object::GetAdapterModeCount(UINT index, D3DFORMAT format) {
    const D3D9Adapter* a = adapter(index);
    if (!a || !hasModes(format)) return 0;
    return static_cast<UINT>(a->display.modes.size());
}

HRESULT D3D9Object::EnumAdapterModes(UINT index, D3DFORMAT format, UINT mode,
                                     D3DDISPLAYMODE* displayMode) {
    const D3D9Adapter* a = adapter(index);
    if (!a || !displayMode) return D3DERR_INVALIDCALL;
    if (!hasModes(format)) return D3DERR_NOTAVAILABLE;
    if (mode >= a->display.modes.size()) return D3DERR_INVALIDCALL;
    const D3D9ModeSize& size = a->display.modes[mode];
    *displayMode = {size.width, size.height, size.refreshRate, format};
    return D3D_OK;
}

HRESULT D3D9Object::GetAdapterDisplayMode(UINT index, D3DDISPLAYMODE* displayMode) {
    const D3D9Adapter* a = adapter(index);
    if (!a || !displayMode) return D3DERR_INVALIDCALL;
    *displayMode = a->display.desktop;
    return D3D_OK;
}

HRESULT D3D9Object::CheckDeviceType(UINT index, D3DDEVTYPE deviceType, D3DFORMAT adapterFormat,
                                    D3DFORMAT backBufferFormat, BOOL windowed) {
    const D3D9Adapter* a = adapter(index);
    if (!a) return D3DERR_INVALIDCALL;
    if (deviceType != D3DDEVTYPE_HAL) return D3DERR_NOTAVAILABLE;
    if (!d3d9IsDisplayFormat(adapterFormat)) return D3DERR_NOTAVAILABLE;
    if (windowed) {
        // A window shows on the desktop as it is.
        if (adapterFormat != a->display.desktop.Format) return D3DERR_NOTAVAILABLE;
        if (backBufferFormat == D3DFMT_UNKNOWN) return D3D_OK;
    }
    return d3d9IsBackBufferFormatFor(adapterFormat, backBufferFormat) ? D3D_OK
                                                                      : D3DERR_NOTAVAILABLE;
}

HRESULT D3D9Object::CheckDeviceFormat(UINT index, D3DDEVTYPE deviceType, D3DFORMAT adapterFormat,
                                      DWORD usage, D3DRESOURCETYPE resourceType,
                                      D3DFORMAT checkFormat) {
    if (!adapter(index)) return D3DERR_INVALIDCALL;
    if (deviceType != D3DDEVTYPE_HAL || !d3d9IsDisplayFormat(adapterFormat))
        return D3DERR_NOTAVAILABLE;
    bool ok = false;
    switch (resourceType) {
        case D3DRTYPE_TEXTURE:
            ok = (usage & ~kTextureUsages) == 0 &&
                 (d3d9IsColourTextureFormat(checkFormat) ||
                  (d3d9IsCompressedFormat(checkFormat) && compressionOffered()));
            break;
        case D3DRTYPE_SURFACE:
            if (usage == D3DUSAGE_DEPTHSTENCIL) {
                ok = d3d9IsDepthStencilFormat(checkFormat);
            } else if (usage == D3DUSAGE_RENDERTARGET) {
                ok = d3d9IsRenderTargetFormat(checkFormat);
            } else if (usage == 0) {
                ok = d3d9IsColourTextureFormat(checkFormat);
            }
            break;
        case D3DRTYPE_VERTEXBUFFER:
            ok = (usage & ~kBufferUsages) == 0 && checkFormat == D3DFMT_VERTEXDATA;
            break;
        case D3DRTYPE_INDEXBUFFER:
            ok = (usage & ~kBufferUsages) == 0 &&
                 (checkFormat == D3DFMT_INDEX16 || checkFormat == D3DFMT_INDEX32);
            break;
        default:
            // No volume or cube textures.
            break;
    }
    return ok ? D3D_OK : D3DERR_NOTAVAILABLE;
}

HRESULT D3D9Object::CheckDeviceMultiSampleType(UINT index, D3DDEVTYPE deviceType,
                                               D3DFORMAT surfaceFormat, BOOL,
                                               D3DMULTISAMPLE_TYPE multiSampleType,
                                               DWORD* qualityLevels) {
    if (qualityLevels) *qualityLevels = 0;
    if (!adapter(index)) return D3DERR_INVALIDCALL;
    if (deviceType != D3DDEVTYPE_HAL) return D3DERR_NOTAVAILABLE;
    if (!d3d9IsRenderTargetFormat(surfaceFormat) && !d3d9IsDepthStencilFormat(surfaceFormat)) {
        return D3DERR_NOTAVAILABLE;
    }
    if (multiSampleType != D3DMULTISAMPLE_NONE) return D3DERR_NOTAVAILABLE;
    if (qualityLevels) *qualityLevels = 1;
    return D3D_OK;
}

HRESULT D3D9Object::CheckDepthStencilMatch(UINT index, D3DDEVTYPE deviceType,
                                           D3DFORMAT adapterFormat, D3DFORMAT renderTargetFormat,
                                           D3DFORMAT depthStencilFormat) {
    if (!adapter(index)) return D3DERR_INVALIDCALL;
    if (deviceType != D3DDEVTYPE_HAL || !d3d9IsDisplayFormat(adapterFormat))
        return D3DERR_NOTAVAILABLE;
    // The depth buffer is a renderbuffer of its own: any depth format goes with
    // any render-target format.
    return d3d9IsRenderTargetFormat(renderTargetFormat) &&
                   d3d9IsDepthStencilFormat(depthStencilFormat)
               ? D3D_OK
               : D3DERR_NOTAVAILABLE;
}

HRESULT D3D9Object::GetDeviceCaps(UINT index, D3DDEVTYPE deviceType, D3DCAPS9* caps) {
    const D3D9Adapter* a = adapter(index);
    if (!a || !caps) return D3DERR_INVALIDCALL;
    if (deviceType == D3DDEVTYPE_REF) return D3DERR_NOTAVAILABLE;
    if (deviceType != D3DDEVTYPE_HAL) return D3DERR_INVALIDCALL;
    *caps = a->caps;
    return D3D_OK;
}

HRESULT D3D9Object::CreateDevice(UINT index, D3DDEVTYPE deviceType, HWND focusWindow,
                                 DWORD behaviorFlags, D3DPRESENT_PARAMETERS* presentation,
                                 IDirect3DDevice9** device) {
    if (device) *device = nullptr;
    if (!adapter(index) || !presentation || !device || !focusWindow) return D3DERR_INVALIDCALL;
    if (deviceType != D3DDEVTYPE_HAL) return D3DERR_NOTAVAILABLE;
    return D3D9Device::create(this, index, focusWindow, behaviorFlags, presentation, device);
}

namespace {

// Creation proper; on failure error says why. The SDL lock is held while SDL
// is started and probed, never while reporting.
IDirect3D9* create(std::string* error) {
    const D3D9CapsProfile profile = d3d9CurrentCapsProfile();
    const bool needsSdl = !(d3d9GlInfoReplaced() && d3d9DisplaysReplaced());
    std::unique_lock<std::mutex> sdlLock(d3d9SdlMutex(), std::defer_lock);
    if (needsSdl) {
        sdlLock.lock();
        if (!d3d9StartSdlVideo(error)) return nullptr;
    }
    const auto fail = [&]() -> IDirect3D9* {
        if (needsSdl) SDL_QuitSubSystem(SDL_INIT_VIDEO);
        return nullptr;
    };

    D3D9GlInfo gl;
    if (!d3d9ProbeGl(&gl, error)) return fail();
    std::vector<D3D9DisplayInfo> displays;
    if (!d3d9ReadDisplays(&displays)) {
        *error = std::string("no display list: ") + SDL_GetError();
        return fail();
    }
    std::vector<D3D9Adapter> adapters;
    adapters.reserve(displays.size());
    for (size_t i = 0; i < displays.size(); ++i) {
        adapters.push_back(d3d9BuildAdapter(static_cast<uint32_t>(i), displays[i], gl, profile));
    }
    return new D3D9Object(std::move(adapters), gl, profile, needsSdl);
}

}  // namespace

IDirect3D9* Direct3DCreate9(UINT sdkVersion) {
    if ((sdkVersion & 0x7FFFFFFFu) != D3D_SDK_VERSION) {
        win32ReportUtf8(2,
                        "[Direct3DCreate9] unsupported SDK version " + std::to_string(sdkVersion));
        return nullptr;
    }
    std::string error;
    IDirect3D9* d3d = create(&error);
    if (!d3d) win32ReportUtf8(2, "[Direct3DCreate9] " + error);
    return d3d;
}
