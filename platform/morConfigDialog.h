// The configuration dialog run before the game window exists.
#pragma once

#include <cstdint>

#include "platform/morConfigModel.h"

struct IDirect3D9;

// 1 when the game was started (settings written to the INI file), 0x8000000B
// when the dialog was closed or cancelled, 0x80000004 when its window cannot
// be made. With show 0 the loaded or default settings are confirmed at once
// without a window. The INI file is the application's (see _morMswGetIniPath).
uint32_t morMswConfigRun(const morMswConfigInfo* request, int32_t show);

// The same over a given INI file and given Direct3D and DirectInput objects
// (null: absent).
uint32_t morMswConfigRunWith(const morMswConfigInfo* request, int32_t show, const char16_t* ini,
                             IDirect3D9* direct3d, IDirectInput8W* input);
