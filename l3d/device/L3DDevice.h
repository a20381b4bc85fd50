// The 3D device: adapter list, device creation on the Direct3D 9 layer, the
// render-state cache, lost-device reset with its resource lists, textures
// (with the "kzt" container), vertex and index buffers and vertex shaders.
//
// Main thread only. Every failure that the engine cannot continue from goes
// through lfmError (LExceptGame).
#pragma once

#include "base/DFile.h"
#include "base/rcptr.h"
#include "compat/d3d9/d3d9.h"
#include "image/DImage.h"

#include <cstdint>
#include <vector>

class L3DDevice;

// ---- adapters ---------------------------------------------------------------

struct L3D_ADAPTER {
    D3DCAPS9 caps{};
    D3DADAPTER_IDENTIFIER9 identifier{};
};

struct L3D_ADAPTERLIST {
    uint32_t count = 0;
    vosk::rcptr<L3D_ADAPTER[]> adapters;
};

struct L3D_FORMATINFO {
    D3DFORMAT format;
    uint32_t colourBits;
    uint32_t depthBits;
    uint32_t stencilBits;
    uint8_t display;
    char name[11];
};

constexpr uint32_t kL3dFormatCount = 18;
extern const L3D_FORMATINFO kL3dFormatInfo[kL3dFormatCount];

// Prepares the module with `shared` (a reference is added) or a new object.
void l3dInit(IDirect3D9* shared);
// Releases the adapter list and the Direct3D object.
void l3dTerm();
void l3dFreeAdapterList();
const L3D_ADAPTERLIST* l3dGetAdapterList();
IDirect3D9* l3dGetDirect3D();

const char* l3dGetFormatName(D3DFORMAT format);
bool l3dIsFormatBits(uint32_t bits, D3DFORMAT format);
bool l3dCheckWindowMode(uint32_t adapter);
bool l3dFindDisplayMode(uint32_t adapter, D3DFORMAT* format, uint32_t bits, uint32_t width,
                        uint32_t height);
bool l3dFindDepthFormat(uint32_t adapter, D3DFORMAT* depth, uint32_t bits, uint32_t width,
                        uint32_t height);
bool l3dCheckCompressed(uint32_t adapter, uint32_t bits, uint32_t width, uint32_t height);

// ---- flags ------------------------------------------------------------------

constexpr uint32_t L3D_CAPS_FULLSCREEN = 0x01;
constexpr uint32_t L3D_CAPS_WINDOW = 0x02;
constexpr uint32_t L3D_CAPS_STENCIL = 0x04;
constexpr uint32_t L3D_CAPS_COMPRESS = 0x08;
constexpr uint32_t L3D_CAPS_VSHADER = 0x10;
constexpr uint32_t L3D_CAPS_PSHADER = 0x20;
constexpr uint32_t L3D_CAPS_MIPMAP = 0x40;

constexpr uint32_t L3D_CREATE_WINDOW = 0x1;
constexpr uint32_t L3D_CREATE_COMPRESS = 0x2;
constexpr uint32_t L3D_CREATE_MIPMAP = 0x4;

constexpr DWORD kL3dVertexFvf = 0x815E;

// The one vertex layout of the 3D engine.
struct L3D_RENDERER_VERTEX {
    float position[3];
    float weights[4];
    uint8_t bones[4];
    float normal[3];
    D3DCOLOR diffuse;
    float u, v;
};
static_assert(sizeof(L3D_RENDERER_VERTEX) == 56, "56-byte vertex");

// ---- resources --------------------------------------------------------------

class L3DTexture {
public:
    static constexpr uint32_t kNameSize = 264;
    enum Kind : uint32_t { kOrdinary = 0, kCompressed = 1, kDefaultPool = 2 };

    L3DTexture() = default;
    ~L3DTexture();
    L3DTexture(const L3DTexture&) = delete;
    L3DTexture& operator=(const L3DTexture&) = delete;

