#include "platform/morVideo.h"

#include <SDL.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "compat/d3d9/d3d9_caps.h"
#include "compat/win32/win32_window.h"
#include "platform/morConfigProbe.h"
#include "platform/morInit.h"
#include "platform/morMessage.h"

namespace {

constexpr const char* kCreate = "morMswVideoCreate";

// The module-wide record pools.
struct Pools {
    bool ready = false;
    bool termPending = false;  // morMswTerm came while contexts lived
    uint32_t contexts = 0;     // live contexts
    morPool textures{};
    morPool parts{};
    morPool wipes{};
    morPool bufcaches[MOR_VIDEO_BUFCACHE_COUNT]{};
    morPool fonts{};
};

Pools g_pools;

void releasePools() {
    morPoolTerm(&g_pools.textures);
    morPoolTerm(&g_pools.parts);
    morPoolTerm(&g_pools.wipes);
    for (morPool& pool : g_pools.bufcaches) morPoolTerm(&pool);
    morPoolTerm(&g_pools.fonts);
    g_pools.ready = false;
    g_pools.termPending = false;
}

template <typename T>
T* take(morPool* pool) {
    void* element = morPoolTake(pool);
    std::memset(element, 0, sizeof(T));
    return static_cast<T*>(element);
}

template <typename T>
void release(T*& object) {
    if (object != nullptr) object->Release();
    object = nullptr;
}

bool copyName(char16_t (&out)[MOR_VIDEO_NAME_CAPACITY], const char16_t* name) {
    out[0] = 0;
    if (name == nullptr) return true;
    uint32_t n = 0;
    while (name[n] != 0) {
        if (n + 1 >= MOR_VIDEO_NAME_CAPACITY) return false;
        out[n] = name[n];
        ++n;
    }
    out[n] = 0;
    return true;
}

// ---- state cache ----

template <uint32_t N>
void clearDirty(morMswVideoDirty<N>* dirty) {
    std::memset(dirty->changed, 0, sizeof dirty->changed);
    dirty->count = 0;
}

void clearStateLists(morMswVideoStateCache* s) {
    clearDirty(&s->renderDirty);
    clearDirty(&s->stageDirty);
    clearDirty(&s->samplerDirty);
    clearDirty(&s->textureDirty);
    clearDirty(&s->streamDirty);
    s->fvfChanged = s->vertexShaderChanged = s->pixelShaderChanged = s->declarationChanged =
        s->indicesChanged = 0;
}

// A fresh or reset device holds the defaults: the cache takes them from it.
bool resetStateCache(morMswVideo* v) {
    morMswVideoStateCache* s = &v->state;
    IDirect3DDevice9* d = v->device;
    DWORD value = 0;
    for (uint32_t i = 0; i < MOR_VIDEO_RENDER_STATES; ++i) {
        if (FAILED(d->GetRenderState(static_cast<D3DRENDERSTATETYPE>(i), &value))) return false;
        s->render[i] = value;
    }
    for (uint32_t stage = 0; stage < MOR_VIDEO_STAGES; ++stage) {
        s->stage[stage][0] = 0;  // no stage state 0
        for (uint32_t i = 1; i < MOR_VIDEO_STAGE_STATES; ++i) {
            if (FAILED(d->GetTextureStageState(stage, static_cast<D3DTEXTURESTAGESTATETYPE>(i),
                                               &value)))
                return false;
            s->stage[stage][i] = value;
        }
    }
    for (uint32_t sampler = 0; sampler < MOR_VIDEO_SAMPLERS; ++sampler) {
        s->sampler[sampler][0] = 0;  // no sampler state 0
        for (uint32_t i = 1; i < MOR_VIDEO_SAMPLER_STATES; ++i) {
            if (FAILED(d->GetSamplerState(sampler, static_cast<D3DSAMPLERSTATETYPE>(i), &value)))
                return false;
            s->sampler[sampler][i] = value;
        }
    }
    std::memset(s->texture, 0, sizeof s->texture);
    std::memset(s->stream, 0, sizeof s->stream);
    s->fvf = 0;
    s->vertexShader = nullptr;
    s->pixelShader = nullptr;
    s->declaration = nullptr;
    s->indices = nullptr;
    clearStateLists(s);
    return true;
}

bool initDevice(morMswVideo* v) {
    if (!resetStateCache(v)) return false;
    if (FAILED(v->device->GetRenderTarget(0, &v->backBuffer))) return false;
    if (v->presentation.EnableAutoDepthStencil &&
        FAILED(v->device->GetDepthStencilSurface(&v->depthSurface)))
        return false;
    D3DVIEWPORT9 viewport{};
    viewport.Width = v->presentation.BackBufferWidth;
    viewport.Height = v->presentation.BackBufferHeight;
    viewport.MinZ = 0.0f;
    viewport.MaxZ = 1.0f;
    if (FAILED(v->device->SetViewport(&viewport))) return false;
    return _morMswVideoTextureOnReset(v);
}

// ---- vertex declarations and shaders ----

// One stream per buffer cache: 0 coordinates, 1 blend weights, 2 colours,
// 3 texture coordinates.
constexpr D3DVERTEXELEMENT9 kPosition = {
    0, 0, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0};
constexpr D3DVERTEXELEMENT9 kBlend = {
    1, 0, D3DDECLTYPE_FLOAT4, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_BLENDWEIGHT, 0};
constexpr D3DVERTEXELEMENT9 kColor = {
    2, 0, D3DDECLTYPE_D3DCOLOR, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_COLOR, 0};
constexpr D3DVERTEXELEMENT9 kTexcoord = {
    3, 0, D3DDECLTYPE_FLOAT2, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TEXCOORD, 0};
constexpr D3DVERTEXELEMENT9 kEnd = D3DDECL_END();

const D3DVERTEXELEMENT9 kDeclarations[MOR_VIDEO_DECLARATIONS][5] = {
    {kPosition, kEnd, kEnd, kEnd, kEnd},          {kPosition, kColor, kEnd, kEnd, kEnd},
    {kPosition, kTexcoord, kEnd, kEnd, kEnd},     {kPosition, kColor, kTexcoord, kEnd, kEnd},
    {kPosition, kBlend, kColor, kTexcoord, kEnd},
};

bool createDeclarations(morMswVideo* v) {
    for (uint32_t i = 0; i < MOR_VIDEO_DECLARATIONS; ++i)
        if (FAILED(v->device->CreateVertexDeclaration(kDeclarations[i], &v->declarations[i])))
            return false;
    return true;
}

// vs_1_1: oPos = v0 transformed by c0..c3, oD0 = v1, oT0 = v2.
const DWORD kVertexShader[] = {
    0xFFFE0101,                                      // vs_1_1
    0x0000001F, 0x80000000, 0x900F0000,              // dcl_position v0
    0x0000001F, 0x8000000A, 0x900F0001,              // dcl_color v1
    0x0000001F, 0x80000005, 0x900F0002,              // dcl_texcoord v2
    0x00000014, 0xC00F0000, 0x90E40000, 0xA0E40000,  // m4x4 oPos, v0, c0
    0x00000001, 0xD00F0000, 0x90E40001,              // mov oD0, v1
    0x00000001, 0xE00F0000, 0x90E40002,              // mov oT0, v2
    0x0000FFFF,
};

// ps_2_0: oC0 = t0 sampled through s0, times v0.
const DWORD kPixelShader[] = {
    0xFFFF0200,                                      // ps_2_0
    0x0200001F, 0x80000000, 0xB0030000,              // dcl t0.xy
    0x0200001F, 0x80000000, 0x900F0000,              // dcl v0
    0x0200001F, 0x90000000, 0xA00F0800,              // dcl_2d s0
    0x03000042, 0x800F0000, 0xB0E40000, 0xA0E40800,  // texld r0, t0, s0
    0x03000005, 0x800F0000, 0x80E40000, 0x90E40000,  // mul r0, r0, v0
    0x02000001, 0x800F0800, 0x80E40000,              // mov oC0, r0
    0x0000FFFF,
};

// The Direct3D 9 layer keeps no constant tables with its shaders.
HRESULT shaderConstantTable(const DWORD*, IUnknown** table) {
    *table = nullptr;
    return D3DERR_NOTAVAILABLE;
}

bool createShaders(morMswVideo* v) {
    auto* s =
        static_cast<morMswVideoShader*>(morMemCheck(std::calloc(1, sizeof(morMswVideoShader))));
    if (SUCCEEDED(v->device->CreateVertexShader(kVertexShader, &s->vertexShader)) &&
        SUCCEEDED(v->device->CreatePixelShader(kPixelShader, &s->pixelShader)) &&
        SUCCEEDED(shaderConstantTable(kVertexShader, &s->vertexConstants)) &&
        SUCCEEDED(shaderConstantTable(kPixelShader, &s->pixelConstants))) {
        morListPushBack(&v->shaders, s);
        return true;
    }
    // Registered only once complete.
    release(s->vertexConstants);
    release(s->pixelConstants);
    release(s->vertexShader);
    release(s->pixelShader);
    std::free(s);
    return false;
}

// ---- creation ----

bool vertexShadersAvailable(const D3DCAPS9& c) {
    return c.VertexShaderVersion >= D3DVS_VERSION(2, 0) && c.MaxStreams >= 16;
}
bool pixelShadersAvailable(const D3DCAPS9& c) {
    return c.PixelShaderVersion >= D3DPS_VERSION(2, 0) && c.MaxTextureBlendStages >= 8;
}

bool textureAccepted(IDirect3D9* d3d, uint32_t adapter, uint32_t display, D3DFORMAT format) {
    return SUCCEEDED(d3d->CheckDeviceFormat(
        adapter, D3DDEVTYPE_HAL, static_cast<D3DFORMAT>(display), 0, D3DRTYPE_TEXTURE, format));
}

uint32_t depthFormat(IDirect3D9* d3d, uint32_t adapter, uint32_t display) {
    const D3DFORMAT f = static_cast<D3DFORMAT>(display);
    for (D3DFORMAT depth : {D3DFMT_D32, D3DFMT_D24S8, D3DFMT_D24X4S4, D3DFMT_D24X8, D3DFMT_D16}) {
        if (SUCCEEDED(d3d->CheckDeviceFormat(adapter, D3DDEVTYPE_HAL, f, D3DUSAGE_DEPTHSTENCIL,
                                             D3DRTYPE_SURFACE, depth)) &&
            SUCCEEDED(d3d->CheckDepthStencilMatch(adapter, D3DDEVTYPE_HAL, f, f, depth)))
            return depth;
    }
    return 0;
}

const char16_t* onOff(bool on) {
    return on ? u"Enable" : u"Disable";
}

// Identifier texts end within their arrays.
template <size_t N>
const char* terminated(char (&text)[N]) {
    text[N - 1] = 0;
    return text;
}

void report(morMswVideo* v) {
    D3DADAPTER_IDENTIFIER9 id{};
    if (FAILED(v->direct3d->GetAdapterIdentifier(v->adapter, 0, &id)))
        id = D3DADAPTER_IDENTIFIER9{};
    const uint64_t version = static_cast<uint64_t>(id.DriverVersion.QuadPart);
    const auto part = [&](int shift) { return static_cast<int32_t>((version >> shift) & 0xFFFFu); };
    const D3DPRESENT_PARAMETERS& pp = v->presentation;
    const uint32_t square = v->caps.TextureCaps & D3DPTEXTURECAPS_SQUAREONLY;
    const uint32_t power = v->caps.TextureCaps & D3DPTEXTURECAPS_POW2;
    constexpr int32_t I = MOR_LEVEL_INFORMATION;
    morMessagePrint(I, u"Direct3Dデバイスを作成しました。");
    morMessagePrint(I, u"Driver: \"%s\" \"%s\" \"%s\" (%d.%d.%d.%d)", terminated(id.Driver),
                    terminated(id.Description), terminated(id.DeviceName), part(48), part(32),
                    part(16), part(0));
    morMessagePrint(I, u"Render format: %ls", morConfigFormatName(pp.BackBufferFormat));
    morMessagePrint(I, u"Depth format: %ls", morConfigFormatName(pp.AutoDepthStencilFormat));
    morMessagePrint(I, u"Res: %ux%u (%ls)", pp.BackBufferWidth, pp.BackBufferHeight,
                    pp.Windowed ? u"Windowed" : u"Fullscreen");
    morMessagePrint(I, u"Color Texture format: %ls", morConfigFormatName(v->textureFormat));
    morMessagePrint(I, u"Alpha Texture format: %ls", morConfigFormatName(v->alphaTextureFormat));
    morMessagePrint(I, u"Max texture size: %ux%u", v->caps.MaxTextureWidth,
                    v->caps.MaxTextureHeight);
    morMessagePrint(I, u"Square texture: %ls", onOff(square != 0));
    morMessagePrint(I, u"Power texture: %ls", onOff(power != 0));
    morMessagePrint(I, u"Texture compress: DXT1(%ls) DXT5(%ls)",
                    onOff(v->flags & MOR_VIDEO_CONTEXT_DXT1),
                    onOff(v->flags & MOR_VIDEO_CONTEXT_DXT5));
    morMessagePrint(I, u"Video memory: %u bytes",
                    static_cast<uint32_t>(v->device->GetAvailableTextureMem()));
    morMessagePrint(
        I, u"Flip: %ls",
        pp.PresentationInterval == D3DPRESENT_INTERVAL_IMMEDIATE ? u"Immidiate" : u"Default");
    morMessagePrint(I, u"Vertex Shader: %ls", v->vertexShaders ? u"Hardware" : u"Software");
    morMessagePrint(I, u"Pixel Shader: %ls", onOff(v->pixelShaders));
    morMessagePrint(I, u"Compatible: %ls", onOff(v->flags & MOR_VIDEO_CONTEXT_COMPATIBLE));
}

morMswVideo* fail(morMswVideo* v, const char16_t* format) {
    morMessagePrint(MOR_LEVEL_WARNING, format, kCreate);
    morMswVideoDestroy(v);
    return nullptr;
}

void clientSize(HWND window, uint32_t* width, uint32_t* height) {
    int w = 0, h = 0;
    if (window != nullptr && window->window != nullptr) SDL_GetWindowSize(window->window, &w, &h);
    *width = static_cast<uint32_t>(w < 1 ? 1 : w);
    *height = static_cast<uint32_t>(h < 1 ? 1 : h);
}

}  // namespace

