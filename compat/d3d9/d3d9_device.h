// IDirect3DDevice9 over an OpenGL 3.3 core context on the focus window.
//
// The back buffer is a framebuffer object (colour texture in the back buffer's
// format, depth renderbuffer in the automatic depth format) that Present blits
// to the window. It is stored top row first (GL row r is the surface's row r),
// so that GL's rule for pixel centres on an edge is Direct3D's top-left rule.
// Direct3D's conventions are kept: Clear is limited to the viewport (and to the
// scissor rectangle while the scissor test is on) and ignores the write masks,
// clockwise culling, [0,1] depth, pixel centres on integer coordinates, lines
// with their last pixel under D3DRS_LASTPIXEL, surfaces top-down. States are
// recorded by the Set methods and applied to GL at the next draw, and only
// where they differ from what GL holds. Every draw is validated against the
// data it reads; an invalid draw is refused with a report.
//
// GL is used on the thread that created the device only: other threads may
// AddRef and Release, every other call from them fails with D3DERR_INVALIDCALL.
// The last Release of the device itself belongs on its thread too (elsewhere its
// GL objects cannot be deleted and are left to the end of the process).
#pragma once

#include "compat/d3d9/d3d9.h"
#include "compat/d3d9/d3d9_ffp.h"
#include "compat/d3d9/d3d9_pixel.h"
#include "compat/d3d9/d3d9_testing.h"
#include "compat/d3d9/d3d9_vertex.h"

#include <epoxy/gl.h>

#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

class D3D9Object;
class D3D9Texture;
class D3D9Surface;
class D3D9SurfaceBase;
class D3D9VertexBuffer;
class D3D9IndexBuffer;
class D3D9VertexDeclaration;
class D3D9VertexShader;
struct D3D9VertexStage;

enum class D3D9GlKind { kTexture, kBuffer };

class D3D9Device final : public IDirect3DDevice9 {
public:
    // Validates the parameters, makes the context and the back buffer; on
    // success *out holds the device and presentation has the values filled in.
    static HRESULT create(D3D9Object* d3d, UINT adapter, HWND focusWindow, DWORD behaviorFlags,
                          D3DPRESENT_PARAMETERS* presentation, IDirect3DDevice9** out);

    HRESULT QueryInterface(REFIID riid, void** object) override;
    ULONG AddRef() override;
    ULONG Release() override;

    HRESULT TestCooperativeLevel() override;
    UINT GetAvailableTextureMem() override;
    HRESULT EvictManagedResources() override;
    HRESULT GetDirect3D(IDirect3D9** d3d) override;
    HRESULT GetDeviceCaps(D3DCAPS9* caps) override;
    HRESULT GetDisplayMode(UINT swapChain, D3DDISPLAYMODE* mode) override;
    HRESULT GetCreationParameters(D3DDEVICE_CREATION_PARAMETERS* parameters) override;
    HRESULT Reset(D3DPRESENT_PARAMETERS* presentation) override;
    HRESULT Present(const RECT* sourceRect, const RECT* destRect, HWND destWindowOverride,
                    const RGNDATA* dirtyRegion) override;
    HRESULT GetBackBuffer(UINT swapChain, UINT backBuffer, D3DBACKBUFFER_TYPE type,
                          IDirect3DSurface9** surface) override;
    HRESULT GetRenderTarget(DWORD renderTargetIndex, IDirect3DSurface9** surface) override;
    HRESULT GetDepthStencilSurface(IDirect3DSurface9** surface) override;

