#include "compat/d3d9/d3d9_device.h"

#include "compat/d3d9/d3d9_buffer.h"
#include "compat/d3d9/d3d9_declaration.h"
#include "compat/d3d9/d3d9_format.h"
#include "compat/d3d9/d3d9_gl.h"
#include "compat/d3d9/d3d9_object.h"
#include "compat/win32/win32_report.h"
#include "compat/d3d9/d3d9_texture.h"
#include "compat/d3d9/d3d9_vs_program.h"
#include "compat/d3d9/d3d9_vshader.h"
#include "compat/win32/win32_window.h"

#include <SDL.h>

#include <algorithm>
#include <cstring>

namespace {

constexpr UINT kTextureMemory = 256u * 1024u * 1024u;
constexpr DWORD kVertexProcessing = D3DCREATE_SOFTWARE_VERTEXPROCESSING |
                                    D3DCREATE_HARDWARE_VERTEXPROCESSING |
                                    D3DCREATE_MIXED_VERTEXPROCESSING;
// Refusals reported per caller before the rest are only counted.
constexpr uint32_t kRefusalReports = 20;

// The display format a full-screen back buffer of this format runs on.
D3DFORMAT displayFormatOf(D3DFORMAT backBuffer) {
    switch (backBuffer) {
        case D3DFMT_A8R8G8B8:
        case D3DFMT_X8R8G8B8: return D3DFMT_X8R8G8B8;
        case D3DFMT_A1R5G5B5:
        case D3DFMT_X1R5G5B5: return D3DFMT_X1R5G5B5;
        default: return backBuffer;
    }
}

GLenum depthStorage(D3DFORMAT format, bool* stencil) {
    *stencil = false;
    switch (format) {
        case D3DFMT_D16: return GL_DEPTH_COMPONENT16;
        case D3DFMT_D24X8: return GL_DEPTH_COMPONENT24;
        case D3DFMT_D32: return GL_DEPTH_COMPONENT32;
        case D3DFMT_D24S8: *stencil = true; return GL_DEPTH24_STENCIL8;
        default: return 0;
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// Creation and lifetime.

HRESULT D3D9Device::create(D3D9Object* d3d, UINT adapter, HWND focusWindow, DWORD behaviorFlags,
                           D3DPRESENT_PARAMETERS* presentation, IDirect3DDevice9** out) {
    const char* const caller = "[IDirect3D9::CreateDevice] ";
    const D3D9Adapter* a = d3d->adapter(adapter);
    const DWORD vp = behaviorFlags & kVertexProcessing;
    if (vp != D3DCREATE_SOFTWARE_VERTEXPROCESSING && vp != D3DCREATE_HARDWARE_VERTEXPROCESSING &&
        vp != D3DCREATE_MIXED_VERTEXPROCESSING) {
        win32ReportUtf8(1,
                        std::string(caller) + "exactly one vertex processing mode must be given");
        return D3DERR_INVALIDCALL;
    }
    if ((behaviorFlags & D3DCREATE_PUREDEVICE) && vp != D3DCREATE_HARDWARE_VERTEXPROCESSING) {
        win32ReportUtf8(1, std::string(caller) + "a pure device needs hardware vertex processing");
        return D3DERR_INVALIDCALL;
    }
    // Hardware vertex processing is the vertex shaders (there is no
    // fixed-function transform and lighting to offer).
    if (vp != D3DCREATE_SOFTWARE_VERTEXPROCESSING &&
        a->caps.VertexShaderVersion < D3DVS_VERSION(1u, 1u)) {
        return D3DERR_NOTAVAILABLE;
    }
    if (!focusWindow->window || !(SDL_GetWindowFlags(focusWindow->window) & SDL_WINDOW_OPENGL)) {
        win32ReportUtf8(
            1, std::string(caller) + "the focus window is not an OpenGL window of this layer");
        return D3DERR_INVALIDCALL;
    }

    auto* device = new D3D9Device(d3d, adapter, focusWindow, behaviorFlags);
    D3DPRESENT_PARAMETERS filled{};
    HWND window = nullptr;
    HRESULT hr = device->validatePresentation(*presentation, &filled, &window, true);
    if (hr == D3DERR_INVALIDCALL && presentation->BackBufferCount > 1)
        presentation->BackBufferCount = 1;
    if (FAILED(hr)) {
        device->Release();
        return hr;
    }
    device->pp_ = filled;
    device->deviceWindow_ = window;
    std::string error;
    hr = device->initGl(&error);
    if (FAILED(hr)) {
        win32ReportUtf8(1, std::string(caller) + error);
        device->Release();
        return hr;
    }
    *presentation = filled;
    *out = device;
    return D3D_OK;
}

D3D9Device::D3D9Device(D3D9Object* d3d, UINT adapter, HWND focusWindow, DWORD behaviorFlags)
    : d3d_(d3d),
      adapter_(adapter),
      focusWindow_(focusWindow),
      behavior_(behaviorFlags),
      thread_(std::this_thread::get_id()) {
    d3d_->AddRef();
    caps_ = d3d_->adapter(adapter)->caps;
    constants_.assign(static_cast<size_t>(caps_.MaxVertexShaderConst) * 4, 0.0f);
}

D3D9Device::~D3D9Device() {
    if (context_ && !onDeviceThread()) {
        // The context is current on the device's thread: nothing of GL can be
        // touched here. The objects go; their GL names stay until the process ends.
        win32ReportUtf8(
            1,
            "[IDirect3DDevice9::Release] the device was released off its thread; its GL objects are left");
        unbindAll();
        if (backBuffer_) backBuffer_->unbind();
        if (depthSurface_) depthSurface_->unbind();
    } else if (context_) {
        SDL_GL_MakeCurrent(deviceWindow_->window, context_);
        unbindAll();
        freeBackBuffer();
        drainDeletes();
        for (auto& entry : programs_) {
            if (entry.second->id) glDeleteProgram(entry.second->id);
        }
        programs_.clear();
        glDeleteSamplers(kD3D9TextureUnits, samplers_);
        glDeleteVertexArrays(1, &vao_);
        const GLuint buffers[] = {constantBuffer_, upVertices_, upIndices_};
        glDeleteBuffers(3, buffers);
        if (fullscreen_) SDL_SetWindowFullscreen(deviceWindow_->window, 0);
        SDL_GL_MakeCurrent(deviceWindow_->window, nullptr);
        std::lock_guard<std::mutex> lock(d3d9SdlMutex());
        SDL_GL_DeleteContext(context_);
    }
    d3d_->Release();
}

HRESULT D3D9Device::QueryInterface(REFIID, void** object) {
    if (object) *object = nullptr;
    return E_NOINTERFACE;
}

ULONG D3D9Device::AddRef() {
    return references_.fetch_add(1, std::memory_order_relaxed) + 1;
}

ULONG D3D9Device::Release() {
    const uint32_t left = references_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) delete this;
    return left;
}

HRESULT D3D9Device::validatePresentation(const D3DPRESENT_PARAMETERS& in,
                                         D3DPRESENT_PARAMETERS* out, HWND* windowOut,
                                         bool creating) {
    const char* const caller = creating ? "IDirect3D9::CreateDevice" : "IDirect3DDevice9::Reset";
    const auto fail = [&](const std::string& why) {
        win32ReportUtf8(1, std::string("[") + caller + "] " + why);
        return D3DERR_INVALIDCALL;
    };
    D3DPRESENT_PARAMETERS pp = in;
    HWND window = pp.hDeviceWindow ? pp.hDeviceWindow : focusWindow_;
    if (!window || !window->window) return fail("no device window");
    if (!creating && window != deviceWindow_) return fail("the device window cannot change");
    const D3D9Adapter* a = d3d_->adapter(adapter_);

    if (pp.BackBufferCount == 0) pp.BackBufferCount = 1;
    if (pp.BackBufferCount > 1) return fail("one back buffer is offered");
    if (pp.MultiSampleType != D3DMULTISAMPLE_NONE || pp.MultiSampleQuality != 0) {
        return fail("multisampling is not offered");
    }
    if (pp.SwapEffect < D3DSWAPEFFECT_DISCARD || pp.SwapEffect > D3DSWAPEFFECT_COPY)
        return fail("unknown swap effect");
    if (pp.PresentationInterval != D3DPRESENT_INTERVAL_DEFAULT &&
        pp.PresentationInterval != D3DPRESENT_INTERVAL_ONE &&
        pp.PresentationInterval != D3DPRESENT_INTERVAL_IMMEDIATE) {
        return fail("presentation interval " + std::to_string(pp.PresentationInterval) +
                    " is not offered");
    }
    if (pp.Windowed) {
        if (pp.FullScreen_RefreshRateInHz != 0) return fail("a window has no refresh rate");
        int w = 0, h = 0;
        SDL_GetWindowSize(window->window, &w, &h);
        if (pp.BackBufferWidth == 0) pp.BackBufferWidth = static_cast<UINT>(std::max(w, 1));
        if (pp.BackBufferHeight == 0) pp.BackBufferHeight = static_cast<UINT>(std::max(h, 1));
        if (pp.BackBufferFormat == D3DFMT_UNKNOWN) pp.BackBufferFormat = a->display.desktop.Format;
        if (d3d_->CheckDeviceType(adapter_, D3DDEVTYPE_HAL, a->display.desktop.Format,
                                  pp.BackBufferFormat, TRUE) != D3D_OK) {
            return fail("back buffer format " + std::to_string(pp.BackBufferFormat) +
                        " cannot show on the desktop");
        }
    } else {
        const D3DFORMAT display = displayFormatOf(pp.BackBufferFormat);
        if (d3d_->CheckDeviceType(adapter_, D3DDEVTYPE_HAL, display, pp.BackBufferFormat, FALSE) !=
            D3D_OK) {
            return fail("back buffer format " + std::to_string(pp.BackBufferFormat) +
                        " is not offered full screen");
        }
        bool found = false;
        for (const D3D9ModeSize& mode : a->display.modes) {
            found |= mode.width == pp.BackBufferWidth && mode.height == pp.BackBufferHeight &&
                     (pp.FullScreen_RefreshRateInHz == 0 ||
                      mode.refreshRate == pp.FullScreen_RefreshRateInHz);
        }
        if (!found) {
            return fail("no display mode " + std::to_string(pp.BackBufferWidth) + "x" +
                        std::to_string(pp.BackBufferHeight));
        }
    }
    if (pp.BackBufferWidth > caps_.MaxTextureWidth ||
        pp.BackBufferHeight > caps_.MaxTextureHeight) {
        return fail("the back buffer is larger than the device allows");
    }
    if (pp.EnableAutoDepthStencil && !d3d9IsDepthStencilFormat(pp.AutoDepthStencilFormat)) {
        return fail("depth format " + std::to_string(pp.AutoDepthStencilFormat) +
                    " is not offered");
    }
    pp.hDeviceWindow = window;
    *out = pp;
    *windowOut = window;
    return D3D_OK;
}

HRESULT D3D9Device::initGl(std::string* error) {
    {
        std::lock_guard<std::mutex> lock(d3d9SdlMutex());
        d3d9SetGlAttributes();
        context_ = SDL_GL_CreateContext(deviceWindow_->window);
    }
    if (!context_) {
        *error = std::string("no OpenGL 3.3 core context: ") + SDL_GetError();
        return D3DERR_NOTAVAILABLE;
    }
    if (SDL_GL_MakeCurrent(deviceWindow_->window, context_) != 0 || epoxy_gl_version() < 33) {
        *error = "the OpenGL context is older than 3.3";
        return D3DERR_NOTAVAILABLE;
    }
    clipControl_ = !d3d_->profile().noClipControl &&
                   (epoxy_gl_version() >= 45 || epoxy_has_gl_extension("GL_ARB_clip_control"));
    if (clipControl_) glClipControl(GL_LOWER_LEFT, GL_ZERO_TO_ONE);
    glGetFloatv(GL_MAX_TEXTURE_LOD_BIAS, &maxLodBias_);

    glGenVertexArrays(1, &vao_);
    glBindVertexArray(vao_);
    glGenSamplers(kD3D9TextureUnits, samplers_);
    for (GLuint i = 0; i < kD3D9TextureUnits; ++i) glBindSampler(i, samplers_[i]);
    glGenBuffers(1, &constantBuffer_);
    glBindBuffer(GL_UNIFORM_BUFFER, constantBuffer_);
    glBufferData(GL_UNIFORM_BUFFER, 256 * 16, nullptr, GL_DYNAMIC_DRAW);
    glBindBufferBase(GL_UNIFORM_BUFFER, 0, constantBuffer_);
    glGenBuffers(1, &upVertices_);
    glGenBuffers(1, &upIndices_);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glProvokingVertex(GL_FIRST_VERTEX_CONVENTION);
    // What a vertex without these elements gives: white diffuse, black specular
    // whose alpha (the fog factor of pre-transformed vertices) leaves no fog.
    glVertexAttrib4f(static_cast<GLuint>(d3d9FfpLocation(D3DDECLUSAGE_COLOR, 0)), 1.0f, 1.0f, 1.0f,
                     1.0f);
    glVertexAttrib4f(static_cast<GLuint>(d3d9FfpLocation(D3DDECLUSAGE_COLOR, 1)), 0.0f, 0.0f, 0.0f,
                     1.0f);

    if (!applyWindowMode(pp_, error)) win32ReportUtf8(1, "[IDirect3D9::CreateDevice] " + *error);
    if (!makeBackBuffer(error)) return D3DERR_NOTAVAILABLE;
    resetGlShadow();
    resetDeviceState();
    if (glGetError() != GL_NO_ERROR) {
        *error = "GL failed while setting up the device";
        return D3DERR_NOTAVAILABLE;
    }
    return D3D_OK;
}

bool D3D9Device::applyWindowMode(const D3DPRESENT_PARAMETERS& pp, std::string* error) {
    SDL_Window* window = deviceWindow_->window;
    if (pp.Windowed) {
        if (fullscreen_ && SDL_SetWindowFullscreen(window, 0) != 0) {
            *error = std::string("leaving full screen: ") + SDL_GetError();
            return false;
        }
        fullscreen_ = false;
        return true;
    }
    SDL_DisplayMode mode{};
    mode.w = static_cast<int>(pp.BackBufferWidth);
    mode.h = static_cast<int>(pp.BackBufferHeight);
    mode.refresh_rate = static_cast<int>(pp.FullScreen_RefreshRateInHz);
    if (SDL_SetWindowDisplayMode(window, &mode) != 0 ||
        SDL_SetWindowFullscreen(window, SDL_WINDOW_FULLSCREEN) != 0) {
        *error = std::string("entering full screen: ") + SDL_GetError();
        return false;
    }
    fullscreen_ = true;
    return true;
}

bool D3D9Device::makeBackBuffer(std::string* error) {
    backFormat_ = d3d9FindPixelFormat(pp_.BackBufferFormat);
    if (!backFormat_) {
        *error = "no GL storage for the back buffer format";
        return false;
    }
    const GLsizei w = static_cast<GLsizei>(pp_.BackBufferWidth),
                  h = static_cast<GLsizei>(pp_.BackBufferHeight);
    glGenTextures(1, &colorTexture_);
    bindUploadTexture(colorTexture_);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(backFormat_->internalFormat), w, h, 0,
                 backFormat_->glFormat, backFormat_->glType, nullptr);
    glGenFramebuffers(1, &fbo_);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, colorTexture_, 0);
    hasDepth_ = hasStencil_ = false;
    if (pp_.EnableAutoDepthStencil) {
        const GLenum storage = depthStorage(pp_.AutoDepthStencilFormat, &hasStencil_);
        glGenRenderbuffers(1, &depthBuffer_);
        glBindRenderbuffer(GL_RENDERBUFFER, depthBuffer_);
        glRenderbufferStorage(GL_RENDERBUFFER, storage, w, h);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER,
                                  hasStencil_ ? GL_DEPTH_STENCIL_ATTACHMENT : GL_DEPTH_ATTACHMENT,
                                  GL_RENDERBUFFER, depthBuffer_);
        hasDepth_ = true;
    }
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
        *error = "the back buffer's framebuffer is incomplete";
        return false;
    }
    backBuffer_ = D3D9Surface::backBuffer(this, pp_.BackBufferWidth, pp_.BackBufferHeight,
                                          pp_.BackBufferFormat,
                                          (pp_.Flags & D3DPRESENTFLAG_LOCKABLE_BACKBUFFER) != 0);
    if (hasDepth_) {
        depthSurface_ = D3D9Surface::depth(this, pp_.BackBufferWidth, pp_.BackBufferHeight,
                                           pp_.AutoDepthStencilFormat);
    }
    // The GL shadow does not track framebuffers: the back buffer stays bound
    // except inside Present.
    glViewport(0, 0, w, h);
    gl_.viewport[0] = gl_.viewport[1] = 0;
    gl_.viewport[2] = w;
    gl_.viewport[3] = h;
    return true;
}

