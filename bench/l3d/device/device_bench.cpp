// The 3D device against its peers, side by side in one program:
// - state requests through the cache (hits: a value already requested;
//   misses: a new value sent at the flush) against plain SetRenderState calls
//   on the Direct3D 9 layer;
// - texture upload through the device (creation, lock, conversion, unlock)
//   against glTexImage2D of the same bytes, in MB/s;
// - small textured batches through the device (state defaults, texture and
//   cull requests, flush, draw) against the same draws in direct GL.
// Run with SDL_VIDEODRIVER=offscreen (set when absent) and a fixed
// LP_NUM_THREADS; compare medians of interleaved repetitions
// (--benchmark_repetitions=N --benchmark_enable_random_interleaving=true).
#include "base/lfmMessage.h"
#include "compat/d3d9/d3d9_testing.h"
#include "compat/d3d9/d3d9_window.h"
#include "l3d/device/L3DDevice.h"

#include <SDL.h>
#include <benchmark/benchmark.h>
#include <epoxy/gl.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr int kDraws = 100;
constexpr int kSize = 256;
constexpr uint32_t kTexture = 256;

// kDraws quads of a few pixels, two triangles each, spread over the target.
std::vector<L3D_RENDERER_VERTEX> quads() {
    std::vector<L3D_RENDERER_VERTEX> v(kDraws * 6);
    for (int i = 0; i < kDraws; ++i) {
        const float x = -0.9f + 0.018f * float(i), y = 0.0f, d = 8.0f / kSize;
        const float corners[6][2] = {{x, y},     {x + d, y}, {x, y - d},
                                     {x, y - d}, {x + d, y}, {x + d, y - d}};
        for (int k = 0; k < 6; ++k) {
            L3D_RENDERER_VERTEX& e = v[size_t(i) * 6 + size_t(k)];
            std::memset(&e, 0, sizeof(e));
            e.position[0] = corners[k][0];
            e.position[1] = corners[k][1];
            e.position[2] = 0.5f;
            e.diffuse = 0xFF336699u;
            e.u = corners[k][0] > x ? 1.0f : 0.0f;
            e.v = corners[k][1] < y ? 1.0f : 0.0f;
        }
    }
    return v;
}

std::vector<uint8_t> pixels() {
    std::vector<uint8_t> p(size_t(kTexture) * kTexture * 4);
    for (size_t i = 0; i < p.size(); ++i) p[i] = uint8_t(i * 7);
    return p;
}

struct Device {
    HWND window = nullptr;
    std::unique_ptr<L3DDevice> device;
    vosk::rcptr<L3DVBuffer> vb;
    vosk::rcptr<L3DTexture> textures[2];

    Device() {
        setenv("SDL_VIDEODRIVER", "offscreen", 0);
        lfmMessageMode = 0;
        try {
            l3dInit(nullptr);
            window = d3d9CreateWindow(u"bench", 0, 0, kSize, kSize, SDL_WINDOW_HIDDEN);
            device = std::make_unique<L3DDevice>();
            device->Create(window, 0, 0, 0, 0, L3D_CREATE_WINDOW | L3D_CREATE_MIPMAP);
            const std::vector<L3D_RENDERER_VERTEX> v = quads();
            device->CreateVBuffer(vb, v.data(), uint32_t(v.size() * sizeof(v[0])));
            textures[0] = device->CreateBlankTexture(4, 4);
            textures[1] = device->CreateBlankTexture(4, 4);
        } catch (const LExceptGame&) {
            device.reset();
        }
    }
    ~Device() {
        vb = nullptr;
        textures[0] = textures[1] = nullptr;
        device.reset();
        l3dTerm();
        if (window) d3d9DestroyWindow(window);
    }
    IDirect3DDevice9* d3d() const { return device ? device->GetDevice() : nullptr; }
};

// The peer of the draws and uploads: its own context, an FBO of the same size
// (all four channels written: llvmpipe runs masked alpha writes more slowly),
// and a program doing what the stage cascade does here (vertex colour times
// texture).
struct RawGl {
    SDL_Window* window = nullptr;
    SDL_GLContext context = nullptr;
    GLuint fbo = 0, colour = 0, depth = 0, vao = 0, vbo = 0, program = 0, textures[2] = {};

