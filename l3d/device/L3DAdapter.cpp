#include "base/lfmMessage.h"
#include "l3d/device/L3DDevice.h"

#include <cstring>

const L3D_FORMATINFO kL3dFormatInfo[kL3dFormatCount] = {
    {D3DFMT_R5G6B5, 16, 0, 0, 1, "R5G6B5"},     {D3DFMT_X1R5G5B5, 16, 0, 0, 1, "X1R5G5B5"},
    {D3DFMT_A1R5G5B5, 16, 0, 0, 0, "A1R5G5B5"}, {D3DFMT_X4R4G4B4, 16, 0, 0, 1, "X4R4G4B4"},
    {D3DFMT_A4R4G4B4, 16, 0, 0, 0, "A4R4G4B4"}, {D3DFMT_X8R8G8B8, 32, 0, 0, 1, "X8R8G8B8"},
    {D3DFMT_A8R8G8B8, 32, 0, 0, 0, "A8R8G8B8"}, {D3DFMT_X8B8G8R8, 32, 0, 0, 1, "X8B8G8R8"},
    {D3DFMT_A8B8G8R8, 32, 0, 0, 0, "A8B8G8R8"}, {D3DFMT_R8G8B8, 24, 0, 0, 1, "R8G8B8"},
    {D3DFMT_DXT1, 0, 0, 0, 0, "DXT1"},          {D3DFMT_DXT3, 0, 0, 0, 0, "DXT3"},
    {D3DFMT_D15S1, 0, 15, 1, 0, "D15S1"},       {D3DFMT_D16, 0, 16, 0, 0, "D16"},
    {D3DFMT_D24X8, 0, 24, 0, 0, "D24X8"},       {D3DFMT_D24X4S4, 0, 24, 4, 0, "D24X4S4"},
    {D3DFMT_D24S8, 0, 24, 8, 0, "D24S8"},       {D3DFMT_D32, 0, 32, 0, 0, "D32"},
};

namespace {

IDirect3D9* g_d3d = nullptr;
vosk::rcptr<L3D_ADAPTERLIST> g_list;

const L3D_ADAPTER* adapterAt(uint32_t index) {
    if (!g_list || index >= g_list->count) return nullptr;
    return &g_list->adapters[index];
}

UINT ordinalOf(uint32_t adapter) {
    const L3D_ADAPTER* a = adapterAt(adapter);
    return a ? a->caps.AdapterOrdinal : 0;
}

bool usable(const D3DCAPS9& caps) {
    constexpr DWORD kDev = D3DDEVCAPS_DRAWPRIMTLVERTEX | D3DDEVCAPS_HWRASTERIZATION;
    constexpr DWORD kMisc =
        D3DPMISCCAPS_MASKZ | D3DPMISCCAPS_CULLNONE | D3DPMISCCAPS_CULLCW | D3DPMISCCAPS_CULLCCW;
    return (caps.DevCaps & kDev) == kDev && (caps.PrimitiveMiscCaps & kMisc) == kMisc &&
           caps.MaxTextureWidth >= 1024 && caps.MaxTextureHeight >= 1024 &&
           caps.MaxSimultaneousTextures >= 1;
}

}  // namespace

IDirect3D9* l3dGetDirect3D() {
    return g_d3d;
}

const L3D_ADAPTERLIST* l3dGetAdapterList() {
    return g_list.get();
}

void l3dFreeAdapterList() {
    g_list = nullptr;
}

void l3dInit(IDirect3D9* shared) {
    IDirect3D9* d3d = shared;
    if (d3d)
        d3d->AddRef();
    else
        d3d = Direct3DCreate9(D3D_SDK_VERSION);
    if (!d3d) lfmError("[l3dInit] Direct3Dを使用できません");
    if (g_d3d) g_d3d->Release();
    g_d3d = d3d;

    l3dFreeAdapterList();
    const UINT total = d3d->GetAdapterCount();
    vosk::rcptr<L3D_ADAPTERLIST> list;
    list.New();
    list->adapters.NewArray(total ? total : 1);
    for (UINT i = 0; i < total; ++i) {
        L3D_ADAPTER& slot = list->adapters[list->count];
        if (d3d->GetDeviceCaps(i, D3DDEVTYPE_HAL, &slot.caps) != D3D_OK || !usable(slot.caps))
            continue;
        if (d3d->GetAdapterIdentifier(i, 0, &slot.identifier) == D3D_OK) ++list->count;
    }
    g_list = list;
    if (list->count == 0) lfmError("[l3dInit] 利用可能なDirect3D対応デバイスがありません");
}

