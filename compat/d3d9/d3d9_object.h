// The Direct3D object: an immutable snapshot of the adapters taken at creation.
#pragma once

#include "compat/d3d9/d3d9.h"
#include "compat/d3d9/d3d9_adapter.h"

#include <atomic>
#include <vector>

class D3D9Object final : public IDirect3D9 {
public:
    // ownsSdlVideo: the object started SDL's video subsystem and stops it on its
    // last Release.
    D3D9Object(std::vector<D3D9Adapter> adapters, const D3D9GlInfo& gl,
               const D3D9CapsProfile& profile, bool ownsSdlVideo);

    HRESULT QueryInterface(REFIID riid, void** object) override;
    ULONG AddRef() override;
    ULONG Release() override;

    UINT GetAdapterCount() override;
    HRESULT GetAdapterIdentifier(UINT adapter, DWORD flags,
                                 D3DADAPTER_IDENTIFIER9* identifier) override;
    UINT GetAdapterModeCount(UINT adapter, D3DFORMAT format) override;
    HRESULT EnumAdapterModes(UINT adapter, D3DFORMAT format, UINT mode,
                             D3DDISPLAYMODE* displayMode) override;
    HRESULT GetAdapterDisplayMode(UINT adapter, D3DDISPLAYMODE* displayMode) override;
    HRESULT CheckDeviceType(UINT adapter, D3DDEVTYPE deviceType, D3DFORMAT adapterFormat,
                            D3DFORMAT backBufferFormat, BOOL windowed) override;
    HRESULT CheckDeviceFormat(UINT adapter, D3DDEVTYPE deviceType, D3DFORMAT adapterFormat,
                              DWORD usage, D3DRESOURCETYPE resourceType,
                              D3DFORMAT checkFormat) override;
    HRESULT CheckDeviceMultiSampleType(UINT adapter, D3DDEVTYPE deviceType, D3DFORMAT surfaceFormat,
                                       BOOL windowed, D3DMULTISAMPLE_TYPE multiSampleType,
                                       DWORD* qualityLevels) override;
    HRESULT CheckDepthStencilMatch(UINT adapter, D3DDEVTYPE deviceType, D3DFORMAT adapterFormat,
                                   D3DFORMAT renderTargetFormat,
                                   D3DFORMAT depthStencilFormat) override;
    HRESULT GetDeviceCaps(UINT adapter, D3DDEVTYPE deviceType, D3DCAPS9* caps) override;
    HRESULT CreateDevice(UINT adapter, D3DDEVTYPE deviceType, HWND focusWindow, DWORD behaviorFlags,
                         D3DPRESENT_PARAMETERS* presentation, IDirect3DDevice9** device) override;

    // For the device: the adapter record (null when out of range), the GL facts
    // and the profile the object was made with.
    const D3D9Adapter* adapter(UINT index) const;
    const D3D9GlInfo& glInfo() const { return gl_; }
    const D3D9CapsProfile& profile() const { return profile_; }
    // DXT1/DXT3 offered: the GL has S3TC and the profile does not refuse them.
    bool compressionOffered() const { return gl_.s3tc && !profile_.noCompression; }

private:
    ~D3D9Object() override;

    std::atomic<uint32_t> references_{1};
    const std::vector<D3D9Adapter> adapters_;
    const D3D9GlInfo gl_;
    const D3D9CapsProfile profile_;
    const bool ownsSdlVideo_;
};
