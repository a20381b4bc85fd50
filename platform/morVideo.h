// The platform's own Direct3D 9 video context: a device with a render-state
// cache and registries of named textures, wipes, buffer caches, shaders and
// fonts, over the module-wide record pools that morMswInit sets up.
//
// Only creation (with its device report), destruction and the registries'
// bookkeeping are provided; the game renders through its own 3D device.
// Main thread only.
#pragma once

#include <cstdint>

#include "compat/d3d9/d3d9.h"
#include "platform/morConfigModel.h"
#include "platform/morContainer.h"

// Context flags.
constexpr uint32_t MOR_VIDEO_CONTEXT_DXT1 = 1;
constexpr uint32_t MOR_VIDEO_CONTEXT_DXT5 = 2;
constexpr uint32_t MOR_VIDEO_CONTEXT_COMPATIBLE = 4;

constexpr uint32_t MOR_VIDEO_RENDER_STATES = 210;
constexpr uint32_t MOR_VIDEO_STAGES = 8;
constexpr uint32_t MOR_VIDEO_STAGE_STATES = 33;
constexpr uint32_t MOR_VIDEO_SAMPLERS = 16;
constexpr uint32_t MOR_VIDEO_SAMPLER_STATES = 14;
constexpr uint32_t MOR_VIDEO_TEXTURE_SLOTS = 16;
constexpr uint32_t MOR_VIDEO_STREAMS = 16;
constexpr uint32_t MOR_VIDEO_DECLARATIONS = 5;
constexpr uint32_t MOR_VIDEO_NAME_BUCKETS = 128;
constexpr uint32_t MOR_VIDEO_NAME_CAPACITY = 64;  // units, with the terminator

// Record pools' block sizes.
constexpr uint32_t MOR_VIDEO_TEXTURES_PER_BLOCK = 64;
constexpr uint32_t MOR_VIDEO_WIPES_PER_BLOCK = 64;
constexpr uint32_t MOR_VIDEO_BUFCACHES_PER_BLOCK = 128;
constexpr uint32_t MOR_VIDEO_FONTS_PER_BLOCK = 32;

// The five buffer caches.
enum morMswVideoBufcacheKind : uint32_t {
    MOR_VIDEO_BUFCACHE_COORD = 0,     // vertex coordinates
    MOR_VIDEO_BUFCACHE_BLEND = 1,     // vertex blend weights
    MOR_VIDEO_BUFCACHE_COLOR = 2,     // vertex colours
    MOR_VIDEO_BUFCACHE_TEXCOORD = 3,  // texture coordinates
    MOR_VIDEO_BUFCACHE_INDEX = 4,     // indices
    MOR_VIDEO_BUFCACHE_COUNT = 5,
};

// Texture record flags.
constexpr uint32_t MOR_VIDEO_TEXTURE_RENDER_TARGET = 1;  // default pool; re-created after a reset

struct morMswVideoTexturePart {
    morListLink link;
    IDirect3DTexture9* texture;
    uint32_t x, y, width, height;  // the part's area in its texture record
};

struct morMswVideoTexture {
    morListLink link;
    char16_t name[MOR_VIDEO_NAME_CAPACITY];  // empty: no name, not in the name table
    uint32_t flags;
    uint32_t width, height;
    uint32_t format;
    IDirect3DTexture9* texture;  // the whole texture (null while a render target is lost)
    morList parts;               // morMswVideoTexturePart
};

struct morMswVideoWipe {
    morListLink link;
    char16_t name[MOR_VIDEO_NAME_CAPACITY];
    IDirect3DTexture9* texture;  // the transition's pattern, may be null
};

struct morMswVideoBufcache {
    morListLink link;
    uint32_t kind;  // morMswVideoBufcacheKind
    uint32_t bytes;
    IDirect3DVertexBuffer9* vertices;  // the four vertex caches
    IDirect3DIndexBuffer9* indices;    // the index cache
};

struct morMswVideoShader {
    morListLink link;
    IDirect3DVertexShader9* vertexShader;
    IDirect3DPixelShader9* pixelShader;
    IUnknown* vertexConstants;  // constant tables
    IUnknown* pixelConstants;
};

// A font request; text is drawn by the game's own 2D layer, so no system font
// object is held.
struct morMswVideoFont {
    morListLink link;
    char16_t face[32];
    int32_t height;
    int32_t weight;
};

// A dirty list: the indices changed since the last flush, each once.
template <uint32_t N>
struct morMswVideoDirty {
    uint8_t changed[N];
    uint16_t list[N];
    uint32_t count;
};

struct morMswVideoStreamSource {
    IDirect3DVertexBuffer9* buffer;
    uint32_t offset;
    uint32_t stride;
};