void D3D9Device::freeBackBuffer() {
    if (backBuffer_) backBuffer_->unbind();
    if (depthSurface_) depthSurface_->unbind();
    backBuffer_ = depthSurface_ = nullptr;
    if (fbo_) {
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glDeleteFramebuffers(1, &fbo_);
    }
    if (colorTexture_) deleteGl(D3D9GlKind::kTexture, colorTexture_);
    if (depthBuffer_) glDeleteRenderbuffers(1, &depthBuffer_);
    fbo_ = colorTexture_ = depthBuffer_ = 0;
}

void D3D9Device::resetGlShadow() {
    glDisable(GL_DEPTH_TEST);
    glDepthFunc(GL_LESS);
    glDepthMask(GL_TRUE);
    glDisable(GL_CULL_FACE);
    glCullFace(GL_BACK);
    glFrontFace(GL_CCW);
    glDisable(GL_BLEND);
    glBlendFuncSeparate(GL_ONE, GL_ZERO, GL_ONE, GL_ZERO);
    glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
    glBlendColor(0.0f, 0.0f, 0.0f, 0.0f);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glDisable(GL_SCISSOR_TEST);
    glScissor(0, 0, 0, 0);
    glDepthRange(0.0, 1.0);
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    glDisable(GL_POLYGON_OFFSET_FILL);
    glPolygonOffset(0.0f, 0.0f);
    glDisable(GL_STENCIL_TEST);
    glStencilMask(0xFFFFFFFFu);
    glUseProgram(0);
    for (GLuint unit = 0; unit <= kD3D9TextureUnits; ++unit) {
        glActiveTexture(GL_TEXTURE0 + unit);
        glBindTexture(GL_TEXTURE_2D, 0);
    }
    glActiveTexture(GL_TEXTURE0);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    for (GLuint i = 0; i < 16; ++i) glDisableVertexAttribArray(i);
    const GLint viewport[4] = {gl_.viewport[0], gl_.viewport[1], gl_.viewport[2], gl_.viewport[3]};
    gl_ = GlShadow();
    std::memcpy(gl_.viewport, viewport, sizeof(viewport));
    attribsDirty_ = true;
}

