#include "platform/morConfigProbe.h"

#include <cstring>

#include "compat/d3d9/d3d9_caps.h"

namespace {

bool is32(uint32_t f) {
    return f == D3DFMT_A8R8G8B8 || f == D3DFMT_X8R8G8B8 || f == D3DFMT_A2R10G10B10;
}

bool textureOk(IDirect3D9* d3d, uint32_t adapter, uint32_t display, uint32_t format) {
    return SUCCEEDED(d3d->CheckDeviceFormat(adapter, D3DDEVTYPE_HAL,
                                            static_cast<D3DFORMAT>(display), 0, D3DRTYPE_TEXTURE,
                                            static_cast<D3DFORMAT>(format)));
}

bool capsUsable(const D3DCAPS9& c) {
    const DWORD dev = D3DDEVCAPS_DRAWPRIMTLVERTEX | D3DDEVCAPS_HWRASTERIZATION;
    const DWORD misc =
        D3DPMISCCAPS_MASKZ | D3DPMISCCAPS_CULLNONE | D3DPMISCCAPS_CULLCW | D3DPMISCCAPS_CULLCCW;
    return (c.DevCaps & dev) == dev && (c.PrimitiveMiscCaps & misc) == misc;
}

}  // namespace

uint32_t morConfigDisplayFormat(IDirect3D9* d3d, uint32_t adapter, int32_t color) {
    auto full = [&](D3DFORMAT f) {
        return SUCCEEDED(d3d->CheckDeviceType(adapter, D3DDEVTYPE_HAL, f, f, FALSE));
    };
    switch (color) {
        case 0: return full(D3DFMT_A2R10G10B10) ? D3DFMT_A2R10G10B10 : D3DFMT_X8R8G8B8;
        case 1: return full(D3DFMT_R5G6B5) ? D3DFMT_R5G6B5 : D3DFMT_X1R5G5B5;
        case 2: {
            D3DDISPLAYMODE m{};
            if (FAILED(d3d->GetAdapterDisplayMode(adapter, &m))) return 0;
            return SUCCEEDED(
                       d3d->CheckDeviceType(adapter, D3DDEVTYPE_HAL, m.Format, m.Format, TRUE))
                       ? static_cast<uint32_t>(m.Format)
                       : 0u;
        }
        default: return 0;
    }
}

uint32_t morConfigTextureFormat(IDirect3D9* d3d, uint32_t adapter, uint32_t display) {
    if (display == 0) return 0;
    if (is32(display))
        return textureOk(d3d, adapter, display, D3DFMT_A8R8G8B8)
                   ? static_cast<uint32_t>(D3DFMT_A8R8G8B8)
                   : 0u;
    for (uint32_t f : {D3DFMT_R5G6B5, D3DFMT_A1R5G5B5, D3DFMT_A4R4G4B4})
        if (textureOk(d3d, adapter, display, f)) return f;
    return 0;
}

uint32_t morConfigAlphaTextureFormat(IDirect3D9* d3d, uint32_t adapter, uint32_t display) {
    if (display == 0) return 0;
    uint32_t f = is32(display) ? D3DFMT_A8R8G8B8 : D3DFMT_A4R4G4B4;
    return textureOk(d3d, adapter, display, f) ? f : 0;
}

const char16_t* morConfigFormatName(uint32_t f) {
    switch (f) {
        case D3DFMT_A8R8G8B8: return u"A8R8G8B8";
        case D3DFMT_X8R8G8B8: return u"X8R8G8B8";
        case D3DFMT_R5G6B5: return u"R5G6B5";
        case D3DFMT_X1R5G5B5: return u"X1R5G5B5";
        case D3DFMT_A1R5G5B5: return u"A1R5G5B5";
        case D3DFMT_A4R4G4B4: return u"A4R4G4B4";
        case D3DFMT_A2R10G10B10: return u"A2R10G10B10";
        case D3DFMT_D32: return u"D32";
        case D3DFMT_D24S8: return u"D24S8";
        case D3DFMT_D24X8: return u"D24X8";
        case D3DFMT_D24X4S4: return u"D24X4S4";
        case D3DFMT_D16: return u"D16";
        case D3DFMT_DXT1: return u"DXT1";
        case D3DFMT_DXT5: return u"DXT5";
        default: return u"unknown";
    }
}