morMswVideo* morMswVideoCreate(HWND window, const morMswVideoSetting* setting) {
    return mor_detail::morMswVideoCreateOn(morMswGetDirect3D(), window, setting);
}

morMswVideo* mor_detail::morMswVideoCreateOn(IDirect3D9* d3d, HWND window,
                                             const morMswVideoSetting* setting) {
    auto* v = static_cast<morMswVideo*>(morMemCheck(std::calloc(1, sizeof(morMswVideo))));
    ++g_pools.contexts;
    v->window = window;
    morListInit(&v->textures, offsetof(morMswVideoTexture, link));
    morHashInit(&v->textureNames, MOR_VIDEO_NAME_BUCKETS);
    morListInit(&v->wipes, offsetof(morMswVideoWipe, link));
    morHashInit(&v->wipeNames, MOR_VIDEO_NAME_BUCKETS);
    for (morList& list : v->bufcaches) morListInit(&list, offsetof(morMswVideoBufcache, link));
    morListInit(&v->shaders, offsetof(morMswVideoShader, link));
    morListInit(&v->fonts, offsetof(morMswVideoFont, link));

    morMswVideoSetting windowMode{};
    windowMode.flags = MOR_VIDEO_VALID;
    windowMode.mode.color = 2;
    const morMswVideoSetting& s = setting != nullptr ? *setting : windowMode;
    if ((s.flags & MOR_VIDEO_VALID) == 0)
        return fail(v, u"Warning: [%s] 有効なビデオ作成情報が指定されていません");
    if (d3d == nullptr) return fail(v, u"Warning: [%s] 有効なDirect3D9が見つかりません");
    d3d->AddRef();
    v->direct3d = d3d;
    v->adapter = s.adapter;

    D3DPRESENT_PARAMETERS& pp = v->presentation;
    if (s.mode.color == 2) {
        clientSize(window, &pp.BackBufferWidth, &pp.BackBufferHeight);
        pp.Windowed = TRUE;
    } else {
        pp.BackBufferWidth = s.mode.width;
        pp.BackBufferHeight = s.mode.height;
        pp.Windowed = FALSE;
    }
    const uint32_t display = morConfigDisplayFormat(d3d, v->adapter, s.mode.color);
    if (display == 0)
        return fail(v, u"Warning: [%s] 有効なレンダリングフォーマットが見つかりません");
    pp.BackBufferFormat = static_cast<D3DFORMAT>(display);
    const uint32_t depth = depthFormat(d3d, v->adapter, display);
    if (depth == 0) return fail(v, u"Warning: [%s] 有効な深度フォーマットが見つかりません");
    pp.AutoDepthStencilFormat = static_cast<D3DFORMAT>(depth);
    pp.EnableAutoDepthStencil = TRUE;
    pp.BackBufferCount = 1;
    pp.SwapEffect = D3DSWAPEFFECT_FLIP;
    pp.hDeviceWindow = window;
    pp.PresentationInterval =
        (s.flags & MOR_VIDEO_NOFLIP) ? D3DPRESENT_INTERVAL_IMMEDIATE : D3DPRESENT_INTERVAL_DEFAULT;

    if (FAILED(d3d->GetDeviceCaps(v->adapter, D3DDEVTYPE_HAL, &v->caps)))
        return fail(v, u"Warning: [%s] デバイス性能の取得に失敗しました");
    v->vertexShaders = vertexShadersAvailable(v->caps);
    v->pixelShaders = pixelShadersAvailable(v->caps);
    if ((s.flags & MOR_VIDEO_COMPATIBLE) || !v->pixelShaders)
        v->flags |= MOR_VIDEO_CONTEXT_COMPATIBLE;

    v->textureFormat = morConfigTextureFormat(d3d, v->adapter, display);
    if (v->textureFormat == 0)
        return fail(v, u"Warning: [%s] 有効なアルファなしテクスチャフォーマットが見つかりません");
    v->alphaTextureFormat = morConfigAlphaTextureFormat(d3d, v->adapter, display);
    if (v->alphaTextureFormat == 0)
        return fail(v, u"Warning: [%s] 有効なアルファありテクスチャフォーマットが見つかりません");
    if ((s.flags & MOR_VIDEO_COMPRESS) && (v->caps.TextureCaps & D3DPTEXTURECAPS_SQUAREONLY) == 0) {
        if (textureAccepted(d3d, v->adapter, display, D3DFMT_DXT1))
            v->flags |= MOR_VIDEO_CONTEXT_DXT1;
        if (textureAccepted(d3d, v->adapter, display, D3DFMT_DXT5))
            v->flags |= MOR_VIDEO_CONTEXT_DXT5;
    }

    const DWORD behaviour = v->vertexShaders
                                ? D3DCREATE_HARDWARE_VERTEXPROCESSING | D3DCREATE_PUREDEVICE
                                : D3DCREATE_SOFTWARE_VERTEXPROCESSING;
    if (FAILED(d3d->CreateDevice(v->adapter, D3DDEVTYPE_HAL, window, behaviour, &pp, &v->device)) ||
        v->device == nullptr) {
        v->device = nullptr;
        return fail(v, u"Warning: [%s] デバイスの作成に失敗しました");
    }
    if (!initDevice(v)) return fail(v, u"Warning: [%s] デバイスの初期化に失敗しました");
    if (!createDeclarations(v)) return fail(v, u"Warning: [%s] 頂点宣言の作成に失敗しました");
    // A compatible context renders through the fixed-function stages alone.
    if ((v->flags & MOR_VIDEO_CONTEXT_COMPATIBLE) == 0 && !createShaders(v))
        return fail(v, u"Warning: [%s] シェーダの作成に失敗しました");
    report(v);
    return v;
}

