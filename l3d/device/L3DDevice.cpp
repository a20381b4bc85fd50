#include "l3d/device/L3DDevice.h"

#include "base/lfmMessage.h"
#include "compat/win32/win32_window.h"
#include "image/resample/DimgTextureRoad.h"

#include <SDL.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace {

// A text of an identifier cut to 255 bytes.
std::string cut255(const char* text) {
    return std::string(text, strnlen(text, 255));
}

const L3D_ADAPTER& adapterRecord(uint32_t adapter) {
    return l3dGetAdapterList()->adapters[adapter];
}

template <class R>
void detachAll(std::vector<R*>& list) {
    while (!list.empty()) {
        R* r = list.back();
        list.pop_back();
        r->_Release();
        r->device = nullptr;
    }
}

}  // namespace

L3DDevice::~L3DDevice() {
    Destroy();
}

void L3DDevice::ClientSize(uint32_t& width, uint32_t& height) const {
    int w = 0;
    int h = 0;
    if (window_ && window_->window) SDL_GetWindowSize(window_->window, &w, &h);
    width = w > 1 ? uint32_t(w) : 1;
    height = h > 1 ? uint32_t(h) : 1;
}

void L3DDevice::Create(HWND window, uint32_t adapter, uint32_t bits, uint32_t width,
                       uint32_t height, uint32_t options) {
    if (device_) lfmError("[L3DDevice::Create] すでに作成されている");
    const L3D_ADAPTERLIST* list = l3dGetAdapterList();
    if (!list || adapter >= list->count)
        lfmError("[L3DDevice::Create] 指定されたアダプタ番号(%d)は存在しない", adapter);
    IDirect3D9* d3d = l3dGetDirect3D();

    adapter_ = adapter;
    window_ = window;
    windowed_ = false;
    lost_ = false;
    fullPp_ = {};
    windowPp_ = {};
    flags_ = 0;
    displayBits_ = 0;
    fullBits_ = 0;
    caps_ = adapterRecord(adapter).caps;
    const UINT ordinal = caps_.AdapterOrdinal;

    D3DDISPLAYMODE desktop{};
    const bool haveDesktop = d3d->GetAdapterDisplayMode(ordinal, &desktop) == D3D_OK;
    desktopBits_ = 0;
    if (haveDesktop) {
        for (uint32_t b : {16u, 24u, 32u}) {
            if (l3dIsFormatBits(b, desktop.Format)) {
                desktopBits_ = b;
                break;
            }
        }
    }

    // Full screen.
    if (width != 0 && height != 0) {
        fullPp_.BackBufferWidth = width;
        fullPp_.BackBufferHeight = height;
        std::vector<uint32_t> tries;
        if (bits != 0) {
            tries.push_back(bits);
        } else {
            if (desktopBits_) tries.push_back(desktopBits_);
            tries.insert(tries.end(), {16u, 32u, 24u});
        }
        for (uint32_t b : tries) {
            D3DFORMAT format = D3DFMT_UNKNOWN;
            if (l3dFindDisplayMode(adapter, &format, b, width, height)) {
                fullPp_.BackBufferFormat = format;
                flags_ |= L3D_CAPS_FULLSCREEN;
                fullBits_ = b;
                break;
            }
        }
        if (flags_ & L3D_CAPS_FULLSCREEN) {
            fullPp_.EnableAutoDepthStencil = TRUE;
            if (!l3dFindDepthFormat(adapter, &fullPp_.AutoDepthStencilFormat, fullBits_, width,
                                    height))
                flags_ &= ~L3D_CAPS_FULLSCREEN;
        }
        fullPp_.MultiSampleType = D3DMULTISAMPLE_NONE;
        fullPp_.SwapEffect = D3DSWAPEFFECT_DISCARD;
        fullPp_.Windowed = FALSE;
        fullPp_.FullScreen_RefreshRateInHz = 0;
        fullPp_.PresentationInterval = D3DPRESENT_INTERVAL_DEFAULT;
    }

    // Window.
    if (desktopBits_ && l3dCheckWindowMode(adapter)) {
        ClientSize(windowPp_.BackBufferWidth, windowPp_.BackBufferHeight);
        windowPp_.BackBufferFormat = desktop.Format;
        flags_ |= L3D_CAPS_WINDOW;
        windowPp_.EnableAutoDepthStencil = TRUE;
        if (!l3dFindDepthFormat(adapter, &windowPp_.AutoDepthStencilFormat, 0, 0, 0))
            flags_ &= ~L3D_CAPS_WINDOW;
        windowPp_.MultiSampleType = D3DMULTISAMPLE_NONE;
        windowPp_.SwapEffect = D3DSWAPEFFECT_DISCARD;
        windowPp_.Windowed = TRUE;
        windowPp_.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
    }

    const D3DADAPTER_IDENTIFIER9& id = adapterRecord(adapter).identifier;
    if (!(flags_ & (L3D_CAPS_FULLSCREEN | L3D_CAPS_WINDOW))) {
        lfmError("[L3DDevice::Create] D3D機能が利用できませんでした(%s/%s)",
                 cut255(id.Description).c_str(), cut255(id.Driver).c_str());
    }

    const bool full = flags_ & L3D_CAPS_FULLSCREEN;
    const bool win = flags_ & L3D_CAPS_WINDOW;
    displayBits_ = full && win ? std::max(desktopBits_, fullBits_)
                   : full      ? fullBits_
                               : desktopBits_;

    if (options & L3D_CREATE_COMPRESS) {
        bool ok = true;
        if (full) ok = ok && l3dCheckCompressed(adapter, fullBits_, width, height);
        if (win) ok = ok && l3dCheckCompressed(adapter, 0, 0, 0);
        if (ok) flags_ |= L3D_CAPS_COMPRESS;
    }
    if ((options & L3D_CREATE_MIPMAP) && (caps_.TextureCaps & D3DPTEXTURECAPS_MIPMAP))
        flags_ |= L3D_CAPS_MIPMAP;
    if (caps_.VertexShaderVersion >= D3DVS_VERSION(1, 1)) flags_ |= L3D_CAPS_VSHADER;
    if (caps_.PixelShaderVersion >= D3DPS_VERSION(1, 1)) flags_ |= L3D_CAPS_PSHADER;

    const bool startWindowed = win && ((options & L3D_CREATE_WINDOW) || !full);
    windowed_ = startWindowed;
    for (;;) {
        D3DPRESENT_PARAMETERS pp = windowed_ ? windowPp_ : fullPp_;
        IDirect3DDevice9* created = nullptr;
        const DWORD software = D3DCREATE_SOFTWARE_VERTEXPROCESSING | D3DCREATE_MULTITHREADED;
        HRESULT hr = D3DERR_NOTAVAILABLE;
        if (flags_ & L3D_CAPS_VSHADER) {
            hr = d3d->CreateDevice(ordinal, D3DDEVTYPE_HAL, window,
                                   D3DCREATE_MIXED_VERTEXPROCESSING | D3DCREATE_MULTITHREADED, &pp,
                                   &created);
        }
        if (hr != D3D_OK) {
            pp = windowed_ ? windowPp_ : fullPp_;
            hr = d3d->CreateDevice(ordinal, D3DDEVTYPE_HAL, window, software, &pp, &created);
        }
        if (hr == D3D_OK && created) {
            device_ = created;
            break;
        }
        if (windowed_ && full)
            windowed_ = false;
        else if (!windowed_ && win)
            windowed_ = true;
        if (windowed_ == startWindowed) lfmError("[L3DDevice::Create] D3Dデバイスが作成できません");
    }

    _CreateTextureManager();
    _InitState();

    if (flags_ & L3D_CAPS_VSHADER) {
        D3DDEVICE_CREATION_PARAMETERS cp{};
        if (device_->GetCreationParameters(&cp) == D3D_OK &&
            (cp.BehaviorFlags & D3DCREATE_SOFTWARE_VERTEXPROCESSING))
            flags_ &= ~L3D_CAPS_VSHADER;
    }

    std::string report;
    char line[kLfmFormatSize];
    const auto add = [&](const char* format, auto... args) {
        const vosk::DFormatArg items[sizeof...(args) ? sizeof...(args) : 1] = {
            vosk::dformat_detail::MakeArg(args)...};
        lfmFormat(line, format, vosk::DFormatArgs{items, uint32_t(sizeof...(args))});
        report += line;
    };
    const uint64_t version =
        (uint64_t(uint32_t(id.DriverVersion.u.HighPart)) << 32) | id.DriverVersion.u.LowPart;
    add("[L3DDevice::Create] Using a D3D Adapter is %s(%s v%d.%d.%d.%d).\r\n", id.Description,
        id.Driver, uint32_t(version >> 48), uint32_t((version >> 32) & 0xFFFF),
        uint32_t((version >> 16) & 0xFFFF), uint32_t(version & 0xFFFF));
    const auto onOff = [](uint32_t bit, uint32_t flags) {
        return (flags & bit) ? "enable" : "disable";
    };
    if (flags_ & L3D_CAPS_FULLSCREEN) {
        add("\tFullscreen:\r\n\t\tBackbuffer: %dx%dx%d(%s)\r\n\t\tDepth: %s\r\n",
            fullPp_.BackBufferWidth, fullPp_.BackBufferHeight, fullBits_,
            l3dGetFormatName(fullPp_.BackBufferFormat),
            l3dGetFormatName(fullPp_.AutoDepthStencilFormat));
    } else {
        add("\tCan't use in fullscreen mode.\r\n");
    }
    if (flags_ & L3D_CAPS_WINDOW) {
        add("\tWindow:\r\n\t\tBackbuffer: %dx%dx%d(%s)\r\n\t\tDepth: %s\r\n",
            windowPp_.BackBufferWidth, windowPp_.BackBufferHeight, desktopBits_,
            l3dGetFormatName(windowPp_.BackBufferFormat),
            l3dGetFormatName(windowPp_.AutoDepthStencilFormat));
    } else {
        add("\tCan't use in window mode.\r\n");
    }
    add("\tStencil: %s\r\n\tTexture Compress: %s\r\n\tVertex Shader: %s\r\n\tVertex Shader "
        "Const: %d\r\n\tVertex Shader Matrix: %d\r\n\tPixel Shader: %s\r\n\tTexture mipmap: "
        "%s\r\n",
        onOff(L3D_CAPS_STENCIL, flags_), onOff(L3D_CAPS_COMPRESS, flags_),
        onOff(L3D_CAPS_VSHADER, flags_), uint32_t(caps_.MaxVertexShaderConst), 256u,
        onOff(L3D_CAPS_PSHADER, flags_), onOff(L3D_CAPS_MIPMAP, flags_));
    lfmPutLog(report.c_str(), 0);
}

