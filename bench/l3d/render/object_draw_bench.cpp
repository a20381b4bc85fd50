// Drawing the generated demo fighter, posed in its punch, at 640x480 on the
// GL of the machine (llvmpipe under SDL_VIDEODRIVER=offscreen, set when
// absent), side by side:
// - Renderer_DrawFighter: L3DRenderer::DrawObjectInstance and DrawZSD through
//   the device's state cache and the Direct3D 9 layer, each frame cleared,
//   drawn and finished (glFinish);
// - RawGl_DrawFighter, the peer: the same batches (each material's opaque
//   pass and outline, the same vertices, indices and palettes, uploaded per
//   draw as the renderer does) drawn with a hand-written GLSL skinning shader
//   into a framebuffer object of the same size on a context of its own.
// Counters: draws per frame; the time is milliseconds per frame. Run with a
// fixed LP_NUM_THREADS; on a loaded machine compare the medians of
// interleaved repetitions (--benchmark_repetitions=N
// --benchmark_enable_random_interleaving=true).
#include "base/lfmMessage.h"
#include "compat/d3d9/d3d9_testing.h"
#include "compat/d3d9/d3d9_window.h"
#include "compat/d3dx9/d3dx9_math.h"
#include "l3d/model/L3DAnimInstance.h"
#include "l3d/model/L3DObjectInstance.h"
#include "l3d/model/L3DPartInstance.h"
#include "l3d/render/L3DRenderer.h"
#include "tools/formats/csa.h"
#include "tools/formats/file_io.h"
#include "tools/formats/kzo.h"
#include "tools/formats/vs_asm.h"

#include <SDL.h>
#include <benchmark/benchmark.h>
#include <epoxy/gl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kWidth = 640, kHeight = 480;

std::string Temp(const char* stem) {
    const char* tmp = std::getenv("TMPDIR");
    return std::string(tmp && *tmp ? tmp : "/tmp") + "/" + stem + std::to_string(getpid());
}