void D3D9Device::unbindAll() {
    for (D3D9Texture*& t : textures_) {
        if (t) t->unbindPublic();
        t = nullptr;
    }
    for (Stream& s : streams_) {
        if (s.buffer) s.buffer->unbind();
        s = Stream();
    }
    if (indices_) indices_->unbind();
    indices_ = nullptr;
    if (declaration_) declaration_->unbind();
    declaration_ = nullptr;
    if (vertexShader_) vertexShader_->unbind();
    vertexShader_ = nullptr;
}

// ---------------------------------------------------------------------------
// Services for the objects of the device.

bool D3D9Device::useGl(const char* caller) {
    if (!onDeviceThread()) {
        refuse(caller, "called off the thread that created the device");
        return false;
    }
    if (SDL_GL_GetCurrentContext() != context_) SDL_GL_MakeCurrent(deviceWindow_->window, context_);
    if (haveDeletes_.load(std::memory_order_acquire)) drainDeletes();
    return true;
}

void D3D9Device::deleteGl(D3D9GlKind kind, GLuint name) {
    if (!onDeviceThread() || !context_) {
        std::lock_guard<std::mutex> lock(deleteMutex_);
        pendingDeletes_.emplace_back(kind, name);
        haveDeletes_.store(true, std::memory_order_release);
        return;
    }
    if (SDL_GL_GetCurrentContext() != context_) SDL_GL_MakeCurrent(deviceWindow_->window, context_);
    if (kind == D3D9GlKind::kTexture) {
        glDeleteTextures(1, &name);
        for (GLuint& t : gl_.unitTexture) {
            if (t == name) t = 0;
        }
    } else {
        glDeleteBuffers(1, &name);
        // Deleting a buffer detaches it from the vertex array: re-specify every
        // attribute that used it.
        for (AttribShadow& a : gl_.attribs) {
            if (a.buffer == name) a = AttribShadow{a.enabled, 0};
        }
        attribsDirty_ = true;
        if (gl_.elementBuffer == name) gl_.elementBuffer = 0;
    }
}