    HRESULT CreateTexture(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format,
                          D3DPOOL pool, IDirect3DTexture9** texture, HANDLE* sharedHandle) override;
    HRESULT CreateVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool,
                               IDirect3DVertexBuffer9** buffer, HANDLE* sharedHandle) override;
    HRESULT CreateIndexBuffer(UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                              IDirect3DIndexBuffer9** buffer, HANDLE* sharedHandle) override;
    HRESULT CreateOffscreenPlainSurface(UINT width, UINT height, D3DFORMAT format, D3DPOOL pool,
                                        IDirect3DSurface9** surface, HANDLE* sharedHandle) override;
    HRESULT GetRenderTargetData(IDirect3DSurface9* renderTarget,
                                IDirect3DSurface9* destSurface) override;

    HRESULT BeginScene() override;
    HRESULT EndScene() override;
    HRESULT Clear(DWORD count, const D3DRECT* rects, DWORD flags, D3DCOLOR color, float z,
                  DWORD stencil) override;
    HRESULT SetViewport(const D3DVIEWPORT9* viewport) override;
    HRESULT GetViewport(D3DVIEWPORT9* viewport) override;
    HRESULT SetScissorRect(const RECT* rect) override;
    HRESULT GetScissorRect(RECT* rect) override;

    HRESULT SetRenderState(D3DRENDERSTATETYPE state, DWORD value) override;
    HRESULT GetRenderState(D3DRENDERSTATETYPE state, DWORD* value) override;
    HRESULT SetTexture(DWORD stage, IDirect3DBaseTexture9* texture) override;
    HRESULT GetTexture(DWORD stage, IDirect3DBaseTexture9** texture) override;
    HRESULT SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value) override;
    HRESULT GetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD* value) override;
    HRESULT SetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD value) override;
    HRESULT GetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD* value) override;
    HRESULT SetSoftwareVertexProcessing(BOOL software) override;
    BOOL GetSoftwareVertexProcessing() override;

    HRESULT DrawPrimitive(D3DPRIMITIVETYPE type, UINT startVertex, UINT primitiveCount) override;
    HRESULT DrawIndexedPrimitive(D3DPRIMITIVETYPE type, INT baseVertexIndex, UINT minVertexIndex,
                                 UINT numVertices, UINT startIndex, UINT primitiveCount) override;
    HRESULT DrawPrimitiveUP(D3DPRIMITIVETYPE type, UINT primitiveCount, const void* vertexData,
                            UINT vertexStride) override;
    HRESULT DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE type, UINT minVertexIndex, UINT numVertices,
                                   UINT primitiveCount, const void* indexData,
                                   D3DFORMAT indexFormat, const void* vertexData,
                                   UINT vertexStride) override;

    HRESULT CreateVertexDeclaration(const D3DVERTEXELEMENT9* elements,
                                    IDirect3DVertexDeclaration9** declaration) override;
    HRESULT SetVertexDeclaration(IDirect3DVertexDeclaration9* declaration) override;
    HRESULT GetVertexDeclaration(IDirect3DVertexDeclaration9** declaration) override;
    HRESULT SetFVF(DWORD fvf) override;
    HRESULT GetFVF(DWORD* fvf) override;

    HRESULT CreateVertexShader(const DWORD* function, IDirect3DVertexShader9** shader) override;
    HRESULT CreateVertexShaderSized(const DWORD* function, UINT dwordCount,
                                    IDirect3DVertexShader9** shader) override;
    HRESULT SetVertexShader(IDirect3DVertexShader9* shader) override;
    HRESULT GetVertexShader(IDirect3DVertexShader9** shader) override;
    HRESULT SetVertexShaderConstantF(UINT startRegister, const float* data,
                                     UINT vector4fCount) override;
    HRESULT GetVertexShaderConstantF(UINT startRegister, float* data, UINT vector4fCount) override;

    HRESULT SetStreamSource(UINT stream, IDirect3DVertexBuffer9* buffer, UINT offsetInBytes,
                            UINT stride) override;
    HRESULT GetStreamSource(UINT stream, IDirect3DVertexBuffer9** buffer, UINT* offsetInBytes,
                            UINT* stride) override;
    HRESULT SetIndices(IDirect3DIndexBuffer9* indices) override;
    HRESULT GetIndices(IDirect3DIndexBuffer9** indices) override;

    HRESULT CreatePixelShader(const DWORD* function, IDirect3DPixelShader9** shader) override;
    HRESULT SetPixelShader(IDirect3DPixelShader9* shader) override;
    HRESULT GetPixelShader(IDirect3DPixelShader9** shader) override;

    // ---- For the objects of this device.

    // True on the thread that created the device.
    bool onDeviceThread() const { return std::this_thread::get_id() == thread_; }
    // Makes the context current for GL work; false, with a report naming the
    // caller, off the device thread.
    bool useGl(const char* caller);
    // Deletes a GL object now, or on the device thread later when called elsewhere.
    void deleteGl(D3D9GlKind kind, GLuint name);
    // Binds a texture on the unit kept for uploads (it is never sampled).
    void bindUploadTexture(GLuint texture);
    // Binds a buffer on GL_COPY_WRITE_BUFFER for uploads (no vertex-array state changes).
    void bindUploadBuffer(GLuint buffer);
    // A default-pool object the application holds appeared or went away.
    void countDefaultPool(int32_t delta);

    const D3DCAPS9& caps() const { return caps_; }
    bool compressionOffered() const;
    // Reports through the win32 hook; invalid-call texts are limited to a number
    // per kind so that a broken draw repeated every frame cannot flood the log.
    void report(int32_t level, const std::string& text);
    void refuse(const char* caller, const std::string& why);

    // The back buffer for its surface: size, format, and its pixels top-down.
    const D3DPRESENT_PARAMETERS& presentation() const { return pp_; }
    bool readBackBuffer(const RECT& rect, uint8_t* out, uint32_t pitch);
    bool writeBackBuffer(const RECT& rect, const uint8_t* in, uint32_t pitch);

    D3D9DeviceStats stats() const { return stats_; }
    void injectLoss(uint32_t lostCalls);

