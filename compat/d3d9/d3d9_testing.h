// Hooks that make the Direct3D 9 layer report less than it can, so that every
// fallback branch of its callers can run, and that replace what it reads from
// OpenGL and SDL with fixed values.
//
// Each hook takes effect at the next Direct3DCreate9; objects made before keep
// what they saw. The hooks are thread-safe.
#pragma once

#include "compat/d3d9/d3d9_types.h"

#include <cstdint>
#include <string>
#include <vector>

// A capability profile. A zero or false field leaves the layer's own answer.
struct D3D9CapsProfile {
    bool noCompression = false;       // DXT1/DXT3 textures refused
    bool pow2Textures = false;        // TextureCaps has D3DPTEXTURECAPS_POW2
    bool squareTextures = false;      // TextureCaps has D3DPTEXTURECAPS_SQUAREONLY
    bool noMipmaps = false;           // TextureCaps without D3DPTEXTURECAPS_MIPMAP
    bool noVertexShaders = false;     // VertexShaderVersion 0
    bool desktop16 = false;           // the desktop mode is R5G6B5
    uint32_t textureStages = 0;       // 1..4: MaxSimultaneousTextures and MaxTextureBlendStages
    uint32_t vertexShaderConsts = 0;  // 1..256: MaxVertexShaderConst
    uint32_t maxTextureSize = 0;      // >0: MaxTextureWidth/Height at most this
    bool noClipControl = false;       // devices map [0,1] depth as GL without clip control must

    bool operator==(const D3D9CapsProfile&) const = default;
};

// Parses a profile from a comma-separated list, the form of the environment
// variable ORV_D3D9_CAPS:
//   nodxt, pow2, square, nomip, novs, desktop16, noclipcontrol, stages=N, vsconst=N, maxtex=N
// Spaces around entries are ignored. False, with the offending entry in error,
// when an entry is unknown or a number is missing or out of range; out is then
// unchanged.
bool d3d9ParseCapsProfile(const std::string& text, D3D9CapsProfile* out, std::string* error);

// Sets the profile used by the next Direct3DCreate9. Null removes it; the
// profile is then read from ORV_D3D9_CAPS (no variable: no profile; a variable
// that does not parse: no profile and a level-2 report).
void d3d9SetCapsProfile(const D3D9CapsProfile* profile);

// What the layer learns from OpenGL.
struct D3D9GlInfo {
    std::string renderer;  // GL_RENDERER
    std::string vendor;    // GL_VENDOR
    std::string version;   // GL_VERSION
    int32_t maxTextureSize = 0;
    bool s3tc = false;  // GL_EXT_texture_compression_s3tc
};

// Replaces the OpenGL probe with fixed values; null returns to the probe (which
// runs at most once per process).
void d3d9SetGlInfoForTesting(const D3D9GlInfo* info);

// One display as the layer sees it: its name, its desktop mode and the sizes of
// its modes (formats are the layer's, see EnumAdapterModes).
struct D3D9ModeSize {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t refreshRate = 0;
};
struct D3D9DisplayInfo {
    std::string name;
    D3DDISPLAYMODE desktop{};
    std::vector<D3D9ModeSize> modes;
};

// Replaces SDL's displays with a fixed list; null returns to SDL. With both this
// and the GL info replaced, Direct3DCreate9 does not start SDL at all.
void d3d9SetDisplaysForTesting(const std::vector<D3D9DisplayInfo>* displays);

struct IDirect3DDevice9;

// Device loss never happens under GL; this makes a device lost as a display
// change would. TestCooperativeLevel then returns D3DERR_DEVICELOST for
// lostCalls calls and D3DERR_DEVICENOTRESET after, Present returns
// D3DERR_DEVICELOST, Reset fails with D3DERR_DEVICELOST until the device can be
// reset, and draws and clears do nothing. Device thread only.
void d3d9InjectDeviceLoss(IDirect3DDevice9* device, uint32_t lostCalls);

// What a device has done, for tests of caching and validation.
struct D3D9DeviceStats {
    uint64_t programsLinked = 0;  // GL programs made (each distinct state key once)
    uint64_t drawsIssued = 0;     // draws that reached GL
    uint64_t drawsRefused = 0;    // draws refused by validation
    uint64_t presents = 0;        // frames presented
};
D3D9DeviceStats d3d9GetDeviceStats(IDirect3DDevice9* device);