void morMswVideoDestroy(morMswVideo* v) {
    if (v == nullptr) return;
    _morMswVideoShaderDestroyDevice(v);
    _morMswVideoBufcacheDestroyAll(v);
    _morMswVideoWipeDestroyAll(v);
    morHashTerm(&v->wipeNames);
    _morMswVideoTextureDestroyAll(v);
    morHashTerm(&v->textureNames);
    _morMswVideoFontDestroyAll(v);
    clearStateLists(&v->state);
    release(v->backBuffer);
    release(v->depthSurface);
    for (IDirect3DVertexDeclaration9*& d : v->declarations) release(d);
    release(v->device);
    release(v->direct3d);
    std::free(v);
    if (--g_pools.contexts == 0 && g_pools.termPending) releasePools();
}

// ---- textures ----

namespace {

void freeTexture(morMswVideo* v, morMswVideoTexture* t) {
    morListRemove(&v->textures, &t->link);
    if (t->name[0] != 0) morHashRemove(&v->textureNames, t->name);
    while (!morListEmpty(&t->parts)) {
        auto* part = static_cast<morMswVideoTexturePart*>(
            morListElement(&t->parts, morListBegin(&t->parts)));
        morListRemove(&t->parts, &part->link);
        release(part->texture);
        morPoolFree(&g_pools.parts, part);
    }
    release(t->texture);
    morPoolFree(&g_pools.textures, t);
}

HRESULT createRenderTarget(morMswVideo* v, morMswVideoTexture* t) {
    return v->device->CreateTexture(t->width, t->height, 1, D3DUSAGE_RENDERTARGET,
                                    v->presentation.BackBufferFormat, D3DPOOL_DEFAULT, &t->texture,
                                    nullptr);
}

}  // namespace