void L3DDevice::_CreateTextureManager() {
    struct Candidate {
        D3DFORMAT format;
        DImageFormat image;
    };
    static const Candidate kColour16[] = {{D3DFMT_R5G6B5, R5G6B5},     {D3DFMT_X1R5G5B5, A1R5G5B5},
                                          {D3DFMT_A1R5G5B5, A1R5G5B5}, {D3DFMT_X4R4G4B4, A4R4G4B4},
                                          {D3DFMT_A4R4G4B4, A4R4G4B4}, {D3DFMT_R8G8B8, BGR24},
                                          {D3DFMT_X8R8G8B8, BGRA32},   {D3DFMT_A8R8G8B8, BGRA32},
                                          {D3DFMT_X8B8G8R8, RGBA32},   {D3DFMT_A8B8G8R8, RGBA32}};
    static const Candidate kColour32[] = {{D3DFMT_R8G8B8, BGR24},      {D3DFMT_X8R8G8B8, BGRA32},
                                          {D3DFMT_A8R8G8B8, BGRA32},   {D3DFMT_X8B8G8R8, RGBA32},
                                          {D3DFMT_A8B8G8R8, RGBA32},   {D3DFMT_R5G6B5, R5G6B5},
                                          {D3DFMT_X1R5G5B5, A1R5G5B5}, {D3DFMT_A1R5G5B5, A1R5G5B5},
                                          {D3DFMT_X4R4G4B4, A4R4G4B4}, {D3DFMT_A4R4G4B4, A4R4G4B4}};
    static const Candidate kAlpha16[] = {
        {D3DFMT_A4R4G4B4, A4R4G4B4}, {D3DFMT_A8R8G8B8, BGRA32}, {D3DFMT_A8B8G8R8, RGBA32}};
    static const Candidate kAlpha32[] = {
        {D3DFMT_A8R8G8B8, BGRA32}, {D3DFMT_A8B8G8R8, RGBA32}, {D3DFMT_A4R4G4B4, A4R4G4B4}};

    IDirect3D9* d3d = l3dGetDirect3D();
    const D3DFORMAT adapterFormat = BackBufferFormat();
    const auto pick = [&](const Candidate* list, size_t n, D3DFORMAT& format, DImageFormat& image) {
        for (size_t i = 0; i < n; ++i) {
            if (d3d->CheckDeviceFormat(caps_.AdapterOrdinal, D3DDEVTYPE_HAL, adapterFormat, 0,
                                       D3DRTYPE_TEXTURE, list[i].format) == D3D_OK) {
                format = list[i].format;
                image = list[i].image;
                return true;
            }
        }
        return false;
    };
    const bool low = displayBits_ <= 16;
    if (!(low ? pick(kColour16, std::size(kColour16), colourFormat_, colourImage_)
              : pick(kColour32, std::size(kColour32), colourFormat_, colourImage_)))
        lfmError("[L3DDevice::_CreateTexture] カラーテクスチャフォーマットが見つかりません");
    if (!(low ? pick(kAlpha16, std::size(kAlpha16), alphaFormat_, alphaImage_)
              : pick(kAlpha32, std::size(kAlpha32), alphaFormat_, alphaImage_)))
        lfmError("[L3DDevice::_CreateTexture] アルファテクスチャフォーマットが見つかりません");
    lfmLog(0,
           "[L3DDevice::_CreateTextureManager]\r\n\tColor texture format: %s\r\n\tAlpha texture "
           "format: %s\r\n",
           l3dGetFormatName(colourFormat_), l3dGetFormatName(alphaFormat_));
}