morConfigVideoSystem morConfigProbeVideo(IDirect3D9* d3d) {
    morConfigVideoSystem v;
    if (d3d == nullptr) return v;
    v.present = true;
    uint32_t count = d3d->GetAdapterCount();
    for (uint32_t a = 0; a < count && a < 64; ++a) {
        morConfigAdapter ad;
        D3DADAPTER_IDENTIFIER9 id{};
        if (SUCCEEDED(d3d->GetAdapterIdentifier(a, 0, &id))) {
            id.Description[sizeof id.Description - 1] = 0;
            ad.description = id.Description;
            ad.deviceId = id.DeviceIdentifier;
            uint64_t ver = static_cast<uint64_t>(id.DriverVersion.QuadPart);
            for (int i = 0; i < 4; ++i)
                ad.driverVersion[i] = static_cast<uint16_t>(ver >> (48 - 16 * i));
        }
        D3DCAPS9 caps{};
        if (SUCCEEDED(d3d->GetDeviceCaps(a, D3DDEVTYPE_HAL, &caps))) {
            ad.capsOk = capsUsable(caps);
            ad.maxTextureSize = caps.MaxTextureWidth < caps.MaxTextureHeight
                                    ? caps.MaxTextureWidth
                                    : caps.MaxTextureHeight;
            ad.vertexShaders =
                caps.VertexShaderVersion >= D3DVS_VERSION(2, 0) && caps.MaxStreams >= 16;
            ad.pixelShaders =
                caps.PixelShaderVersion >= D3DPS_VERSION(2, 0) && caps.MaxTextureBlendStages >= 8;
        }
        for (int32_t c = 0; c < 3; ++c) {
            uint32_t display = morConfigDisplayFormat(d3d, a, c);
            ad.displayFormat[c] = display;
            ad.colorUsable[c] = display != 0 && morConfigTextureFormat(d3d, a, display) != 0 &&
                                morConfigAlphaTextureFormat(d3d, a, display) != 0;
            ad.compression[c] = display != 0 && (textureOk(d3d, a, display, D3DFMT_DXT1) ||
                                                 textureOk(d3d, a, display, D3DFMT_DXT5));
            if (c < 2 && display != 0) {
                D3DFORMAT f = static_cast<D3DFORMAT>(display);
                uint32_t modes = d3d->GetAdapterModeCount(a, f);
                for (uint32_t m = 0; m < modes && m < 4096; ++m) {
                    D3DDISPLAYMODE dm{};
                    if (SUCCEEDED(d3d->EnumAdapterModes(a, f, m, &dm)))
                        ad.sizes[c].emplace_back(dm.Width, dm.Height);
                }
            }
        }
        v.adapters.push_back(std::move(ad));
    }
    return v;
}

// ---- DirectInput ----

namespace {

struct EnumState {
    IDirectInput8W* input;
    HWND window;
    morConfigInputSystem* system;
    morConfigDevices* devices;
};

struct ObjectState {
    morConfigPad* pad;
    uint32_t povs;
    uint32_t buttons;
};

BOOL CALLBACK onObject(LPCDIDEVICEOBJECTINSTANCEW o, LPVOID ref) {
    auto* s = static_cast<ObjectState*>(ref);
    const GUID* axes[6] = {&GUID_XAxis,  &GUID_YAxis,  &GUID_ZAxis,
                           &GUID_RxAxis, &GUID_RyAxis, &GUID_RzAxis};
    for (uint32_t a = 0; a < 6; ++a)
        if (o->guidType == *axes[a]) s->pad->axis[a * 2] = s->pad->axis[a * 2 + 1] = true;
    if (o->guidType == GUID_POV && s->povs < 4) {
        for (uint32_t d = 0; d < 4; ++d) s->pad->pov[s->povs * 4 + d] = true;
        ++s->povs;
    }
    if (o->guidType == GUID_Button && s->buttons < 32) s->pad->button[s->buttons++] = true;
    return DIENUM_CONTINUE;
}

BOOL CALLBACK onDevice(LPCDIDEVICEINSTANCEW inst, LPVOID ref) {
    auto* s = static_cast<EnumState*>(ref);
    IDirectInputDevice8W* dev = nullptr;
    if (FAILED(s->input->CreateDevice(inst->guidInstance, &dev, nullptr)) || dev == nullptr)
        return DIENUM_CONTINUE;
    if (FAILED(dev->SetDataFormat(&c_dfDIJoystick)) ||
        (s->window != nullptr &&
         FAILED(dev->SetCooperativeLevel(s->window, DISCL_EXCLUSIVE | DISCL_FOREGROUND)))) {
        dev->Release();
        return DIENUM_CONTINUE;
    }
    DIDEVCAPS caps{};
    caps.dwSize = sizeof caps;
    dev->GetCapabilities(&caps);
    morConfigPad pad;
    pad.instance = inst->guidInstance;
    for (const WCHAR* p = inst->tszProductName; *p && p < inst->tszProductName + MAX_PATH_DINPUT;
         ++p)
        pad.product.push_back(*p);
    ObjectState os{&pad, 0, 0};
    dev->EnumObjects(onObject, &os, DIDFT_ALL);
    dev->Unacquire();
    for (bool v : pad.axis) pad.axisCount += v;
    for (bool v : pad.pov) pad.povCount += v;
    for (bool v : pad.button) pad.buttonCount += v;
    pad.usable = pad.axisCount + pad.povCount + pad.buttonCount;
    const DWORD offsets[6] = {DIJOFS_X, DIJOFS_Y, DIJOFS_Z, DIJOFS_RX, DIJOFS_RY, DIJOFS_RZ};
    for (uint32_t a = 0; a < 6; ++a) {
        DIPROPRANGE r{};
        r.diph.dwSize = sizeof r;
        r.diph.dwHeaderSize = sizeof r.diph;
        r.diph.dwObj = offsets[a];
        r.diph.dwHow = DIPH_BYOFFSET;
        if (SUCCEEDED(dev->GetProperty(DIPROP_RANGE, &r.diph)))
            morConfigPadSetRange(&pad, a, r.lMin, r.lMax);
    }
    s->system->pads.push_back(std::move(pad));
    s->devices->pads.push_back(dev);
    return DIENUM_CONTINUE;
}

}  // namespace