morMswVideoTexture* mor_detail::morMswVideoTextureAdd(morMswVideo* v, const char16_t* name,
                                                      uint32_t width, uint32_t height,
                                                      uint32_t flags) {
    if (v == nullptr || v->device == nullptr || !mor_detail::morMswVideoPoolsReady())
        return nullptr;
    char16_t copy[MOR_VIDEO_NAME_CAPACITY];
    if (!copyName(copy, name)) return nullptr;
    if (copy[0] != 0 && morHashFind(&v->textureNames, copy) != nullptr) return nullptr;
    auto* t = take<morMswVideoTexture>(&g_pools.textures);
    std::memcpy(t->name, copy, sizeof copy);
    t->flags = flags & MOR_VIDEO_TEXTURE_RENDER_TARGET;
    t->width = width;
    t->height = height;
    morListInit(&t->parts, offsetof(morMswVideoTexturePart, link));
    HRESULT hr;
    if (t->flags & MOR_VIDEO_TEXTURE_RENDER_TARGET) {
        t->format = v->presentation.BackBufferFormat;
        hr = createRenderTarget(v, t);
    } else {
        t->format = v->textureFormat;
        hr = v->device->CreateTexture(width, height, 1, 0, static_cast<D3DFORMAT>(t->format),
                                      D3DPOOL_MANAGED, &t->texture, nullptr);
    }
    if (FAILED(hr)) {
        t->texture = nullptr;
        morPoolFree(&g_pools.textures, t);
        return nullptr;
    }
    morListPushBack(&v->textures, t);
    if (t->name[0] != 0) morHashInsert(&v->textureNames, t->name, t);
    return t;
}

