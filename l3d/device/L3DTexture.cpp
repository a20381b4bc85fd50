#include "base/DString.h"
#include "base/KPFile.h"
#include "base/lfmMessage.h"
#include "base/lfmPack.h"
#include "image/DimgLoad.h"
#include "image/l3dTextureImage.h"
#include "image/resample/DimgInvertAlpha.h"
#include "image/resample/DimgResample.h"
#include "image/resample/DimgResizeHalf.h"
#include "l3d/device/L3DDevice.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

struct L3DTextureHandleTag {};

// Every handle type is a friend of the others; this one makes a new handle of
// a registered texture from the count its record keeps.
template <>
class vosk::rcptr<L3DTextureHandleTag> {
public:
    static vosk::rcptr<L3DTexture> Share(L3DTexture* t) {
        vosk::rcptr<L3DTexture> r;
        if (!t->self) return r;
        rcdetail::AddRef(t->self);
        r.block_ = t->self;
        r.ptr_ = t;
        return r;
    }
};

namespace {

uint32_t nextPow2(uint32_t v) {
    uint32_t p = 1;
    while (p < v && p < 0x80000000u) p <<= 1;
    return p;
}

template <class R>
void unlist(std::vector<R*>& list, R* r) {
    auto it = std::find(list.begin(), list.end(), r);
    if (it != list.end()) list.erase(it);
}

// Makes every pixel of a colour-only level opaque, so that the alpha-weighted
// half-size resize averages colour plainly.
void makeOpaque(vosk::DImage& image) {
    const uint32_t w = image.GetWidth();
    const uint32_t h = image.GetHeight();
    char* row = image.GetTop();
    for (uint32_t y = 0; y < h; ++y) {
        switch (image.GetFormat()) {
            case RGBA32:
            case BGRA32:
                for (uint32_t x = 0; x < w; ++x) row[x * 4 + 3] = char(0xFF);
                break;
            case A1R5G5B5:
            case A4R4G4B4: {
                const uint16_t mask = image.GetFormat() == A1R5G5B5 ? 0x8000 : 0xF000;
                for (uint32_t x = 0; x < w; ++x) {
                    uint16_t p;
                    std::memcpy(&p, row + x * 2, 2);
                    p |= mask;
                    std::memcpy(row + x * 2, &p, 2);
                }
                break;
            }
            default: return;
        }
        if (y + 1 < h) row = image.NextRow(row);
    }
}

struct LockedLevel {
    IDirect3DSurface9* surface = nullptr;
    vosk::DImageHolder image;
};

}  // namespace

uint32_t l3dDxtLevelBytes(uint32_t side, bool alpha) {
    const uint64_t bytes = uint64_t(side) * side;
    return uint32_t(alpha ? bytes : bytes / 2);
}

uint32_t l3dDxtLevelCount(uint32_t side, bool mip) {
    if (!mip || side < 8) return 1;
    uint32_t levels = 1;
    for (uint32_t s = side / 2; s >= 4; s /= 2) ++levels;
    return levels;
}

// ---- L3DTexture ---------------------------------------------------------------

L3DTexture::~L3DTexture() {
    _Release();
    if (device) unlist(device->textures, this);
    device = nullptr;
}

void L3DTexture::_Release() {
    if (texture) texture->Release();
    texture = nullptr;
}

void L3DTexture::_Reset() {
    _Release();
    if (!device) return;
    IDirect3DSurface9* back = nullptr;
    D3DSURFACE_DESC desc{};
    if (device->GetDevice()->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back) == D3D_OK) {
        back->GetDesc(&desc);
        back->Release();
    }
    if (device->GetDevice()->CreateTexture(width, height, 1, 0, desc.Format, D3DPOOL_DEFAULT,
                                           &texture, nullptr) != D3D_OK) {
        texture = nullptr;
        lfmError("[L3DTexture::_Reset] テクスチャが復元できませんでした。");
    }
    levels = 1;
    contentsLost = 1;
}

