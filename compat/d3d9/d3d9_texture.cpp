#include "compat/d3d9/d3d9_texture.h"

#include "compat/d3d9/d3d9_device.h"
#include "compat/d3d9/d3d9_format.h"

#include <cstring>

namespace {

constexpr DWORD kLockFlags = D3DLOCK_READONLY | D3DLOCK_DISCARD | D3DLOCK_NOOVERWRITE |
                             D3DLOCK_NOSYSLOCK | D3DLOCK_DONOTWAIT | D3DLOCK_NO_DIRTY_UPDATE;

// The rectangle to lock: the whole area when rect is null. False when it lies
// outside, is empty, or (for block formats) does not fall on block edges.
bool lockArea(const RECT* rect, uint32_t width, uint32_t height, bool blocks, RECT* out) {
    if (!rect) {
        *out = {0, 0, static_cast<LONG>(width), static_cast<LONG>(height)};
        return true;
    }
    if (rect->left < 0 || rect->top < 0 || rect->left >= rect->right || rect->top >= rect->bottom)
        return false;
    if (static_cast<uint32_t>(rect->right) > width || static_cast<uint32_t>(rect->bottom) > height)
        return false;
    if (blocks) {
        const auto edge = [](LONG v, uint32_t size) {
            return v % 4 == 0 || static_cast<uint32_t>(v) == size;
        };
        if (rect->left % 4 != 0 || rect->top % 4 != 0 || !edge(rect->right, width) ||
            !edge(rect->bottom, height)) {
            return false;
        }
    }
    *out = *rect;
    return true;
}

uint8_t* lockPointer(uint8_t* base, uint32_t pitch, const D3D9PixelFormat& format, const RECT& r) {
    const uint32_t block = format.compressed ? 4 : 1;
    return base + static_cast<size_t>(r.top / block) * pitch +
           static_cast<size_t>(r.left / block) * format.bytes;
}

HRESULT deviceOf(D3D9Device* device, IDirect3DDevice9** out) {
    if (!out) return D3DERR_INVALIDCALL;
    device->AddRef();
    *out = device;
    return D3D_OK;
}

}  // namespace

// ---------------------------------------------------------------------------
// Plain, back-buffer and depth surfaces.

D3D9Surface::D3D9Surface(D3D9Device* device, Role role, const D3DSURFACE_DESC& desc,
                         const D3D9PixelFormat* format, bool ownedByDevice, bool lockable)
    : D3D9Counted(device, ownedByDevice),
      role_(role),
      desc_(desc),
      format_(format),
      lockable_(lockable) {
    if (format_) pitch_ = d3d9RowPitch(*format_, desc_.Width);
    if (role_ == Role::kPlain)
        data_.assign(static_cast<size_t>(d3d9LevelBytes(*format_, desc_.Width, desc_.Height)), 0);
    if (!ownedByDevice && countsForReset()) device->countDefaultPool(1);
}

D3D9Surface::~D3D9Surface() = default;

void D3D9Surface::onPublicHeld() {
    if (countsForReset()) device()->countDefaultPool(1);
}

void D3D9Surface::onPublicDropped() {
    if (countsForReset()) device()->countDefaultPool(-1);
}

D3D9Surface* D3D9Surface::plain(D3D9Device* device, UINT width, UINT height,
                                const D3D9PixelFormat& format, D3DPOOL pool) {
    D3DSURFACE_DESC desc{format.format, D3DRTYPE_SURFACE, 0, pool, D3DMULTISAMPLE_NONE, 0, width,
                         height};
    return new D3D9Surface(device, Role::kPlain, desc, &format, false, true);
}

D3D9Surface* D3D9Surface::backBuffer(D3D9Device* device, UINT width, UINT height, D3DFORMAT format,
                                     bool lockable) {
    D3DSURFACE_DESC desc{format,
                         D3DRTYPE_SURFACE,
                         D3DUSAGE_RENDERTARGET,
                         D3DPOOL_DEFAULT,
                         D3DMULTISAMPLE_NONE,
                         0,
                         width,
                         height};
    return new D3D9Surface(device, Role::kBackBuffer, desc, d3d9FindPixelFormat(format), true,
                           lockable);
}