// What was last set on the device. It holds no references: the device holds
// those of the objects bound to it.
struct morMswVideoStateCache {
    uint32_t render[MOR_VIDEO_RENDER_STATES];
    morMswVideoDirty<MOR_VIDEO_RENDER_STATES> renderDirty;
    uint32_t stage[MOR_VIDEO_STAGES][MOR_VIDEO_STAGE_STATES];
    morMswVideoDirty<MOR_VIDEO_STAGES * MOR_VIDEO_STAGE_STATES> stageDirty;
    uint32_t sampler[MOR_VIDEO_SAMPLERS][MOR_VIDEO_SAMPLER_STATES];
    morMswVideoDirty<MOR_VIDEO_SAMPLERS * MOR_VIDEO_SAMPLER_STATES> samplerDirty;
    IDirect3DBaseTexture9* texture[MOR_VIDEO_TEXTURE_SLOTS];
    morMswVideoDirty<MOR_VIDEO_TEXTURE_SLOTS> textureDirty;
    morMswVideoStreamSource stream[MOR_VIDEO_STREAMS];
    morMswVideoDirty<MOR_VIDEO_STREAMS> streamDirty;
    uint32_t fvf;
    IDirect3DVertexShader9* vertexShader;
    IDirect3DPixelShader9* pixelShader;
    IDirect3DVertexDeclaration9* declaration;
    IDirect3DIndexBuffer9* indices;
    uint8_t fvfChanged, vertexShaderChanged, pixelShaderChanged, declarationChanged, indicesChanged;
};

struct morMswVideo {
    uint32_t flags;  // MOR_VIDEO_CONTEXT_*
    HWND window;
    IDirect3D9* direct3d;  // referenced for the context's lifetime
    IDirect3DDevice9* device;
    IDirect3DVertexDeclaration9* declarations[MOR_VIDEO_DECLARATIONS];
    D3DPRESENT_PARAMETERS presentation;
    uint32_t adapter;
    D3DCAPS9 caps;
    uint32_t textureFormat;       // without alpha
    uint32_t alphaTextureFormat;  // with alpha
    bool vertexShaders;           // hardware vertex processing on a pure device
    bool pixelShaders;
    morMswVideoStateCache state;
    IDirect3DSurface9* backBuffer;  // kept to restore the render target
    IDirect3DSurface9* depthSurface;
    morList textures;  // morMswVideoTexture
    morHash textureNames;
    morList wipes;  // morMswVideoWipe
    morHash wipeNames;
    morList bufcaches[MOR_VIDEO_BUFCACHE_COUNT];  // morMswVideoBufcache
    morList shaders;                              // morMswVideoShader
    morList fonts;                                // morMswVideoFont
};

// The context on the window (its client area for window mode), or null after
// a level-1 warning naming "morMswVideoCreate". Null setting: valid, window
// mode. The Direct3D 9 interface is morMswInit's.
morMswVideo* morMswVideoCreate(HWND window, const morMswVideoSetting* setting);

namespace mor_detail {

// The same over a given Direct3D 9 interface (null: none).
morMswVideo* morMswVideoCreateOn(IDirect3D9* direct3d, HWND window,
                                 const morMswVideoSetting* setting);

}  // namespace mor_detail

// Destroys everything the context holds and frees it; null is ignored.
void morMswVideoDestroy(morMswVideo* video);

// ---- registries ----

namespace mor_detail {

// Registers a texture of the given size: a render target in the default pool
// with the display format, else a managed one-level texture of the texture
// format without alpha. Null (nothing registered) when the name is taken or
// too long, the pools are not set up or the device refuses the texture.
morMswVideoTexture* morMswVideoTextureAdd(morMswVideo* video, const char16_t* name, uint32_t width,
                                          uint32_t height, uint32_t flags);
morMswVideoTexture* morMswVideoTextureFind(morMswVideo* video, const char16_t* name);
void morMswVideoTextureRemove(morMswVideo* video, morMswVideoTexture* texture);
// Adds a part that refers to the texture's own texture (one more reference).
morMswVideoTexturePart* morMswVideoTextureAddPart(morMswVideoTexture* texture, uint32_t x,
                                                  uint32_t y, uint32_t width, uint32_t height);
// Before a reset: releases every render target's texture.
void morMswVideoTextureOnLost(morMswVideo* video);

}  // namespace mor_detail

// After a reset: re-creates every render target's texture; at the first that
// fails, "Debug: [%s] can't restore" and false.
bool _morMswVideoTextureOnReset(morMswVideo* video);

namespace mor_detail {

morMswVideoWipe* morMswVideoWipeAdd(morMswVideo* video, const char16_t* name);
morMswVideoWipe* morMswVideoWipeFind(morMswVideo* video, const char16_t* name);
// A managed buffer of the given size in one of the five caches; null when the
// device refuses it.
morMswVideoBufcache* morMswVideoBufcacheAdd(morMswVideo* video, uint32_t kind, uint32_t bytes);
morMswVideoFont* morMswVideoFontAdd(morMswVideo* video, const char16_t* face, int32_t height,
                                    int32_t weight);

}  // namespace mor_detail

// Shutdown of each registry: a debug message (level 4) per object still
// registered, naming the operation.
void _morMswVideoTextureDestroyAll(morMswVideo* video);
void _morMswVideoWipeDestroyAll(morMswVideo* video);
void _morMswVideoBufcacheDestroyAll(morMswVideo* video);
void _morMswVideoShaderDestroyDevice(morMswVideo* video);
void _morMswVideoFontDestroyAll(morMswVideo* video);

namespace mor_detail {

// The module-wide record pools, from morMswInit and morMswTerm. A term while
// contexts live defers the release to the last morMswVideoDestroy.
void morMswVideoInit();
void morMswVideoTerm();
bool morMswVideoPoolsReady();

}  // namespace mor_detail