void D3D9Device::drainDeletes() {
    std::vector<std::pair<D3D9GlKind, GLuint>> pending;
    {
        std::lock_guard<std::mutex> lock(deleteMutex_);
        pending.swap(pendingDeletes_);
        haveDeletes_.store(false, std::memory_order_release);
    }
    if (!context_) return;
    for (const auto& p : pending) deleteGl(p.first, p.second);
}

void D3D9Device::bindUploadTexture(GLuint texture) {
    setActiveUnit(kD3D9TextureUnits);
    if (gl_.unitTexture[kD3D9TextureUnits] != texture) {
        glBindTexture(GL_TEXTURE_2D, texture);
        gl_.unitTexture[kD3D9TextureUnits] = texture;
    }
}

void D3D9Device::bindUploadBuffer(GLuint buffer) {
    glBindBuffer(GL_COPY_WRITE_BUFFER, buffer);
}

void D3D9Device::countDefaultPool(int32_t delta) {
    defaultPool_.fetch_add(delta, std::memory_order_acq_rel);
}

bool D3D9Device::compressionOffered() const {
    return d3d_->compressionOffered();
}

void D3D9Device::report(int32_t level, const std::string& text) {
    win32ReportUtf8(level, text);
}

void D3D9Device::refuse(const char* caller, const std::string& why) {
    uint32_t count;
    {
        std::lock_guard<std::mutex> lock(reportMutex_);
        count = ++refusals_[caller];
    }
    if (count <= kRefusalReports) {
        win32ReportUtf8(1, std::string("[") + caller + "] " + why);
    } else if (count == kRefusalReports + 1) {
        win32ReportUtf8(1, std::string("[") + caller + "] further refusals are not reported");
    }
}

void D3D9Device::reportOnce(std::string_view text) {
    {
        std::lock_guard<std::mutex> lock(reportMutex_);
        if (reportedOnce_.find(text) != reportedOnce_.end()) return;
        reportedOnce_.emplace(std::string(text), true);
    }
    win32ReportUtf8(1, text);
}

void D3D9Device::injectLoss(uint32_t lostCalls) {
    loss_ = Loss::kLost;
    lostCallsLeft_ = lostCalls;
}

bool D3D9Device::readBackBuffer(const RECT& rect, uint8_t* out, uint32_t pitch) {
    const uint32_t width = static_cast<uint32_t>(rect.right - rect.left);
    const uint32_t height = static_cast<uint32_t>(rect.bottom - rect.top);
    // The back buffer's GL rows are its rows, top first, as surfaces have them.
    glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo_);
    glPixelStorei(GL_PACK_ROW_LENGTH, static_cast<GLint>(pitch / backFormat_->bytes));
    glReadPixels(rect.left, rect.top, static_cast<GLsizei>(width), static_cast<GLsizei>(height),
                 backFormat_->glFormat, backFormat_->glType, out);
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    if (backFormat_->opaqueAlpha && backFormat_->bytes == 4) {
        for (uint32_t y = 0; y < height; ++y) {
            for (uint32_t x = 0; x < width; ++x)
                out[static_cast<size_t>(y) * pitch + x * 4 + 3] = 0xFF;
        }
    }
    return glGetError() == GL_NO_ERROR;
}

bool D3D9Device::writeBackBuffer(const RECT& rect, const uint8_t* in, uint32_t pitch) {
    const uint32_t width = static_cast<uint32_t>(rect.right - rect.left);
    const uint32_t height = static_cast<uint32_t>(rect.bottom - rect.top);
    bindUploadTexture(colorTexture_);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, static_cast<GLint>(pitch / backFormat_->bytes));
    glTexSubImage2D(GL_TEXTURE_2D, 0, rect.left, rect.top, static_cast<GLsizei>(width),
                    static_cast<GLsizei>(height), backFormat_->glFormat, backFormat_->glType, in);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    return glGetError() == GL_NO_ERROR;
}

