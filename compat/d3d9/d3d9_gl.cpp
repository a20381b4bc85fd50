#include "compat/d3d9/d3d9_gl.h"

#include <SDL.h>
#include <epoxy/gl.h>

#include <cstdlib>
#include <mutex>
#include <optional>

namespace {

std::mutex g_mutex;
bool g_probed = false;
bool g_probeOk = false;
D3D9GlInfo g_probe;
std::string g_probeError;
std::optional<D3D9GlInfo> g_replacement;

std::string glString(GLenum name) {
    const GLubyte* text = glGetString(name);
    return text ? std::string(reinterpret_cast<const char*>(text)) : std::string();
}

bool runProbe(D3D9GlInfo* info, std::string* error) {
    SDL_Window* previousWindow = SDL_GL_GetCurrentWindow();
    SDL_GLContext previousContext = SDL_GL_GetCurrentContext();

    d3d9SetGlAttributes();
    SDL_Window* window = SDL_CreateWindow("", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, 16,
                                          16, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    if (!window) {
        *error = std::string("no GL window: ") + SDL_GetError();
        return false;
    }
    SDL_GLContext context = SDL_GL_CreateContext(window);
    if (!context) {
        *error = std::string("no OpenGL 3.3 core context: ") + SDL_GetError();
        SDL_DestroyWindow(window);
        SDL_GL_MakeCurrent(previousWindow, previousContext);
        return false;
    }

    bool ok = SDL_GL_MakeCurrent(window, context) == 0 && epoxy_gl_version() >= 33;
    if (ok) {
        info->renderer = glString(GL_RENDERER);
        info->vendor = glString(GL_VENDOR);
        info->version = glString(GL_VERSION);
        GLint maxTextureSize = 0;
        glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxTextureSize);
        info->maxTextureSize = maxTextureSize;
        info->s3tc = epoxy_has_gl_extension("GL_EXT_texture_compression_s3tc");
    } else {
        *error = "the OpenGL context is older than 3.3";
    }

    SDL_GL_MakeCurrent(previousWindow, previousContext);
    SDL_GL_DeleteContext(context);
    SDL_DestroyWindow(window);
    return ok;
}

}  // namespace

std::mutex& d3d9SdlMutex() {
    static std::mutex mutex;
    return mutex;
}

bool d3d9StartSdlVideo(std::string* error) {
    const auto set = [](const char* name) {
        const char* value = std::getenv(name);
        return value && *value;
    };
    if (!set("SDL_VIDEODRIVER") && !(set("WAYLAND_DISPLAY") && set("XDG_RUNTIME_DIR"))) {
        if (!set("DISPLAY")) {
            *error =
                "SDL video: no display (DISPLAY for X11, or WAYLAND_DISPLAY with "
                "XDG_RUNTIME_DIR for Wayland, or SDL_VIDEODRIVER must be set)";
            return false;
        }
        SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");
    }
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        *error = std::string("SDL video: ") + SDL_GetError();
        return false;
    }
    return true;
}

void d3d9SetGlAttributes() {
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_RED_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0);
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 0);
}

bool d3d9ProbeGl(D3D9GlInfo* info, std::string* error) {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_replacement) {
        *info = *g_replacement;
        return true;
    }
    if (!g_probed) {
        g_probed = true;
        g_probeOk = runProbe(&g_probe, &g_probeError);
    }
    if (g_probeOk) {
        *info = g_probe;
    } else {
        *error = g_probeError;
    }
    return g_probeOk;
}

bool d3d9GlInfoReplaced() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_replacement.has_value();
}

void d3d9SetGlInfoForTesting(const D3D9GlInfo* info) {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (info) {
        g_replacement = *info;
    } else {
        g_replacement.reset();
    }
}