void l3dTerm() {
    l3dFreeAdapterList();
    if (g_d3d) g_d3d->Release();
    g_d3d = nullptr;
}

const char* l3dGetFormatName(D3DFORMAT format) {
    for (const L3D_FORMATINFO& f : kL3dFormatInfo) {
        if (f.format == format) return f.name;
    }
    return "unknown";
}

bool l3dIsFormatBits(uint32_t bits, D3DFORMAT format) {
    for (const L3D_FORMATINFO& f : kL3dFormatInfo) {
        if (f.format == format && f.colourBits == bits) return true;
    }
    return false;
}

bool l3dCheckWindowMode(uint32_t adapter) {
    if (!g_d3d || !adapterAt(adapter)) return false;
    D3DDISPLAYMODE mode{};
    const UINT ordinal = ordinalOf(adapter);
    if (g_d3d->GetAdapterDisplayMode(ordinal, &mode) != D3D_OK) return false;
    return g_d3d->CheckDeviceType(ordinal, D3DDEVTYPE_HAL, mode.Format, mode.Format, TRUE) ==
           D3D_OK;
}

bool l3dFindDisplayMode(uint32_t adapter, D3DFORMAT* format, uint32_t bits, uint32_t width,
                        uint32_t height) {
    if (!g_d3d || !adapterAt(adapter)) return false;
    const UINT ordinal = ordinalOf(adapter);
    if (bits == 0) {
        if (!l3dCheckWindowMode(adapter)) return false;
        D3DDISPLAYMODE mode{};
        if (g_d3d->GetAdapterDisplayMode(ordinal, &mode) != D3D_OK) return false;
        *format = mode.Format;
        return true;
    }
    for (const L3D_FORMATINFO& f : kL3dFormatInfo) {
        if (!f.display || f.colourBits != bits) continue;
        const UINT count = g_d3d->GetAdapterModeCount(ordinal, f.format);
        for (UINT m = 0; m < count; ++m) {
            D3DDISPLAYMODE mode{};
            if (g_d3d->EnumAdapterModes(ordinal, f.format, m, &mode) != D3D_OK) continue;
            if (mode.Width != width || mode.Height != height) continue;
            if (g_d3d->CheckDeviceType(ordinal, D3DDEVTYPE_HAL, f.format, f.format, FALSE) ==
                D3D_OK) {
                *format = f.format;
                return true;
            }
        }
    }
    return false;
}

bool l3dFindDepthFormat(uint32_t adapter, D3DFORMAT* depth, uint32_t bits, uint32_t width,
                        uint32_t height) {
    D3DFORMAT display = D3DFMT_UNKNOWN;
    if (!l3dFindDisplayMode(adapter, &display, bits, width, height)) return false;
    const UINT ordinal = ordinalOf(adapter);
    for (const L3D_FORMATINFO& f : kL3dFormatInfo) {
        if (f.depthBits < 24) continue;
        if (g_d3d->CheckDeviceFormat(ordinal, D3DDEVTYPE_HAL, display, D3DUSAGE_DEPTHSTENCIL,
                                     D3DRTYPE_SURFACE, f.format) == D3D_OK &&
            g_d3d->CheckDepthStencilMatch(ordinal, D3DDEVTYPE_HAL, display, display, f.format) ==
                D3D_OK) {
            *depth = f.format;
            return true;
        }
    }
    return false;
}

bool l3dCheckCompressed(uint32_t adapter, uint32_t bits, uint32_t width, uint32_t height) {
    D3DFORMAT display = D3DFMT_UNKNOWN;
    if (!l3dFindDisplayMode(adapter, &display, bits, width, height)) return false;
    const UINT ordinal = ordinalOf(adapter);
    return g_d3d->CheckDeviceFormat(ordinal, D3DDEVTYPE_HAL, display, 0, D3DRTYPE_TEXTURE,
                                    D3DFMT_DXT1) == D3D_OK &&
           g_d3d->CheckDeviceFormat(ordinal, D3DDEVTYPE_HAL, display, 0, D3DRTYPE_TEXTURE,
                                    D3DFMT_DXT3) == D3D_OK;
}
