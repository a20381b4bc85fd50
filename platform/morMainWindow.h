// The game's main window: one SDL window behind an HWND, windowed (centred,
// fixed size; colour mode 2) or full screen at the configured mode (any other
// colour mode). A close request (the
// window manager's close, Alt+F4, SDL_QUIT) only sets closeRequested; the
// window stays until morMswWindowDestroy. It owns the keyboard and controller
// input objects bound to it. Main thread only.
#pragma once

#include <cstdint>

#include "compat/win32/win32_types.h"
#include "platform/morConfigModel.h"
#include "platform/morInput.h"

constexpr uint32_t MOR_WINDOW_NO_VIDEO_CONTEXT =
    1;  // always set here: the 3D device makes its own context
constexpr uint32_t MOR_WINDOW_NO_INPUT = 2;

struct morMswWindowInfo {
    uint32_t flags;
    uint16_t icon;  // 0: none
    const char16_t* title;
    const morMswVideoSetting* video;  // null: 320 x 240 windowed
    const morMswInputSetting* input;  // null: no input objects
};

struct morMswWindow {
    HWND window;
    uint8_t windowed;
    uint8_t active;
    uint8_t closeRequested;  // read and cleared by the game after each update
    int32_t width;
    int32_t height;
    morMswInput* keyboard;
    morMswInput* pads[MOR_INPUT_PADS];
};

// Null on failure, after the level-3 message "ウインドウの作成に失敗しました。".
morMswWindow* morMswWindowCreate(const morMswWindowInfo* info);
// Input objects first, then the window; null is ignored.
void morMswWindowDestroy(morMswWindow* window);
// Per-frame pump of every pending event through the window procedure.
void morMswWindowUpdate(morMswWindow* window);
// The window procedure: one event of the window (or SDL_QUIT); true when it
// was the window's. Windowed, the window manager draws the caption with its
// close button and drags the window by it; a close only sets closeRequested,
// and a resize, minimise or maximise is undone.
union SDL_Event;
bool _morMswWindowProc(morMswWindow* window, const SDL_Event& event);