morMswVideoTexture* mor_detail::morMswVideoTextureFind(morMswVideo* v, const char16_t* name) {
    if (v == nullptr || name == nullptr || name[0] == 0) return nullptr;
    return static_cast<morMswVideoTexture*>(morHashFind(&v->textureNames, name));
}

void mor_detail::morMswVideoTextureRemove(morMswVideo* v, morMswVideoTexture* t) {
    if (v != nullptr && t != nullptr) freeTexture(v, t);
}

morMswVideoTexturePart* mor_detail::morMswVideoTextureAddPart(morMswVideoTexture* t, uint32_t x,
                                                              uint32_t y, uint32_t width,
                                                              uint32_t height) {
    if (t == nullptr || t->texture == nullptr || !mor_detail::morMswVideoPoolsReady())
        return nullptr;
    auto* part = take<morMswVideoTexturePart>(&g_pools.parts);
    part->texture = t->texture;
    part->texture->AddRef();
    part->x = x;
    part->y = y;
    part->width = width;
    part->height = height;
    morListPushBack(&t->parts, part);
    return part;
}

void mor_detail::morMswVideoTextureOnLost(morMswVideo* v) {
    if (v == nullptr) return;
    for (morListLink* l = morListBegin(&v->textures); l != morListEnd(&v->textures); l = l->next) {
        auto* t = static_cast<morMswVideoTexture*>(morListElement(&v->textures, l));
        if (t->flags & MOR_VIDEO_TEXTURE_RENDER_TARGET) release(t->texture);
    }
}

