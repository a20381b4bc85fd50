#pragma once

#include "base/DFile.h"
#include "image/DImage.h"

#include <cstdint>

// PNG files and the two wrapped forms: an 8-byte header "QVI" + 0x88 +
// 99 AA BB CC (stored) or "QVI" + 0xCC + BB AA 99 88 (scrambled) in place of the PNG
// signature, the chunk stream following at offset 8. In the scrambled form
// every byte from offset 8 on is stored XOR the low 8 bits of its offset in
// the file view.
constexpr uint8_t kDimgQviStored[8] = {'Q', 'V', 'I', 0x88, 0x99, 0xAA, 0xBB, 0xCC};
constexpr uint8_t kDimgQviScrambled[8] = {'Q', 'V', 'I', 0xCC, 0xBB, 0xAA, 0x99, 0x88};

// Decodes into `image` (which must be empty): RGBA32 when the PNG has an
// alpha channel or a tRNS chunk, with the alpha stored inverted (255 - the
// file's alpha, so 0 is opaque), else RGB24; 8 bits per channel. Every libpng
// error and warning fails the load after a "[Error] <message>" debug-log
// line; the image is left empty on failure. A DExceptFile of the file counts
// as a read failure; any other exception (LExceptGame, out of memory) passes
// on once libpng is cleaned up. A DExceptFile of the 4- and 8-byte header
// reads also passes on.
bool _DimgLoadPng(vosk::DFile& file, vosk::DImage& image);
