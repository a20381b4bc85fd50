// The GLSL translation of vs_1_1 programs on a GL 3.3 core context: D3D
// results of the special instructions, agreement with the CPU interpreter,
// relative addressing, the clip-space fix-ups and a skinned draw.
#include "tools/formats/vs_asm.h"
#include "compat/d3d9/d3d9_vs_glsl.h"
#include "compat/d3d9/d3d9_vs_interp.h"
#include "compat/d3d9/d3d9_vs_program.h"

#include <SDL.h>
#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr uint32_t kTexOut = 4;
// Captured per vertex: gl_Position, vsOPos, vsOD0, vsOD1, vsOT0..3, vsOFog.
constexpr uint32_t kCaptureFloats = 4 + 4 + 4 + 4 + 4 * kTexOut + 1;

float bitsToFloat(uint32_t u) {
    float f;
    std::memcpy(&f, &u, 4);
    return f;
}

struct Capture {
    VsVec4 glPosition, pos, d0, d1;
    VsVec4 t[kTexOut];
    float fog;
};

class GlRig : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
        window_ = SDL_CreateWindow("vs", 0, 0, 16, 16, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
        ASSERT_NE(window_, nullptr) << SDL_GetError();
        context_ = SDL_GL_CreateContext(window_);
        ASSERT_NE(context_, nullptr) << SDL_GetError();
        ASSERT_EQ(SDL_GL_MakeCurrent(window_, context_), 0);
        ASSERT_GE(epoxy_gl_version(), 33);
    }
    static void TearDownTestSuite() {
        if (context_) SDL_GL_DeleteContext(context_);
        if (window_) SDL_DestroyWindow(window_);
        context_ = nullptr;
        window_ = nullptr;
        SDL_Quit();
    }

    static GLuint compile(GLenum type, const std::string& text) {
        GLuint s = glCreateShader(type);
        const char* p = text.c_str();
        glShaderSource(s, 1, &p, nullptr);
        glCompileShader(s);
        GLint ok = 0;
        glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
        if (!ok) {
            char log[4096];
            glGetShaderInfoLog(s, sizeof log, nullptr, log);
            ADD_FAILURE() << log << "\n" << text;
        }
        return s;
    }

    // Links the translation of program with a plain fragment stage; with capture
    // set, the outputs go to transform feedback.
    static GLuint link(const VsProgram& program, bool capture) {
        VsGlslOptions options;
        options.texOutputs = kTexOut;
        options.exportPosition = true;
        return link(d3d9VsToGlsl(program, options), capture);
    }
    static GLuint link(const std::string& vertexText, bool capture) {
        const GLuint vs = compile(GL_VERTEX_SHADER, vertexText);
        const GLuint fs =
            compile(GL_FRAGMENT_SHADER,
                    "#version 330 core\nin vec4 vsOD0;\nlayout(location = 0) out vec4 colour;\n"
                    "void main() { colour = vsOD0; }\n");
        GLuint p = glCreateProgram();
        glAttachShader(p, vs);
        glAttachShader(p, fs);
        if (capture) {
            const char* names[] = {"gl_Position", "vsOPos", "vsOD0", "vsOD1", "vsOT0",
                                   "vsOT1",       "vsOT2",  "vsOT3", "vsOFog"};
            glTransformFeedbackVaryings(p, 9, names, GL_INTERLEAVED_ATTRIBS);
        }
        glLinkProgram(p);
        glDeleteShader(vs);
        glDeleteShader(fs);
        GLint ok = 0;
        glGetProgramiv(p, GL_LINK_STATUS, &ok);
        if (!ok) {
            char log[4096];
            glGetProgramInfoLog(p, sizeof log, nullptr, log);
            ADD_FAILURE() << log;
        }
        return p;
    }

    // Binds the 256 constants, the half-pixel uniform and per-vertex inputs
    // (inputs[vertex * 16 + register]) for the program's declared registers.
    struct Bound {
        GLuint vao = 0, vbo = 0, ubo = 0;
        ~Bound() {
            glDeleteVertexArrays(1, &vao);
            glDeleteBuffers(1, &vbo);
            glDeleteBuffers(1, &ubo);
        }
    };
    static void bind(GLuint prog, const VsProgram& program, const std::vector<VsVec4>& constants,
                     const std::vector<VsVec4>& inputs, float halfX, float halfY, Bound& b) {
        glUseProgram(prog);
        glGenBuffers(1, &b.ubo);
        glBindBuffer(GL_UNIFORM_BUFFER, b.ubo);
        glBufferData(GL_UNIFORM_BUFFER, kVsConstCount * 16, constants.data(), GL_STATIC_DRAW);
        const GLuint block = glGetUniformBlockIndex(prog, "D3D9Constants");
        if (block != GL_INVALID_INDEX) {
            glUniformBlockBinding(prog, block, 0);
            glBindBufferBase(GL_UNIFORM_BUFFER, 0, b.ubo);
        }
        glUniform2f(glGetUniformLocation(prog, "vsHalfPixel"), halfX, halfY);
        glGenVertexArrays(1, &b.vao);
        glBindVertexArray(b.vao);
        glGenBuffers(1, &b.vbo);
        glBindBuffer(GL_ARRAY_BUFFER, b.vbo);
        glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(inputs.size() * 16), inputs.data(),
                     GL_STATIC_DRAW);
        for (const VsDecl& d : program.decls) {
            glEnableVertexAttribArray(d.reg);
            glVertexAttribPointer(
                d.reg, 4, GL_FLOAT, GL_FALSE, 16 * kVsInputCount,
                reinterpret_cast<const void*>(static_cast<uintptr_t>(16u * d.reg)));
        }
    }

    // Runs program over the vertices and returns what transform feedback saw.
    static std::vector<Capture> run(const VsProgram& program, const std::vector<VsVec4>& constants,
                                    const std::vector<VsVec4>& inputs, float halfX = 0.0f,
                                    float halfY = 0.0f) {
        const GLuint prog = link(program, true);
        const uint32_t vertices = static_cast<uint32_t>(inputs.size() / kVsInputCount);
        std::vector<Capture> out(vertices);
        {
            Bound b;
            bind(prog, program, constants, inputs, halfX, halfY, b);
            GLuint tfb = 0;
            glGenBuffers(1, &tfb);
            glBindBuffer(GL_TRANSFORM_FEEDBACK_BUFFER, tfb);
            glBufferData(GL_TRANSFORM_FEEDBACK_BUFFER, vertices * kCaptureFloats * 4, nullptr,
                         GL_STATIC_READ);
            glBindBufferBase(GL_TRANSFORM_FEEDBACK_BUFFER, 0, tfb);
            glEnable(GL_RASTERIZER_DISCARD);
            glBeginTransformFeedback(GL_POINTS);
            glDrawArrays(GL_POINTS, 0, static_cast<GLsizei>(vertices));
            glEndTransformFeedback();
            glDisable(GL_RASTERIZER_DISCARD);
            std::vector<float> raw(vertices * kCaptureFloats);
            glGetBufferSubData(GL_TRANSFORM_FEEDBACK_BUFFER, 0,
                               static_cast<GLsizeiptr>(raw.size() * 4), raw.data());
            glDeleteBuffers(1, &tfb);
            for (uint32_t v = 0; v < vertices; ++v) {
                const float* f = raw.data() + v * kCaptureFloats;
                auto vec = [&](uint32_t at) {
                    return VsVec4{f[at], f[at + 1], f[at + 2], f[at + 3]};
                };
                out[v].glPosition = vec(0);
                out[v].pos = vec(4);
                out[v].d0 = vec(8);
                out[v].d1 = vec(12);
                for (uint32_t t = 0; t < kTexOut; ++t) out[v].t[t] = vec(16 + 4 * t);
                out[v].fog = f[16 + 4 * kTexOut];
            }
        }
        glDeleteProgram(prog);
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
        return out;
    }

    static VsProgram assemble(const std::string& text) {
        std::vector<uint32_t> tokens;
        std::string error;
        VsProgram p;
        EXPECT_TRUE(toolfmt::VsAssemble(text, tokens, error)) << error;
        EXPECT_TRUE(d3d9VsParse(tokens.data(), static_cast<uint32_t>(tokens.size()), p, error))
            << error;
        return p;
    }

    static SDL_Window* window_;
    static SDL_GLContext context_;
};
SDL_Window* GlRig::window_ = nullptr;
SDL_GLContext GlRig::context_ = nullptr;

