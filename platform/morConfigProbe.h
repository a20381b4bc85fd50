// Fills the configuration model's adapter and controller records from
// Direct3D 9 and DirectInput, and reads the devices for the capture windows.
// Main thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "compat/d3d9/d3d9.h"
#include "compat/dinput/dinput.h"
#include "platform/morConfigModel.h"

// Null: an empty system marked absent.
morConfigVideoSystem morConfigProbeVideo(IDirect3D9* direct3d);

// The display format of a colour mode on an adapter, or 0 (D3DFMT_UNKNOWN).
uint32_t morConfigDisplayFormat(IDirect3D9* direct3d, uint32_t adapter, int32_t color);
// The texture and the alpha texture format for a display format, or 0.
uint32_t morConfigTextureFormat(IDirect3D9* direct3d, uint32_t adapter, uint32_t display);
uint32_t morConfigAlphaTextureFormat(IDirect3D9* direct3d, uint32_t adapter, uint32_t display);
// "A8R8G8B8", ..., "DXT5", anything else "unknown".
const char16_t* morConfigFormatName(uint32_t format);

// The dialog's devices: the system keyboard and each listed controller.
struct morConfigDevices {
    IDirectInputDevice8W* keyboard = nullptr;
    std::vector<IDirectInputDevice8W*> pads;  // parallel to morConfigInputSystem::pads
};

// Lists the attached controllers (a device that cannot be set up is skipped)
// and opens the keyboard, all bound to the window (null: listed without a
// cooperative level, as the hidden run needs). Null input: absent.
morConfigInputSystem morConfigProbeInput(IDirectInput8W* input, HWND window,
                                         morConfigDevices* devices);
void morConfigReleaseDevices(morConfigDevices* devices);
// Switches the devices' cooperative levels (capture: keyboard non-exclusive,
// controllers exclusive, both foreground).
void morConfigSetCooperative(morConfigDevices* devices, HWND window, bool capture);
// One reading; false when the device cannot be read (the state is then zero).
bool morConfigReadKeyboard(morConfigDevices* devices, uint8_t state[256]);
bool morConfigReadPad(morConfigDevices* devices, uint32_t pad, morConfigPadReading* reading);
