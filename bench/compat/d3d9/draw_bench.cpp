// Draw-call overhead of the device against raw GL (the peer) drawing the same
// geometry with equivalent state into a framebuffer object of the same size:
// one tiny triangle per draw, so the time is the cost of the calls. Each
// iteration is 100 draws and a glFinish. The back buffer is A8R8G8B8 because
// the peer writes every channel (X8R8G8B8 masks alpha writes, which llvmpipe
// runs more slowly). Run with SDL_VIDEODRIVER=offscreen (set when absent) and
// a fixed LP_NUM_THREADS. On a loaded machine compare the medians of
// interleaved repetitions (--benchmark_repetitions=N
// --benchmark_enable_random_interleaving=true): single runs of the pair vary
// more than the difference between them.
#include "compat/d3d9/d3d9.h"
#include "compat/d3d9/d3d9_window.h"

#include <SDL.h>
#include <benchmark/benchmark.h>
#include <epoxy/gl.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr int kDraws = 100;
constexpr UINT kSize = 256;

// The engine's 56-byte vertex.
struct EngineVertex {
    float x, y, z;
    float weights[4];
    uint8_t bones[4];
    float nx, ny, nz;
    D3DCOLOR diffuse;
    float u, v;
};
static_assert(sizeof(EngineVertex) == 56, "56 bytes");

// kDraws triangles of about one pixel, spread over the target.
std::vector<EngineVertex> triangles() {
    std::vector<EngineVertex> v(kDraws * 3);
    for (int i = 0; i < kDraws; ++i) {
        const float x = -0.9f + 0.018f * static_cast<float>(i), y = 0.0f, d = 2.0f / kSize;
        const float corners[3][2] = {{x, y}, {x + d, y}, {x, y - d}};
        for (int k = 0; k < 3; ++k) {
            EngineVertex& e = v[static_cast<size_t>(i) * 3 + static_cast<size_t>(k)];
            std::memset(&e, 0, sizeof(e));
            e.x = corners[k][0];
            e.y = corners[k][1];
            e.z = 0.5f;
            e.diffuse = 0xFF336699u;
        }
    }
    return v;
}

struct Device {
    IDirect3D9* d3d = nullptr;
    HWND window = nullptr;
    IDirect3DDevice9* device = nullptr;
    IDirect3DVertexBuffer9* vb = nullptr;
    IDirect3DTexture9* textures[2] = {};
    std::vector<EngineVertex> vertices = triangles();

    Device() {
        setenv("SDL_VIDEODRIVER", "offscreen", 0);
        d3d = Direct3DCreate9(D3D_SDK_VERSION);
        window = d3d9CreateWindow(u"bench", 0, 0, kSize, kSize, SDL_WINDOW_HIDDEN);
        if (!d3d || !window) return;
        D3DPRESENT_PARAMETERS pp{};
        pp.BackBufferWidth = pp.BackBufferHeight = kSize;
        pp.BackBufferFormat = D3DFMT_A8R8G8B8;
        pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
        pp.Windowed = TRUE;
        pp.EnableAutoDepthStencil = TRUE;
        pp.AutoDepthStencilFormat = D3DFMT_D24S8;
        pp.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
        if (d3d->CreateDevice(0, D3DDEVTYPE_HAL, window, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp,
                              &device) != D3D_OK) {
            return;
        }
        const UINT bytes = static_cast<UINT>(vertices.size() * sizeof(EngineVertex));
        device->CreateVertexBuffer(bytes, D3DUSAGE_WRITEONLY, 0x815E, D3DPOOL_MANAGED, &vb,
                                   nullptr);
        void* data = nullptr;
        vb->Lock(0, 0, &data, 0);
        std::memcpy(data, vertices.data(), bytes);
        vb->Unlock();
        for (IDirect3DTexture9*& t : textures) {
            device->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t, nullptr);
        }
        device->SetRenderState(D3DRS_LIGHTING, FALSE);
        device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        device->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
        device->SetFVF(0x815E);
    }
    ~Device() {
        for (IDirect3DTexture9* t : textures) {
            if (t) t->Release();
        }
        if (vb) vb->Release();
        if (device) device->Release();
        if (window) d3d9DestroyWindow(window);
        if (d3d) d3d->Release();
    }
};