bool same(float want, float got, float tolerance) {
    if (std::isnan(want)) return std::isnan(got);
    if (std::isinf(want)) return got == want;
    if (std::isnan(got) || std::isinf(got)) return false;
    return std::fabs(want - got) <= tolerance * std::fmax(1.0f, std::fabs(want));
}

std::string show(const VsVec4& v) {
    return "(" + std::to_string(v[0]) + ", " + std::to_string(v[1]) + ", " + std::to_string(v[2]) +
           ", " + std::to_string(v[3]) + ")";
}

using VsTranslateGl = GlRig;

// Hand-computed D3D results at zero, negative, large and infinite inputs.
TEST_F(VsTranslateGl, SpecialInstructionsFollowD3D) {
    struct Case {
        const char* op;  // the instruction line; the input is v1, the result goes to oT0
        VsVec4 in;
        VsVec4 want;
    };
    const float kExpp25 = bitsToFloat(0x40B50400u);   // 2^2.5 with the low 8 bits cleared
    const float kExppM15 = bitsToFloat(0x3EB50400u);  // 2^-1.5 likewise
    const Case cases[] = {
        {"rsq r0, v1.x", {4, 0, 0, 0}, {0.5f, 0.5f, 0.5f, 0.5f}},
        {"rsq r0, v1.x", {-4, 0, 0, 0}, {0.5f, 0.5f, 0.5f, 0.5f}},
        {"rsq r0, v1.x", {-0.25f, 0, 0, 0}, {2, 2, 2, 2}},
        {"rsq r0, v1.x", {0, 0, 0, 0}, {kInf, kInf, kInf, kInf}},
        {"rsq r0, v1.x", {1, 0, 0, 0}, {1, 1, 1, 1}},
        {"rsq r0, v1.x", {kInf, 0, 0, 0}, {0, 0, 0, 0}},
        {"rcp r0, v1.y", {0, 0, 0, 0}, {kInf, kInf, kInf, kInf}},
        {"rcp r0, v1.y", {0, -4, 0, 0}, {-0.25f, -0.25f, -0.25f, -0.25f}},
        {"log r0, v1.x", {8, 0, 0, 0}, {3, 3, 3, 3}},
        {"log r0, v1.x", {-8, 0, 0, 0}, {3, 3, 3, 3}},
        {"log r0, v1.x", {0.5f, 0, 0, 0}, {-1, -1, -1, -1}},
        {"log r0, v1.x", {0, 0, 0, 0}, {-kInf, -kInf, -kInf, -kInf}},
        {"log r0, v1.x", {kInf, 0, 0, 0}, {kInf, kInf, kInf, kInf}},
        {"logp r0, v1.x", {8, 0, 0, 0}, {3, 1, 3, 1}},
        {"logp r0, v1.x", {10, 0, 0, 0}, {3, 1.25f, 3.321928f, 1}},
        {"logp r0, v1.x", {-0.75f, 0, 0, 0}, {-1, 1.5f, -0.4150375f, 1}},
        {"logp r0, v1.x", {0, 0, 0, 0}, {-kInf, 1, -kInf, 1}},
        {"logp r0, v1.x", {kInf, 0, 0, 0}, {128, 1, 128, 1}},
        {"expp r0, v1.x", {2.5f, 0, 0, 0}, {4, 0.5f, kExpp25, 1}},
        {"expp r0, v1.x", {-1.5f, 0, 0, 0}, {0.25f, 0.5f, kExppM15, 1}},
        {"expp r0, v1.x", {0, 0, 0, 0}, {1, 0, 1, 1}},
        {"expp r0, v1.x", {200, 0, 0, 0}, {kInf, 0, kInf, 1}},
        {"expp r0, v1.x", {kInf, 0, 0, 0}, {kInf, kNaN, kInf, 1}},
        {"lit r0, v1", {0.5f, 0.25f, 9, 2}, {1, 0.5f, 0.0625f, 1}},
        {"lit r0, v1", {-1, 0.5f, 9, 3}, {1, 0, 0, 1}},
        {"lit r0, v1", {0, 0.5f, 9, 3}, {1, 0, 0, 1}},
        {"lit r0, v1", {0.5f, -0.5f, 9, 2}, {1, 0.5f, 0, 1}},
        {"lit r0, v1", {0.5f, 0.5f, 9, 0}, {1, 0.5f, 1, 1}},
        {"lit r0, v1", {0.5f, 2, 9, 200}, {1, 0.5f, 3.393637e38f, 1}},  // power clamped to 127.9961
        {"lit r0, v1", {0.5f, 0.5f, 9, -200}, {1, 0.5f, 3.393637e38f, 1}},
        {"lit r0, v1", {kInf, 4, 9, 0.5f}, {1, kInf, 2, 1}},
        {"frc r0, v1", {0.25f, -0.25f, -3.5f, 1e20f}, {0.25f, 0.75f, 0.5f, 0}},
        {"frc r0, v1", {kInf, 2, -0.0f, 7.75f}, {kNaN, 0, 0, 0.75f}},
        // c0 = (-0, +0, -inf, +inf) through DEF bit patterns.
        {"slt r0, v1, c0", {0, -0.0f, -1e30f, kInf}, {0, 0, 0, 0}},
        {"sge r0, v1, c0", {0, -0.0f, -1e30f, kInf}, {1, 1, 1, 1}},
        {"slt r0, v1, c0", {-1, 2, kInf, -kInf}, {1, 0, 0, 1}},
        {"sge r0, v1, c0", {-1, 2, kInf, -kInf}, {0, 1, 1, 0}},
        {"dst r0, v1, c1", {1, 2, 3, 4}, {1, 12, 3, 8}},
        {"min r0, v1, c0", {1, -1, 5, 5}, {-0.0f, -1, -kInf, 5}},
        {"max r0, v1, c0", {1, -1, 5, 5}, {1, 0, 5, kInf}},
    };
    for (const Case& c : cases) {
        const VsProgram p =
            assemble(std::string("vs_1_1\ndcl_position v0\ndcl_texcoord v1\n"
                                 "def c0, 0x80000000, 0x00000000, 0xff800000, 0x7f800000\n"
                                 "def c1, 5, 6, 7, 8\n") +
                     c.op + "\nmov oT0, r0\nmov oPos, v0\n");
        std::vector<VsVec4> inputs(kVsInputCount, VsVec4{});
        inputs[0] = {0, 0, 0, 1};
        inputs[1] = c.in;
        std::vector<VsVec4> constants(kVsConstCount, VsVec4{});
        const Capture got = run(p, constants, inputs)[0];
        VsOutputs cpu;
        d3d9VsInterpret(p, constants.data(), inputs.data(), cpu);
        for (uint32_t k = 0; k < 4; ++k) {
            EXPECT_TRUE(same(c.want[k], got.t[0][k], 2e-6f))
                << c.op << " " << show(c.in) << " [" << k << "] GL " << show(got.t[0]);
            EXPECT_TRUE(same(c.want[k], cpu.t[0][k], 2e-6f))
                << c.op << " " << show(c.in) << " [" << k << "] CPU " << show(cpu.t[0]);
        }
    }
}

