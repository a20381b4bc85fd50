// The OpenGL side of the adapter queries: the context attributes every GL
// surface of this layer is made with, and the one probe per process.
#pragma once

#include "compat/d3d9/d3d9_testing.h"

#include <mutex>
#include <string>

// Serialises this layer's calls that start or stop SDL video or make SDL
// windows: SDL's own initialisation is not safe from several threads at once.
std::mutex& d3d9SdlMutex();

// Starts SDL video; the caller holds d3d9SdlMutex(). With SDL_VIDEODRIVER unset
// the driver follows the session: Wayland when WAYLAND_DISPLAY and
// XDG_RUNTIME_DIR are set, else X11 when DISPLAY is set; with neither it fails
// and error names what is missing, instead of letting each driver probe (and
// print to standard error) in turn. On failure error says why.
bool d3d9StartSdlVideo(std::string* error);

// Sets SDL's GL attributes for the layer's contexts: 3.3 core, double-buffered,
// 8-bit RGB, no depth or stencil in the window's own buffer (the device renders
// into a framebuffer object of its own).
void d3d9SetGlAttributes();

// The probe's result, or the testing replacement. SDL video must be started
// unless a replacement is set. The probe (a hidden SDL window and a GL 3.3 core
// context, made current only for the duration and then the caller's context
// restored) runs once per process; its result, success or failure, is kept.
// On failure error says why. Thread-safe; the caller holds d3d9SdlMutex() when
// the probe may run.
bool d3d9ProbeGl(D3D9GlInfo* info, std::string* error);

// Whether a testing replacement is set.
bool d3d9GlInfoReplaced();