// The peer: a context of its own on another hidden window, an FBO of the same
// size and format, and a program doing what the fixed-function path does for
// these vertices (position through, colour from the vertex, optionally
// modulated by a texture).
struct RawGl {
    SDL_Window* window = nullptr;
    SDL_GLContext context = nullptr;
    GLuint fbo = 0, colour = 0, depth = 0, vao = 0, vbo = 0, ring = 0, program = 0,
           textures[2] = {};
    uint64_t ringOffset = 0;
    std::vector<EngineVertex> vertices = triangles();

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
            "#version 330 core\nlayout(location=0) in vec4 p; layout(location=5) in vec4 c; layout(location=7) in vec4 t;\n"
            "out vec4 vc; out vec4 vt; void main() { gl_Position = p; vc = c; vt = t; }\n";
        const char* fs =
            "#version 330 core\nin vec4 vc; in vec4 vt; uniform sampler2D s; uniform float useTexture;\n"
            "out vec4 o; void main() { o = useTexture > 0.5 ? vc * texture(s, vt.xy) : vc; }\n";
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
        glGenVertexArrays(1, &vao);
        glBindVertexArray(vao);
        glGenBuffers(1, &vbo);
        glBindBuffer(GL_ARRAY_BUFFER, vbo);
        glBufferData(GL_ARRAY_BUFFER,
                     static_cast<GLsizeiptr>(vertices.size() * sizeof(EngineVertex)),
                     vertices.data(), GL_STATIC_DRAW);
        glGenBuffers(1, &ring);
        glGenTextures(2, textures);
        for (GLuint t : textures) {
            glBindTexture(GL_TEXTURE_2D, t);
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 4, 4, 0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        }
        pointAt(vbo);
    }
    void pointAt(GLuint buffer) {
        glBindBuffer(GL_ARRAY_BUFFER, buffer);
        glEnableVertexAttribArray(0);
        glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, sizeof(EngineVertex), nullptr);
        glEnableVertexAttribArray(5);
        glVertexAttribPointer(5, GL_BGRA, GL_UNSIGNED_BYTE, GL_TRUE, sizeof(EngineVertex),
                              reinterpret_cast<const void*>(offsetof(EngineVertex, diffuse)));
        glEnableVertexAttribArray(7);
        glVertexAttribPointer(7, 2, GL_FLOAT, GL_FALSE, sizeof(EngineVertex),
                              reinterpret_cast<const void*>(offsetof(EngineVertex, u)));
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

void D3D9_DrawPrimitive(benchmark::State& state) {
    Device d;
    if (!d.vb) return state.SkipWithError("no device");
    d.device->SetStreamSource(0, d.vb, 0, sizeof(EngineVertex));
    for (auto _ : state) {
        d.device->BeginScene();
        for (int i = 0; i < kDraws; ++i)
            d.device->DrawPrimitive(D3DPT_TRIANGLELIST, static_cast<UINT>(i) * 3, 1);
        d.device->EndScene();
        glFinish();
    }
    state.SetItemsProcessed(state.iterations() * kDraws);
}
BENCHMARK(D3D9_DrawPrimitive);

void RawGl_DrawArrays(benchmark::State& state) {
    RawGl gl;
    if (!gl.context) return state.SkipWithError("no GL");
    gl.current();
    for (auto _ : state) {
        for (int i = 0; i < kDraws; ++i) glDrawArrays(GL_TRIANGLES, i * 3, 3);
        glFinish();
    }
    state.SetItemsProcessed(state.iterations() * kDraws);
}
BENCHMARK(RawGl_DrawArrays);

// Vertices from client memory each draw, the pattern of sprites, effects and
// alpha materials.
void D3D9_DrawIndexedPrimitiveUP(benchmark::State& state) {
    Device d;
    if (!d.device) return state.SkipWithError("no device");
    const uint16_t indices[3] = {0, 1, 2};
    for (auto _ : state) {
        d.device->BeginScene();
        for (int i = 0; i < kDraws; ++i) {
            d.device->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, 3, 1, indices, D3DFMT_INDEX16,
                                             &d.vertices[static_cast<size_t>(i) * 3],
                                             sizeof(EngineVertex));
        }
        d.device->EndScene();
        glFinish();
    }
    state.SetItemsProcessed(state.iterations() * kDraws);
}
BENCHMARK(D3D9_DrawIndexedPrimitiveUP);