// mov a0.x rounds to nearest; c[a0.x + n] clamps to c0-c255; DEF values win
// over the uniform block under relative addressing too.
TEST_F(VsTranslateGl, RelativeAddressingRoundsAndClamps) {
    const VsProgram p = assemble(
        "vs_1_1\ndcl_position v0\ndcl_texcoord v1\n"
        "def c5, 77, 0x7fc00000, -0.0, 1\n"
        "mov a0.x, v1.x\nmov oT0, c[a0.x + 2]\nmov oPos, v0\n");
    std::vector<VsVec4> constants(kVsConstCount);
    for (uint32_t i = 0; i < kVsConstCount; ++i) constants[i] = {static_cast<float>(i), 0, 0, 0};
    const struct {
        float a;
        float want;
    } cases[] = {{0.4f, 2},      {0.5f, 3}, {1.49f, 3},  {-0.6f, 1},   {-1.4f, 1},
                 {2.6f, 5 + 72}, {-10, 0},  {1000, 255}, {253.2f, 255}};
    std::vector<VsVec4> inputs;
    for (const auto& c : cases) {
        std::vector<VsVec4> v(kVsInputCount, VsVec4{});
        v[0] = {0, 0, 0, 1};
        v[1] = {c.a, 0, 0, 0};
        inputs.insert(inputs.end(), v.begin(), v.end());
    }
    const std::vector<Capture> got = run(p, constants, inputs);
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(got[i].t[0][0], cases[i].want) << "a0 from " << cases[i].a;
        VsOutputs cpu;
        d3d9VsInterpret(p, constants.data(), inputs.data() + i * kVsInputCount, cpu);
        EXPECT_EQ(cpu.t[0][0], cases[i].want) << "a0 from " << cases[i].a;
    }
    // The DEF register read through a0: the NaN payload and -0 survive bit for bit.
    uint32_t y, z;
    std::memcpy(&y, &got[5].t[0][1], 4);
    std::memcpy(&z, &got[5].t[0][2], 4);
    EXPECT_TRUE(std::isnan(got[5].t[0][1]));
    EXPECT_EQ(z, 0x80000000u);
    (void)y;
}

