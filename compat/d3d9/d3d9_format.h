// Which formats this layer offers for which use. Shared by the adapter queries
// and the device, so that what CheckDeviceFormat accepts is what the device
// creates.
#pragma once

#include "compat/d3d9/d3d9_types.h"

// Formats a display (desktop or full-screen mode) may have.
bool d3d9IsDisplayFormat(D3DFORMAT format);
// Whether a back buffer of this format can be presented on that display format.
bool d3d9IsBackBufferFormatFor(D3DFORMAT displayFormat, D3DFORMAT backBufferFormat);
// Uncompressed colour formats of textures and plain surfaces.
bool d3d9IsColourTextureFormat(D3DFORMAT format);
// DXT1 and DXT3, offered only where the GL has S3TC.
bool d3d9IsCompressedFormat(D3DFORMAT format);
// Formats of render targets (the back buffer and render-target surfaces).
bool d3d9IsRenderTargetFormat(D3DFORMAT format);
// Depth-stencil formats of the back buffer's depth surface.
bool d3d9IsDepthStencilFormat(D3DFORMAT format);
// Bits per pixel of an uncompressed colour format; 0 for others.
uint32_t d3d9FormatBits(D3DFORMAT format);