// ---------------------------------------------------------------------------
// Device-level queries.

HRESULT D3D9Device::TestCooperativeLevel() {
    switch (loss_) {
        case Loss::kOk: return D3D_OK;
        case Loss::kLost:
            if (lostCallsLeft_ > 0) {
                --lostCallsLeft_;
                return D3DERR_DEVICELOST;
            }
            loss_ = Loss::kNotReset;
            return D3DERR_DEVICENOTRESET;
        default: return D3DERR_DEVICENOTRESET;
    }
}

UINT D3D9Device::GetAvailableTextureMem() {
    return kTextureMemory;
}

HRESULT D3D9Device::EvictManagedResources() {
    return D3D_OK;
}

HRESULT D3D9Device::GetDirect3D(IDirect3D9** d3d) {
    if (!d3d) return D3DERR_INVALIDCALL;
    d3d_->AddRef();
    *d3d = d3d_;
    return D3D_OK;
}

HRESULT D3D9Device::GetDeviceCaps(D3DCAPS9* caps) {
    if (!caps) return D3DERR_INVALIDCALL;
    *caps = caps_;
    return D3D_OK;
}

HRESULT D3D9Device::GetDisplayMode(UINT swapChain, D3DDISPLAYMODE* mode) {
    if (!mode || swapChain != 0) return D3DERR_INVALIDCALL;
    if (pp_.Windowed) return d3d_->GetAdapterDisplayMode(adapter_, mode);
    *mode = {pp_.BackBufferWidth, pp_.BackBufferHeight, pp_.FullScreen_RefreshRateInHz,
             displayFormatOf(pp_.BackBufferFormat)};
    return D3D_OK;
}

HRESULT D3D9Device::GetCreationParameters(D3DDEVICE_CREATION_PARAMETERS* parameters) {
    if (!parameters) return D3DERR_INVALIDCALL;
    *parameters = {adapter_, D3DDEVTYPE_HAL, focusWindow_, behavior_};
    return D3D_OK;
}

HRESULT D3D9Device::GetBackBuffer(UINT swapChain, UINT backBuffer, D3DBACKBUFFER_TYPE,
                                  IDirect3DSurface9** surface) {
    if (!surface) return D3DERR_INVALIDCALL;
    *surface = nullptr;
    if (swapChain != 0 || backBuffer != 0 || !backBuffer_) return D3DERR_INVALIDCALL;
    backBuffer_->AddRef();
    *surface = backBuffer_;
    return D3D_OK;
}

HRESULT D3D9Device::GetRenderTarget(DWORD index, IDirect3DSurface9** surface) {
    if (!surface) return D3DERR_INVALIDCALL;
    *surface = nullptr;
    if (index != 0 || !backBuffer_) return D3DERR_INVALIDCALL;
    backBuffer_->AddRef();
    *surface = backBuffer_;
    return D3D_OK;
}

HRESULT D3D9Device::GetDepthStencilSurface(IDirect3DSurface9** surface) {
    if (!surface) return D3DERR_INVALIDCALL;
    *surface = nullptr;
    if (!depthSurface_) return D3DERR_NOTFOUND;
    depthSurface_->AddRef();
    *surface = depthSurface_;
    return D3D_OK;
}

// ---------------------------------------------------------------------------
// Presentation and reset.

HRESULT D3D9Device::Present(const RECT* sourceRect, const RECT* destRect, HWND destWindowOverride,
                            const RGNDATA*) {
    static const char* const kCaller = "IDirect3DDevice9::Present";
    if (!useGl(kCaller)) return D3DERR_INVALIDCALL;
    if (lost()) return D3DERR_DEVICELOST;
    if (inScene_) {
        refuse(kCaller, "called inside BeginScene/EndScene");
        return D3DERR_INVALIDCALL;
    }
    if (destWindowOverride && destWindowOverride != deviceWindow_) {
        refuse(kCaller, "presenting to another window is not offered");
        return D3DERR_INVALIDCALL;
    }
    if ((sourceRect || destRect) && pp_.SwapEffect != D3DSWAPEFFECT_COPY) {
        refuse(kCaller, "rectangles need D3DSWAPEFFECT_COPY");
        return D3DERR_INVALIDCALL;
    }
    const LONG bw = static_cast<LONG>(pp_.BackBufferWidth),
               bh = static_cast<LONG>(pp_.BackBufferHeight);
    RECT src = sourceRect ? *sourceRect : RECT{0, 0, bw, bh};
    src.left = std::clamp<LONG>(src.left, 0, bw);
    src.right = std::clamp<LONG>(src.right, 0, bw);
    src.top = std::clamp<LONG>(src.top, 0, bh);
    src.bottom = std::clamp<LONG>(src.bottom, 0, bh);
    int dw = 0, dh = 0;
    SDL_GL_GetDrawableSize(deviceWindow_->window, &dw, &dh);
    const RECT dst = destRect ? *destRect : RECT{0, 0, dw, dh};
    if (src.right > src.left && src.bottom > src.top && dst.right > dst.left &&
        dst.bottom > dst.top) {
        setScissor(false, gl_.scissor[0], gl_.scissor[1], gl_.scissor[2], gl_.scissor[3]);
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo_);
        const bool sameSize = src.right - src.left == dst.right - dst.left &&
                              src.bottom - src.top == dst.bottom - dst.top;
        // The back buffer is stored top row first; the window's rows run bottom-up.
        glBlitFramebuffer(src.left, src.top, src.right, src.bottom, dst.left, dh - dst.top,
                          dst.right, dh - dst.bottom, GL_COLOR_BUFFER_BIT,
                          sameSize ? GL_NEAREST : GL_LINEAR);
    }
    const int32_t interval = pp_.PresentationInterval == D3DPRESENT_INTERVAL_IMMEDIATE ? 0 : 1;
    if (interval != swapInterval_) {
        SDL_GL_SetSwapInterval(interval);
        swapInterval_ = interval;
    }
    SDL_GL_SwapWindow(deviceWindow_->window);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
    ++stats_.presents;
    return D3D_OK;
}