    RawGl() {
        setenv("SDL_VIDEODRIVER", "offscreen", 0);
        SDL_InitSubSystem(SDL_INIT_VIDEO);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
        window =
            SDL_CreateWindow("peer", 0, 0, kSize, kSize, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
        if (!window) return;
        context = SDL_GL_CreateContext(window);
        if (!context) return;
        SDL_GL_MakeCurrent(window, context);
        glGenTextures(1, &colour);
        glBindTexture(GL_TEXTURE_2D, colour);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, kSize, kSize, 0, GL_BGRA, GL_UNSIGNED_BYTE,
                     nullptr);
        glGenRenderbuffers(1, &depth);
        glBindRenderbuffer(GL_RENDERBUFFER, depth);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, kSize, kSize);
        glGenFramebuffers(1, &fbo);
        glBindFramebuffer(GL_FRAMEBUFFER, fbo);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, colour, 0);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER,
                                  depth);
        glViewport(0, 0, kSize, kSize);
        const char* vs =
            "#version 330 core\nlayout(location=0) in vec4 p; layout(location=5) in vec4 c; "
            "layout(location=7) in vec2 t;\nout vec4 vc; out vec2 vt; void main() { gl_Position "
            "= p; vc = c; vt = t; }\n";
        const char* fs =
            "#version 330 core\nin vec4 vc; in vec2 vt; uniform sampler2D s;\nout vec4 o; void "
            "main() { o = vc * texture(s, vt); }\n";
        program = glCreateProgram();
        for (auto [kind, text] :
             {std::pair{GL_VERTEX_SHADER, vs}, std::pair{GL_FRAGMENT_SHADER, fs}}) {
            const GLuint shader = glCreateShader(kind);
            glShaderSource(shader, 1, &text, nullptr);
            glCompileShader(shader);
            glAttachShader(program, shader);
            glDeleteShader(shader);
        }
        glLinkProgram(program);
        glUseProgram(program);
        const std::vector<L3D_RENDERER_VERTEX> v = quads();
        glGenVertexArrays(1, &vao);
        glBindVertexArray(vao);
        glGenBuffers(1, &vbo);
        glBindBuffer(GL_ARRAY_BUFFER, vbo);
        glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(v.size() * sizeof(v[0])), v.data(),
                     GL_STATIC_DRAW);
        glEnableVertexAttribArray(0);
        glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, sizeof(L3D_RENDERER_VERTEX), nullptr);
        glEnableVertexAttribArray(5);
        glVertexAttribPointer(
            5, GL_BGRA, GL_UNSIGNED_BYTE, GL_TRUE, sizeof(L3D_RENDERER_VERTEX),
            reinterpret_cast<const void*>(offsetof(L3D_RENDERER_VERTEX, diffuse)));
        glEnableVertexAttribArray(7);
        glVertexAttribPointer(7, 2, GL_FLOAT, GL_FALSE, sizeof(L3D_RENDERER_VERTEX),
                              reinterpret_cast<const void*>(offsetof(L3D_RENDERER_VERTEX, u)));
        glGenTextures(2, textures);
        for (GLuint t : textures) {
            glBindTexture(GL_TEXTURE_2D, t);
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 4, 4, 0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        }
    }
    void current() { SDL_GL_MakeCurrent(window, context); }
    ~RawGl() {
        if (context) {
            current();
            glDeleteProgram(program);
            SDL_GL_DeleteContext(context);
        }
        if (window) SDL_DestroyWindow(window);
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }
};

// ---- state requests ------------------------------------------------------------

constexpr uint32_t kStates[] = {D3DRS_CULLMODE, D3DRS_ALPHABLENDENABLE, D3DRS_ZWRITEENABLE,
                                D3DRS_SRCBLEND, D3DRS_DESTBLEND,        D3DRS_ALPHATESTENABLE,
                                D3DRS_ALPHAREF, D3DRS_FOGENABLE};

// Requests of values already requested: a comparison each.
void Cache_Hits(benchmark::State& state) {
    Device d;
    if (!d.device) return state.SkipWithError("no device");
    for (uint32_t s : kStates) d.device->SetStateRender(s, 1);
    for (auto _ : state) {
        for (uint32_t s : kStates) d.device->SetStateRender(s, 1);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * std::size(kStates));
}
BENCHMARK(Cache_Hits);