void* L3DTexture::Lock(uint32_t w, uint32_t h, int32_t* pitch) {
    if (kind == kCompressed || levels > 1 || !texture)
        lfmError("[L3DTexture::Lock] テクスチャをロックできません");
    RECT rect{0, 0, LONG(w), LONG(h)};
    D3DLOCKED_RECT locked{};
    if (texture->LockRect(0, &locked, &rect, 0) != D3D_OK)
        lfmError("[L3DTexture::Lock] テクスチャのロックに失敗しました");
    if (pitch) *pitch = locked.Pitch;
    return locked.pBits;
}

// ---- creation -----------------------------------------------------------------

void L3DDevice::_RoundSize(uint32_t& width, uint32_t& height) const {
    const bool square = caps_.TextureCaps & D3DPTEXTURECAPS_SQUAREONLY;
    if (caps_.TextureCaps & D3DPTEXTURECAPS_POW2) {
        width = nextPow2(width);
        height = nextPow2(height);
    }
    if (square) width = height = std::max(width, height);
    width = std::min<uint32_t>(width, caps_.MaxTextureWidth);
    height = std::min<uint32_t>(height, caps_.MaxTextureHeight);
    if (square) width = height = std::min(width, height);
}

vosk::rcptr<L3DTexture> L3DDevice::GetTexture(const char* name) {
    if (!name || !*name) return nullptr;
    for (L3DTexture* t : textures) {
        if (vosk::DString::_CompareNoCase(t->name, name) == 0) {
            // The list holds plain pointers; handles share the record's count.
            return vosk::rcptr<L3DTextureHandleTag>::Share(t);
        }
    }
    return nullptr;
}

void L3DDevice::CreateTexture(vosk::rcptr<L3DTexture>& out, const char* name, uint32_t width,
                              uint32_t height, bool alpha, bool mip) {
    out = nullptr;
    if (GetTexture(name))
        lfmError("[L3DDevice::_CreateTexture] テクスチャ\"%s\"はすでに存在しています。", name);
    _RoundSize(width, height);
    if (!(flags_ & L3D_CAPS_MIPMAP)) mip = false;
    const D3DFORMAT format = alpha ? alphaFormat_ : colourFormat_;
    const DImageFormat image = alpha ? alphaImage_ : colourImage_;
    IDirect3DTexture9* texture = nullptr;
    if (device_ &&
        device_->CreateTexture(width, height, mip ? 0 : 1, 0, format, D3DPOOL_MANAGED, &texture,
                               nullptr) == D3D_OK &&
        texture) {
        texture->SetPriority(0);
        out.New();
        L3DTexture* t = out.get();
        t->device = this;
        t->texture = texture;
        std::snprintf(t->name, sizeof(t->name), "%s", name ? name : "");
        t->format = image;
        t->width = width;
        t->height = height;
        t->alpha = alpha;
        t->levels = texture->GetLevelCount();
        t->kind = L3DTexture::kOrdinary;
        t->contentsLost = 0;
        t->self = out.GetRefCount();
        textures.push_back(t);
    } else if (texture) {
        texture->Release();
    }
    if (!out) {
        lfmError(
            "[L3DDevice::CreateTexture] テクスチャが作成できません。(%ux%u)(alpha: %s)(mip: "
            "%s)(pri: %d)",
            width, height, alpha ? "true" : "false", mip ? "true" : "false", 0);
    }
}

vosk::rcptr<L3DTexture> L3DDevice::CreateBlankTexture(uint32_t width, uint32_t height) {
    vosk::rcptr<L3DTexture> out;
    CreateTexture(out, "", width, height, true, false);
    return out;
}

