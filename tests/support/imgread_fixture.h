// Fixtures of the image reader tests: PNG and JPEG files written with libpng
// and libjpeg into memory, BMP files built byte by byte, chunk surgery, and
// files over memory.
#pragma once

#include "base/DFile.h"
#include "image/DImage.h"
#include "image/DimgPng.h"
#include "tests/support/pack_fixtures.h"
#include "tests/support/png_writer.h"

#include <png.h>
#include <zlib.h>

#include <cstdio>
#include <jpeglib.h>

#include <csetjmp>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace imgfix {

using packfix::MemoryStream;
using packfix::MessageCapture;
using packfix::OpenMemory;

// ---- PNG ----------------------------------------------------------------

using pngfix::Channels;
using pngfix::PngSpec;
using pngfix::WritePng;

inline uint32_t Get32BE(const std::string& s, size_t at) {
    return (uint32_t(uint8_t(s[at])) << 24) | (uint32_t(uint8_t(s[at + 1])) << 16) |
           (uint32_t(uint8_t(s[at + 2])) << 8) | uint32_t(uint8_t(s[at + 3]));
}

inline void Put32BE(std::string& s, uint32_t v) {
    for (int i = 3; i >= 0; --i) s.push_back(char(v >> (8 * i)));
}

// A chunk with its length and CRC (crcDelta is XORed into the CRC).
inline std::string Chunk(const std::string& type, const std::string& data, uint32_t crcDelta = 0) {
    std::string c;
    Put32BE(c, uint32_t(data.size()));
    const std::string body = type + data;
    c += body;
    const uint32_t crc =
        uint32_t(crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size())));
    Put32BE(c, crc ^ crcDelta);
    return c;
}

// Inserts a chunk right after IHDR (which ends at offset 33).
inline std::string InsertAfterIhdr(const std::string& png, const std::string& chunk) {
    return png.substr(0, 33) + chunk + png.substr(33);
}

// Offset of the first chunk of `type`, or npos.
inline size_t FindChunk(const std::string& png, const char* type) {
    for (size_t at = 8; at + 12 <= png.size();) {
        if (png.compare(at + 4, 4, type) == 0) return at;
        at += 12 + Get32BE(png, at);
    }
    return std::string::npos;
}

// The wrapped forms: the 8-byte header in place of the signature, and for the
// scrambled one every later byte XOR the low 8 bits of its offset.
inline std::string WrapStored(const std::string& png) {
    return std::string(reinterpret_cast<const char*>(kDimgQviStored), 8) + png.substr(8);
}

inline std::string WrapScrambled(const std::string& png) {
    std::string out =
        std::string(reinterpret_cast<const char*>(kDimgQviScrambled), 8) + png.substr(8);
    for (size_t i = 8; i < out.size(); ++i) out[i] = char(uint8_t(out[i]) ^ uint8_t(i));
    return out;
}

// ---- JPEG ---------------------------------------------------------------

// A baseline JPEG of the given colour space (JCS_RGB, JCS_GRAYSCALE,
// JCS_CMYK) from interleaved samples.
inline std::string WriteJpeg(uint32_t width, uint32_t height, J_COLOR_SPACE space,
                             const std::vector<uint8_t>& samples, int quality = 90) {
    const int components = space == JCS_GRAYSCALE ? 1 : space == JCS_CMYK ? 4 : 3;
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;  // libjpeg's type
    jpeg_mem_dest(&c, &buffer, &size);
    c.image_width = width;
    c.image_height = height;
    c.input_components = components;
    c.in_color_space = space;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, quality, TRUE);
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height) {
        JSAMPROW row =
            const_cast<JSAMPROW>(samples.data() + size_t(c.next_scanline) * width * components);
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    std::string out(reinterpret_cast<const char*>(buffer), size);
    jpeg_destroy_compress(&c);
    std::free(buffer);
    return out;
}