bool _morMswVideoTextureOnReset(morMswVideo* v) {
    if (v == nullptr || v->device == nullptr) return false;
    for (morListLink* l = morListBegin(&v->textures); l != morListEnd(&v->textures); l = l->next) {
        auto* t = static_cast<morMswVideoTexture*>(morListElement(&v->textures, l));
        if ((t->flags & MOR_VIDEO_TEXTURE_RENDER_TARGET) == 0) continue;
        release(t->texture);
        if (FAILED(createRenderTarget(v, t))) {
            t->texture = nullptr;
            morMessagePrint(MOR_LEVEL_DEBUG, u"Debug: [%s] can't restore",
                            "_morMswVideoTextureOnReset");
            return false;
        }
    }
    return true;
}

void _morMswVideoTextureDestroyAll(morMswVideo* v) {
    if (v == nullptr) return;
    while (!morListEmpty(&v->textures)) {
        auto* t = static_cast<morMswVideoTexture*>(
            morListElement(&v->textures, morListBegin(&v->textures)));
        morMessagePrint(MOR_LEVEL_DEBUG, u"Debug: [%s] force destroy(%ls)",
                        "_morMswVideoTextureDestroyAll",
                        t->name[0] != 0 ? static_cast<const char16_t*>(t->name) : u"no name");
        freeTexture(v, t);
    }
}