bool WriteFile(const std::string& path, const std::string& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

// The shader archive built from the templates of the source tree.
std::string Archive() {
    const char* root = std::getenv("ORV_SOURCE_DIR");
    const std::string dir = std::string(root ? root : ORV_BENCH_SOURCE_DIR) + "/content/shaders/";
    std::string skin, error;
    if (!toolfmt::ReadFile(dir + "skin.vsi", skin, error)) return {};
    std::vector<toolfmt::KpfMember> members;
    for (const L3DShaderInfo& s : kL3dShaderTable) {
        std::string tpl;
        if (!toolfmt::ReadFile(dir + s.name + ".vsh", tpl, error)) return {};
        for (uint32_t b = 0; b < kL3dBoneVariants; ++b) {
            std::string text;
            std::vector<uint32_t> tokens;
            if (!toolfmt::CsaExpandTemplate(tpl, skin, b, text, error) ||
                !toolfmt::VsAssemble(text, tokens, error))
                return {};
            members.push_back(
                {std::string(s.name) + "_b" + std::to_string(b), toolfmt::VsTokensToBytes(tokens)});
        }
    }
    return toolfmt::CsaWrite(members);
}

vosk::rcptr<L3DObjectData> Fighter() {
    const std::string path = Temp("bench_draw_fighter_");
    if (!WriteFile(path, toolfmt::kzo::Write(toolfmt::kzo::GenerateFighter()))) return {};
    vosk::DFile file;
    vosk::rcptr<L3DObjectData> data;
    if (file.Open(path.c_str(), vosk::DFile::kOpenRead)) {
        data.New();
        data->Load(file);
    }
    std::remove(path.c_str());
    return data;
}

void Pose(L3DObjectInstance& o) {
    o.SetAnim(o.CreateAnim("punch"), true);
    for (int i = 0; i < 6; ++i) o.ForwardAnimFrame();
}

void Camera(LMat& view, LMat& projection) {
    const D3DXVECTOR3 eye(0, 1.2f, 4.0f), at(0, 1.0f, 0), up(0, 1, 0);
    D3DXMatrixLookAtRH(&view, &eye, &at, &up);
    D3DXMatrixPerspectiveFovRH(&projection, 0.8f, float(kWidth) / float(kHeight), 0.5f, 50.0f);
}

const float kLight[4] = {1, 1, 1, 1}, kAmbient[4] = {0.3f, 0.3f, 0.3f, 1};
const float kLightDir[3] = {0.0f, 0.0f, -1.0f};

void Renderer_DrawFighter(benchmark::State& state) {
    lfmMessageMode = 0;
    lfmLogThreshold = 0;
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    const std::string archive = Archive();
    if (archive.empty()) return state.SkipWithError("no shader sources (ORV_SOURCE_DIR)");
    l3dInit(nullptr);
    HWND window = d3d9CreateWindow(u"bench", 0, 0, kWidth, kHeight, SDL_WINDOW_HIDDEN);
    {
        vosk::rcptr<L3DDevice> device;
        device.New();
        device->Create(window, 0, 0, 0, 0, L3D_CREATE_WINDOW | L3D_CREATE_COMPRESS);
        const std::string csa = Temp("bench_draw_csa_");
        WriteFile(csa, archive);
        vosk::DFile file;
        file.Open(csa.c_str(), vosk::DFile::kOpenRead);
        vosk::rcptr<L3DRenderer> r;
        r.New();
        r->Create(device, vosk::rcptr<vosk::DsndManager>(), file);
        file.Close();
        std::remove(csa.c_str());
        vosk::rcptr<L3DObjectInstance> fighter;
        r->CreateObjectInstance(fighter, Fighter(), L3D_OBJINST_PARAM());
        Pose(*fighter);
        LMat view, projection;
        Camera(view, projection);
        r->SetViewProjection(view, projection);
        std::memcpy(r->lightDir, kLightDir, sizeof kLightDir);
        IDirect3DDevice9* d3d = device->GetDevice();
        const uint64_t before = d3d9GetDeviceStats(d3d).drawsIssued;
        for (auto _ : state) {
            d3d->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF406080u, 1.0f, 0);
            d3d->BeginScene();
            r->DrawObjectInstance(kLight, kAmbient, fighter.get());
            r->DrawZSD();
            d3d->EndScene();
            glFinish();
        }
        const uint64_t draws = d3d9GetDeviceStats(d3d).drawsIssued - before;
        state.counters["draws"] = double(draws) / double(state.iterations());
        fighter.Release();
        r.Release();
    }
    l3dTerm();
    d3d9DestroyWindow(window);
}
BENCHMARK(Renderer_DrawFighter)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- the peer -------------------------------------------------------------------

const char* kPeerVertex = R"(#version 330 core
layout(location = 0) in vec3 p;
layout(location = 1) in vec4 w;
layout(location = 2) in uvec4 b;
layout(location = 3) in vec3 n;
layout(location = 4) in vec4 c;
layout(std140) uniform Palette { vec4 rows[768]; };
uniform mat4 vp;
uniform int blend;
uniform vec3 light;
uniform vec4 lightColour, ambient, outlineColour;
uniform vec2 push;
uniform int outline;
out vec4 colour;
vec3 xf(uint e, vec4 v) {
    return vec3(dot(rows[3u * e], v), dot(rows[3u * e + 1u], v), dot(rows[3u * e + 2u], v));
}
void main() {
    vec4 P = vec4(p, 1.0), N = vec4(n, 0.0);
    vec3 wp = vec3(0.0), wn = vec3(0.0);
    if (blend == 0) { wp = xf(0u, P); wn = xf(0u, N); }
    else if (blend == 1) { wp = xf(b.x, P); wn = xf(b.x, N); }
    else for (int i = 0; i < blend; ++i) { wp += w[i] * xf(b[i], P); wn += w[i] * xf(b[i], N); }
    wn = normalize(wn);
    vec4 clip = vec4(wp, 1.0) * vp;
    if (outline != 0) {
        vec2 cn = normalize((vec4(wn, 0.0) * vp).xy);
        clip.xy += cn * push * clip.w;
        colour = outlineColour;
    } else {
        colour = (ambient + lightColour * max(dot(wn, light), 0.0)) * c;
    }
    gl_Position = vec4(clip.x, clip.y, 2.0 * clip.z - clip.w, clip.w);
}
)";
const char* kPeerFragment = R"(#version 330 core
in vec4 colour;
out vec4 o;
void main() { o = colour; }
)";

