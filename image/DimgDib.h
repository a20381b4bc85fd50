#pragma once

#include "image/DImage.h"

#include <cstddef>
#include <cstdint>

// Converts a device-independent bitmap into a BGR24 image of its size, row
// for row in picture order (a bottom-up DIB, height > 0, is turned over).
// `info` holds the info header (at least 40 bytes, biSize at least 40 and no
// more than infoSize) and then the colour table or, for BI_BITFIELDS, the
// three masks at offset 40; `bits` holds the rows, each padded to 4 bytes.
//
// Accepted: 1, 4 and 8 bits with a colour table of B, G, R, x entries
// (biClrUsed of them, 0 or more than 2^bits meaning 2^bits); 16 and 32 bits
// as BI_RGB (x1R5G5B5 and x8R8G8B8) or BI_BITFIELDS; 24 bits as B, G, R.
// Compressed and other depths are refused.
//
// Missing data reads as zero: rows beyond bitsSize are index 0 or black, and
// colour-table entries beyond the table (or beyond infoSize) are black.
//
// 16- and 32-bit fields widen to 8 bits as the image formats do: a field of
// n < 8 bits is shifted up with zero low bits (5-bit 31 gives 248, 6-bit 63
// gives 252), a wider one keeps its top 8 bits. A mask is taken from its
// lowest to its highest set bit.
//
// A bitmap wider or taller than DImage::kMaxLoadSide is refused with a
// debug-log line (DimgFitsLoadLimit).
//
// The image must be empty (or already of this height and BGR24 pitch). False,
// with the image unchanged, for anything refused; the output row padding is
// zero.
bool DimgDibToBgr24(vosk::DImage& image, const void* info, size_t infoSize, const void* bits,
                    size_t bitsSize);