void L3DDevice::_CreateTextureImage(vosk::rcptr<L3DTexture>& out, const char* name,
                                    vosk::DImage& image, bool alpha, bool mip) {
    CreateTexture(out, name, image.GetWidth(), image.GetHeight(), alpha, mip);
    L3DTexture* t = out.get();
    const uint32_t count = t->levels;
    std::unique_ptr<LockedLevel[]> levels(new LockedLevel[count]);
    uint32_t locked = 0;
    for (; locked < count; ++locked) {
        LockedLevel& l = levels[locked];
        D3DSURFACE_DESC desc{};
        D3DLOCKED_RECT bits{};
        if (t->texture->GetSurfaceLevel(locked, &l.surface) != D3D_OK) break;
        if (l.surface->GetDesc(&desc) != D3D_OK ||
            l.surface->LockRect(&bits, nullptr, 0) != D3D_OK || bits.Pitch <= 0 ||
            !l.image.AttachBits(bits.pBits, uint32_t(bits.Pitch), t->format, desc.Width,
                                desc.Height)) {
            l.surface->Release();
            l.surface = nullptr;
            break;
        }
    }
    if (locked > 0) {
        DimgResizeFiltered(levels[0].image, image, levels[0].image.GetWidth(),
                           levels[0].image.GetHeight(), image.GetWidth(), image.GetHeight(), 0, 0);
        // A colour-only texture is opaque; its chain must not be weighted by an
        // alpha that the texture does not keep.
        if (!alpha) makeOpaque(levels[0].image);
        for (uint32_t i = 1; i < locked; ++i) {
            DimgResizeHalf(levels[i].image, levels[i - 1].image, levels[i].image.GetWidth(),
                           levels[i].image.GetHeight(), levels[i - 1].image.GetWidth(),
                           levels[i - 1].image.GetHeight(), 0, 0);
        }
    }
    for (uint32_t i = 1; i < locked; ++i) {
        levels[i].surface->UnlockRect();
        levels[i].surface->Release();
    }
    if (locked > 0) {
        levels[0].surface->UnlockRect();
        levels[0].surface->Release();
    }
}

void L3DDevice::CreateTextureDXTn(vosk::rcptr<L3DTexture>& out, const char* name, vosk::DFile& file,
                                  bool alpha, bool mip, uint32_t size) {
    out = nullptr;
    if (GetTexture(name))
        lfmError("[L3DDevice::CreateTextureDXTn] テクスチャ\"%s\"はすでに存在しています。", name);
    if (!(flags_ & L3D_CAPS_COMPRESS))
        lfmError("[L3DDevice::CreateTextureDXTn] このパソコンは圧縮テクスチャに対応していません。");
    const auto unreadable = [&] {
        lfmError("[L3DDevice::CreateTextureDXTn] テクスチャファイル\"%s\"を読み込めませんでした。",
                 file.GetName());
    };
    uint32_t w = size;
    uint32_t h = size;
    _RoundSize(w, h);
    if (w != size || h != size || size == 0) unreadable();
    if (!(flags_ & L3D_CAPS_MIPMAP)) mip = false;
    const uint32_t count = l3dDxtLevelCount(size, mip);
    IDirect3DTexture9* texture = nullptr;
    if (device_->CreateTexture(size, size, count, 0, alpha ? D3DFMT_DXT3 : D3DFMT_DXT1,
                               D3DPOOL_MANAGED, &texture, nullptr) != D3D_OK ||
        !texture)
        unreadable();
    texture->SetPriority(0);
    // The record owns the texture from here, so a fatal read releases it.
    vosk::rcptr<L3DTexture> made;
    made.New();
    made->texture = texture;
    for (uint32_t i = 0; i < count; ++i) {
        IDirect3DSurface9* surface = nullptr;
        D3DSURFACE_DESC desc{};
        D3DLOCKED_RECT bits{};
        if (texture->GetSurfaceLevel(i, &surface) != D3D_OK) unreadable();
        if (surface->GetDesc(&desc) != D3D_OK || surface->LockRect(&bits, nullptr, 0) != D3D_OK) {
            surface->Release();
            unreadable();
        }
        const uint64_t room = uint64_t(bits.Pitch > 0 ? bits.Pitch : 0) * ((desc.Height + 3) / 4);
        const uint32_t n = l3dDxtLevelBytes(desc.Width, alpha);
        const bool fits = n <= room;
        const int32_t got = !fits ? -1 : n == 0 ? 0 : file.Read(bits.pBits, n);
        surface->UnlockRect();
        surface->Release();
        if (got < 0 || uint32_t(got) != n)
            lfmError("ファイル \"%s\" を読み込めませんでした。", file.GetName());
    }
    made->device = this;
    std::snprintf(made->name, sizeof(made->name), "%s", name ? name : "");
    made->format = alpha ? RGBA32 : RGB24;
    made->width = size;
    made->height = size;
    made->alpha = alpha;
    made->levels = count;
    made->kind = L3DTexture::kCompressed;
    made->self = made.GetRefCount();
    textures.push_back(made.get());
    out = made;
}

