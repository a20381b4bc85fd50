// "kzt" texture containers for the tools and test fixtures: a "KPF " container
// of the members "spec" (magic "KXRC" colour only or "KXRA" with alpha, then the
// u32 little-endian edge length), "compress" (DXT1 or DXT3 levels from the full
// size down to 4 x 4, back to back) and "raw" (an image file whose alpha is
// stored inverted, 255 - alpha). Its own DXT coder and BMP writer, so that
// neither hides a fault of the engine's readers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace toolfmt {

// Pixels as R, G, B, A bytes, top row first.
struct RgbaImage {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> pixels;
    uint8_t* at(uint32_t x, uint32_t y) { return &pixels[(size_t(y) * width + x) * 4]; }
    const uint8_t* at(uint32_t x, uint32_t y) const { return &pixels[(size_t(y) * width + x) * 4]; }
};

// One level as DXT1 (8 bytes a block) or DXT3 (16 bytes); sides of fewer
// than 4 pixels repeat their edge pixels inside the block.
std::string DxtEncode(const RgbaImage& image, bool dxt3);
// Decodes one level; false when the data is shorter than the level needs.
bool DxtDecode(const std::string& data, uint32_t width, uint32_t height, bool dxt3, RgbaImage& out);
// Bytes of one level as the engine reads them: side * side, half for DXT1.
uint32_t KztLevelBytes(uint32_t side, bool dxt3);
// Levels stored for an edge: 1 plus the halvings that stay at least 4 (1 below 8).
uint32_t KztLevelCount(uint32_t side);

// The 2 x 2 average of an image (sides halved, at least 1).
RgbaImage HalveImage(const RgbaImage& image);

// A BMP: 24 bits (alpha dropped) or 32 bits (alpha kept as a fourth byte),
// bottom-up.
std::string BmpWrite(const RgbaImage& image, bool withAlpha);

// The members of a container; an empty string for an absent member unless
// the flag says it is present.
struct KztParts {
    std::string magic = "KXRC";
    uint32_t size = 0;
    bool hasSpec = true;
    bool hasCompress = false;
    bool hasRaw = false;
    std::string compress;
    std::string raw;
};

std::string KztWrite(const KztParts& parts);

// A texture from an image: square with a power-of-two side of at least 4.
// compress: the whole chain; raw: a BMP with alpha inverted (32 bits with
// alpha, 24 bits without). False (and a reason) for another size.
bool KztBuild(const RgbaImage& image, bool alpha, std::string& out, std::string& error);

// Reads an uncompressed 24- or 32-bit BMP (bottom-up or top-down); 24-bit
// pixels get alpha 255. False (and a reason) for anything else, a side above
// kKztMaxSide or data shorter than the rows.
bool BmpRead(const std::string& file, RgbaImage& out, std::string& error);

// The largest side the tools decode.
constexpr uint32_t kKztMaxSide = 8192;

// Reads a container's members (spec checked, members optional).
bool KztRead(const std::string& file, KztParts& parts, std::string& error);

}  // namespace toolfmt