// One draw of the peer: a material's buffers, its palette rows and pass.
struct PeerBatch {
    GLuint vbo = 0, ibo = 0;
    GLsizei indexCount = 0;
    int blend = 0;
    bool outline = false;
    float width = 0, outlineColour[4] = {};
    std::vector<float> rows;  // 3 rows of 4 per palette entry
};

void RawGl_DrawFighter(benchmark::State& state) {
    lfmMessageMode = 0;
    lfmLogThreshold = 0;
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    // The posed fighter on a renderer without a device: the same matrices
    // and vertices the engine draws.
    L3DRenderer host;
    vosk::rcptr<L3DObjectInstance> fighter;
    host.CreateObjectInstance(fighter, Fighter(), L3D_OBJINST_PARAM());
    Pose(*fighter);

    SDL_InitSubSystem(SDL_INIT_VIDEO);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_Window* window =
        SDL_CreateWindow("peer", 0, 0, kWidth, kHeight, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    SDL_GLContext context = window ? SDL_GL_CreateContext(window) : nullptr;
    if (!context) {
        if (window) SDL_DestroyWindow(window);
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        return state.SkipWithError("no GL");
    }
    SDL_GL_MakeCurrent(window, context);
    GLuint colourTex = 0, depth = 0, fbo = 0, vao = 0, ubo = 0;
    glGenTextures(1, &colourTex);
    glBindTexture(GL_TEXTURE_2D, colourTex);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, kWidth, kHeight, 0, GL_BGRA, GL_UNSIGNED_BYTE,
                 nullptr);
    glGenRenderbuffers(1, &depth);
    glBindRenderbuffer(GL_RENDERBUFFER, depth);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, kWidth, kHeight);
    glGenFramebuffers(1, &fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, colourTex, 0);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, depth);
    glViewport(0, 0, kWidth, kHeight);
    const GLuint program = glCreateProgram();
    for (auto [kind, text] :
         {std::pair{GL_VERTEX_SHADER, kPeerVertex}, std::pair{GL_FRAGMENT_SHADER, kPeerFragment}}) {
        const GLuint s = glCreateShader(kind);
        glShaderSource(s, 1, &text, nullptr);
        glCompileShader(s);
        glAttachShader(program, s);
        glDeleteShader(s);
    }
    glLinkProgram(program);
    glUseProgram(program);
    glUniformBlockBinding(program, glGetUniformBlockIndex(program, "Palette"), 0);
    glGenBuffers(1, &ubo);
    glBindBuffer(GL_UNIFORM_BUFFER, ubo);
    glBufferData(GL_UNIFORM_BUFFER, 768 * 16, nullptr, GL_DYNAMIC_DRAW);
    glBindBufferBase(GL_UNIFORM_BUFFER, 0, ubo);
    glGenVertexArrays(1, &vao);
    glBindVertexArray(vao);
    glEnable(GL_DEPTH_TEST);
    glEnable(GL_CULL_FACE);

    LMat view, projection, vp;
    Camera(view, projection);
    D3DXMatrixMultiply(&vp, &view, &projection);
    // Row vectors times the matrix: a GLSL `v * m` with m uploaded as is.
    glUniformMatrix4fv(glGetUniformLocation(program, "vp"), 1, GL_FALSE, &vp._11);
    glUniform3fv(glGetUniformLocation(program, "light"), 1, kLightDir);
    const GLint blendAt = glGetUniformLocation(program, "blend");
    const GLint outlineAt = glGetUniformLocation(program, "outline");
    const GLint pushAt = glGetUniformLocation(program, "push");
    const GLint outlineColourAt = glGetUniformLocation(program, "outlineColour");
    const GLint lightColourAt = glGetUniformLocation(program, "lightColour");
    const GLint ambientAt = glGetUniformLocation(program, "ambient");
    glUniform4fv(lightColourAt, 1, kLight);
    glUniform4fv(ambientAt, 1, kAmbient);

    std::vector<PeerBatch> batches;
    for (const auto& part : fighter->GetPartInstances()) {
        const LMat* poses = part->GetBoneMatrices().get();
        for (uint32_t i = 0; i < part->GetMaterialCount(); ++i) {
            const L3D_PARTINST_MAT& m = part->GetMaterials().get()[i];
            const L3D_PARTDATA_RUNTIME& rt = *m.source;
            PeerBatch b;
            glGenBuffers(1, &b.vbo);
            glBindBuffer(GL_ARRAY_BUFFER, b.vbo);
            glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(m.vertices.count * 56), m.vertices.items.get(),
                         GL_STATIC_DRAW);
            glGenBuffers(1, &b.ibo);
            glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, b.ibo);
            glBufferData(GL_ELEMENT_ARRAY_BUFFER, rt.indexBytes, rt.indices.get(), GL_STATIC_DRAW);
            b.indexCount = GLsizei(rt.primitiveCount * 3);
            b.blend = int(m.vertices.extra);
            const L3D_RENDERER_SHADEROPT* o = m.state ? m.state->Option() : m.ownState.Option();
            if (!o) o = &host.DefaultOption();
            b.outline = o->outlineWidth != 0.0f;
            b.width = o->outlineWidth;
            std::memcpy(b.outlineColour, o->outlineColor, 16);
            for (uint32_t e = 0; e <= rt.paletteCount; ++e) {
                LMat t;
                D3DXMatrixTranspose(&t, &poses[e == 0 ? 0 : rt.palette.get()[e - 1]]);
                b.rows.insert(b.rows.end(), &t._11, &t._11 + 12);
            }
            batches.push_back(std::move(b));
        }
    }
    const float aspect = float(kWidth) / float(kHeight);
    auto point = [&](const PeerBatch& b) {
        glBindBuffer(GL_ARRAY_BUFFER, b.vbo);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, b.ibo);
        glEnableVertexAttribArray(0);
        glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 56, nullptr);
        glEnableVertexAttribArray(1);
        glVertexAttribPointer(1, 4, GL_FLOAT, GL_FALSE, 56, reinterpret_cast<void*>(12));
        glEnableVertexAttribArray(2);
        glVertexAttribIPointer(2, 4, GL_UNSIGNED_BYTE, 56, reinterpret_cast<void*>(28));
        glEnableVertexAttribArray(3);
        glVertexAttribPointer(3, 3, GL_FLOAT, GL_FALSE, 56, reinterpret_cast<void*>(32));
        glEnableVertexAttribArray(4);
        glVertexAttribPointer(4, GL_BGRA, GL_UNSIGNED_BYTE, GL_TRUE, 56,
                              reinterpret_cast<void*>(44));
    };
    uint64_t draws = 0;
    for (auto _ : state) {
        glClearColor(0.25f, 0.375f, 0.5f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        // Opaque passes, then outlines (back faces), as the renderer orders them.
        for (int pass = 0; pass < 2; ++pass) {
            for (const PeerBatch& b : batches) {
                if (pass == 1 && !b.outline) continue;
                point(b);
                glBufferSubData(GL_UNIFORM_BUFFER, 0, GLsizeiptr(b.rows.size() * 4), b.rows.data());
                glUniform1i(blendAt, b.blend);
                glUniform1i(outlineAt, pass);
                glCullFace(pass ? GL_FRONT : GL_BACK);
                if (pass) {
                    glUniform2f(pushAt, b.width, b.width * aspect);
                    glUniform4fv(outlineColourAt, 1, b.outlineColour);
                }
                glDrawElements(GL_TRIANGLES, b.indexCount, GL_UNSIGNED_SHORT, nullptr);
                ++draws;
            }
        }
        glFinish();
    }
    state.counters["draws"] = double(draws) / double(state.iterations());
    for (PeerBatch& b : batches) {
        glDeleteBuffers(1, &b.vbo);
        glDeleteBuffers(1, &b.ibo);
    }
    glDeleteBuffers(1, &ubo);
    glDeleteVertexArrays(1, &vao);
    glDeleteProgram(program);
    glDeleteFramebuffers(1, &fbo);
    glDeleteRenderbuffers(1, &depth);
    glDeleteTextures(1, &colourTex);
    SDL_GL_DeleteContext(context);
    SDL_DestroyWindow(window);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    fighter.Release();
}
BENCHMARK(RawGl_DrawFighter)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