// ---- wipes ----

morMswVideoWipe* mor_detail::morMswVideoWipeAdd(morMswVideo* v, const char16_t* name) {
    if (v == nullptr || !mor_detail::morMswVideoPoolsReady()) return nullptr;
    char16_t copy[MOR_VIDEO_NAME_CAPACITY];
    if (!copyName(copy, name)) return nullptr;
    if (copy[0] != 0 && morHashFind(&v->wipeNames, copy) != nullptr) return nullptr;
    auto* w = take<morMswVideoWipe>(&g_pools.wipes);
    std::memcpy(w->name, copy, sizeof copy);
    morListPushBack(&v->wipes, w);
    if (w->name[0] != 0) morHashInsert(&v->wipeNames, w->name, w);
    return w;
}

morMswVideoWipe* mor_detail::morMswVideoWipeFind(morMswVideo* v, const char16_t* name) {
    if (v == nullptr || name == nullptr || name[0] == 0) return nullptr;
    return static_cast<morMswVideoWipe*>(morHashFind(&v->wipeNames, name));
}

void _morMswVideoWipeDestroyAll(morMswVideo* v) {
    if (v == nullptr) return;
    while (!morListEmpty(&v->wipes)) {
        auto* w = static_cast<morMswVideoWipe*>(morListElement(&v->wipes, morListBegin(&v->wipes)));
        morMessagePrint(MOR_LEVEL_DEBUG, u"Debug: [%s] force destroy(%ls)",
                        "_morMswVideoWipeDestroyAll",
                        w->name[0] != 0 ? static_cast<const char16_t*>(w->name) : u"no name");
        morListRemove(&v->wipes, &w->link);
        if (w->name[0] != 0) morHashRemove(&v->wipeNames, w->name);
        release(w->texture);
        morPoolFree(&g_pools.wipes, w);
    }
}

// ---- buffer caches ----

morMswVideoBufcache* mor_detail::morMswVideoBufcacheAdd(morMswVideo* v, uint32_t kind,
                                                        uint32_t bytes) {
    if (v == nullptr || v->device == nullptr || !mor_detail::morMswVideoPoolsReady() ||
        kind >= MOR_VIDEO_BUFCACHE_COUNT)
        return nullptr;
    auto* b = take<morMswVideoBufcache>(&g_pools.bufcaches[kind]);
    b->kind = kind;
    b->bytes = bytes;
    const HRESULT hr = kind == MOR_VIDEO_BUFCACHE_INDEX
                           ? v->device->CreateIndexBuffer(bytes, D3DUSAGE_WRITEONLY, D3DFMT_INDEX16,
                                                          D3DPOOL_MANAGED, &b->indices, nullptr)
                           : v->device->CreateVertexBuffer(bytes, D3DUSAGE_WRITEONLY, 0,
                                                           D3DPOOL_MANAGED, &b->vertices, nullptr);
    if (FAILED(hr)) {
        b->indices = nullptr;
        b->vertices = nullptr;
        morPoolFree(&g_pools.bufcaches[kind], b);
        return nullptr;
    }
    morListPushBack(&v->bufcaches[kind], b);
    return b;
}

