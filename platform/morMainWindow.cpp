#include "platform/morMainWindow.h"

#include <SDL.h>

#include <cstdlib>

#include "compat/d3d9/d3d9_window.h"
#include "platform/morMessage.h"

namespace {

// The window icon drawn in place of an executable resource: a dark tile with
// a light diagonal band.
void setIcon(SDL_Window* window) {
    const int size = 32;
    SDL_Surface* icon = SDL_CreateRGBSurfaceWithFormat(0, size, size, 32, SDL_PIXELFORMAT_RGBA32);
    if (icon == nullptr) return;
    for (int y = 0; y < size; ++y) {
        auto* row =
            reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(icon->pixels) + y * icon->pitch);
        for (int x = 0; x < size; ++x) {
            int d = x - y;
            bool band = d > -6 && d < 6;
            row[x] = band ? SDL_MapRGBA(icon->format, 0xF0, 0xC0, 0x40, 0xFF)
                          : SDL_MapRGBA(icon->format, 0x20, 0x28, 0x50, 0xFF);
        }
    }
    SDL_SetWindowIcon(window, icon);
    SDL_FreeSurface(icon);
}

}  // namespace

morMswWindow* morMswWindowCreate(const morMswWindowInfo* info) {
    if (info == nullptr) return nullptr;
    auto* w = static_cast<morMswWindow*>(std::calloc(1, sizeof(morMswWindow)));
    if (w == nullptr) return nullptr;
    const morMswVideoSetting* v = info->video;
    w->windowed = 1;
    w->width = 320;
    w->height = 240;
    if (v != nullptr && (v->flags & MOR_VIDEO_VALID) && v->mode.width > 0 && v->mode.height > 0 &&
        v->mode.width <= 16384 && v->mode.height <= 16384) {
        w->width = static_cast<int32_t>(v->mode.width);
        w->height = static_cast<int32_t>(v->mode.height);
        // Colour mode 2 is the window; every other mode is full screen.
        w->windowed = v->mode.color == 2 ? 1 : 0;
    }
    uint32_t sdlFlags = w->windowed ? 0u : static_cast<uint32_t>(SDL_WINDOW_FULLSCREEN);
    w->window = d3d9CreateWindow(info->title != nullptr ? info->title : u"", SDL_WINDOWPOS_CENTERED,
                                 SDL_WINDOWPOS_CENTERED, w->width, w->height, sdlFlags);
    if (w->window == nullptr || w->window->window == nullptr) {
        morMessageOutput(MOR_LEVEL_INFORMATION, u"ウインドウの作成に失敗しました。");
        morMswWindowDestroy(w);
        return nullptr;
    }
    SDL_SetWindowResizable(w->window->window, SDL_FALSE);
    if (info->icon != 0) setIcon(w->window->window);
    if (info->input != nullptr && (info->flags & MOR_WINDOW_NO_INPUT) == 0) {
        w->keyboard = _morMswKeyboardCreate(info->input, w->window);
        for (uint32_t slot = 0; slot < MOR_INPUT_PADS; ++slot)
            w->pads[slot] = _morMswPadCreate(info->input, w->window, slot);
    }
    SDL_ShowWindow(w->window->window);
    if (!w->windowed) SDL_RaiseWindow(w->window->window);
    w->active = (SDL_GetWindowFlags(w->window->window) & SDL_WINDOW_INPUT_FOCUS) != 0;
    return w;
}

void morMswWindowDestroy(morMswWindow* w) {
    if (w == nullptr) return;
    _morMswInputDestroy(w->keyboard);
    for (morMswInput* pad : w->pads) _morMswInputDestroy(pad);
    if (w->window != nullptr) {
        if (morMessageGetBoxOwner() == w->window) morMessageSetBoxOwner(nullptr);
        if (w->window->window != nullptr) SDL_HideWindow(w->window->window);
        d3d9DestroyWindow(w->window);
    }
    std::free(w);
}

bool _morMswWindowProc(morMswWindow* w, const SDL_Event& e) {
    if (w == nullptr || w->window == nullptr || w->window->window == nullptr) return false;
    if (e.type == SDL_QUIT) {
        w->closeRequested = 1;
        return true;
    }
    if (e.type != SDL_WINDOWEVENT || e.window.windowID != SDL_GetWindowID(w->window->window))
        return false;
    switch (e.window.event) {
        // The window manager's close button and Alt+F4 only ask; the window stays.
        case SDL_WINDOWEVENT_CLOSE: w->closeRequested = 1; return true;
        case SDL_WINDOWEVENT_FOCUS_GAINED: w->active = 1; return true;
        case SDL_WINDOWEVENT_FOCUS_LOST: w->active = 0; return true;
        case SDL_WINDOWEVENT_RESIZED:
        case SDL_WINDOWEVENT_SIZE_CHANGED:
            // The size is fixed; a window manager that changed it gets it back.
            if (w->windowed && (e.window.data1 != w->width || e.window.data2 != w->height))
                SDL_SetWindowSize(w->window->window, w->width, w->height);
            return true;
        // Neither minimised nor maximised while windowed.
        case SDL_WINDOWEVENT_MINIMIZED:
        case SDL_WINDOWEVENT_MAXIMIZED:
            if (w->windowed) SDL_RestoreWindow(w->window->window);
            return true;
        default: return false;
    }
}

void morMswWindowUpdate(morMswWindow* w) {
    if (w == nullptr || w->window == nullptr || w->window->window == nullptr) return;
    SDL_Event e;
    while (SDL_PollEvent(&e)) _morMswWindowProc(w, e);
}