// New values each round, sent by the flush.
void Cache_Misses(benchmark::State& state) {
    Device d;
    if (!d.device) return state.SkipWithError("no device");
    uint32_t v = 0;
    for (auto _ : state) {
        v ^= 1;
        for (uint32_t s : kStates) d.device->SetStateRender(s, v + 1);
        d.device->FlushState();
    }
    state.SetItemsProcessed(state.iterations() * std::size(kStates));
}
BENCHMARK(Cache_Misses);

// The peer: the same values straight to the layer, which records them.
void Layer_SetRenderState(benchmark::State& state) {
    Device d;
    if (!d.device) return state.SkipWithError("no device");
    uint32_t v = 0;
    for (auto _ : state) {
        v ^= 1;
        for (uint32_t s : kStates) d.d3d()->SetRenderState(D3DRENDERSTATETYPE(s), v + 1);
    }
    state.SetItemsProcessed(state.iterations() * std::size(kStates));
}
BENCHMARK(Layer_SetRenderState);

// ---- texture upload ------------------------------------------------------------

void Device_TextureUpload(benchmark::State& state) {
    Device d;
    if (!d.device) return state.SkipWithError("no device");
    std::vector<uint8_t> bytes = pixels();
    vosk::DImageHolder image;
    image.AttachBits(bytes.data(), kTexture * 4, BGRA32, kTexture, kTexture);
    for (auto _ : state) {
        vosk::rcptr<L3DTexture> t;
        d.device->_CreateTextureImage(t, "", image, true, false);
        // Bound and drawn nowhere: make GL finish the upload.
        glFinish();
    }
    state.SetBytesProcessed(state.iterations() * int64_t(bytes.size()));
}
BENCHMARK(Device_TextureUpload);

void RawGl_TexImage2D(benchmark::State& state) {
    RawGl gl;
    if (!gl.context) return state.SkipWithError("no GL");
    gl.current();
    std::vector<uint8_t> bytes = pixels();
    for (auto _ : state) {
        GLuint t = 0;
        glGenTextures(1, &t);
        glBindTexture(GL_TEXTURE_2D, t);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, kTexture, kTexture, 0, GL_BGRA, GL_UNSIGNED_BYTE,
                     bytes.data());
        glFinish();
        glDeleteTextures(1, &t);
    }
    state.SetBytesProcessed(state.iterations() * int64_t(bytes.size()));
}
BENCHMARK(RawGl_TexImage2D);

// ---- small textured batches ----------------------------------------------------

void Device_TexturedBatches(benchmark::State& state) {
    Device d;
    if (!d.device) return state.SkipWithError("no device");
    L3DDevice& dev = *d.device;
    for (auto _ : state) {
        d.d3d()->BeginScene();
        for (int i = 0; i < kDraws; ++i) {
            dev.SetStateDefault();
            dev.SetStateRender(D3DRS_CULLMODE, D3DCULL_NONE);
            dev.SetStateRender(D3DRS_ZENABLE, FALSE);
            dev.SetStateTexture(0, d.textures[i & 1]->texture);
            dev.FlushState();
            dev.SetStreamSource(d.vb->buffer, sizeof(L3D_RENDERER_VERTEX));
            d.d3d()->DrawPrimitive(D3DPT_TRIANGLELIST, UINT(i) * 6, 2);
        }
        d.d3d()->EndScene();
        glFinish();
    }
    // Draws the layer refused would make the comparison meaningless.
    const D3D9DeviceStats stats = d3d9GetDeviceStats(d.d3d());
    if (stats.drawsRefused != 0 || stats.drawsIssued < uint64_t(state.iterations()) * kDraws)
        return state.SkipWithError("draws did not reach GL");
    state.SetItemsProcessed(state.iterations() * kDraws);
}
BENCHMARK(Device_TexturedBatches);

void RawGl_TexturedBatches(benchmark::State& state) {
    RawGl gl;
    if (!gl.context) return state.SkipWithError("no GL");
    gl.current();
    for (auto _ : state) {
        for (int i = 0; i < kDraws; ++i) {
            glBindTexture(GL_TEXTURE_2D, gl.textures[i & 1]);
            glDrawArrays(GL_TRIANGLES, i * 6, 6);
        }
        glFinish();
    }
    state.SetItemsProcessed(state.iterations() * kDraws);
}
BENCHMARK(RawGl_TexturedBatches);

}  // namespace
