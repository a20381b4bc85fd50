// A device on a hidden window for the pixel tests, with read-back through the
// device's own capture path (GetRenderTargetData) and a record of the layer's
// reports.
#pragma once

#include "compat/d3d9/d3d9.h"
#include "compat/d3d9/d3d9_testing.h"
#include "compat/d3d9/d3d9_window.h"
#include "compat/win32/win32_report.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace d3d9test {

// Reports of the layer, as UTF-8 (ASCII here).
inline std::mutex& reportMutex() {
    static std::mutex m;
    return m;
}
inline std::vector<std::string>& reports() {
    static std::vector<std::string> r;
    return r;
}
inline void recordReport(int32_t, const char16_t* text) {
    std::string narrow;
    for (const char16_t* p = text; *p; ++p)
        narrow.push_back(*p < 0x80 ? static_cast<char>(*p) : '?');
    std::lock_guard<std::mutex> lock(reportMutex());
    reports().push_back(narrow);
}
inline bool reported(const std::string& fragment) {
    std::lock_guard<std::mutex> lock(reportMutex());
    for (const std::string& r : reports()) {
        if (r.find(fragment) != std::string::npos) return true;
    }
    return false;
}
inline void clearReports() {
    std::lock_guard<std::mutex> lock(reportMutex());
    reports().clear();
}

struct DeviceOptions {
    UINT width = 64;
    UINT height = 48;
    D3DFORMAT format = D3DFMT_X8R8G8B8;
    BOOL depth = TRUE;
    D3DFORMAT depthFormat = D3DFMT_D24S8;
    DWORD behavior = D3DCREATE_HARDWARE_VERTEXPROCESSING;
    UINT interval = D3DPRESENT_INTERVAL_IMMEDIATE;
    DWORD flags = 0;
};

inline D3DPRESENT_PARAMETERS windowedParameters(const DeviceOptions& o) {
    D3DPRESENT_PARAMETERS pp{};
    pp.BackBufferWidth = o.width;
    pp.BackBufferHeight = o.height;
    pp.BackBufferFormat = o.format;
    pp.BackBufferCount = 1;
    pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
    pp.Windowed = TRUE;
    pp.EnableAutoDepthStencil = o.depth;
    pp.AutoDepthStencilFormat = o.depthFormat;
    pp.Flags = o.flags;
    pp.PresentationInterval = o.interval;
    return pp;
}

// The Direct3D object and a hidden window; devices are made on demand.
class Environment {
public:
    explicit Environment(UINT windowWidth = 64, UINT windowHeight = 48) {
        win32SetReportHook(&recordReport);
        d3d = Direct3DCreate9(D3D_SDK_VERSION);
        window = d3d9CreateWindow(u"d3d9 test", 0, 0, static_cast<int32_t>(windowWidth),
                                  static_cast<int32_t>(windowHeight), SDL_WINDOW_HIDDEN);
    }
    ~Environment() {
        if (d3d) d3d->Release();
        d3d9DestroyWindow(window);
        win32SetReportHook(nullptr);
    }
    Environment(const Environment&) = delete;
    Environment& operator=(const Environment&) = delete;

    IDirect3DDevice9* create(const DeviceOptions& options, HRESULT* result = nullptr) {
        D3DPRESENT_PARAMETERS pp = windowedParameters(options);
        IDirect3DDevice9* device = nullptr;
        const HRESULT hr =
            d3d->CreateDevice(0, D3DDEVTYPE_HAL, window, options.behavior, &pp, &device);
        if (result) *result = hr;
        return device;
    }

    IDirect3D9* d3d = nullptr;
    HWND window = nullptr;
};

// The back buffer as 0xAARRGGBB words, top row first.
struct Image {
    UINT width = 0;
    UINT height = 0;
    std::vector<uint32_t> pixels;
    uint32_t at(UINT x, UINT y) const { return pixels[static_cast<size_t>(y) * width + x]; }
    uint32_t rgb(UINT x, UINT y) const { return at(x, y) & 0x00FFFFFFu; }
};