    // Level 0 of a single-level uncompressed texture; fatal otherwise.
    void* Lock(uint32_t width, uint32_t height, int32_t* pitch);

    // Re-creates a default-pool texture after a reset (empty, contents lost).
    void _Reset();
    void _Release();

    L3DDevice* device = nullptr;
    IDirect3DTexture9* texture = nullptr;
    char name[kNameSize] = {};
    DImageFormat format = RGBA32;
    uint32_t width = 0;
    uint32_t height = 0;
    uint8_t alpha = 0;
    uint32_t levels = 0;
    uint32_t kind = kOrdinary;
    uint32_t contentsLost = 0;
    // The count of the handles, so that a look-up by name can hand out one more.
    vosk::DRefCount* self = nullptr;
};

class L3DVBuffer {
public:
    L3DVBuffer() = default;
    ~L3DVBuffer();
    L3DVBuffer(const L3DVBuffer&) = delete;
    L3DVBuffer& operator=(const L3DVBuffer&) = delete;

    void Update(const void* data, uint32_t n);
    void _Reset();
    void _Release();

    L3DDevice* device = nullptr;
    IDirect3DVertexBuffer9* buffer = nullptr;
    uint32_t dynamic = 0;
    uint32_t size = 0;
    uint32_t fvf = kL3dVertexFvf;
    uint8_t refill = 0;
};

class L3DIBuffer {
public:
    L3DIBuffer() = default;
    ~L3DIBuffer();
    L3DIBuffer(const L3DIBuffer&) = delete;
    L3DIBuffer& operator=(const L3DIBuffer&) = delete;

    void Update(const void* data, uint32_t n);
    void _Reset();
    void _Release();

    L3DDevice* device = nullptr;
    IDirect3DIndexBuffer9* buffer = nullptr;
    uint32_t dynamic = 0;
    uint32_t size = 0;
    uint8_t refill = 0;
};

class L3DVShader {
public:
    L3DVShader() = default;
    ~L3DVShader();
    L3DVShader(const L3DVShader&) = delete;
    L3DVShader& operator=(const L3DVShader&) = delete;
    void _Release();

    L3DDevice* device = nullptr;
    IDirect3DVertexShader9* shader = nullptr;
};

class L3DPShader {
public:
    L3DPShader() = default;
    ~L3DPShader();
    L3DPShader(const L3DPShader&) = delete;
    L3DPShader& operator=(const L3DPShader&) = delete;
    void _Release();

    L3DDevice* device = nullptr;
    IDirect3DPixelShader9* shader = nullptr;
};

// ---- state cache ------------------------------------------------------------

struct L3DStateSlot {
    uint32_t flags = 0;  // kSupported | kPending | kChanged
    uint32_t unit = 0;   // sampler or stage
    uint32_t state = 0;
    uint32_t requested = 0;
    uint32_t applied = 0;
    uint32_t defaultValue = 0;
    L3DStateSlot* pendingNext = nullptr;
    L3DStateSlot* pendingPrev = nullptr;
    L3DStateSlot* changedPrev = nullptr;
    L3DStateSlot* changedNext = nullptr;
};

struct L3DTextureSlot {
    uint32_t flags = 0;
    uint32_t sampler = 0;
    IDirect3DBaseTexture9* requested = nullptr;
    IDirect3DBaseTexture9* applied = nullptr;
    L3DTextureSlot* pendingNext = nullptr;
    L3DTextureSlot* pendingPrev = nullptr;
    L3DTextureSlot* boundPrev = nullptr;
    L3DTextureSlot* boundNext = nullptr;
};

constexpr uint32_t kL3dSlotSupported = 0x1;
constexpr uint32_t kL3dSlotPending = 0x2;
constexpr uint32_t kL3dSlotChanged = 0x4;

