// IDirect3D9 over the real GL and SDL (offscreen driver): the probe, the
// adapter it reports, the identifier across runs, the absent case, and the
// window object.
#include "compat/d3d9/d3d9.h"
#include "compat/d3d9/d3d9_window.h"

#include <SDL.h>
#include <epoxy/gl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

std::string guidText(const GUID& g) {
    char text[40];
    std::snprintf(text, sizeof(text), "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", g.Data1,
                  g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4],
                  g.Data4[5], g.Data4[6], g.Data4[7]);
    return text;
}

// What the test itself learns from a GL 3.3 core context of its own.
struct OwnGl {
    std::string renderer;
    int32_t maxTextureSize = 0;
    bool s3tc = false;
};

struct SdlVideo {
    bool ok = SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
    ~SdlVideo() {
        if (ok) SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }
};

// A hidden GL window and context made current, as a caller of the layer might have.
struct OwnContext {
    SDL_Window* window = nullptr;
    SDL_GLContext context = nullptr;
    OwnContext() {
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
        window = SDL_CreateWindow("own", 0, 0, 32, 32, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
        if (window) context = SDL_GL_CreateContext(window);
    }
    ~OwnContext() {
        if (context) {
            SDL_GL_MakeCurrent(nullptr, nullptr);
            SDL_GL_DeleteContext(context);
        }
        if (window) SDL_DestroyWindow(window);
    }
    OwnGl query() const {
        OwnGl gl;
        gl.renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
        GLint size = 0;
        glGetIntegerv(GL_MAX_TEXTURE_SIZE, &size);
        gl.maxTextureSize = size;
        gl.s3tc = epoxy_has_gl_extension("GL_EXT_texture_compression_s3tc");
        return gl;
    }
};

// Runs this program again with one test selected and extra environment
// settings; returns what the child wrote into its output file.
std::string runChild(const std::vector<std::string>& extraEnvironment) {
    char self[4096];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof(self) - 1);
    if (length <= 0) return "no-exe";
    self[length] = '\0';

    const char* tmp = std::getenv("TMPDIR");
    const std::string out = std::string(tmp ? tmp : "/tmp") + "/d3d9-child-" +
                            std::to_string(getpid()) + "-" + std::to_string(std::rand());
    // Extra settings replace inherited ones of the same name.
    std::vector<std::string> environment;
    for (char** e = environ; *e; ++e) {
        const std::string entry(*e);
        const std::string name = entry.substr(0, entry.find('=') + 1);
        bool replaced = false;
        for (const std::string& extra : extraEnvironment)
            replaced |= extra.compare(0, name.size(), name) == 0;
        if (!replaced) environment.push_back(entry);
    }
    environment.push_back("ORV_D3D9_CHILD_OUT=" + out);
    for (const std::string& e : extraEnvironment) environment.push_back(e);
    std::vector<char*> envp;
    for (std::string& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);

    std::string filter = "--gtest_filter=ProbeChild.Create";
    char* argv[] = {self, filter.data(), nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, self, nullptr, nullptr, argv, envp.data()) != 0) return "no-spawn";
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "child-failed";
    std::ifstream in(out);
    std::stringstream text;
    text << in.rdbuf();
    std::remove(out.c_str());
    return text.str();
}

// Must stay the first test: the probe runs once per process, here, while the
// caller has a context of its own current; that context must be current after.
TEST(ProbeGl, KeepsTheCallersContext) {
    SdlVideo video;
    ASSERT_TRUE(video.ok) << SDL_GetError();
    OwnContext own;
    ASSERT_NE(own.context, nullptr) << SDL_GetError();
    ASSERT_EQ(SDL_GL_MakeCurrent(own.window, own.context), 0);

    IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
    ASSERT_NE(d3d, nullptr);
    EXPECT_EQ(SDL_GL_GetCurrentContext(), own.context);
    EXPECT_EQ(SDL_GL_GetCurrentWindow(), own.window);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    d3d->Release();
}

// The adapter matches what SDL and GL say.
TEST(ProbeGl, AdapterFromSdlAndGl) {
    SdlVideo video;
    ASSERT_TRUE(video.ok) << SDL_GetError();
    OwnContext own;
    ASSERT_NE(own.context, nullptr) << SDL_GetError();
    ASSERT_EQ(SDL_GL_MakeCurrent(own.window, own.context), 0);
    const OwnGl gl = own.query();

    IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
    ASSERT_NE(d3d, nullptr);
    ASSERT_EQ(d3d->GetAdapterCount(), static_cast<UINT>(SDL_GetNumVideoDisplays()));
    ASSERT_GE(d3d->GetAdapterCount(), 1u);

    D3DADAPTER_IDENTIFIER9 id{};
    ASSERT_EQ(d3d->GetAdapterIdentifier(0, 0, &id), D3D_OK);
    EXPECT_EQ(std::string(id.Description), gl.renderer);
    EXPECT_GT(std::strlen(id.Driver), 0u);

    D3DCAPS9 caps{};
    ASSERT_EQ(d3d->GetDeviceCaps(0, D3DDEVTYPE_HAL, &caps), D3D_OK);
    EXPECT_EQ(caps.MaxTextureWidth, static_cast<DWORD>(std::min(gl.maxTextureSize, 8192)));
    EXPECT_GE(caps.MaxTextureWidth, 1024u);

    const HRESULT dxt = gl.s3tc ? D3D_OK : D3DERR_NOTAVAILABLE;
    EXPECT_EQ(d3d->CheckDeviceFormat(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, 0, D3DRTYPE_TEXTURE,
                                     D3DFMT_DXT1),
              dxt);
    EXPECT_EQ(d3d->CheckDeviceFormat(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, 0, D3DRTYPE_TEXTURE,
                                     D3DFMT_DXT3),
              dxt);

    SDL_DisplayMode desktop{};
    ASSERT_EQ(SDL_GetDesktopDisplayMode(0, &desktop), 0);
    D3DDISPLAYMODE mode{};
    ASSERT_EQ(d3d->GetAdapterDisplayMode(0, &mode), D3D_OK);
    EXPECT_EQ(mode.Width, static_cast<UINT>(desktop.w));
    EXPECT_EQ(mode.Height, static_cast<UINT>(desktop.h));
    EXPECT_EQ(mode.Format,
              SDL_BITSPERPIXEL(desktop.format) == 16 ? D3DFMT_R5G6B5 : D3DFMT_X8R8G8B8);
    EXPECT_EQ(d3d->CheckDeviceType(0, D3DDEVTYPE_HAL, mode.Format, mode.Format, TRUE), D3D_OK);

    bool desktopListed = false;
    for (UINT i = 0; i < d3d->GetAdapterModeCount(0, D3DFMT_X8R8G8B8); ++i) {
        D3DDISPLAYMODE m{};
        ASSERT_EQ(d3d->EnumAdapterModes(0, D3DFMT_X8R8G8B8, i, &m), D3D_OK);
        desktopListed |= m.Width == mode.Width && m.Height == mode.Height;
    }
    EXPECT_TRUE(desktopListed);
    d3d->Release();
}