HRESULT D3D9Device::Reset(D3DPRESENT_PARAMETERS* presentation) {
    static const char* const kCaller = "IDirect3DDevice9::Reset";
    if (!presentation) return D3DERR_INVALIDCALL;
    if (!useGl(kCaller)) return D3DERR_INVALIDCALL;
    if (loss_ == Loss::kLost) return D3DERR_DEVICELOST;
    D3DPRESENT_PARAMETERS filled{};
    HWND window = nullptr;
    HRESULT hr = validatePresentation(*presentation, &filled, &window, false);
    if (FAILED(hr)) {
        if (presentation->BackBufferCount > 1) presentation->BackBufferCount = 1;
        loss_ = Loss::kNotReset;
        return hr;
    }
    const int32_t held = defaultPool_.load(std::memory_order_acquire);
    if (held > 0) {
        refuse(kCaller,
               std::to_string(held) + " default-pool object(s) are still held; release them first");
        loss_ = Loss::kNotReset;
        return D3DERR_INVALIDCALL;
    }
    unbindAll();
    freeBackBuffer();
    std::string error;
    if (!applyWindowMode(filled, &error)) report(1, std::string("[") + kCaller + "] " + error);
    pp_ = filled;
    if (!makeBackBuffer(&error)) {
        report(1, std::string("[") + kCaller + "] " + error);
        loss_ = Loss::kNotReset;
        return D3DERR_DRIVERINTERNALERROR;
    }
    resetGlShadow();
    resetDeviceState();
    *presentation = filled;
    loss_ = Loss::kOk;
    return D3D_OK;
}

// ---------------------------------------------------------------------------
// Scenes, clears, viewports.

HRESULT D3D9Device::BeginScene() {
    if (!onDeviceThread()) return D3DERR_INVALIDCALL;
    if (inScene_) {
        refuse("IDirect3DDevice9::BeginScene", "a scene is open already");
        return D3DERR_INVALIDCALL;
    }
    inScene_ = true;
    return D3D_OK;
}

HRESULT D3D9Device::EndScene() {
    if (!onDeviceThread()) return D3DERR_INVALIDCALL;
    if (!inScene_) {
        refuse("IDirect3DDevice9::EndScene", "no scene is open");
        return D3DERR_INVALIDCALL;
    }
    inScene_ = false;
    return D3D_OK;
}

HRESULT D3D9Device::Clear(DWORD count, const D3DRECT* rects, DWORD flags, D3DCOLOR color, float z,
                          DWORD stencil) {
    static const char* const kCaller = "IDirect3DDevice9::Clear";
    if (!onDeviceThread()) return D3DERR_INVALIDCALL;
    if (flags == 0 || (flags & ~(D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL)) != 0) {
        refuse(kCaller, "unknown flags " + std::to_string(flags));
        return D3DERR_INVALIDCALL;
    }
    if ((flags & D3DCLEAR_ZBUFFER) && !hasDepth_) {
        refuse(kCaller, "no depth buffer to clear");
        return D3DERR_INVALIDCALL;
    }
    if ((flags & D3DCLEAR_STENCIL) && !hasStencil_) {
        refuse(kCaller, "no stencil buffer to clear");
        return D3DERR_INVALIDCALL;
    }
    if (count != 0 && !rects) {
        refuse(kCaller, "rectangles counted but not given");
        return D3DERR_INVALIDCALL;
    }
    if (lost()) return D3D_OK;
    if (!useGl(kCaller)) return D3DERR_INVALIDCALL;

    // Direct3D clears the viewport (and the rectangles inside it), limited by
    // the scissor rectangle, whatever the write masks say.
    GLbitfield bits = 0;
    if (flags & D3DCLEAR_TARGET) {
        bits |= GL_COLOR_BUFFER_BIT;
        setColorMask(0xF);
        const float a =
            backFormat_->opaqueAlpha ? 1.0f : static_cast<float>((color >> 24) & 0xFF) / 255.0f;
        glClearColor(static_cast<float>((color >> 16) & 0xFF) / 255.0f,
                     static_cast<float>((color >> 8) & 0xFF) / 255.0f,
                     static_cast<float>(color & 0xFF) / 255.0f, a);
    }
    if (flags & D3DCLEAR_ZBUFFER) {
        bits |= GL_DEPTH_BUFFER_BIT;
        setDepthMask(true);
        glClearDepth(std::clamp(z, 0.0f, 1.0f));
    }
    if (flags & D3DCLEAR_STENCIL) {
        bits |= GL_STENCIL_BUFFER_BIT;
        glClearStencil(static_cast<GLint>(stencil & 0xFF));
    }
    // The area is the viewport, cut to the scissor rectangle while the scissor
    // test is on.
    LONG vx0 = static_cast<LONG>(viewport_.X), vy0 = static_cast<LONG>(viewport_.Y);
    LONG vx1 = vx0 + static_cast<LONG>(viewport_.Width),
         vy1 = vy0 + static_cast<LONG>(viewport_.Height);
    if (renderStates_[D3DRS_SCISSORTESTENABLE]) {
        vx0 = std::max(vx0, scissorRect_.left);
        vy0 = std::max(vy0, scissorRect_.top);
        vx1 = std::min(vx1, scissorRect_.right);
        vy1 = std::min(vy1, scissorRect_.bottom);
    }
    const auto clearArea = [&](LONG x0, LONG y0, LONG x1, LONG y1) {
        x0 = std::max(x0, vx0);
        y0 = std::max(y0, vy0);
        x1 = std::min(x1, vx1);
        y1 = std::min(y1, vy1);
        if (x1 <= x0 || y1 <= y0) return;
        setScissor(true, x0, y0, x1 - x0, y1 - y0);
        glClear(bits);
    };
    if (count == 0) {
        clearArea(vx0, vy0, vx1, vy1);
    } else {
        for (DWORD i = 0; i < count; ++i)
            clearArea(rects[i].x1, rects[i].y1, rects[i].x2, rects[i].y2);
    }
    dirty_ |= kDirtyFixed;
    return D3D_OK;
}

HRESULT D3D9Device::SetViewport(const D3DVIEWPORT9* viewport) {
    if (!onDeviceThread() || !viewport) return D3DERR_INVALIDCALL;
    const uint64_t right = static_cast<uint64_t>(viewport->X) + viewport->Width;
    const uint64_t bottom = static_cast<uint64_t>(viewport->Y) + viewport->Height;
    const auto unit = [](float v) { return v >= 0.0f && v <= 1.0f; };
    if (right > pp_.BackBufferWidth || bottom > pp_.BackBufferHeight || !unit(viewport->MinZ) ||
        !unit(viewport->MaxZ)) {
        refuse("IDirect3DDevice9::SetViewport", "the viewport lies outside the render target");
        return D3DERR_INVALIDCALL;
    }
    viewport_ = *viewport;
    dirty_ |= kDirtyFixed;
    ++uniformStamp_;
    return D3D_OK;
}

