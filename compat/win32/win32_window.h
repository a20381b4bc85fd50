// The window object behind HWND. The main window fills it; the message boxes use
// its SDL window as their parent.
#pragma once

#include "compat/win32/win32_types.h"

struct SDL_Window;

struct HWND__ {
    SDL_Window* window = nullptr;
};