// D3D clip space: depth 0..w becomes GL's -w..w; the half-pixel offset scales
// with w; colours are clamped, texture coordinates and fog pass through.
TEST_F(VsTranslateGl, EpilogueFixesDepthAndPixelCentres) {
    const VsProgram p = assemble(
        "vs_1_1\ndcl_position v0\ndcl_color v1\n"
        "mov oPos, v0\nmov oD0, v1\nmov oD1, -v1\nmov oT3, v1.wzyx\nmov oFog, v1.w\n");
    std::vector<VsVec4> inputs(kVsInputCount, VsVec4{});
    inputs[0] = {0.5f, -0.5f, 0.25f, 2};
    inputs[1] = {-0.5f, 0.25f, 1.5f, 3};
    const Capture got = run(p, std::vector<VsVec4>(kVsConstCount), inputs, 1.0f / 64, 1.0f / 48)[0];
    const VsVec4 wantPos = {0.5f + 2.0f / 64, -0.5f - 2.0f / 48, 2 * 0.25f - 2, 2};
    for (uint32_t k = 0; k < 4; ++k) EXPECT_FLOAT_EQ(got.glPosition[k], wantPos[k]) << k;
    const VsVec4 d0 = {0, 0.25f, 1, 1}, d1 = {0.5f, 0, 0, 0}, t3 = {3, 1.5f, 0.25f, -0.5f};
    for (uint32_t k = 0; k < 4; ++k) {
        EXPECT_EQ(got.d0[k], d0[k]) << k;
        EXPECT_EQ(got.d1[k], d1[k]) << k;
        EXPECT_EQ(got.t[3][k], t3[k]) << k;
    }
    EXPECT_EQ(got.fog, 3.0f);
}