HRESULT D3D9Device::GetViewport(D3DVIEWPORT9* viewport) {
    if (!viewport) return D3DERR_INVALIDCALL;
    *viewport = viewport_;
    return D3D_OK;
}

HRESULT D3D9Device::SetScissorRect(const RECT* rect) {
    if (!onDeviceThread() || !rect) return D3DERR_INVALIDCALL;
    scissorRect_ = *rect;
    dirty_ |= kDirtyFixed;
    return D3D_OK;
}

HRESULT D3D9Device::GetScissorRect(RECT* rect) {
    if (!rect) return D3DERR_INVALIDCALL;
    *rect = scissorRect_;
    return D3D_OK;
}

// ---------------------------------------------------------------------------
// Surfaces and capture.

HRESULT D3D9Device::CreateOffscreenPlainSurface(UINT width, UINT height, D3DFORMAT format,
                                                D3DPOOL pool, IDirect3DSurface9** surface,
                                                HANDLE* sharedHandle) {
    static const char* const kCaller = "IDirect3DDevice9::CreateOffscreenPlainSurface";
    if (!surface) return D3DERR_INVALIDCALL;
    *surface = nullptr;
    if (!onDeviceThread() || sharedHandle) return D3DERR_INVALIDCALL;
    const D3D9PixelFormat* pixel = d3d9FindPixelFormat(format);
    if (!pixel) {
        refuse(kCaller, "format " + std::to_string(format) + " is not offered");
        return D3DERR_INVALIDCALL;
    }
    if (width == 0 || height == 0 || width > caps_.MaxTextureWidth ||
        height > caps_.MaxTextureHeight) {
        refuse(kCaller, "size out of range");
        return D3DERR_INVALIDCALL;
    }
    if (pool != D3DPOOL_SYSTEMMEM && pool != D3DPOOL_SCRATCH && pool != D3DPOOL_DEFAULT) {
        refuse(kCaller, "plain surfaces cannot be managed");
        return D3DERR_INVALIDCALL;
    }
    *surface = D3D9Surface::plain(this, width, height, *pixel, pool);
    return D3D_OK;
}

HRESULT D3D9Device::GetRenderTargetData(IDirect3DSurface9* renderTarget,
                                        IDirect3DSurface9* destSurface) {
    static const char* const kCaller = "IDirect3DDevice9::GetRenderTargetData";
    auto* source = dynamic_cast<D3D9SurfaceBase*>(renderTarget);
    auto* dest = dynamic_cast<D3D9SurfaceBase*>(destSurface);
    if (!source || !dest || source->owner() != this || dest->owner() != this) {
        refuse(kCaller, "surfaces of another device or none");
        return D3DERR_INVALIDCALL;
    }
    if (source->role() != D3D9SurfaceBase::Role::kBackBuffer) {
        refuse(kCaller, "the source is not a render target");
        return D3DERR_INVALIDCALL;
    }
    const D3DSURFACE_DESC s = source->describe(), d = dest->describe();
    if (d.Pool != D3DPOOL_SYSTEMMEM || d.Width != s.Width || d.Height != s.Height ||
        d.Format != s.Format) {
        refuse(
            kCaller,
            "the destination must be a system-memory surface of the render target's size and format");
        return D3DERR_INVALIDCALL;
    }
    uint32_t pitch = 0;
    uint8_t* memory = dest->memory(&pitch);
    if (!memory || !useGl(kCaller)) return D3DERR_INVALIDCALL;
    if (!readBackBuffer({0, 0, static_cast<LONG>(s.Width), static_cast<LONG>(s.Height)}, memory,
                        pitch)) {
        return D3DERR_DRIVERINTERNALERROR;
    }
    dest->memoryWritten();
    return D3D_OK;
}

// ---------------------------------------------------------------------------
// Resource creation.

HRESULT D3D9Device::CreateTexture(UINT width, UINT height, UINT levels, DWORD usage,
                                  D3DFORMAT format, D3DPOOL pool, IDirect3DTexture9** texture,
                                  HANDLE* sharedHandle) {
    if (!texture) return D3DERR_INVALIDCALL;
    *texture = nullptr;
    if (!onDeviceThread() || sharedHandle) return D3DERR_INVALIDCALL;
    D3D9Texture* created = nullptr;
    const HRESULT hr =
        D3D9Texture::create(this, width, height, levels, usage, format, pool, &created);
    if (SUCCEEDED(hr)) *texture = created;
    return hr;
}

HRESULT D3D9Device::CreateVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool,
                                       IDirect3DVertexBuffer9** buffer, HANDLE* sharedHandle) {
    static const char* const kCaller = "IDirect3DDevice9::CreateVertexBuffer";
    if (!buffer) return D3DERR_INVALIDCALL;
    *buffer = nullptr;
    if (!onDeviceThread() || sharedHandle) return D3DERR_INVALIDCALL;
    constexpr DWORD kUsages = D3DUSAGE_WRITEONLY | D3DUSAGE_DYNAMIC | D3DUSAGE_SOFTWAREPROCESSING |
                              D3DUSAGE_DONOTCLIP | D3DUSAGE_POINTS | D3DUSAGE_RTPATCHES |
                              D3DUSAGE_NPATCHES;
    if (length == 0 || (usage & ~kUsages) != 0 ||
        (pool != D3DPOOL_DEFAULT && pool != D3DPOOL_MANAGED && pool != D3DPOOL_SYSTEMMEM)) {
        refuse(kCaller, "invalid length, usage or pool");
        return D3DERR_INVALIDCALL;
    }
    if ((usage & D3DUSAGE_DYNAMIC) && pool == D3DPOOL_MANAGED) {
        refuse(kCaller, "dynamic buffers cannot be managed");
        return D3DERR_INVALIDCALL;
    }
    if (fvf != 0) {
        const uint32_t stride = d3d9FvfStride(fvf);
        if (stride == 0 || length < stride) {
            refuse(kCaller, "the vertex format is invalid or larger than the buffer");
            return D3DERR_INVALIDCALL;
        }
    }
    auto* created = new D3D9VertexBuffer(this, length, usage, fvf, pool);
    if (!created->makeGl()) {
        created->Release();
        return D3DERR_OUTOFVIDEOMEMORY;
    }
    *buffer = created;
    return D3D_OK;
}