morConfigInputSystem morConfigProbeInput(IDirectInput8W* input, HWND window,
                                         morConfigDevices* devices) {
    morConfigInputSystem sys;
    *devices = morConfigDevices{};
    if (input == nullptr) return sys;
    sys.present = true;
    EnumState st{input, window, &sys, devices};
    input->EnumDevices(DI8DEVCLASS_GAMECTRL, onDevice, &st, DIEDFL_ATTACHEDONLY);
    IDirectInputDevice8W* kb = nullptr;
    if (SUCCEEDED(input->CreateDevice(GUID_SysKeyboard, &kb, nullptr)) && kb != nullptr) {
        if (SUCCEEDED(kb->SetDataFormat(&c_dfDIKeyboard)) &&
            (window == nullptr ||
             SUCCEEDED(kb->SetCooperativeLevel(window, DISCL_NONEXCLUSIVE | DISCL_FOREGROUND)))) {
            devices->keyboard = kb;
        } else {
            kb->Release();
        }
    }
    if (devices->keyboard != nullptr) {
        IDirectInputDevice8W* k = devices->keyboard;
        sys.keyName = [k](uint32_t key) {
            DIPROPSTRING s{};
            s.diph.dwSize = sizeof s;
            s.diph.dwHeaderSize = sizeof s.diph;
            s.diph.dwObj = key;
            s.diph.dwHow = DIPH_BYOFFSET;
            std::u16string name;
            if (key < 256 && SUCCEEDED(k->GetProperty(DIPROP_KEYNAME, &s.diph)))
                for (uint32_t i = 0; i < MAX_PATH_DINPUT && s.wsz[i]; ++i) name.push_back(s.wsz[i]);
            return name;
        };
    }
    return sys;
}

void morConfigReleaseDevices(morConfigDevices* d) {
    if (d->keyboard != nullptr) {
        d->keyboard->Unacquire();
        d->keyboard->Release();
    }
    for (IDirectInputDevice8W* p : d->pads) {
        p->Unacquire();
        p->Release();
    }
    *d = morConfigDevices{};
}

void morConfigSetCooperative(morConfigDevices* d, HWND window, bool capture) {
    (void)capture;  // both the dialog and the capture window use the same levels here
    if (d->keyboard != nullptr) {
        d->keyboard->Unacquire();
        d->keyboard->SetCooperativeLevel(window, DISCL_NONEXCLUSIVE | DISCL_FOREGROUND);
    }
    for (IDirectInputDevice8W* p : d->pads) {
        p->Unacquire();
        p->SetCooperativeLevel(window, DISCL_EXCLUSIVE | DISCL_FOREGROUND);
    }
}

bool morConfigReadKeyboard(morConfigDevices* d, uint8_t state[256]) {
    std::memset(state, 0, 256);
    if (d->keyboard == nullptr) return false;
    d->keyboard->Acquire();
    if (SUCCEEDED(d->keyboard->GetDeviceState(256, state))) return true;
    std::memset(state, 0, 256);
    return false;
}

bool morConfigReadPad(morConfigDevices* d, uint32_t pad, morConfigPadReading* r) {
    *r = morConfigPadReading{};
    if (pad >= d->pads.size()) return false;
    IDirectInputDevice8W* dev = d->pads[pad];
    dev->Acquire();
    dev->Poll();
    DIJOYSTATE js{};
    if (FAILED(dev->GetDeviceState(sizeof js, &js))) return false;
    const LONG axes[6] = {js.lX, js.lY, js.lZ, js.lRx, js.lRy, js.lRz};
    for (int i = 0; i < 6; ++i) r->axes[i] = axes[i];
    for (int i = 0; i < 4; ++i) r->pov[i] = js.rgdwPOV[i];
    std::memcpy(r->buttons, js.rgbButtons, 32);
    return true;
}
