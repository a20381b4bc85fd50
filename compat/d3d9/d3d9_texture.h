// Textures and surfaces.
//
// Every texture keeps a CPU copy of each level, tightly packed (for DXT one row
// of 4x4 blocks per pitch): LockRect returns a pointer into it and UnlockRect
// uploads what was locked. The GL texture always has every level, so it is
// complete for any level count and filter. System-memory and scratch textures
// have no GL texture and cannot be bound.
//
// Surfaces: the levels of a texture (sharing its reference count, as Direct3D
// does), plain off-screen surfaces in CPU memory, the back buffer and the
// automatic depth surface.
#pragma once

#include "compat/d3d9/d3d9.h"
#include "compat/d3d9/d3d9_pixel.h"
#include "compat/d3d9/d3d9_resource.h"

#include <epoxy/gl.h>

#include <cstdint>
#include <vector>

class D3D9Device;
class D3D9Texture;

// What the device needs of any surface of this layer.
class D3D9SurfaceBase : public IDirect3DSurface9 {
public:
    enum class Role { kPlain, kLevel, kBackBuffer, kDepth };
    virtual Role role() const = 0;
    virtual D3D9Device* owner() const = 0;
    virtual D3DSURFACE_DESC describe() const = 0;
    // The surface's CPU memory (plain surfaces and texture levels); null for others.
    virtual uint8_t* memory(uint32_t* pitch) = 0;
    // The memory was written outside a lock: a texture level uploads it.
    virtual void memoryWritten() {}

protected:
    ~D3D9SurfaceBase() override = default;
};

// A plain off-screen surface, the back buffer or the depth surface.
class D3D9Surface final : public D3D9SurfaceBase, public D3D9Counted {
public:
    // A plain surface in CPU memory (the application holds the first reference).
    static D3D9Surface* plain(D3D9Device* device, UINT width, UINT height,
                              const D3D9PixelFormat& format, D3DPOOL pool);
    // The back buffer and depth surface, owned by the device (no public reference yet).
    static D3D9Surface* backBuffer(D3D9Device* device, UINT width, UINT height, D3DFORMAT format,
                                   bool lockable);
    static D3D9Surface* depth(D3D9Device* device, UINT width, UINT height, D3DFORMAT format);

    HRESULT QueryInterface(REFIID riid, void** object) override;
    ULONG AddRef() override { return addPublic(); }
    ULONG Release() override { return releasePublic(); }
    HRESULT GetDevice(IDirect3DDevice9** device) override;
    DWORD SetPriority(DWORD priority) override;
    DWORD GetPriority() override;
    void PreLoad() override {}
    D3DRESOURCETYPE GetType() override { return D3DRTYPE_SURFACE; }
    HRESULT GetDesc(D3DSURFACE_DESC* desc) override;
    HRESULT LockRect(D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) override;
    HRESULT UnlockRect() override;

    Role role() const override { return role_; }
    D3D9Device* owner() const override { return device(); }
    D3DSURFACE_DESC describe() const override { return desc_; }
    uint8_t* memory(uint32_t* pitch) override;

private:
    D3D9Surface(D3D9Device* device, Role role, const D3DSURFACE_DESC& desc,
                const D3D9PixelFormat* format, bool ownedByDevice, bool lockable);
    ~D3D9Surface() override;
    void onPublicHeld() override;
    void onPublicDropped() override;
    bool countsForReset() const { return desc_.Pool == D3DPOOL_DEFAULT; }

    const Role role_;
    const D3DSURFACE_DESC desc_;
    const D3D9PixelFormat* const format_;  // null for the depth surface
    const bool lockable_;
    uint32_t pitch_ = 0;
    std::vector<uint8_t> data_;
    bool locked_ = false;
    bool lockReadOnly_ = false;
    RECT lockRect_{};
    DWORD priority_ = 0;
};

// A level of a texture. Its reference count is the texture's.
class D3D9LevelSurface final : public D3D9SurfaceBase {
public:
    D3D9LevelSurface(D3D9Texture* texture, UINT level) : texture_(texture), level_(level) {}

    HRESULT QueryInterface(REFIID riid, void** object) override;
    ULONG AddRef() override;
    ULONG Release() override;
    HRESULT GetDevice(IDirect3DDevice9** device) override;
    DWORD SetPriority(DWORD priority) override;
    DWORD GetPriority() override;
    void PreLoad() override {}
    D3DRESOURCETYPE GetType() override { return D3DRTYPE_SURFACE; }
    HRESULT GetDesc(D3DSURFACE_DESC* desc) override;
    HRESULT LockRect(D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) override;
    HRESULT UnlockRect() override;

    Role role() const override { return Role::kLevel; }
    D3D9Device* owner() const override;
    D3DSURFACE_DESC describe() const override;
    uint8_t* memory(uint32_t* pitch) override;
    void memoryWritten() override;

private:
    friend class D3D9Texture;
    ~D3D9LevelSurface() override = default;

    D3D9Texture* const texture_;
    const UINT level_;
};

class D3D9Texture final : public IDirect3DTexture9, public D3D9Counted {
public:
    // Checks the arguments against the device's capabilities; failures report.
    static HRESULT create(D3D9Device* device, UINT width, UINT height, UINT levels, DWORD usage,
                          D3DFORMAT format, D3DPOOL pool, D3D9Texture** out);

    HRESULT QueryInterface(REFIID riid, void** object) override;
    ULONG AddRef() override { return addPublic(); }
    ULONG Release() override { return releasePublic(); }
    HRESULT GetDevice(IDirect3DDevice9** device) override;
    DWORD SetPriority(DWORD priority) override;
    DWORD GetPriority() override;
    void PreLoad() override {}
    D3DRESOURCETYPE GetType() override { return D3DRTYPE_TEXTURE; }
    DWORD SetLOD(DWORD lod) override;
    DWORD GetLOD() override;
    DWORD GetLevelCount() override;
    HRESULT GetLevelDesc(UINT level, D3DSURFACE_DESC* desc) override;
    HRESULT GetSurfaceLevel(UINT level, IDirect3DSurface9** surface) override;
    HRESULT LockRect(UINT level, D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) override;
    HRESULT UnlockRect(UINT level) override;
    HRESULT AddDirtyRect(const RECT* rect) override;

    // The GL texture; 0 for system-memory and scratch textures.
    GLuint glName() const { return name_; }
    D3DPOOL pool() const { return pool_; }
    D3DSURFACE_DESC levelDesc(UINT level) const;
    uint8_t* levelMemory(UINT level, uint32_t* pitch);
    // Uploads a whole level.
    void uploadLevel(UINT level);

private:
    D3D9Texture(D3D9Device* device, UINT width, UINT height, UINT levels, DWORD usage,
                const D3D9PixelFormat& format, D3DPOOL pool);
    ~D3D9Texture() override;
    void onPublicHeld() override;
    void onPublicDropped() override;
    bool makeGl();
    void upload(UINT level, const RECT& rect);

    struct Level {
        uint32_t width = 0;
        uint32_t height = 0;
        uint32_t pitch = 0;
        std::vector<uint8_t> data;
        bool locked = false;
        bool readOnly = false;
        RECT rect{};
        D3D9LevelSurface* surface = nullptr;
    };
    const D3D9PixelFormat& format_;
    const D3DPOOL pool_;
    const DWORD usage_;
    std::vector<Level> levels_;
    GLuint name_ = 0;
    DWORD priority_ = 0;
    DWORD lod_ = 0;
};