void L3DDevice::Destroy() {
    if (!device_) return;
    detachAll(pshaders);
    detachAll(vshaders);
    detachAll(ibuffers);
    detachAll(vbuffers);
    detachAll(textures);
    // The layer holds references to bound resources; drop them with the device.
    device_->Release();
    device_ = nullptr;
    vshader_ = nullptr;
    pshader_ = nullptr;
    stream0_ = nullptr;
    indices_ = nullptr;
}

void L3DDevice::_Unbind() {
    for (uint32_t i = 0; i < kL3dSamplers; ++i) SetStateTexture(i, nullptr);
    FlushState();
    if (vshader_) {
        vshader_ = nullptr;
        device_->SetVertexShader(nullptr);
    }
    if (pshader_) {
        pshader_ = nullptr;
        device_->SetPixelShader(nullptr);
    }
    if (stream0_) {
        stream0_ = nullptr;
        device_->SetStreamSource(0, nullptr, 0, 0);
    }
    if (indices_) {
        indices_ = nullptr;
        device_->SetIndices(nullptr);
    }
    device_->SetVertexDeclaration(nullptr);
    device_->EvictManagedResources();
}

bool L3DDevice::Reset(bool windowed) {
    if (!device_) {
        lost_ = true;
        return false;
    }
    lost_ = false;
    const auto fail = [this] {
        lost_ = true;
        return false;
    };

    uint32_t clientW = 1;
    uint32_t clientH = 1;
    D3DDISPLAYMODE mode{};
    if (windowed) {
        ClientSize(clientW, clientH);
        if (l3dGetDirect3D()->GetAdapterDisplayMode(caps_.AdapterOrdinal, &mode) != D3D_OK)
            return fail();
        const HRESULT test = device_->TestCooperativeLevel();
        const bool same = windowed_ && windowPp_.BackBufferWidth == clientW &&
                          windowPp_.BackBufferHeight == clientH &&
                          windowPp_.BackBufferFormat == mode.Format;
        if (same && test == D3D_OK) return true;
        if (test != D3D_OK && test != D3DERR_DEVICENOTRESET) return fail();
    } else {
        const HRESULT test = device_->TestCooperativeLevel();
        if (!windowed_ && test == D3D_OK) return true;
        if (test != D3D_OK && test != D3DERR_DEVICENOTRESET) return fail();
    }

    // Release phase. Every release clears its pointer, so a failed reset that
    // comes back here releases nothing twice.
    _Unbind();
    for (L3DTexture* t : textures) {
        if (t->kind == L3DTexture::kDefaultPool) t->_Release();
    }
    for (L3DVBuffer* b : vbuffers) {
        if (b->dynamic) b->_Release();
    }
    for (L3DIBuffer* b : ibuffers) {
        if (b->dynamic) b->_Release();
    }

    if (windowed && (flags_ & L3D_CAPS_WINDOW)) {
        D3DPRESENT_PARAMETERS pp = windowPp_;
        pp.BackBufferWidth = clientW;
        pp.BackBufferHeight = clientH;
        pp.BackBufferFormat = mode.Format;
        D3DPRESENT_PARAMETERS copy = pp;
        if (device_->Reset(&copy) != D3D_OK) return fail();
        windowPp_ = pp;
        windowed_ = true;
    } else if (flags_ & L3D_CAPS_FULLSCREEN) {
        D3DPRESENT_PARAMETERS copy = fullPp_;
        if (device_->Reset(&copy) != D3D_OK) return fail();
        windowed_ = false;
    } else {
        return fail();
    }

    // Restore phase.
    _Unbind();
    for (L3DTexture* t : textures) {
        if (t->kind == L3DTexture::kDefaultPool) t->_Reset();
    }
    _RestoreState();
    for (L3DVBuffer* b : vbuffers) b->_Reset();
    for (L3DIBuffer* b : ibuffers) b->_Reset();
    return true;
}

