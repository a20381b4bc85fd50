// The platform's image-handler registry, its PNG handler and the image-information
// text.
//
// A handler reports an image's common information (size, alpha, cell layout,
// blend mode) and decodes the image into one of four pixel layouts. The common
// information comes from the image's header and from an optional UTF-8 text
// beside it, named after the image with the extension "mqt":
//
//   ; a comment (so is an empty line)
//   @prop alpha noalpha cellCount=4 2 blend=add
//
// "@prop" (any case) starts a line of options, read one after another:
//   alpha / noalpha     alpha on / off ("noalpha" wins on the same line);
//   cellCount=A D       the cells across and down: A is the value, D the next
//                       item of the line (a quoted value "A D" works as well);
//   blend=word          none, test, alpha, add, addalpha, mul or rmul (any case).
// Option names are compared case-insensitively. Numbers are read as unsigned
// 64-bit values in base 0 (decimal, 0x hexadecimal, leading-0 octal) and
// saturate at 2^32-1. An unknown option or command is a warning and ends the
// reading of the text; an unknown blend word is a warning and leaves the blend.
//
// morImageInit registers the one handler (type MOR_IMAGE_TYPE_PNG) at start-up;
// the registry's record pool lives from morInit to morTerm.
#pragma once

#include <cstdint>

#include "platform/morResult.h"

struct morFile;

// ---- common information ----

constexpr uint32_t MOR_IMAGE_ALPHA = 1;             // the image has alpha
constexpr uint32_t MOR_IMAGE_CELL_WIDTH_POW2 = 2;   // the cell width is a power of two
constexpr uint32_t MOR_IMAGE_CELL_HEIGHT_POW2 = 4;  // the cell height is a power of two
constexpr uint32_t MOR_IMAGE_CELL_SQUARE = 8;       // cell width equals cell height
constexpr uint32_t MOR_IMAGE_FLAGS_DEFAULT = 7;

constexpr uint32_t MOR_IMAGE_BLEND_NONE = 0;
constexpr uint32_t MOR_IMAGE_BLEND_TEST = 1;
constexpr uint32_t MOR_IMAGE_BLEND_ALPHA = 2;  // the default
constexpr uint32_t MOR_IMAGE_BLEND_ADD = 3;
constexpr uint32_t MOR_IMAGE_BLEND_ADDALPHA = 4;
constexpr uint32_t MOR_IMAGE_BLEND_MUL = 5;
constexpr uint32_t MOR_IMAGE_BLEND_RMUL = 6;

struct morImageInfo {
    uint32_t width;  // pixels, from the image's header
    uint32_t height;
    uint32_t flags;        // MOR_IMAGE_ALPHA ... MOR_IMAGE_CELL_SQUARE
    uint32_t cellWidth;    // width / cellsAcross
    uint32_t cellHeight;   // height / cellsDown
    uint32_t cellsAcross;  // at least 1
    uint32_t cellsDown;    // at least 1
    uint32_t reserved;     // 1
    uint32_t blend;        // MOR_IMAGE_BLEND_*
};

// Fills everything but width and height (set them first) from the defaults and
// the text "<image path without its extension>.mqt" (opened packs first). A null
// or empty path reads no text. Text problems are level-1 warnings.
void _morImageLoadCommonInfo(morImageInfo* info, const char16_t* imagePath);

// ---- decoding ----

// Pixel layouts. The 16-bit layouts are little-endian words built from the high
// bits of each 8-bit channel.
constexpr uint32_t MOR_IMAGE_LAYOUT_RGBA32 = 0;    // bytes R, G, B, A
constexpr uint32_t MOR_IMAGE_LAYOUT_RGBA4444 = 1;  // R bits 0-3, G 4-7, B 8-11, A 12-15
constexpr uint32_t MOR_IMAGE_LAYOUT_RGB5A1 = 5;    // R bits 0-4, G 5-9, B 10-14, A bit 15
constexpr uint32_t MOR_IMAGE_LAYOUT_RGB565 = 6;    // R bits 0-4, G 5-10, B 11-15

// Bytes per pixel of a layout; 0 for a layout that is not decoded.
uint32_t morImageLayoutBytes(uint32_t layout);

// ---- handlers ----

struct morImageHandler;

// Reads the image's header from the start of the file, fills width and height
// and then the rest with _morImageLoadCommonInfo(info, path), where path is the
// image's platform path (the file layer keeps no names; for a pack entry it is
// the entry's name). MOR_OK, or MOR_ERR_NOT_FOUND when the data is not an image
// of the handler's type or cannot be read (info is then left as it was).
typedef morResult (*morImageInfoFunction)(const morImageHandler* entry, morImageInfo* info,
                                          morFile* file, const char16_t* path);
// Decodes the image from the start of the file into `destination`: maxRows rows
// of `pitch` bytes. flag must be 0. MOR_OK; MOR_ERR_NOT_FOUND for another layout,
// a flag, a null argument or data that does not decode; MOR_ERR_CREATE when the
// destination has fewer rows than the image or a row does not fit the pitch
// (nothing is written then), or when the scratch memory of an interlaced image
// cannot be had. When info says no alpha and the image has alpha
// (an alpha channel or a transparency chunk), the alpha field of every output
// pixel is cleared.
typedef morResult (*morImageDecodeFunction)(void* destination, uint32_t layout, uint32_t pitch,
                                            uint32_t maxRows, const morImageInfo* info,
                                            uint32_t flag, morFile* file);

constexpr uint32_t MOR_IMAGE_TYPE_PNG = 1;

struct morImageHandler {
    uint32_t type;
    morImageInfoFunction info;
    morImageDecodeFunction decode;
};

namespace mor_detail {

// The PNG handler's two functions.
morResult morImagePngInfo(const morImageHandler* entry, morImageInfo* info, morFile* file,
                          const char16_t* path);
morResult morImagePngDecode(void* destination, uint32_t layout, uint32_t pitch, uint32_t maxRows,
                            const morImageInfo* info, uint32_t flag, morFile* file);

}  // namespace mor_detail

// ---- the registry ----

// Once: registers the PNG handler and _morImageTerm with atexit (a refusal is the
// fatal "Error: Can't initialized."). A second call does nothing.
void morImageInit();
// Forgets the handlers; nothing before morImageInit.
void _morImageTerm();
bool morImageInitDone();
// The registered handler of a type, or null. (Nothing in the program looks
// handlers up; this serves tests and tools.)
const morImageHandler* morImageFindHandler(uint32_t type);

// The record pool and its lock (morInit / morTerm).
void _morImageRegistryInit();

namespace mor_detail {

void morImageRegistryTerm();

}  // namespace mor_detail