private:
    D3D9Device(D3D9Object* d3d, UINT adapter, HWND focusWindow, DWORD behaviorFlags);
    ~D3D9Device() override;

    // ---- creation, back buffer, loss
    // The parameters with Direct3D's fill-ins, or a failure with a report.
    HRESULT validatePresentation(const D3DPRESENT_PARAMETERS& in, D3DPRESENT_PARAMETERS* out,
                                 HWND* window, bool creating);
    HRESULT initGl(std::string* error);
    bool makeBackBuffer(std::string* error);
    void freeBackBuffer();
    bool applyWindowMode(const D3DPRESENT_PARAMETERS& pp, std::string* error);
    void resetGlShadow();
    void drainDeletes();
    // States to Direct3D's defaults and every binding dropped.
    void resetDeviceState();
    void unbindAll();
    bool lost() const { return loss_ != Loss::kOk; }

    // ---- draws (d3d9_device_draw.cpp)
    struct DrawCall;
    HRESULT draw(const char* caller, DrawCall& call);
    bool resolveLayout(const char* caller, const D3D9VertexLayout** layout);
    bool applyState(const char* caller, const D3D9VertexLayout& layout);
    bool selectProgram(const char* caller, const D3D9VertexLayout& layout);
    void applyFixedState();
    void applySamplers();
    void applyTextures();
    void uploadConstants();
    void setAttribute(GLuint location, GLuint buffer, const D3D9GlAttribFormat& format,
                      GLsizei stride, uintptr_t offset);
    // Which element feeds which attribute location, for the layout and the vertex shader.
    void buildBindings(const D3D9VertexLayout& layout);
    void bindAttributes(bool userPointer, GLuint userBuffer, UINT userStride);
    // The last pixel of each line (D3DRS_LASTPIXEL): the end vertices drawn as
    // points, since GL leaves the last pixel of a line out.
    void drawLastPixels(const DrawCall& call, uint64_t count, GLint firstVertex,
                        uintptr_t indexOffset, uint32_t indexSize, GLint baseVertex);
    uint64_t streamUp(GLuint buffer, uint64_t* capacity, uint64_t* offset, const void* data,
                      uint64_t size, uint32_t align);

    // ---- GL shadow, so that only changes reach GL
    struct AttribShadow {
        bool enabled = false;
        GLuint buffer = 0;
        GLint size = 0;
        GLenum type = 0;
        GLboolean normalized = GL_FALSE;
        GLsizei stride = 0;
        uintptr_t offset = 0;
    };
    struct GlShadow {
        bool depthTest = false;
        GLenum depthFunc = GL_LESS;
        bool depthMask = true;
        bool cull = false;
        GLenum frontFace = GL_CCW;
        bool blend = false;
        GLenum blendSrc = GL_ONE, blendDst = GL_ZERO, blendSrcAlpha = GL_ONE,
               blendDstAlpha = GL_ZERO;
        GLenum blendEq = GL_FUNC_ADD, blendEqAlpha = GL_FUNC_ADD;
        uint32_t blendColor = 0;
        uint32_t colorMask = 0xF;
        bool scissorTest = false;
        GLint scissor[4] = {0, 0, 0, 0};
        GLint viewport[4] = {0, 0, 0, 0};
        float depthRange[2] = {0.0f, 1.0f};
        GLenum polygonMode = GL_FILL;
        bool polygonOffset = false;
        float offsetFactor = 0.0f, offsetUnits = 0.0f;
        GLuint program = 0;
        GLuint activeUnit = 0;
        GLuint unitTexture[kD3D9TextureUnits + 1] = {};
        GLuint elementBuffer = 0;
        AttribShadow attribs[16];
        uint32_t attribEnabled = 0;  // the locations whose arrays are enabled
    };
    void setScissor(bool enabled, GLint x, GLint y, GLint w, GLint h);
    void setColorMask(uint32_t mask);
    void setDepthMask(bool mask);
    void setActiveUnit(GLuint unit);

    // ---- programs
    struct Program {
        GLuint id = 0;
        bool failed = false;
        GLint fixup = -1, viewport = -1, fogParams = -1;
        GLint tfactor = -1, fogColor = -1, alphaRef = -1, stageConstant = -1;
        uint64_t uniformStamp = 0;
    };
    // What a generated program depends on, packed into bytes so that a draw
    // looks its program up without building text: the vertex half (the number
    // of the vertex shader's stage, 0 for the fixed-function path, and the
    // fixed-function key), flat shading and the pixel key.
    struct ProgramKey {
        static constexpr size_t kSize = 4 + sizeof(D3D9FfpVertexKey) + 1 + sizeof(D3D9PixelKey);
        uint8_t bytes[kSize] = {};
        bool operator==(const ProgramKey& other) const {
            return std::memcmp(bytes, other.bytes, kSize) == 0;
        }
    };
    struct ProgramKeyHash {
        size_t operator()(const ProgramKey& key) const;
    };
    static ProgramKey programKey(uint32_t stageId, const D3D9FfpVertexKey& ffp, bool flat,
                                 const D3D9PixelKey& pixel);
    // The program of a key, built from the texts on the first use.
    Program* program(const ProgramKey& key, const D3D9VertexStage* stage,
                     const D3D9FfpVertexKey& ffp, bool flat, const D3D9PixelKey& pixel);
    void setProgramUniforms(Program& p);

    // ---- identity and creation
    std::atomic<uint32_t> references_{1};
    D3D9Object* const d3d_;
    const UINT adapter_;
    const HWND focusWindow_;
    const DWORD behavior_;
    const std::thread::id thread_;
    D3DCAPS9 caps_{};
    D3DPRESENT_PARAMETERS pp_{};
    HWND deviceWindow_ = nullptr;
    void* context_ = nullptr;  // SDL_GLContext
    bool clipControl_ = false;
    float maxLodBias_ = 0.0f;
    int32_t swapInterval_ = -1;
    bool fullscreen_ = false;

    // ---- loss
    enum class Loss { kOk, kLost, kNotReset };
    Loss loss_ = Loss::kOk;
    uint32_t lostCallsLeft_ = 0;
    std::atomic<int32_t> defaultPool_{0};

    // ---- back buffer
    GLuint fbo_ = 0;
    GLuint colorTexture_ = 0;
    GLuint depthBuffer_ = 0;
    const D3D9PixelFormat* backFormat_ = nullptr;
    bool hasDepth_ = false;
    bool hasStencil_ = false;
    D3D9Surface* backBuffer_ = nullptr;    // owned (bound), public count held by the application
    D3D9Surface* depthSurface_ = nullptr;  // the same; null without automatic depth

    // ---- recorded Direct3D state
    DWORD renderStates_[256] = {};
    DWORD stageStates_[kD3D9Stages][kD3D9StageStates] = {};
    DWORD samplerStates_[16][14] = {};
    D3D9Texture* textures_[16] = {};
    struct Stream {
        D3D9VertexBuffer* buffer = nullptr;
        UINT offset = 0;
        UINT stride = 0;
    };
    Stream streams_[kD3D9Streams];
    D3D9IndexBuffer* indices_ = nullptr;
    D3D9VertexDeclaration* declaration_ = nullptr;
    DWORD fvf_ = 0;
    const D3D9VertexLayout* fvfLayout_ = nullptr;  // the layout of fvf_, in fvfLayouts_
    D3D9VertexShader* vertexShader_ = nullptr;
    std::vector<float> constants_;  // MaxVertexShaderConst vec4
    uint32_t constantsDirtyLow_ = 0, constantsDirtyHigh_ = 0;
    D3DVIEWPORT9 viewport_{};
    RECT scissorRect_{};
    bool inScene_ = false;
    BOOL softwareVp_ = FALSE;

    // What changed since the last draw.
    enum Dirty : uint32_t {
        kDirtyFixed = 1u << 0,     // depth, cull, blend, masks, scissor, raster, viewport
        kDirtyProgram = 1u << 1,   // anything in the program keys
        kDirtyUniforms = 1u << 2,  // values the programs read
        kDirtySamplers = 1u << 3,
        kDirtyTextures = 1u << 4,
        kDirtyAll = 0xFFFFFFFFu,
    };
    uint32_t dirty_ = kDirtyAll;
    // The attribute arrays no longer match the streams (a stream, the layout,
    // the shader or a buffer changed, or a user-pointer draw used the ring).
    bool attribsDirty_ = true;
    uint32_t samplersDirty_ = 0xF;
    uint64_t uniformStamp_ = 1;

    // ---- GL objects of the device
    GlShadow gl_;
    GLuint vao_ = 0;
    GLuint samplers_[kD3D9TextureUnits] = {};
    GLuint constantBuffer_ = 0;
    GLuint upVertices_ = 0, upIndices_ = 0;
    uint64_t upVertexCapacity_ = 0, upVertexOffset_ = 0;
    uint64_t upIndexCapacity_ = 0, upIndexOffset_ = 0;
    std::unordered_map<ProgramKey, std::unique_ptr<Program>, ProgramKeyHash> programs_;
    // Numbers of vertex-shader stage keys: equal keys get equal numbers (from 1).
    std::map<std::string, uint32_t> stageIds_;
    bool lightingReported_ = false;
    Program* currentProgram_ = nullptr;
    bool currentUsesConstants_ = false;
    struct AttribBinding {
        uint32_t stream = 0;
        uint32_t offset = 0;
        D3D9GlAttribFormat format;
    };
    AttribBinding bindings_[16];  // by attribute location
    uint32_t bindingMask_ = 0;    // the locations that bindings_ feeds
    // Scratch for drawLastPixels, kept so that line draws allocate nothing.
    std::vector<GLint> pointFirsts_, pointBases_;
    std::vector<GLsizei> pointCounts_;
    std::vector<const void*> pointOffsets_;
    std::map<DWORD, std::unique_ptr<D3D9VertexLayout>> fvfLayouts_;

    std::mutex deleteMutex_;
    std::vector<std::pair<D3D9GlKind, GLuint>> pendingDeletes_;
    std::atomic<bool> haveDeletes_{false};

    std::mutex reportMutex_;
    std::map<std::string, uint32_t> refusals_;
    std::map<std::string, bool, std::less<>> reportedOnce_;
    // Render states whose unsupported use was reported.
    bool stateReported_[256] = {};
    // Reports a text the first time only; a repeated text allocates nothing.
    void reportOnce(std::string_view text);

    D3D9DeviceStats stats_{};
};