constexpr uint32_t kL3dRenderStates = 210;
constexpr uint32_t kL3dSamplers = 4;
constexpr uint32_t kL3dSamplerStates = 14;
constexpr uint32_t kL3dStageStates = 33;

// ---- the device -------------------------------------------------------------

class L3DDevice {
public:
    L3DDevice() = default;
    ~L3DDevice();
    L3DDevice(const L3DDevice&) = delete;
    L3DDevice& operator=(const L3DDevice&) = delete;

    // Creation (fatal on failure).
    void Create(HWND window, uint32_t adapter, uint32_t bits, uint32_t width, uint32_t height,
                uint32_t options);
    void _CreateTextureManager();
    void Destroy();

    // Per frame.
    bool Reset(bool windowed);
    void SetViewport();
    bool CaptureBackBuffer(vosk::DFile& out);
    void _Unbind();

    // State cache.
    void SetStateRender(uint32_t state, uint32_t value);
    void SetStateSampler(uint32_t sampler, uint32_t state, uint32_t value);
    void SetStateTexStage(uint32_t stage, uint32_t state, uint32_t value);
    void SetStateTexture(uint32_t sampler, IDirect3DBaseTexture9* texture);
    void SetStateFVF(uint32_t fvf) { fvfRequested_ = fvf; }
    void SetStateDefault();
    void FlushState();
    void _InitState();
    void _RestoreState();

    // Textures.
    vosk::rcptr<L3DTexture> GetTexture(const char* name);
    void CreateTexture(vosk::rcptr<L3DTexture>& out, const char* name, uint32_t width,
                       uint32_t height, bool alpha, bool mip);
    vosk::rcptr<L3DTexture> CreateBlankTexture(uint32_t width, uint32_t height);
    void _CreateTextureImage(vosk::rcptr<L3DTexture>& out, const char* name, vosk::DImage& image,
                             bool alpha, bool mip);
    void CreateTextureDXTn(vosk::rcptr<L3DTexture>& out, const char* name, vosk::DFile& file,
                           bool alpha, bool mip, uint32_t size);
    void CreateTexturePack(vosk::rcptr<L3DTexture>& out, const char* name, int32_t pack,
                           const char* file, bool mip);
    // A texture from an open "kzt" container; false (nothing made) when the
    // file is no container.
    bool _CreateTextureContainer(vosk::rcptr<L3DTexture>& out, const char* name, vosk::DFile& file,
                                 bool mip);
    void _RoundSize(uint32_t& width, uint32_t& height) const;

    // Buffers and shaders.
    void _CreateVBuffer(vosk::rcptr<L3DVBuffer>& out, uint32_t size);
    void CreateVBuffer(vosk::rcptr<L3DVBuffer>& out, const void* data, uint32_t size);
    void _CreateIBuffer(vosk::rcptr<L3DIBuffer>& out, uint32_t size);
    void CreateIBuffer(vosk::rcptr<L3DIBuffer>& out, const void* data, uint32_t size);
    void CreateVShader(vosk::rcptr<L3DVShader>& out, vosk::DFile& file);

    // Direct bindings (compared before the Direct3D call).
    void SetVertexShader(IDirect3DVertexShader9* shader);
    void SetStreamSource(IDirect3DVertexBuffer9* buffer, uint32_t stride);
    void SetIndices(IDirect3DIndexBuffer9* buffer);
    // After a draw from user memory: stream 0 and the indices are unbound.
    void ForgetStreams() {
        stream0_ = nullptr;
        indices_ = nullptr;
    }