void _morMswVideoBufcacheDestroyAll(morMswVideo* v) {
    if (v == nullptr) return;
    static const char16_t* const kTexts[MOR_VIDEO_BUFCACHE_COUNT] = {
        u"Debug: [%s] force destroy vertex coord", u"Debug: [%s] force destroy vertex blend",
        u"Debug: [%s] force destroy vertex color", u"Debug: [%s] force destroy vertex texcoord",
        u"Debug: [%s] force destroy index"};
    for (uint32_t kind = 0; kind < MOR_VIDEO_BUFCACHE_COUNT; ++kind) {
        morList* list = &v->bufcaches[kind];
        while (!morListEmpty(list)) {
            auto* b = static_cast<morMswVideoBufcache*>(morListElement(list, morListBegin(list)));
            morMessagePrint(MOR_LEVEL_DEBUG, kTexts[kind], "_morMswVideoBufcacheDestroyAll");
            morListRemove(list, &b->link);
            release(b->vertices);
            release(b->indices);
            morPoolFree(&g_pools.bufcaches[kind], b);
        }
    }
}

// ---- shaders ----

void _morMswVideoShaderDestroyDevice(morMswVideo* v) {
    if (v == nullptr) return;
    while (!morListEmpty(&v->shaders)) {
        auto* s =
            static_cast<morMswVideoShader*>(morListElement(&v->shaders, morListBegin(&v->shaders)));
        morMessagePrint(MOR_LEVEL_DEBUG, u"Debug: [%s] force destroy",
                        "_morMswVideoShaderDestroyDevice");
        morListRemove(&v->shaders, &s->link);
        release(s->vertexConstants);
        release(s->pixelConstants);
        release(s->vertexShader);
        release(s->pixelShader);
        std::free(s);
    }
}

// ---- fonts ----

morMswVideoFont* mor_detail::morMswVideoFontAdd(morMswVideo* v, const char16_t* face,
                                                int32_t height, int32_t weight) {
    if (v == nullptr || !mor_detail::morMswVideoPoolsReady()) return nullptr;
    auto* f = take<morMswVideoFont>(&g_pools.fonts);
    if (face != nullptr) morStringCopy(face, sizeof f->face / sizeof f->face[0], f->face);
    f->height = height;
    f->weight = weight;
    morListPushBack(&v->fonts, f);
    return f;
}

void _morMswVideoFontDestroyAll(morMswVideo* v) {
    if (v == nullptr) return;
    while (!morListEmpty(&v->fonts)) {
        auto* f = static_cast<morMswVideoFont*>(morListElement(&v->fonts, morListBegin(&v->fonts)));
        morMessagePrint(MOR_LEVEL_DEBUG, u"Debug: [%s] force destroy",
                        "_morMswVideoFontDestroyAll");
        morListRemove(&v->fonts, &f->link);
        morPoolFree(&g_pools.fonts, f);
    }
}

// ---- pools ----

void mor_detail::morMswVideoInit() {
    if (g_pools.ready) {
        g_pools.termPending = false;
        return;
    }
    morPoolInit(&g_pools.textures, sizeof(morMswVideoTexture), 0, MOR_VIDEO_TEXTURES_PER_BLOCK);
    morPoolInit(&g_pools.parts, sizeof(morMswVideoTexturePart), 0, MOR_VIDEO_TEXTURES_PER_BLOCK);
    morPoolInit(&g_pools.wipes, sizeof(morMswVideoWipe), 0, MOR_VIDEO_WIPES_PER_BLOCK);
    for (morPool& pool : g_pools.bufcaches)
        morPoolInit(&pool, sizeof(morMswVideoBufcache), 0, MOR_VIDEO_BUFCACHES_PER_BLOCK);
    morPoolInit(&g_pools.fonts, sizeof(morMswVideoFont), 0, MOR_VIDEO_FONTS_PER_BLOCK);
    g_pools.ready = true;
}

void mor_detail::morMswVideoTerm() {
    if (!g_pools.ready) return;
    if (g_pools.contexts > 0) {
        g_pools.termPending = true;
        return;
    }
    releasePools();
}

bool mor_detail::morMswVideoPoolsReady() {
    return g_pools.ready && !g_pools.termPending;
}