D3D9Surface* D3D9Surface::depth(D3D9Device* device, UINT width, UINT height, D3DFORMAT format) {
    D3DSURFACE_DESC desc{format,
                         D3DRTYPE_SURFACE,
                         D3DUSAGE_DEPTHSTENCIL,
                         D3DPOOL_DEFAULT,
                         D3DMULTISAMPLE_NONE,
                         0,
                         width,
                         height};
    return new D3D9Surface(device, Role::kDepth, desc, nullptr, true, false);
}

HRESULT D3D9Surface::QueryInterface(REFIID, void** object) {
    if (object) *object = nullptr;
    return E_NOINTERFACE;
}

HRESULT D3D9Surface::GetDevice(IDirect3DDevice9** out) {
    return deviceOf(device(), out);
}

DWORD D3D9Surface::SetPriority(DWORD priority) {
    const DWORD old = priority_;
    priority_ = priority;
    return old;
}

DWORD D3D9Surface::GetPriority() {
    return priority_;
}

HRESULT D3D9Surface::GetDesc(D3DSURFACE_DESC* desc) {
    if (!desc) return D3DERR_INVALIDCALL;
    *desc = desc_;
    return D3D_OK;
}

uint8_t* D3D9Surface::memory(uint32_t* pitch) {
    if (role_ != Role::kPlain) return nullptr;
    *pitch = pitch_;
    return data_.data();
}

HRESULT D3D9Surface::LockRect(D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) {
    if (locked) *locked = {0, nullptr};
    if (!locked || (flags & ~kLockFlags) != 0) return D3DERR_INVALIDCALL;
    if (role_ == Role::kDepth || (role_ == Role::kBackBuffer && !lockable_)) {
        device()->refuse("IDirect3DSurface9::LockRect", "the surface is not lockable");
        return D3DERR_INVALIDCALL;
    }
    if (locked_) {
        device()->refuse("IDirect3DSurface9::LockRect", "the surface is locked already");
        return D3DERR_INVALIDCALL;
    }
    RECT area;
    if (!lockArea(rect, desc_.Width, desc_.Height, format_->compressed, &area)) {
        device()->refuse("IDirect3DSurface9::LockRect", "the rectangle is outside the surface");
        return D3DERR_INVALIDCALL;
    }
    if (role_ == Role::kBackBuffer) {
        // The back buffer is read into CPU memory for the lock and written back after.
        if (!device()->useGl("IDirect3DSurface9::LockRect")) return D3DERR_INVALIDCALL;
        const uint32_t width = static_cast<uint32_t>(area.right - area.left);
        const uint32_t height = static_cast<uint32_t>(area.bottom - area.top);
        pitch_ = d3d9RowPitch(*format_, width);
        data_.assign(static_cast<size_t>(pitch_) * height, 0);
        if (!device()->readBackBuffer(area, data_.data(), pitch_)) return D3DERR_INVALIDCALL;
        locked->pBits = data_.data();
    } else {
        locked->pBits = lockPointer(data_.data(), pitch_, *format_, area);
    }
    locked->Pitch = static_cast<INT>(pitch_);
    locked_ = true;
    lockReadOnly_ = (flags & D3DLOCK_READONLY) != 0;
    lockRect_ = area;
    return D3D_OK;
}

HRESULT D3D9Surface::UnlockRect() {
    if (!locked_) return D3DERR_INVALIDCALL;
    locked_ = false;
    if (role_ == Role::kBackBuffer) {
        bool ok = true;
        if (!lockReadOnly_) {
            ok = device()->useGl("IDirect3DSurface9::UnlockRect") &&
                 device()->writeBackBuffer(lockRect_, data_.data(), pitch_);
        }
        data_.clear();
        data_.shrink_to_fit();
        if (!ok) return D3DERR_INVALIDCALL;
    }
    return D3D_OK;
}

// ---------------------------------------------------------------------------
// Texture levels.

HRESULT D3D9LevelSurface::QueryInterface(REFIID, void** object) {
    if (object) *object = nullptr;
    return E_NOINTERFACE;
}

