// A scripted input back-end for tests: a keyboard state by SDL scancode, the
// window that has the focus, and controllers with axes, hats and buttons set by
// the test.
//
// While installed, every DirectInput8Create uses the fake instead of SDL (it
// does not start SDL at all); objects made before keep their back-end. Changes
// are seen by existing devices at their next read. Thread-safe.
#pragma once

#include "compat/win32/win32_types.h"

#include <SDL_scancode.h>

#include <cstdint>
#include <string>

struct DInputFakePad {
    uint8_t model[16] = {};  // identical models share this
    std::string name = "Fake Pad";
    std::string path;
    std::string serial;
    uint32_t axes = 6;
    uint32_t hats = 1;
    uint32_t buttons = 12;
    uint32_t rangeMask = 0xFFFFFFFFu;  // bit i: axis i has a readable range
};

// Installs a fresh fake (no keys down, no focus, no controllers); a second call
// starts over.
void dinputFakeInstall();
void dinputFakeRemove();
bool dinputFakeInstalled();

void dinputFakeSetFocus(HWND window);
void dinputFakeSetKey(SDL_Scancode scancode, bool down);
void dinputFakeReleaseAllKeys();

// Attaches a controller at the end of the list; returns its handle (never 0).
uint64_t dinputFakeAddPad(const DInputFakePad& pad);
// Detaches it: reads of its devices fail from then on.
void dinputFakeRemovePad(uint64_t pad);
// Axis values are clamped to -32768..32767; hat values are SDL hat bits.
void dinputFakeSetAxis(uint64_t pad, uint32_t axis, int32_t value);
void dinputFakeSetHat(uint64_t pad, uint32_t hat, uint8_t bits);
void dinputFakeSetButton(uint64_t pad, uint32_t button, bool down);
// Controllers held open by devices (for release checks).
uint32_t dinputFakeOpenCount();
// Number of update() calls so far (each Poll of a controller makes one).
uint32_t dinputFakeUpdateCount();