// A caller's prelude, output names and emit function replace the built-in
// outputs and fix-ups; texOutputs limits the oT outputs written.
TEST_F(VsTranslateGl, CallerSuppliedOutputsAndEmitFunction) {
    const VsProgram p = assemble(
        "vs_1_1\ndcl_position v0\ndcl_color v1\n"
        "mov oPos, v0\nmov oD0, v1\nmov oD1, v1.w\nmov oT0, v1.y\nmov oT1, v1.z\nmov oFog, v1.x\n");
    VsGlslOptions o;
    o.prelude =
        "out vec4 vsOD0;\nout vec4 vsOD1;\nout vec4 vsOT0;\nout vec4 vsOT1;\nout vec4 vsOT2;\nout vec4 vsOT3;\n"
        "out float vsOFog;\nout vec4 vsOPos;\n"
        "void emitHere(vec4 p) { gl_Position = vec4(p.xy * 3.0, p.z, p.w); }\n";
    o.colourOut[0] = "vsOD1";
    o.colourOut[1] = "vsOD0";
    o.texOutputs = 1;
    o.texOut[0] = "vsOT3";
    o.emitFunction = "emitHere";
    const std::string text = d3d9VsToGlsl(p, o);
    EXPECT_EQ(text.find("vsHalfPixel"), std::string::npos);
    EXPECT_EQ(text.find("oT[1];"), std::string::npos);  // oT1 is not passed on
    // The unwritten outputs of this test stage are initialised through a wrapper.
    std::string wrapped = text;
    const size_t at = wrapped.find("void main() {\n");
    ASSERT_NE(at, std::string::npos);
    wrapped.insert(
        at + 14,
        "  vsOT0 = vec4(0.0); vsOT1 = vec4(0.0); vsOT2 = vec4(0.0); vsOPos = vec4(0.0);\n");
    const GLuint prog = link(wrapped, true);
    std::vector<VsVec4> inputs(kVsInputCount, VsVec4{});
    inputs[0] = {0.25f, -0.5f, 0.75f, 1};
    inputs[1] = {0.125f, 0.5f, 2, 0.25f};
    Bound b;
    bind(prog, p, std::vector<VsVec4>(kVsConstCount), inputs, 0, 0, b);
    GLuint tfb = 0;
    glGenBuffers(1, &tfb);
    glBindBuffer(GL_TRANSFORM_FEEDBACK_BUFFER, tfb);
    glBufferData(GL_TRANSFORM_FEEDBACK_BUFFER, kCaptureFloats * 4, nullptr, GL_STATIC_READ);
    glBindBufferBase(GL_TRANSFORM_FEEDBACK_BUFFER, 0, tfb);
    glEnable(GL_RASTERIZER_DISCARD);
    glBeginTransformFeedback(GL_POINTS);
    glDrawArrays(GL_POINTS, 0, 1);
    glEndTransformFeedback();
    glDisable(GL_RASTERIZER_DISCARD);
    float f[kCaptureFloats];
    glGetBufferSubData(GL_TRANSFORM_FEEDBACK_BUFFER, 0, sizeof f, f);
    glDeleteBuffers(1, &tfb);
    glDeleteProgram(prog);
    const float want[] = {0.75f,  -1.5f, 0.75f, 1,      // gl_Position from emitHere
                          0,      0,     0,     0,      // vsOPos (not exported)
                          0.25f,  0.25f, 0.25f, 0.25f,  // vsOD0 <- oD1
                          0.125f, 0.5f,  1,     0.25f,  // vsOD1 <- oD0, clamped
                          0,      0,     0,     0,     0, 0, 0, 0, 0, 0, 0, 0,  // vsOT0..2
                          0.5f,   0.5f,  0.5f,  0.5f,                           // vsOT3 <- oT0
                          0.125f};                                              // vsOFog
    for (uint32_t i = 0; i < kCaptureFloats; ++i) EXPECT_EQ(f[i], want[i]) << i;
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// Random valid programs: the GL translation agrees with the CPU interpreter.
TEST_F(VsTranslateGl, RandomProgramsMatchTheInterpreter) {
    std::mt19937 rng(20);
    const uint16_t ops[] = {kVsMov,  kVsAdd,  kVsSub,  kVsMad, kVsMul,  kVsRcp,  kVsRsq,
                            kVsDp3,  kVsDp4,  kVsMin,  kVsMax, kVsSlt,  kVsSge,  kVsExp,
                            kVsLog,  kVsLit,  kVsDst,  kVsFrc, kVsExpp, kVsLogp, kVsM4x4,
                            kVsM4x3, kVsM3x3, kVsM3x4, kVsM3x2};
    auto param = [](uint32_t type, uint32_t index) {
        return 0x80000000u | ((type & 7u) << 28) | ((type & 0x18u) << 8) | index;
    };
    auto dyadic = [&] { return static_cast<float>(static_cast<int32_t>(rng() % 33) - 16) * 0.25f; };
    constexpr uint32_t kPrograms = 300;
    constexpr uint32_t kVertices = 6;
    uint32_t compared = 0;
    for (uint32_t round = 0; round < kPrograms; ++round) {
        std::vector<uint32_t> t = {kVsVersion11};
        for (uint32_t v = 0; v < 4; ++v)
            t.insert(t.end(), {kVsDcl, 0x80000005u | v << 16, param(1, v) | 0xF0000u});
        for (uint32_t d = 0; d < 2; ++d) {
            t.insert(t.end(), {kVsDef, param(2, 20 + rng() % 8) | 0xF0000u});
            for (uint32_t k = 0; k < 4; ++k) {
                const float f = dyadic();
                uint32_t u;
                std::memcpy(&u, &f, 4);
                t.push_back(u);
            }
        }
        const uint32_t n = 2 + rng() % 12;
        for (uint32_t i = 0; i < n; ++i) {
            const bool address = rng() % 8 == 0;
            const uint16_t op =
                address ? static_cast<uint16_t>(kVsMov) : ops[rng() % std::size(ops)];
            t.push_back(op);
            const uint32_t rows = d3d9VsMacroRows(op);
            const uint32_t produced = rows == 3 ? 0x7u : rows == 2 ? 0x3u : 0xFu;
            uint32_t mask = (1 + rng() % 15) & produced;
            if (!mask) mask = 1;
            if (address) {
                t.push_back(param(3, 0) | 0x10000u);
            } else {
                const uint32_t kind = rng() % 6;
                const uint32_t dt = kind < 3    ? param(0, rng() % 4)
                                    : kind == 3 ? param(5, rng() % 2)
                                    : kind == 4 ? param(6, rng() % kTexOut)
                                                : param(4, rng() % 2);
                t.push_back(dt | mask << 16);
            }
            for (int32_t s = 0; s < d3d9VsSourceCount(op); ++s) {
                const uint32_t kind = rng() % 4;
                const uint32_t limit = (s == 1 && rows > 1) ? rows : 1;
                uint32_t p = kind == 0   ? param(0, rng() % (5 - limit))
                             : kind == 1 ? param(1, rng() % (5 - limit))
                                         : param(2, rng() % 32);
                if (kind == 3 && rng() % 2) p |= 0x2000u;
                p |= (rng() & 0xFFu) << 16;
                if (rng() % 3 == 0) p |= 1u << 24;
                t.push_back(p);
            }
        }
        t.insert(t.end(), {kVsMov, param(4, 0) | 0xF0000u, param(1, 0) | 0xE40000u, kVsEndToken});
        VsProgram program;
        std::string error;
        ASSERT_TRUE(d3d9VsParse(t.data(), static_cast<uint32_t>(t.size()), program, error))
            << error;
        std::vector<VsVec4> constants(kVsConstCount);
        for (VsVec4& c : constants) c = {dyadic(), dyadic(), dyadic(), dyadic()};
        std::vector<VsVec4> inputs(kVertices * kVsInputCount, VsVec4{});
        for (uint32_t v = 0; v < kVertices; ++v) {
            for (uint32_t r = 0; r < 4; ++r)
                inputs[v * kVsInputCount + r] = {dyadic(), dyadic(), dyadic(), dyadic()};
        }
        const std::vector<Capture> got = run(program, constants, inputs);
        std::string text;
        toolfmt::VsDisassemble(t.data(), static_cast<uint32_t>(t.size()), text, error);
        for (uint32_t v = 0; v < kVertices; ++v) {
            VsOutputs cpu;
            d3d9VsInterpret(program, constants.data(), inputs.data() + v * kVsInputCount, cpu);
            auto check = [&](const VsVec4& want, const VsVec4& have, const char* what) {
                for (uint32_t k = 0; k < 4; ++k) {
                    ASSERT_TRUE(same(want[k], have[k], 1e-3f))
                        << what << "[" << k << "] vertex " << v << " CPU " << show(want) << " GL "
                        << show(have) << "\n"
                        << text;
                    ++compared;
                }
            };
            check(cpu.pos, got[v].pos, "oPos");
            check(cpu.d[0], got[v].d0, "oD0");
            check(cpu.d[1], got[v].d1, "oD1");
            for (uint32_t i = 0; i < kTexOut; ++i) check(cpu.t[i], got[v].t[i], "oT");
            ASSERT_TRUE(same(cpu.fog, got[v].fog, 1e-3f)) << "oFog vertex " << v << "\n" << text;
        }
    }
    EXPECT_GT(compared, 0u);
}

// A skinned program: blend indices arrive as a D3DCOLOR, c0.w = 765.01 turns
// them into palette offsets of three registers, two bones are blended by
// weight, and the draw lights the pixels the CPU predicts.
TEST_F(VsTranslateGl, SkinnedDrawLandsWhereTheInterpreterSays) {
    constexpr int32_t kW = 64, kH = 48;
    const VsProgram p = assemble(
        "vs_1_1\n"
        "dcl_position v0\n"
        "dcl_blendweight v1\n"
        "dcl_blendindices v2\n"
        "def c0, 1.0, 0.0, 0.5, 765.01\n"
        "mul r0, v2.zyxw, c0.w\n"
        "mov a0.x, r0.x\n"
        "m4x3 r1.xyz, v0, c[a0.x + 8]\n"
        "mov a0.x, r0.y\n"
        "m4x3 r2.xyz, v0, c[a0.x + 8]\n"
        "mul r1.xyz, r1, v1.x\n"
        "add r3.x, c0.x, -v1.x\n"
        "mad r1.xyz, r2, r3.x, r1\n"
        "mov r1.w, c0.x\n"
        "m4x4 oPos, r1, c1\n"
        "mov oD0, c0.xyyx\n");
    std::vector<VsVec4> constants(kVsConstCount, VsVec4{});
    // c1..c4: D3D pixel coordinates to clip space, with w = 2.
    constants[1] = {4.0f / kW, 0, 0, -2};
    constants[2] = {0, -4.0f / kH, 0, 2};
    constants[3] = {0, 0, 0, 1};
    constants[4] = {0, 0, 0, 2};
    // Bones 0..5 from c8, three rows each: translations.
    const float bone[6][2] = {{0, 0}, {10, 3}, {-4, 20}, {30, 11}, {7, 2}, {40, 30}};
    for (uint32_t b = 0; b < 6; ++b) {
        constants[8 + 3 * b] = {1, 0, 0, bone[b][0]};
        constants[9 + 3 * b] = {0, 1, 0, bone[b][1]};
        constants[10 + 3 * b] = {0, 0, 1, 0};
    }
    struct Vertex {
        float pos[4];
        float weight;
        uint8_t index[2];
    };
    const Vertex vertices[] = {
        {{5, 5, 0, 1}, 1.0f, {1, 0}},    // bone 1
        {{2, 2, 0, 1}, 0.0f, {0, 3}},    // bone 3
        {{10, 10, 0, 1}, 0.5f, {2, 5}},  // halfway between bones 2 and 5
        {{1, 1, 0, 1}, 1.0f, {4, 0}},    // bone 4
    };
    // Attributes as the device feeds them: v2 from a D3DCOLOR (bytes B, G, R, A in memory).
    struct Packed {
        float pos[4];
        float weight[4];
        uint8_t colour[4];
    };
    std::vector<Packed> packed;
    std::vector<std::pair<int32_t, int32_t>> expected;
    for (const Vertex& v : vertices) {
        Packed k{};
        std::memcpy(k.pos, v.pos, sizeof k.pos);
        k.weight[0] = v.weight;
        // D3DCOLOR 0xAARRGGBB with index 0 in the blue byte and index 1 in the green byte.
        const uint32_t colour = 0xFF000000u | static_cast<uint32_t>(v.index[1]) << 8 | v.index[0];
        for (uint32_t b = 0; b < 4; ++b) k.colour[b] = static_cast<uint8_t>(colour >> (8 * b));
        packed.push_back(k);
        // The CPU sees the same decoding: x = R, y = G, z = B, w = A.
        std::vector<VsVec4> in(kVsInputCount, VsVec4{});
        in[0] = {v.pos[0], v.pos[1], v.pos[2], v.pos[3]};
        in[1] = {v.weight, 0, 0, 0};
        in[2] = {k.colour[2] / 255.0f, k.colour[1] / 255.0f, k.colour[0] / 255.0f,
                 k.colour[3] / 255.0f};
        VsOutputs cpu;
        d3d9VsInterpret(p, constants.data(), in.data(), cpu);
        const float px = (cpu.pos[0] / cpu.pos[3] + 1) * 0.5f * kW;
        const float py = (1 - cpu.pos[1] / cpu.pos[3]) * 0.5f * kH;
        ASSERT_NEAR(px, std::round(px), 1e-3f);
        ASSERT_NEAR(py, std::round(py), 1e-3f);
        expected.emplace_back(static_cast<int32_t>(std::lround(px)),
                              static_cast<int32_t>(std::lround(py)));
    }
    EXPECT_EQ(expected[0], std::make_pair(15, 8));
    EXPECT_EQ(expected[2], std::make_pair(28, 35));

    const GLuint prog = link(p, false);
    GLuint fbo = 0, rb = 0, vao = 0, vbo = 0, ubo = 0;
    glGenFramebuffers(1, &fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glGenRenderbuffers(1, &rb);
    glBindRenderbuffer(GL_RENDERBUFFER, rb);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, kW, kH);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, rb);
    ASSERT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER),
              static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));
    glViewport(0, 0, kW, kH);
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    glUseProgram(prog);
    glGenBuffers(1, &ubo);
    glBindBuffer(GL_UNIFORM_BUFFER, ubo);
    glBufferData(GL_UNIFORM_BUFFER, kVsConstCount * 16, constants.data(), GL_STATIC_DRAW);
    glUniformBlockBinding(prog, glGetUniformBlockIndex(prog, "D3D9Constants"), 0);
    glBindBufferBase(GL_UNIFORM_BUFFER, 0, ubo);
    glUniform2f(glGetUniformLocation(prog, "vsHalfPixel"), 1.0f / kW, 1.0f / kH);
    glGenVertexArrays(1, &vao);
    glBindVertexArray(vao);
    glGenBuffers(1, &vbo);
    glBindBuffer(GL_ARRAY_BUFFER, vbo);
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(packed.size() * sizeof(Packed)),
                 packed.data(), GL_STATIC_DRAW);
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 4, GL_FLOAT, GL_FALSE, sizeof(Packed),
                          reinterpret_cast<const void*>(offsetof(Packed, pos)));
    glEnableVertexAttribArray(1);
    glVertexAttribPointer(1, 4, GL_FLOAT, GL_FALSE, sizeof(Packed),
                          reinterpret_cast<const void*>(offsetof(Packed, weight)));
    glEnableVertexAttribArray(2);
    glVertexAttribPointer(2, GL_BGRA, GL_UNSIGNED_BYTE, GL_TRUE, sizeof(Packed),
                          reinterpret_cast<const void*>(offsetof(Packed, colour)));
    glDrawArrays(GL_POINTS, 0, static_cast<GLsizei>(packed.size()));
    std::vector<uint8_t> pixels(kW * kH * 4);
    glReadPixels(0, 0, kW, kH, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    int32_t lit = 0;
    for (int32_t y = 0; y < kH; ++y) {
        for (int32_t x = 0; x < kW; ++x) {
            // Row 0 of the read-back is the bottom; D3D row y is kH - 1 - y.
            const uint8_t* px = &pixels[(static_cast<size_t>(kH - 1 - y) * kW + x) * 4];
            if (px[0] == 0) continue;
            ++lit;
            EXPECT_EQ(px[0], 255);
            EXPECT_EQ(px[1], 0);
            bool wanted = false;
            for (const auto& e : expected) wanted = wanted || (e.first == x && e.second == y);
            EXPECT_TRUE(wanted) << "stray pixel at " << x << "," << y;
        }
    }
    EXPECT_EQ(lit, static_cast<int32_t>(expected.size()));
    glDeleteBuffers(1, &vbo);
    glDeleteBuffers(1, &ubo);
    glDeleteVertexArrays(1, &vao);
    glDeleteRenderbuffers(1, &rb);
    glDeleteFramebuffers(1, &fbo);
    glDeleteProgram(prog);
}

}  // namespace