void L3DDevice::SetViewport() {
    if (!device_) return;
    D3DVIEWPORT9 vp{};
    ClientSize(vp.Width, vp.Height);
    vp.MinZ = 0.0f;
    vp.MaxZ = 1.0f;
    device_->SetViewport(&vp);
}

bool L3DDevice::CaptureBackBuffer(vosk::DFile& out) {
    if (!device_) return false;
    IDirect3DSurface9* back = nullptr;
    if (device_->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back) != D3D_OK) return false;
    bool ok = false;
    D3DSURFACE_DESC desc{};
    IDirect3DSurface9* copy = nullptr;
    if (back->GetDesc(&desc) == D3D_OK &&
        device_->CreateOffscreenPlainSurface(desc.Width, desc.Height, desc.Format,
                                             D3DPOOL_SYSTEMMEM, &copy, nullptr) == D3D_OK &&
        device_->GetRenderTargetData(back, copy) == D3D_OK) {
        D3DLOCKED_RECT locked{};
        if (copy->LockRect(&locked, nullptr, 0) == D3D_OK) {
            ok = locked.Pitch > 0 &&
                 DimgWriteCapture(out, locked.pBits, uint32_t(locked.Pitch), uint32_t(desc.Format),
                                  desc.Width, desc.Height);
            copy->UnlockRect();
        }
    }
    if (copy) copy->Release();
    back->Release();
    return ok;
}

void L3DDevice::SetVertexShader(IDirect3DVertexShader9* shader) {
    if (vshader_ == shader) return;
    vshader_ = shader;
    device_->SetVertexShader(shader);
}

void L3DDevice::SetStreamSource(IDirect3DVertexBuffer9* buffer, uint32_t stride) {
    if (stream0_ == buffer) return;
    stream0_ = buffer;
    device_->SetStreamSource(0, buffer, 0, stride);
}

void L3DDevice::SetIndices(IDirect3DIndexBuffer9* buffer) {
    if (indices_ == buffer) return;
    indices_ = buffer;
    device_->SetIndices(buffer);
}