ULONG D3D9LevelSurface::AddRef() {
    return texture_->AddRef();
}
ULONG D3D9LevelSurface::Release() {
    return texture_->Release();
}
HRESULT D3D9LevelSurface::GetDevice(IDirect3DDevice9** out) {
    return texture_->GetDevice(out);
}
DWORD D3D9LevelSurface::SetPriority(DWORD priority) {
    return texture_->SetPriority(priority);
}
DWORD D3D9LevelSurface::GetPriority() {
    return texture_->GetPriority();
}

HRESULT D3D9LevelSurface::GetDesc(D3DSURFACE_DESC* desc) {
    return texture_->GetLevelDesc(level_, desc);
}

HRESULT D3D9LevelSurface::LockRect(D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) {
    return texture_->LockRect(level_, locked, rect, flags);
}

HRESULT D3D9LevelSurface::UnlockRect() {
    return texture_->UnlockRect(level_);
}

D3D9Device* D3D9LevelSurface::owner() const {
    return texture_->device();
}
D3DSURFACE_DESC D3D9LevelSurface::describe() const {
    return texture_->levelDesc(level_);
}
uint8_t* D3D9LevelSurface::memory(uint32_t* pitch) {
    return texture_->levelMemory(level_, pitch);
}
void D3D9LevelSurface::memoryWritten() {
    texture_->uploadLevel(level_);
}

// ---------------------------------------------------------------------------
// Textures.

HRESULT D3D9Texture::create(D3D9Device* device, UINT width, UINT height, UINT levels, DWORD usage,
                            D3DFORMAT format, D3DPOOL pool, D3D9Texture** out) {
    static const char* const kCaller = "IDirect3DDevice9::CreateTexture";
    const D3DCAPS9& caps = device->caps();
    const D3D9PixelFormat* pixel = d3d9FindPixelFormat(format);
    const bool offered = d3d9IsColourTextureFormat(format) ||
                         (d3d9IsCompressedFormat(format) && device->compressionOffered());
    if (!pixel || !offered) {
        device->refuse(kCaller, "format " + std::to_string(format) + " is not offered");
        return D3DERR_INVALIDCALL;
    }
    if (width == 0 || height == 0 || width > caps.MaxTextureWidth ||
        height > caps.MaxTextureHeight) {
        device->refuse(kCaller, "size " + std::to_string(width) + "x" + std::to_string(height) +
                                    " out of range");
        return D3DERR_INVALIDCALL;
    }
    const auto pow2 = [](UINT v) { return (v & (v - 1)) == 0; };
    if ((caps.TextureCaps & D3DPTEXTURECAPS_POW2) && (!pow2(width) || !pow2(height))) {
        device->refuse(kCaller, "the device needs power-of-two sizes");
        return D3DERR_INVALIDCALL;
    }
    if ((caps.TextureCaps & D3DPTEXTURECAPS_SQUAREONLY) && width != height) {
        device->refuse(kCaller, "the device needs square textures");
        return D3DERR_INVALIDCALL;
    }
    if (pixel->compressed && (width % 4 != 0 || height % 4 != 0)) {
        device->refuse(kCaller, "a DXT texture's size must be a multiple of 4");
        return D3DERR_INVALIDCALL;
    }
    const UINT full = d3d9FullChainLevels(width, height);
    const bool mipmaps = (caps.TextureCaps & D3DPTEXTURECAPS_MIPMAP) != 0;
    if (levels == 0) levels = mipmaps ? full : 1;
    if (levels > full || (!mipmaps && levels > 1)) {
        device->refuse(kCaller, std::to_string(levels) + " levels for " + std::to_string(width) +
                                    "x" + std::to_string(height));
        return D3DERR_INVALIDCALL;
    }
    if ((usage & ~(D3DUSAGE_DYNAMIC | D3DUSAGE_SOFTWAREPROCESSING)) != 0) {
        device->refuse(kCaller, "usage " + std::to_string(usage) + " is not offered");
        return D3DERR_INVALIDCALL;
    }
    if ((usage & D3DUSAGE_DYNAMIC) && pool == D3DPOOL_MANAGED) {
        device->refuse(kCaller, "dynamic textures cannot be managed");
        return D3DERR_INVALIDCALL;
    }
    if (pool != D3DPOOL_DEFAULT && pool != D3DPOOL_MANAGED && pool != D3DPOOL_SYSTEMMEM &&
        pool != D3DPOOL_SCRATCH) {
        device->refuse(kCaller, "unknown pool");
        return D3DERR_INVALIDCALL;
    }
    auto* texture = new D3D9Texture(device, width, height, levels, usage, *pixel, pool);
    if ((pool == D3DPOOL_DEFAULT || pool == D3DPOOL_MANAGED) && !texture->makeGl()) {
        texture->Release();
        device->refuse(kCaller, "no GL texture");
        return D3DERR_OUTOFVIDEOMEMORY;
    }
    *out = texture;
    return D3D_OK;
}

