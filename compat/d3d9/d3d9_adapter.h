// Building the adapter snapshot of a Direct3D object: displays, capability
// records and identifiers.
#pragma once

#include "compat/d3d9/d3d9.h"
#include "compat/d3d9/d3d9_testing.h"

#include <cstdint>
#include <string>
#include <vector>

struct D3D9Adapter {
    // Desktop mode with its format settled; modes sorted by width, height and
    // refresh rate, without repeats, and always including the desktop's size.
    D3D9DisplayInfo display;
    D3DCAPS9 caps{};
    D3DADAPTER_IDENTIFIER9 identifier{};
};

// The profile for the next object: the hook's, else ORV_D3D9_CAPS, else none.
D3D9CapsProfile d3d9CurrentCapsProfile();

// The testing displays, or SDL's (SDL video must be started). False when SDL
// cannot list them.
bool d3d9ReadDisplays(std::vector<D3D9DisplayInfo>* displays);
bool d3d9DisplaysReplaced();

D3DCAPS9 d3d9BuildCaps(uint32_t ordinal, const D3D9GlInfo& gl, const D3D9CapsProfile& profile);

// A GUID that depends only on the renderer text and the display index, so that
// it stays the same from run to run and differs between displays.
GUID d3d9AdapterGuid(const std::string& renderer, uint32_t displayIndex);

// The driver's name and four-part version, read from GL_VERSION's
// vendor-specific tail ("4.5 (Core Profile) Mesa 22.3.6" gives "Mesa" and
// 22.3.6.0). Without a tail: GL_VENDOR and the GL version numbers.
void d3d9ParseDriver(const D3D9GlInfo& gl, std::string* name, uint16_t version[4]);

D3DADAPTER_IDENTIFIER9 d3d9BuildIdentifier(uint32_t ordinal, const std::string& displayName,
                                           const D3D9GlInfo& gl);

D3D9Adapter d3d9BuildAdapter(uint32_t ordinal, const D3D9DisplayInfo& display, const D3D9GlInfo& gl,
                             const D3D9CapsProfile& profile);