    // Queries.
    IDirect3DDevice9* GetDevice() const { return device_; }
    uint32_t GetFlags() const { return flags_; }
    bool IsWindowed() const { return windowed_; }
    bool IsLost() const { return lost_; }
    uint32_t GetDisplayBits() const { return displayBits_; }
    const D3DCAPS9& GetCaps() const { return caps_; }
    D3DFORMAT GetColourFormat() const { return colourFormat_; }
    D3DFORMAT GetAlphaFormat() const { return alphaFormat_; }
    DImageFormat GetColourImageFormat() const { return colourImage_; }
    DImageFormat GetAlphaImageFormat() const { return alphaImage_; }
    const D3DPRESENT_PARAMETERS& GetPresentation(bool windowed) const {
        return windowed ? windowPp_ : fullPp_;
    }
    const L3DStateSlot& RenderSlot(uint32_t state) const { return render_[state]; }
    const L3DStateSlot& SamplerSlot(uint32_t s, uint32_t state) const { return sampler_[s][state]; }
    const L3DStateSlot& StageSlot(uint32_t s, uint32_t state) const { return stage_[s][state]; }
    const L3DTextureSlot& TextureSlot(uint32_t s) const { return texture_[s]; }

    // Resource lists (non-owning).
    std::vector<L3DTexture*> textures;
    std::vector<L3DVBuffer*> vbuffers;
    std::vector<L3DIBuffer*> ibuffers;
    std::vector<L3DVShader*> vshaders;
    std::vector<L3DPShader*> pshaders;

private:
    void ClientSize(uint32_t& width, uint32_t& height) const;
    D3DFORMAT BackBufferFormat() const {
        return windowed_ ? windowPp_.BackBufferFormat : fullPp_.BackBufferFormat;
    }

    IDirect3DDevice9* device_ = nullptr;
    bool windowed_ = false;
    bool lost_ = false;
    HWND window_ = nullptr;
    uint32_t adapter_ = 0;
    D3DPRESENT_PARAMETERS fullPp_{};
    D3DPRESENT_PARAMETERS windowPp_{};
    uint32_t flags_ = 0;
    uint32_t displayBits_ = 0;
    uint32_t fullBits_ = 0;
    uint32_t desktopBits_ = 0;
    D3DCAPS9 caps_{};
    D3DFORMAT colourFormat_ = D3DFMT_UNKNOWN;
    DImageFormat colourImage_ = RGBA32;
    D3DFORMAT alphaFormat_ = D3DFMT_UNKNOWN;
    DImageFormat alphaImage_ = RGBA32;

    L3DStateSlot render_[kL3dRenderStates];
    L3DStateSlot* renderPending_ = nullptr;
    L3DStateSlot* renderChanged_ = nullptr;
    L3DStateSlot sampler_[kL3dSamplers][kL3dSamplerStates];
    L3DStateSlot* samplerPending_ = nullptr;
    L3DStateSlot* samplerChanged_ = nullptr;
    L3DStateSlot stage_[kL3dSamplers][kL3dStageStates];
    L3DStateSlot* stagePending_ = nullptr;
    L3DStateSlot* stageChanged_ = nullptr;
    L3DTextureSlot texture_[kL3dSamplers];
    L3DTextureSlot* texturePending_ = nullptr;
    L3DTextureSlot* textureBound_ = nullptr;
    uint32_t fvfRequested_ = kL3dVertexFvf;
    uint32_t fvfApplied_ = kL3dVertexFvf;

    IDirect3DVertexShader9* vshader_ = nullptr;
    bool softwareVp_ = false;
    IDirect3DPixelShader9* pshader_ = nullptr;
    IDirect3DVertexBuffer9* stream0_ = nullptr;
    IDirect3DIndexBuffer9* indices_ = nullptr;
};

// Opens the payload of a "kzt" container; false when `file` is no container.
bool l3dGetTextureData(vosk::DFile& file, vosk::DFile& member, uint32_t* size, bool* alpha,
                       bool compressed);

// Bytes of one DXT level of an edge length (DXT1 half of width x height).
uint32_t l3dDxtLevelBytes(uint32_t side, bool alpha);
// Levels of a compressed chain of that edge: 1, or with mip and side >= 8 one
// plus the halvings that stay at least 4.
uint32_t l3dDxtLevelCount(uint32_t side, bool mip);