D3D9Texture::D3D9Texture(D3D9Device* device, UINT width, UINT height, UINT levels, DWORD usage,
                         const D3D9PixelFormat& format, D3DPOOL pool)
    : D3D9Counted(device, false), format_(format), pool_(pool), usage_(usage), levels_(levels) {
    for (UINT i = 0; i < levels; ++i) {
        Level& level = levels_[i];
        level.width = d3d9LevelSize(width, i);
        level.height = d3d9LevelSize(height, i);
        level.pitch = d3d9RowPitch(format_, level.width);
        level.data.assign(static_cast<size_t>(d3d9LevelBytes(format_, level.width, level.height)),
                          0);
        level.surface = new D3D9LevelSurface(this, i);
    }
    if (pool_ == D3DPOOL_DEFAULT) device->countDefaultPool(1);
}

D3D9Texture::~D3D9Texture() {
    for (Level& level : levels_) delete level.surface;
    if (name_) device()->deleteGl(D3D9GlKind::kTexture, name_);
}

void D3D9Texture::onPublicHeld() {
    if (pool_ == D3DPOOL_DEFAULT) device()->countDefaultPool(1);
}

void D3D9Texture::onPublicDropped() {
    if (pool_ == D3DPOOL_DEFAULT) device()->countDefaultPool(-1);
}

bool D3D9Texture::makeGl() {
    if (!device()->useGl("IDirect3DDevice9::CreateTexture")) return false;
    glGenTextures(1, &name_);
    if (!name_) return false;
    device()->bindUploadTexture(name_);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL, 0);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, static_cast<GLint>(levels_.size() - 1));
    if (format_.opaqueAlpha) glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_A, GL_ONE);
    while (glGetError() != GL_NO_ERROR) {}
    for (size_t i = 0; i < levels_.size(); ++i) {
        const Level& level = levels_[i];
        const GLint l = static_cast<GLint>(i);
        const GLsizei w = static_cast<GLsizei>(level.width), h = static_cast<GLsizei>(level.height);
        if (format_.compressed) {
            glCompressedTexImage2D(GL_TEXTURE_2D, l, format_.internalFormat, w, h, 0,
                                   static_cast<GLsizei>(level.data.size()), level.data.data());
        } else {
            glTexImage2D(GL_TEXTURE_2D, l, static_cast<GLint>(format_.internalFormat), w, h, 0,
                         format_.glFormat, format_.glType, level.data.data());
        }
    }
    return glGetError() == GL_NO_ERROR;
}

HRESULT D3D9Texture::QueryInterface(REFIID, void** object) {
    if (object) *object = nullptr;
    return E_NOINTERFACE;
}

HRESULT D3D9Texture::GetDevice(IDirect3DDevice9** out) {
    return deviceOf(device(), out);
}

DWORD D3D9Texture::SetPriority(DWORD priority) {
    const DWORD old = priority_;
    if (pool_ == D3DPOOL_MANAGED) priority_ = priority;
    return old;
}

DWORD D3D9Texture::GetPriority() {
    return priority_;
}

DWORD D3D9Texture::SetLOD(DWORD lod) {
    const DWORD old = lod_;
    if (pool_ != D3DPOOL_MANAGED) return 0;
    const DWORD last = static_cast<DWORD>(levels_.size() - 1);
    lod_ = lod > last ? last : lod;
    if (name_ && device()->useGl("IDirect3DTexture9::SetLOD")) {
        device()->bindUploadTexture(name_);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL, static_cast<GLint>(lod_));
    }
    return old;
}

DWORD D3D9Texture::GetLOD() {
    return lod_;
}

DWORD D3D9Texture::GetLevelCount() {
    return static_cast<DWORD>(levels_.size());
}

