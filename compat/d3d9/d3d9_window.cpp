#include "compat/d3d9/d3d9_window.h"

#include "compat/d3d9/d3d9_gl.h"
#include "compat/utf/utf.h"
#include "compat/win32/win32_messagebox.h"
#include "compat/win32/win32_report.h"

#include <SDL.h>

#include <string>

namespace {

constexpr const char* kWindowData = "orv.hwnd";

}  // namespace

HWND d3d9CreateWindow(const char16_t* title, int32_t x, int32_t y, int32_t width, int32_t height,
                      uint32_t sdlFlags) {
    if (width <= 0 || height <= 0) {
        win32ReportUtf8(2, "[d3d9CreateWindow] the client size must be positive");
        return nullptr;
    }
    const std::string utf8 = title ? utf16ToUtf8(title) : std::string();
    std::string error;
    {
        std::lock_guard<std::mutex> lock(d3d9SdlMutex());
        if (d3d9StartSdlVideo(&error)) {
            d3d9SetGlAttributes();
            SDL_Window* sdl =
                SDL_CreateWindow(utf8.c_str(), x, y, width, height, sdlFlags | SDL_WINDOW_OPENGL);
            if (sdl) {
                HWND window = new HWND__;
                window->window = sdl;
                SDL_SetWindowData(sdl, kWindowData, window);
                return window;
            }
            error = SDL_GetError();
            SDL_QuitSubSystem(SDL_INIT_VIDEO);
        }
    }
    win32ReportUtf8(2, "[d3d9CreateWindow] " + error);
    return nullptr;
}

void d3d9DestroyWindow(HWND window) {
    if (!window) return;
    std::lock_guard<std::mutex> lock(d3d9SdlMutex());
    if (window->window) {
        SDL_SetWindowData(window->window, kWindowData, nullptr);
        SDL_DestroyWindow(window->window);
        window->window = nullptr;
    }
    delete window;
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

HWND d3d9WindowFromSdl(SDL_Window* window) {
    if (!window) return nullptr;
    return static_cast<HWND>(SDL_GetWindowData(window, kWindowData));
}
