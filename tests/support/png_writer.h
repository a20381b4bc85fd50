// PNG files written with libpng into memory, from a recipe of samples, for
// the tests of every PNG reader.
#pragma once

#include <png.h>

#include <csetjmp>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace pngfix {

struct PngSpec {
    uint32_t width = 1;
    uint32_t height = 1;
    int colorType = PNG_COLOR_TYPE_RGB;
    int bitDepth = 8;
    bool interlace = false;
    // width * height * channels sample values of bitDepth bits, row by row.
    std::vector<uint16_t> samples;
    std::vector<png_color> palette;
    // Palette: alpha per entry; grey: one value; RGB: three values.
    std::vector<uint16_t> trns;
};

inline int Channels(int colorType) {
    switch (colorType) {
        case PNG_COLOR_TYPE_GRAY:
        case PNG_COLOR_TYPE_PALETTE: return 1;
        case PNG_COLOR_TYPE_GRAY_ALPHA: return 2;
        case PNG_COLOR_TYPE_RGB: return 3;
        default: return 4;
    }
}

namespace detail {

inline void WriteToString(png_structp png, png_bytep data, size_t n) {
    static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), n);
}

inline void NoFlush(png_structp) {}

// Holds no C++ object: libpng's errors jump back here.
inline bool WritePngRaw(png_structp png, png_infop info, const PngSpec* spec, png_bytepp rows,
                        png_color* palette, png_bytep trnsAlpha, int trnsCount,
                        png_color_16* trnsColor) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_IHDR(png, info, spec->width, spec->height, spec->bitDepth, spec->colorType,
                 spec->interlace ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (palette) png_set_PLTE(png, info, palette, int(spec->palette.size()));
    if (trnsAlpha || trnsColor) png_set_tRNS(png, info, trnsAlpha, trnsCount, trnsColor);
    png_write_info(png, info);
    png_write_image(png, rows);
    png_write_end(png, info);
    return true;
}

}  // namespace detail

// The file bytes of `spec`.
inline std::string WritePng(const PngSpec& spec) {
    const int channels = Channels(spec.colorType);
    const size_t rowBytes = (size_t(spec.width) * channels * spec.bitDepth + 7) / 8;
    std::vector<std::vector<png_byte>> data(spec.height, std::vector<png_byte>(rowBytes, 0));
    std::vector<png_bytep> rows;
    for (uint32_t y = 0; y < spec.height; ++y) {
        for (uint32_t i = 0; i < spec.width * uint32_t(channels); ++i) {
            const uint16_t v = spec.samples.at(size_t(y) * spec.width * channels + i);
            if (spec.bitDepth == 16) {
                data[y][2 * i] = png_byte(v >> 8);
                data[y][2 * i + 1] = png_byte(v);
            } else if (spec.bitDepth == 8) {
                data[y][i] = png_byte(v);
            } else {
                const uint32_t bit = i * uint32_t(spec.bitDepth);
                data[y][bit / 8] |= png_byte(v << (8 - spec.bitDepth - bit % 8));
            }
        }
        rows.push_back(data[y].data());
    }
    std::vector<png_color> palette = spec.palette;
    std::vector<png_byte> trnsAlpha;
    png_color_16 trnsColor{};
    bool hasColor = false;
    if (!spec.trns.empty()) {
        if (spec.colorType == PNG_COLOR_TYPE_PALETTE) {
            for (uint16_t a : spec.trns) trnsAlpha.push_back(png_byte(a));
        } else if (spec.colorType == PNG_COLOR_TYPE_GRAY) {
            trnsColor.gray = spec.trns[0];
            hasColor = true;
        } else {
            trnsColor.red = spec.trns[0];
            trnsColor.green = spec.trns[1];
            trnsColor.blue = spec.trns[2];
            hasColor = true;
        }
    }
    std::string out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_set_write_fn(png, &out, detail::WriteToString, detail::NoFlush);
    const bool ok = detail::WritePngRaw(png, info, &spec, rows.data(),
                                        palette.empty() ? nullptr : palette.data(),
                                        trnsAlpha.empty() ? nullptr : trnsAlpha.data(),
                                        int(trnsAlpha.size()), hasColor ? &trnsColor : nullptr);
    png_destroy_write_struct(&png, &info);
    if (!ok) throw std::runtime_error("png write failed");
    return out;
}

}  // namespace pngfix