D3DSURFACE_DESC D3D9Texture::levelDesc(UINT level) const {
    const Level& l = levels_[level];
    return {format_.format, D3DRTYPE_SURFACE, usage_, pool_, D3DMULTISAMPLE_NONE, 0,
            l.width,        l.height};
}

HRESULT D3D9Texture::GetLevelDesc(UINT level, D3DSURFACE_DESC* desc) {
    if (!desc || level >= levels_.size()) return D3DERR_INVALIDCALL;
    *desc = levelDesc(level);
    return D3D_OK;
}

HRESULT D3D9Texture::GetSurfaceLevel(UINT level, IDirect3DSurface9** surface) {
    if (!surface) return D3DERR_INVALIDCALL;
    *surface = nullptr;
    if (level >= levels_.size()) return D3DERR_INVALIDCALL;
    AddRef();
    *surface = levels_[level].surface;
    return D3D_OK;
}

uint8_t* D3D9Texture::levelMemory(UINT level, uint32_t* pitch) {
    if (level >= levels_.size()) return nullptr;
    *pitch = levels_[level].pitch;
    return levels_[level].data.data();
}

HRESULT D3D9Texture::LockRect(UINT level, D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) {
    static const char* const kCaller = "IDirect3DTexture9::LockRect";
    if (locked) *locked = {0, nullptr};
    if (!locked || level >= levels_.size() || (flags & ~kLockFlags) != 0) return D3DERR_INVALIDCALL;
    if (pool_ == D3DPOOL_DEFAULT && !(usage_ & D3DUSAGE_DYNAMIC)) {
        device()->refuse(kCaller, "a default-pool texture is lockable only when dynamic");
        return D3DERR_INVALIDCALL;
    }
    Level& l = levels_[level];
    if (l.locked) {
        device()->refuse(kCaller, "level " + std::to_string(level) + " is locked already");
        return D3DERR_INVALIDCALL;
    }
    RECT area;
    if (!lockArea(rect, l.width, l.height, format_.compressed, &area)) {
        device()->refuse(kCaller, "the rectangle is outside level " + std::to_string(level) +
                                      " or off block edges");
        return D3DERR_INVALIDCALL;
    }
    l.locked = true;
    l.readOnly = (flags & D3DLOCK_READONLY) != 0;
    l.rect = area;
    locked->Pitch = static_cast<INT>(l.pitch);
    locked->pBits = lockPointer(l.data.data(), l.pitch, format_, area);
    return D3D_OK;
}

HRESULT D3D9Texture::UnlockRect(UINT level) {
    if (level >= levels_.size() || !levels_[level].locked) return D3DERR_INVALIDCALL;
    Level& l = levels_[level];
    l.locked = false;
    if (!l.readOnly && name_) {
        if (!device()->useGl("IDirect3DTexture9::UnlockRect")) return D3DERR_INVALIDCALL;
        upload(level, l.rect);
    }
    return D3D_OK;
}

HRESULT D3D9Texture::AddDirtyRect(const RECT*) {
    return D3D_OK;
}

void D3D9Texture::uploadLevel(UINT level) {
    if (!name_ || level >= levels_.size() || !device()->useGl("IDirect3DTexture9 upload")) return;
    const Level& l = levels_[level];
    upload(level, {0, 0, static_cast<LONG>(l.width), static_cast<LONG>(l.height)});
}

void D3D9Texture::upload(UINT level, const RECT& rect) {
    const Level& l = levels_[level];
    device()->bindUploadTexture(name_);
    const GLint gl = static_cast<GLint>(level);
    if (format_.compressed) {
        glCompressedTexSubImage2D(GL_TEXTURE_2D, gl, 0, 0, static_cast<GLsizei>(l.width),
                                  static_cast<GLsizei>(l.height), format_.internalFormat,
                                  static_cast<GLsizei>(l.data.size()), l.data.data());
        return;
    }
    glPixelStorei(GL_UNPACK_ROW_LENGTH, static_cast<GLint>(l.width));
    glTexSubImage2D(GL_TEXTURE_2D, gl, rect.left, rect.top, rect.right - rect.left,
                    rect.bottom - rect.top, format_.glFormat, format_.glType,
                    lockPointer(const_cast<uint8_t*>(l.data.data()), l.pitch, format_, rect));
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
}