// A plain libjpeg decode with the reader's settings: RGB rows, float DCT.
inline std::vector<uint8_t> DecodeJpeg(const std::string& bytes, uint32_t& width,
                                       uint32_t& height) {
    jpeg_decompress_struct d{};
    jpeg_error_mgr err{};
    d.err = jpeg_std_error(&err);
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, reinterpret_cast<const unsigned char*>(bytes.data()),
                 (unsigned long)bytes.size());
    jpeg_read_header(&d, TRUE);
    d.out_color_space = JCS_RGB;
    d.dct_method = JDCT_FLOAT;
    jpeg_start_decompress(&d);
    width = d.output_width;
    height = d.output_height;
    std::vector<uint8_t> out(size_t(width) * height * 3);
    while (d.output_scanline < d.output_height) {
        JSAMPROW row = out.data() + size_t(d.output_scanline) * width * 3;
        jpeg_read_scanlines(&d, &row, 1);
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
    return out;
}

// ---- BMP ----------------------------------------------------------------

inline void Put16LE(std::string& s, uint32_t v) {
    s.push_back(char(v & 0xFF));
    s.push_back(char((v >> 8) & 0xFF));
}

struct BmpSpec {
    int32_t width = 1;
    int32_t height = 1;
    uint16_t depth = 24;
    uint32_t compression = 0;
    uint32_t headerSize = 40;
    uint32_t clrUsed = 0;
    // 0: the offset right after the headers, palette and masks.
    uint32_t offBits = 0;
    std::vector<uint32_t> palette;  // 0x00RRGGBB
    bool masks = false;             // 12 mask bytes after a 40-byte header
    std::string gap;                // bytes between the palette/masks and the pixels
    // Pixel bytes of each stored row in file order, unpadded.
    std::vector<std::string> rows;
};

inline std::string BuildBmp(const BmpSpec& b) {
    std::string info;
    packfix::PutU32(info, b.headerSize);
    packfix::PutU32(info, uint32_t(b.width));
    packfix::PutU32(info, uint32_t(b.height));
    Put16LE(info, 1);
    Put16LE(info, b.depth);
    packfix::PutU32(info, b.compression);
    for (int i = 0; i < 3; ++i) packfix::PutU32(info, 0);
    packfix::PutU32(info, b.clrUsed);
    packfix::PutU32(info, 0);
    // A longer header carries the masks (R, G, B, A for 32-bit B, G, R, A)
    // and zeros.
    if (b.headerSize > 40) {
        packfix::PutU32(info, 0x00FF0000);
        packfix::PutU32(info, 0x0000FF00);
        packfix::PutU32(info, 0x000000FF);
        packfix::PutU32(info, 0xFF000000);
        info.resize(b.headerSize, 0);
    }
    std::string extra;
    for (uint32_t c : b.palette) packfix::PutU32(extra, c);
    if (b.masks) {
        packfix::PutU32(extra, 0x00FF0000);
        packfix::PutU32(extra, 0x0000FF00);
        packfix::PutU32(extra, 0x000000FF);
    }
    extra += b.gap;
    std::string pixels;
    for (const std::string& r : b.rows) {
        pixels += r;
        while (pixels.size() % 4) pixels.push_back(0);
    }
    const uint32_t offBits = b.offBits ? b.offBits : uint32_t(14 + info.size() + extra.size());
    std::string out = "BM";
    packfix::PutU32(out, uint32_t(14 + info.size() + extra.size() + pixels.size()));
    packfix::PutU32(out, 0);
    packfix::PutU32(out, offBits);
    return out + info + extra + pixels;
}

// ---- images -------------------------------------------------------------

// Pixel bytes of an image row by row, without padding.
inline std::vector<uint8_t> Pixels(const vosk::DImage& image) {
    std::vector<uint8_t> out;
    const size_t row = size_t(image.GetWidth()) * image.GetBytesPerPixel();
    for (uint32_t y = 0; y < image.GetHeight(); ++y) {
        const auto* p = reinterpret_cast<const uint8_t*>(image.GetAddress(0, int32_t(y)));
        out.insert(out.end(), p, p + row);
    }
    return out;
}

// Deterministic pseudo-random bytes.
inline std::vector<uint8_t> Noise(size_t n, uint32_t seed) {
    std::vector<uint8_t> out(n);
    for (auto& b : out) {
        seed = seed * 1664525u + 1013904223u;
        b = uint8_t(seed >> 24);
    }
    return out;
}

}  // namespace imgfix
