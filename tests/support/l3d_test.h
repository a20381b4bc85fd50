// A 3D device on a hidden window with a chosen capability profile, a capture
// of the lfm log, memory files and the expectation of a fatal error.
#pragma once

#include "base/DDebug.h"
#include "base/lfmMessage.h"
#include "compat/d3d9/d3d9_testing.h"
#include "compat/d3d9/d3d9_window.h"
#include "l3d/device/L3DDevice.h"
#include "tests/support/pack_fixtures.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace l3dtest {

inline std::mutex& logMutex() {
    static std::mutex m;
    return m;
}
inline std::string& logText() {
    static std::string s;
    return s;
}
inline void captureLog(const char* text) {
    std::lock_guard<std::mutex> lock(logMutex());
    logText() += text;
}
inline std::string takeLog() {
    std::lock_guard<std::mutex> lock(logMutex());
    std::string s;
    s.swap(logText());
    return s;
}

// Log capture and quiet warnings for one test.
struct LogScope {
    LogScope() {
        takeLog();
        lfmMessageMode = 0;
        lfmLogThreshold = 2;
        vosk::DDebug::SetOutput(&captureLog);
    }
    ~LogScope() {
        vosk::DDebug::SetOutput(nullptr);
        lfmMessageMode = LFM_MODE_SHOW;
    }
};

// Runs f, which must end the game; the log must hold `fragment`.
inline void expectFatal(const std::function<void()>& f, const std::string& fragment) {
    takeLog();
    bool thrown = false;
    try {
        f();
    } catch (const LExceptGame&) {
        thrown = true;
    }
    const std::string log = takeLog();
    EXPECT_TRUE(thrown) << "no fatal error, expected: " << fragment;
    EXPECT_NE(log.find(fragment), std::string::npos) << "log: " << log;
}

inline bool openMemory(vosk::DFile& file, const std::string& bytes, const char* name = "mem") {
    return packfix::OpenMemory(file, bytes, name);
}

// Bytes stored as the engine's scrambled resource files are: each XORed with
// the low 8 bits of its offset.
inline std::string scramble(std::string bytes) {
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = char(uint8_t(bytes[i]) ^ uint8_t(i));
    return bytes;
}

}  // namespace l3dtest

namespace l3dtest {

// A Direct3D object that passes every call to the layer's, with hooks that
// change what some adapters report or make device creation fail.
class ProxyD3D : public IDirect3D9 {
public:
    explicit ProxyD3D(IDirect3D9* inner) : inner_(inner) {}
    ~ProxyD3D() { inner_->Release(); }

    std::function<void(UINT, D3DCAPS9&)> editCaps;
    std::function<bool(UINT, D3DDISPLAYMODE&)> editDesktop;
    // Behaviour words whose CreateDevice fails; each attempt is recorded.
    std::function<bool(DWORD behavior, BOOL windowed)> refuseDevice;
    std::vector<DWORD> attempts;

    HRESULT QueryInterface(REFIID, void** object) override {
        if (object) *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override {
        const ULONG left = --refs_;
        if (left == 0) delete this;
        return left;
    }
    UINT GetAdapterCount() override { return inner_->GetAdapterCount(); }
    HRESULT GetAdapterIdentifier(UINT a, DWORD f, D3DADAPTER_IDENTIFIER9* id) override {
        return inner_->GetAdapterIdentifier(a, f, id);
    }
    UINT GetAdapterModeCount(UINT a, D3DFORMAT f) override {
        return inner_->GetAdapterModeCount(a, f);
    }
    HRESULT EnumAdapterModes(UINT a, D3DFORMAT f, UINT m, D3DDISPLAYMODE* mode) override {
        return inner_->EnumAdapterModes(a, f, m, mode);
    }
    HRESULT GetAdapterDisplayMode(UINT a, D3DDISPLAYMODE* mode) override {
        const HRESULT hr = inner_->GetAdapterDisplayMode(a, mode);
        if (hr == D3D_OK && editDesktop && !editDesktop(a, *mode)) return D3DERR_NOTAVAILABLE;
        return hr;
    }
    HRESULT CheckDeviceType(UINT a, D3DDEVTYPE t, D3DFORMAT af, D3DFORMAT bf, BOOL w) override {
        return inner_->CheckDeviceType(a, t, af, bf, w);
    }
    HRESULT CheckDeviceFormat(UINT a, D3DDEVTYPE t, D3DFORMAT af, DWORD u, D3DRESOURCETYPE r,
                              D3DFORMAT f) override {
        return inner_->CheckDeviceFormat(a, t, af, u, r, f);
    }
    HRESULT CheckDeviceMultiSampleType(UINT a, D3DDEVTYPE t, D3DFORMAT f, BOOL w,
                                       D3DMULTISAMPLE_TYPE m, DWORD* q) override {
        return inner_->CheckDeviceMultiSampleType(a, t, f, w, m, q);
    }
    HRESULT CheckDepthStencilMatch(UINT a, D3DDEVTYPE t, D3DFORMAT af, D3DFORMAT rf,
                                   D3DFORMAT df) override {
        return inner_->CheckDepthStencilMatch(a, t, af, rf, df);
    }
    HRESULT GetDeviceCaps(UINT a, D3DDEVTYPE t, D3DCAPS9* caps) override {
        const HRESULT hr = inner_->GetDeviceCaps(a, t, caps);
        if (hr == D3D_OK && editCaps) editCaps(a, *caps);
        return hr;
    }
    HRESULT CreateDevice(UINT a, D3DDEVTYPE t, HWND w, DWORD b, D3DPRESENT_PARAMETERS* pp,
                         IDirect3DDevice9** device) override {
        attempts.push_back(b);
        if (refuseDevice && refuseDevice(b, pp->Windowed)) {
            *device = nullptr;
            return D3DERR_NOTAVAILABLE;
        }
        return inner_->CreateDevice(a, t, w, b, pp, device);
    }

private:
    IDirect3D9* inner_;
    ULONG refs_ = 1;
};

}  // namespace l3dtest

namespace l3dtest {

// The Direct3D object with a profile (through a proxy when `setup` is given),
// a hidden window and, unless `create` is false, a created device.
class Rig {
public:
    explicit Rig(const D3D9CapsProfile& profile = {},
                 uint32_t options = L3D_CREATE_WINDOW | L3D_CREATE_COMPRESS | L3D_CREATE_MIPMAP,
                 const std::function<void(ProxyD3D&)>& setup = nullptr, bool create = true,
                 int32_t width = 64, int32_t height = 48) {
        d3d9SetCapsProfile(&profile);
        if (setup) {
            proxy = new ProxyD3D(Direct3DCreate9(D3D_SDK_VERSION));
            setup(*proxy);
            l3dInit(proxy);
        } else {
            l3dInit(nullptr);
        }
        d3d9SetCapsProfile(nullptr);
        window = d3d9CreateWindow(u"l3d test", 0, 0, width, height,
                                  SDL_WINDOW_HIDDEN | SDL_WINDOW_RESIZABLE);
        device = std::make_unique<L3DDevice>();
        if (create) device->Create(window, 0, 0, 0, 0, options);
    }
    ~Rig() {
        device.reset();
        if (proxy) proxy->Release();
        l3dTerm();
        d3d9DestroyWindow(window);
    }
    Rig(const Rig&) = delete;
    Rig& operator=(const Rig&) = delete;

    IDirect3DDevice9* d3d() const { return device->GetDevice(); }

    LogScope log;
    ProxyD3D* proxy = nullptr;
    HWND window = nullptr;
    std::unique_ptr<L3DDevice> device;
};

}  // namespace l3dtest