void RawGl_StreamedDraw(benchmark::State& state) {
    RawGl gl;
    if (!gl.context) return state.SkipWithError("no GL");
    gl.current();
    const uint16_t indices[3] = {0, 1, 2};
    GLuint ib = 0;
    glGenBuffers(1, &ib);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, ib);
    constexpr GLsizeiptr kRing = 4 << 20;
    glBindBuffer(GL_ARRAY_BUFFER, gl.ring);
    glBufferData(GL_ARRAY_BUFFER, kRing, nullptr, GL_STREAM_DRAW);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, kRing, nullptr, GL_STREAM_DRAW);
    gl.pointAt(gl.ring);
    GLintptr vertexAt = 0, indexAt = 0;
    for (auto _ : state) {
        for (int i = 0; i < kDraws; ++i) {
            const GLsizeiptr bytes = 3 * sizeof(EngineVertex);
            vertexAt = (vertexAt + 55) / 56 * 56;
            if (vertexAt + bytes > kRing || indexAt + 8 > kRing) {
                glBufferData(GL_ARRAY_BUFFER, kRing, nullptr, GL_STREAM_DRAW);
                glBufferData(GL_ELEMENT_ARRAY_BUFFER, kRing, nullptr, GL_STREAM_DRAW);
                vertexAt = indexAt = 0;
            }
            glBufferSubData(GL_ARRAY_BUFFER, vertexAt, bytes,
                            &gl.vertices[static_cast<size_t>(i) * 3]);
            glBufferSubData(GL_ELEMENT_ARRAY_BUFFER, indexAt, sizeof(indices), indices);
            glDrawElementsBaseVertex(GL_TRIANGLES, 3, GL_UNSIGNED_SHORT,
                                     reinterpret_cast<const void*>(indexAt),
                                     static_cast<GLint>(vertexAt / 56));
            vertexAt += bytes;
            indexAt += 8;
        }
        glFinish();
    }
    glDeleteBuffers(1, &ib);
    state.SetItemsProcessed(state.iterations() * kDraws);
}
BENCHMARK(RawGl_StreamedDraw);

// A texture and a blend state that change between every two draws.
void D3D9_StateChanges(benchmark::State& state) {
    Device d;
    if (!d.vb) return state.SkipWithError("no device");
    d.device->SetStreamSource(0, d.vb, 0, sizeof(EngineVertex));
    for (auto _ : state) {
        d.device->BeginScene();
        for (int i = 0; i < kDraws; ++i) {
            d.device->SetTexture(0, d.textures[i & 1]);
            d.device->SetRenderState(D3DRS_ALPHABLENDENABLE, (i & 2) ? TRUE : FALSE);
            d.device->DrawPrimitive(D3DPT_TRIANGLELIST, static_cast<UINT>(i) * 3, 1);
        }
        d.device->EndScene();
        glFinish();
    }
    state.SetItemsProcessed(state.iterations() * kDraws);
}
BENCHMARK(D3D9_StateChanges);

void RawGl_StateChanges(benchmark::State& state) {
    RawGl gl;
    if (!gl.context) return state.SkipWithError("no GL");
    gl.current();
    glUniform1f(glGetUniformLocation(gl.program, "useTexture"), 1.0f);
    for (auto _ : state) {
        for (int i = 0; i < kDraws; ++i) {
            glBindTexture(GL_TEXTURE_2D, gl.textures[i & 1]);
            if (i & 2) {
                glEnable(GL_BLEND);
            } else {
                glDisable(GL_BLEND);
            }
            glDrawArrays(GL_TRIANGLES, i * 3, 3);
        }
        glFinish();
    }
    state.SetItemsProcessed(state.iterations() * kDraws);
}
BENCHMARK(RawGl_StateChanges);

}  // namespace