bool l3dGetTextureData(vosk::DFile& file, vosk::DFile& member, uint32_t* size, bool* alpha,
                       bool compressed) {
    file.Seek(0, vosk::DFile::kSeekBegin);
    vosk::KPFile container;
    if (!container.Open(file)) return false;
    const auto bad = [&] {
        lfmError("[l3dGetTextureData] テクスチャファイル\"%s\"の形式が異常。", file.GetName());
    };
    vosk::DFile spec;
    if (!container.OpenData(spec, "spec")) bad();
    char magic[4];
    uint8_t bytes[4];
    const auto readExact = [&](void* p) {
        if (spec.Read(p, 4) != 4)
            lfmError("ファイル \"%s\" を読み込めませんでした。", spec.GetName());
    };
    readExact(magic);
    if (std::memcmp(magic, "KXRC", 4) == 0)
        *alpha = false;
    else if (std::memcmp(magic, "KXRA", 4) == 0)
        *alpha = true;
    else
        bad();
    readExact(bytes);
    *size = uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 |
            uint32_t(bytes[3]) << 24;
    if (!container.OpenData(member, compressed ? "compress" : "raw")) bad();
    return true;
}

bool L3DDevice::_CreateTextureContainer(vosk::rcptr<L3DTexture>& out, const char* name,
                                        vosk::DFile& file, bool mip) {
    vosk::DFile member;
    uint32_t size = 0;
    bool alpha = false;
    const bool compressed = flags_ & L3D_CAPS_COMPRESS;
    if (!l3dGetTextureData(file, member, &size, &alpha, compressed)) return false;
    if (compressed) {
        CreateTextureDXTn(out, name, member, alpha, mip, size);
        return true;
    }
    vosk::DImage image;
    if (!DimgLoad(member, image))
        lfmError("[L3DDevice::CreateTexturePack] テクスチャファイル\"%s\"の形式が異常。",
                 file.GetName());
    // The member stores alpha inverted. The PNG reader hands alpha over inverted
    // already, so a PNG member arrives with its alpha as stored: kept, since
    // stored files rely on it.
    DimgInvertAlphaImage(image);
    _CreateTextureImage(out, name, image, alpha, mip);
    return true;
}

void L3DDevice::CreateTexturePack(vosk::rcptr<L3DTexture>& out, const char* name, int32_t pack,
                                  const char* fileName, bool mip) {
    out = nullptr;
    if (GetTexture(name))
        lfmError("[L3DDevice::CreateTexturePack] テクスチャ\"%s\"はすでに存在しています。", name);
    char found[264];
    lfmSearchPackData(found, pack, fileName, "kzt:kzi:png:jpg:jpeg:bmp");
    vosk::DFile file;
    lfmOpenPackData(pack, file, found);
    if (_CreateTextureContainer(out, name, file, mip)) return;
    file.Close();
    vosk::DImage image;
    bool alpha = false;
    l3dLoadTextureImage(pack, fileName, image, alpha);
    _CreateTextureImage(out, name, image, alpha, mip);
}
