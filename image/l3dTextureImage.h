#pragma once

#include "image/DImage.h"

#include <cstdint>

// The source image of a texture: a colour image from a pack and an optional
// alpha image beside it, found under a name and a list of extensions.

// Extensions tried after the name itself, in order.
constexpr const char* kL3dTextureExtensions = "kzi:png:jpg:jpeg:bmp";

// Builds a texture's source image from pack `pack`: the colour image found
// under `name` (the name itself, then with each extension) and, when a member
// "<name>_a" exists under the same rule, an alpha image whose green channel
// becomes the alpha. `image` is released and re-created as BGRA32 of the
// colour image's size; without an alpha image its alpha is 255 everywhere.
// `hasAlpha` tells whether an alpha image was used.
//
// Every failure is fatal through lfmErrorPackFile (LExceptGame): a missing
// colour member, a colour or alpha image that no reader decodes, or an alpha
// image of another size.
void l3dLoadTextureImage(int32_t pack, const char* name, vosk::DImage& image, bool& hasAlpha);