// Objects made at the same time on several threads agree.
TEST(ProbeGl, ConcurrentCreation) {
    std::vector<std::string> guids(4);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < guids.size(); ++i) {
        threads.emplace_back([&guids, i] {
            IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
            if (!d3d) return;
            D3DADAPTER_IDENTIFIER9 id{};
            if (d3d->GetAdapterIdentifier(0, 0, &id) == D3D_OK)
                guids[i] = guidText(id.DeviceIdentifier);
            d3d->Release();
        });
    }
    for (std::thread& t : threads) t.join();
    for (const std::string& g : guids) {
        EXPECT_FALSE(g.empty());
        EXPECT_EQ(g, guids[0]);
    }
}

// The child's side of the run-twice tests: writes the first adapter's GUID, or
// "null" when there is no Direct3D.
TEST(ProbeChild, Create) {
    const char* out = std::getenv("ORV_D3D9_CHILD_OUT");
    if (!out) GTEST_SKIP() << "run by the parent only";
    std::ofstream file(out);
    IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
    if (!d3d) {
        file << "null";
        return;
    }
    D3DADAPTER_IDENTIFIER9 id{};
    if (d3d->GetAdapterIdentifier(0, 0, &id) == D3D_OK) file << guidText(id.DeviceIdentifier);
    d3d->Release();
}

// The adapter GUID is the same in two further runs of the program as in this one.
TEST(ProbeGl, IdentifierStableAcrossRuns) {
    IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
    ASSERT_NE(d3d, nullptr);
    D3DADAPTER_IDENTIFIER9 id{};
    ASSERT_EQ(d3d->GetAdapterIdentifier(0, 0, &id), D3D_OK);
    d3d->Release();
    const std::string here = guidText(id.DeviceIdentifier);
    EXPECT_EQ(runChild({}), here);
    EXPECT_EQ(runChild({}), here);
}

// Without a usable video driver there is no Direct3D.
TEST(ProbeGl, AbsentWithoutVideo) {
    EXPECT_EQ(runChild({"SDL_VIDEODRIVER=no-such-driver"}), "null");
}

TEST(WindowObject, OpenGlWindowForTheDevice) {
    HWND window = d3d9CreateWindow(u"\u30aa\u30eb\u30f4\u30a1\u30f3\u30c7\u30eb test", 0, 0, 320,
                                   240, SDL_WINDOW_HIDDEN);
    ASSERT_NE(window, nullptr);
    ASSERT_NE(window->window, nullptr);
    EXPECT_NE(SDL_GetWindowFlags(window->window) & SDL_WINDOW_OPENGL, 0u);
    EXPECT_NE(SDL_GetWindowFlags(window->window) & SDL_WINDOW_HIDDEN, 0u);
    EXPECT_STREQ(SDL_GetWindowTitle(window->window),
                 "\xe3\x82\xaa\xe3\x83\xab\xe3\x83\xb4\xe3\x82\xa1"
                 "\xe3\x83\xb3\xe3\x83\x87\xe3\x83\xab test");
    EXPECT_EQ(d3d9WindowFromSdl(window->window), window);
    int w = 0, h = 0;
    SDL_GetWindowSize(window->window, &w, &h);
    EXPECT_EQ(w, 320);
    EXPECT_EQ(h, 240);

    // What CreateDevice will do: a GL 3.3 core context on the window.
    SDL_GLContext context = SDL_GL_CreateContext(window->window);
    ASSERT_NE(context, nullptr) << SDL_GetError();
    EXPECT_EQ(SDL_GL_MakeCurrent(window->window, context), 0);
    EXPECT_GE(epoxy_gl_version(), 33);
    int profile = 0;
    SDL_GL_GetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, &profile);
    EXPECT_EQ(profile, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_MakeCurrent(nullptr, nullptr);
    SDL_GL_DeleteContext(context);

    // A window the layer did not make has no window object.
    SdlVideo video;
    SDL_Window* other = SDL_CreateWindow("other", 0, 0, 8, 8, SDL_WINDOW_HIDDEN);
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(d3d9WindowFromSdl(other), nullptr);
    SDL_DestroyWindow(other);
    EXPECT_EQ(d3d9WindowFromSdl(nullptr), nullptr);

    d3d9DestroyWindow(window);
    d3d9DestroyWindow(nullptr);
    EXPECT_EQ(d3d9CreateWindow(u"zero", 0, 0, 0, 240, 0), nullptr);
}

}  // namespace
