// Start-up and shutdown of the platform layer, in two parts.
//
// morInit starts the portable base: random seed, locale, message defaults,
// system information, text scratch, thread registry, hash-entry pool, file layer,
// worker pool. morMswInit starts the rest: the application-data folders, the
// log (INI section "debug": "level", "file", "fileFlush"), the timer period and
// the Direct3D 9 and DirectInput 8 objects.
//
// Each start function runs once (a second call does nothing) and registers its
// stop function with atexit; each stop function runs only after its start
// function and undoes exactly the steps that completed, so a start-up cut short
// by a fatal message is torn down safely. The game calls morMswTerm, then
// morTerm.
#pragma once

#include <cstdint>

// Filled in by the Direct3D 9 and DirectInput 8 layers.
struct IDirect3D9;
struct IDirectInput8W;

void morInit();
void morTerm();
void morMswInit();
void morMswTerm();

bool morInitDone();
bool morMswInitDone();

// "//<localappdata>/" + the executable's file name with its extension replaced
// by the given one, e.g. the INI file with "ini" and the log with "log". Bounded
// as the path functions are; returns the full length.
uint32_t morMswMakeAppFilePath(char16_t* out, uint32_t capacity, const char16_t* extension);
// The Linux path of the INI file; 0 and an empty output when it has none.
uint32_t _morMswGetIniPath(char16_t* out, uint32_t capacity);

// The interfaces morMswInit created; null while their layers cannot start.
IDirect3D9* morMswGetDirect3D();
IDirectInput8W* morMswGetDirectInput();

namespace mor_detail {

// Presence tests of the two layers: each creates its interface when the layer
// can start, or returns null.
IDirect3D9* morMswDirect3DCreate();
void morMswDirect3DRelease(IDirect3D9* direct3d);
IDirectInput8W* morMswDirectInputCreate();
void morMswDirectInputRelease(IDirectInput8W* input);

}  // namespace mor_detail
