#pragma once

#include "base/DFile.h"
#include "image/DImage.h"

#include <cstdint>

// BMP files: the file and info header records and their field-by-field
// transfers, the BMP reader and the 24-bit BMP writer.

// The 14-byte BMP file header, little-endian on disk.
struct DimgBitmapFileHeader {
    uint8_t type[2];
    uint32_t size;
    uint16_t reserved1;
    uint16_t reserved2;
    uint32_t offBits;
};

// The 40-byte BMP info header (the first 40 bytes of any later version).
struct DimgBitmapInfoHeader {
    uint32_t size;
    int32_t width;
    int32_t height;
    uint16_t planes;
    uint16_t bitCount;
    uint32_t compression;
    uint32_t sizeImage;
    int32_t xPelsPerMeter;
    int32_t yPelsPerMeter;
    uint32_t clrUsed;
    uint32_t clrImportant;
};

constexpr uint32_t kDimgBitmapFileHeaderSize = 14;
constexpr uint32_t kDimgBitmapInfoHeaderSize = 40;

// Header transfers at the file position, field by field; a short transfer
// throws DExceptFile.
void _DimgReadFileHeader(vosk::DFile& file, DimgBitmapFileHeader& header);
void _DimgReadInfoHeader(vosk::DFile& file, DimgBitmapInfoHeader& header);
void _DimgWriteFileHeader(vosk::DFile& file, const DimgBitmapFileHeader& header);
void _DimgWriteInfoHeader(vosk::DFile& file, const DimgBitmapInfoHeader& header);

// Reads an uncompressed (or bit-field) BMP of 8, 24 or 32 bits into `image`
// (which must be empty) as RGBA32: 24- and 8-bit pixels get alpha 255, a
// 32-bit pixel's fourth byte is its alpha. Rows are bottom-up for a positive
// height and top-down for a negative one.
//
// Data position: the palette follows the info header (14 + its size); with a
// 40-byte header the pixels follow the palette, or for 32-bit bit fields the
// 12 mask bytes. A longer header (V2 to V5) holds the masks itself, and its
// pixels start at the file header's data offset when that lies at or past
// the end of the info header (else right after the header and palette).
// Colour masks are read and not used. Palette entries past the count read are
// black.
//
// False for anything else, a header shorter than 40 bytes, a width or height
// of 0 or beyond the image limits, or a short palette or row read (the image
// is left empty). A DExceptFile from the header reads is caught; one from
// the palette or rows (throw flag set) passes on with the image left empty.
bool _DimgLoadBitmap(vosk::DImage& image, vosk::DFile& file);

// Writes `image` as an uncompressed bottom-up 24-bit BMP with 40-byte info
// header at the start of the file; row padding is zero. With the file's throw
// flag set a failure throws DExceptFile; without it a failure writes
// "[DimgWriteBitmap] "<name>": Write Error" to the debug log and returns
// false. The flag is restored either way.
bool DimgWriteBitmap(vosk::DFile& file, vosk::DImage& image);