HRESULT D3D9Device::CreateIndexBuffer(UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                      IDirect3DIndexBuffer9** buffer, HANDLE* sharedHandle) {
    static const char* const kCaller = "IDirect3DDevice9::CreateIndexBuffer";
    if (!buffer) return D3DERR_INVALIDCALL;
    *buffer = nullptr;
    if (!onDeviceThread() || sharedHandle) return D3DERR_INVALIDCALL;
    constexpr DWORD kUsages = D3DUSAGE_WRITEONLY | D3DUSAGE_DYNAMIC | D3DUSAGE_SOFTWAREPROCESSING |
                              D3DUSAGE_DONOTCLIP | D3DUSAGE_POINTS | D3DUSAGE_RTPATCHES |
                              D3DUSAGE_NPATCHES;
    if (length == 0 || (usage & ~kUsages) != 0 ||
        (format != D3DFMT_INDEX16 && format != D3DFMT_INDEX32) ||
        (pool != D3DPOOL_DEFAULT && pool != D3DPOOL_MANAGED && pool != D3DPOOL_SYSTEMMEM)) {
        refuse(kCaller, "invalid length, usage, format or pool");
        return D3DERR_INVALIDCALL;
    }
    if ((usage & D3DUSAGE_DYNAMIC) && pool == D3DPOOL_MANAGED) {
        refuse(kCaller, "dynamic buffers cannot be managed");
        return D3DERR_INVALIDCALL;
    }
    auto* created = new D3D9IndexBuffer(this, length, usage, format, pool);
    if (!created->makeGl()) {
        created->Release();
        return D3DERR_OUTOFVIDEOMEMORY;
    }
    *buffer = created;
    return D3D_OK;
}

HRESULT D3D9Device::CreateVertexDeclaration(const D3DVERTEXELEMENT9* elements,
                                            IDirect3DVertexDeclaration9** declaration) {
    static const char* const kCaller = "IDirect3DDevice9::CreateVertexDeclaration";
    if (!declaration) return D3DERR_INVALIDCALL;
    *declaration = nullptr;
    if (!onDeviceThread() || !elements) return D3DERR_INVALIDCALL;
    size_t count = 0;
    while (count < MAXD3DDECLLENGTH && elements[count].Stream != 0xFF) ++count;
    if (elements[count].Stream != 0xFF || elements[count].Type != D3DDECLTYPE_UNUSED) {
        refuse(kCaller, "no end marker within " + std::to_string(MAXD3DDECLLENGTH) + " elements");
        return D3DERR_INVALIDCALL;
    }
    D3D9VertexLayout layout;
    std::string error;
    if (!d3d9LayoutFromDeclaration(elements, count, &layout, &error)) {
        refuse(kCaller, error);
        return D3DERR_INVALIDCALL;
    }
    std::vector<D3DVERTEXELEMENT9> copy(elements, elements + count + 1);
    *declaration = new D3D9VertexDeclaration(this, std::move(copy), std::move(layout));
    return D3D_OK;
}

HRESULT D3D9Device::CreateVertexShader(const DWORD* function, IDirect3DVertexShader9** shader) {
    if (!shader) return D3DERR_INVALIDCALL;
    *shader = nullptr;
    if (!function) return D3DERR_INVALIDCALL;
    // The stream carries no length: it ends at its end token, found by walking
    // the instructions (a DEF value or a comment may hold the end token's bits).
    constexpr UINT kLongest = 1u << 16;
    const UINT count = d3d9VsStreamLength(reinterpret_cast<const uint32_t*>(function), kLongest);
    if (count == 0) {
        refuse("IDirect3DDevice9::CreateVertexShader", "no end token after whole instructions");
        return D3DERR_INVALIDCALL;
    }
    return CreateVertexShaderSized(function, count, shader);
}

HRESULT D3D9Device::CreateVertexShaderSized(const DWORD* function, UINT dwordCount,
                                            IDirect3DVertexShader9** shader) {
    static const char* const kCaller = "IDirect3DDevice9::CreateVertexShader";
    if (!shader) return D3DERR_INVALIDCALL;
    *shader = nullptr;
    if (!onDeviceThread() || !function || dwordCount == 0) return D3DERR_INVALIDCALL;
    if (caps_.VertexShaderVersion == 0) {
        refuse(kCaller, "the device has no vertex shaders");
        return D3DERR_INVALIDCALL;
    }
    auto stage = std::make_shared<D3D9VertexStage>();
    std::string error;
    if (!d3d9TranslateVertexShader(function, dwordCount, stage.get(), &error)) {
        refuse(kCaller, error);
        return D3DERR_INVALIDCALL;
    }
    stage->id =
        stageIds_.emplace(stage->key, static_cast<uint32_t>(stageIds_.size() + 1)).first->second;
    *shader = new D3D9VertexShader(this, std::vector<DWORD>(function, function + dwordCount),
                                   std::move(stage));
    return D3D_OK;
}

HRESULT D3D9Device::CreatePixelShader(const DWORD*, IDirect3DPixelShader9** shader) {
    if (shader) *shader = nullptr;
    return D3DERR_NOTAVAILABLE;
}

HRESULT D3D9Device::SetPixelShader(IDirect3DPixelShader9* shader) {
    return shader ? D3DERR_INVALIDCALL : D3D_OK;
}

HRESULT D3D9Device::GetPixelShader(IDirect3DPixelShader9** shader) {
    if (!shader) return D3DERR_INVALIDCALL;
    *shader = nullptr;
    return D3D_OK;
}

// ---------------------------------------------------------------------------
// Test hooks.

void d3d9InjectDeviceLoss(IDirect3DDevice9* device, uint32_t lostCalls) {
    if (auto* d = dynamic_cast<D3D9Device*>(device)) d->injectLoss(lostCalls);
}

D3D9DeviceStats d3d9GetDeviceStats(IDirect3DDevice9* device) {
    auto* d = dynamic_cast<D3D9Device*>(device);
    return d ? d->stats() : D3D9DeviceStats();
}