inline Image capture(IDirect3DDevice9* device) {
    Image image;
    IDirect3DSurface9* back = nullptr;
    if (device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back) != D3D_OK) return image;
    D3DSURFACE_DESC desc{};
    back->GetDesc(&desc);
    IDirect3DSurface9* copy = nullptr;
    if (device->CreateOffscreenPlainSurface(desc.Width, desc.Height, desc.Format, D3DPOOL_SYSTEMMEM,
                                            &copy, nullptr) == D3D_OK &&
        device->GetRenderTargetData(back, copy) == D3D_OK) {
        D3DLOCKED_RECT locked{};
        if (copy->LockRect(&locked, nullptr, D3DLOCK_READONLY) == D3D_OK) {
            image.width = desc.Width;
            image.height = desc.Height;
            image.pixels.resize(static_cast<size_t>(desc.Width) * desc.Height);
            for (UINT y = 0; y < desc.Height; ++y) {
                const uint8_t* row = static_cast<const uint8_t*>(locked.pBits) +
                                     static_cast<size_t>(y) * locked.Pitch;
                for (UINT x = 0; x < desc.Width; ++x) {
                    uint32_t v = 0;
                    if (desc.Format == D3DFMT_R5G6B5) {
                        uint16_t p;
                        std::memcpy(&p, row + x * 2, 2);
                        const uint32_t r = (p >> 11) & 31, g = (p >> 5) & 63, b = p & 31;
                        v = 0xFF000000u | ((r * 255 + 15) / 31) << 16 | ((g * 255 + 31) / 63) << 8 |
                            ((b * 255 + 15) / 31);
                    } else {
                        std::memcpy(&v, row + x * 4, 4);
                    }
                    image.pixels[static_cast<size_t>(y) * desc.Width + x] = v;
                }
            }
            copy->UnlockRect();
        }
    }
    if (copy) copy->Release();
    back->Release();
    return image;
}

// A pre-transformed vertex: screen position, 1/w, diffuse, one texture coordinate set.
struct ScreenVertex {
    float x, y, z, rhw;
    D3DCOLOR diffuse;
    float u, v;
};
constexpr DWORD kScreenFvf = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1;

// A quad covering the pixels [x0, x1) x [y0, y1) exactly (Direct3D pixel
// centres are at integer coordinates, so the edges sit half a pixel out).
inline void screenQuad(float x0, float y0, float x1, float y1, D3DCOLOR colour, ScreenVertex out[4],
                       float z = 0.5f, float u0 = 0.0f, float v0 = 0.0f, float u1 = 1.0f,
                       float v1 = 1.0f) {
    out[0] = {x0 - 0.5f, y0 - 0.5f, z, 1.0f, colour, u0, v0};
    out[1] = {x1 - 0.5f, y0 - 0.5f, z, 1.0f, colour, u1, v0};
    out[2] = {x0 - 0.5f, y1 - 0.5f, z, 1.0f, colour, u0, v1};
    out[3] = {x1 - 0.5f, y1 - 0.5f, z, 1.0f, colour, u1, v1};
}

// Draws the quad as a strip inside its own scene.
inline HRESULT drawScreenQuad(IDirect3DDevice9* device, const ScreenVertex quad[4]) {
    device->SetFVF(kScreenFvf);
    device->BeginScene();
    const HRESULT hr = device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(ScreenVertex));
    device->EndScene();
    return hr;
}

inline HRESULT fillRect(IDirect3DDevice9* device, float x0, float y0, float x1, float y1,
                        D3DCOLOR colour) {
    ScreenVertex quad[4];
    screenQuad(x0, y0, x1, y1, colour, quad);
    return drawScreenQuad(device, quad);
}

// States for plain vertex-colour drawing: no lighting, culling, depth or texture.
inline void plainStates(IDirect3DDevice9* device) {
    device->SetRenderState(D3DRS_LIGHTING, FALSE);
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    device->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
    device->SetTexture(0, nullptr);
}

// Channel distance of two colours (largest per-channel difference).
inline int channelDistance(uint32_t a, uint32_t b) {
    int worst = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        const int d = static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF);
        worst = std::max(worst, d < 0 ? -d : d);
    }
    return worst;
}

inline std::string hex(uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof(text), "%08X", v);
    return text;
}

}  // namespace d3d9test
