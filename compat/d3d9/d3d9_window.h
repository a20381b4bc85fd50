// The window object behind HWND (struct HWND__ of compat/win32): made here,
// because its SDL window must be an OpenGL window with the attributes of the
// GL context that CreateDevice makes on it.
#pragma once

#include "compat/win32/win32_types.h"
#include "compat/win32/win32_window.h"

#include <cstdint>

struct SDL_Window;

// Creates the window object with an SDL window of the given title, position and
// client size; sdlFlags are added to SDL_WINDOW_OPENGL (SDL_WINDOW_HIDDEN,
// SDL_WINDOW_RESIZABLE, SDL_WINDOW_FULLSCREEN ...). SDL video is started for the
// object's lifetime. The SDL window's data "orv.hwnd" points back at the object.
// Null on failure, with the reason sent to the win32 report hook at level 2.
HWND d3d9CreateWindow(const char16_t* title, int32_t x, int32_t y, int32_t width, int32_t height,
                      uint32_t sdlFlags);

// Destroys the SDL window and the object; null is ignored.
void d3d9DestroyWindow(HWND window);

// The window object of an SDL window made by d3d9CreateWindow, else null.
HWND d3d9WindowFromSdl(SDL_Window* window);
