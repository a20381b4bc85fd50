// Shared helpers of the resampling tests: images of any format filled from a
// seed, logical pixel access through the codecs, and format iteration.
#pragma once

#include "image/DImage.h"
#include "image/DimgPixel.h"
#include "image/DimgYCrCb.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace rsfix {

constexpr DImageFormat kFormats[] = {RGBA32,   RGB24,    BGRA32, BGR24,
                                     A1R5G5B5, A4R4G4B4, R5G6B5, YCrCb24};

inline const char* Name(DImageFormat f) {
    static const char* const names[] = {"RGBA32",   "RGB24",    "BGRA32", "BGR24",
                                        "A1R5G5B5", "A4R4G4B4", "R5G6B5", "YCrCb24"};
    return f < 8 ? names[f] : "?";
}

inline DimgRgba Read(DImageFormat f, const char* p) {
    switch (f) {
        case RGBA32: return DimgCodec<RGBA32>::Read(p);
        case RGB24: return DimgCodec<RGB24>::Read(p);
        case BGRA32: return DimgCodec<BGRA32>::Read(p);
        case BGR24: return DimgCodec<BGR24>::Read(p);
        case A1R5G5B5: return DimgCodec<A1R5G5B5>::Read(p);
        case A4R4G4B4: return DimgCodec<A4R4G4B4>::Read(p);
        case R5G6B5: return DimgCodec<R5G6B5>::Read(p);
        default: return DimgCodec<YCrCb24>::Read(p);
    }
}

inline void Write(DImageFormat f, char* p, DimgRgba c) {
    switch (f) {
        case RGBA32: DimgCodec<RGBA32>::Write(p, c); break;
        case RGB24: DimgCodec<RGB24>::Write(p, c); break;
        case BGRA32: DimgCodec<BGRA32>::Write(p, c); break;
        case BGR24: DimgCodec<BGR24>::Write(p, c); break;
        case A1R5G5B5: DimgCodec<A1R5G5B5>::Write(p, c); break;
        case A4R4G4B4: DimgCodec<A4R4G4B4>::Write(p, c); break;
        case R5G6B5: DimgCodec<R5G6B5>::Write(p, c); break;
        default: DimgCodec<YCrCb24>::Write(p, c); break;
    }
}

// Channel planes of a logical image, row-major.
struct Planes {
    uint32_t w = 0;
    uint32_t h = 0;
    std::vector<DimgRgba> px;
    DimgRgba& at(uint32_t x, uint32_t y) { return px[size_t(y) * w + x]; }
    const DimgRgba& at(uint32_t x, uint32_t y) const { return px[size_t(y) * w + x]; }
};

inline Planes ReadImage(const vosk::DImage& img) {
    Planes p{img.GetWidth(), img.GetHeight(), {}};
    p.px.resize(size_t(p.w) * p.h);
    for (uint32_t y = 0; y < p.h; ++y)
        for (uint32_t x = 0; x < p.w; ++x)
            p.at(x, y) = Read(img.GetFormat(), img.GetAddress(int32_t(x), int32_t(y)));
    return p;
}

// Raw bytes of every logical row (pixels only), for exact comparisons.
inline std::string RowBytes(const vosk::DImage& img) {
    std::string out;
    const size_t row = size_t(img.GetWidth()) * img.GetBytesPerPixel();
    for (uint32_t y = 0; y < img.GetHeight(); ++y) out.append(img.GetAddress(0, int32_t(y)), row);
    return out;
}

// Every byte of the image's memory, pitch padding included.
inline std::string AllBytes(const vosk::DImage& img) {
    return std::string(img.GetBuffer(), size_t(img.GetPitch()) * img.GetHeight());
}

// An image whose memory (padding included) is random bytes; `reverse` makes
// its rows run bottom-up.
inline std::unique_ptr<vosk::DImage> RandomImage(DImageFormat f, uint32_t w, uint32_t h,
                                                 std::mt19937& rng, bool reverse = false,
                                                 uint32_t pitch = 0) {
    std::unique_ptr<vosk::DImage> img;
    if (reverse)
        img = std::make_unique<vosk::DImageReverse>();
    else
        img = std::make_unique<vosk::DImage>();
    EXPECT_TRUE(img->Create(w, h, pitch, f));
    char* p = img->GetBuffer();
    const size_t n = size_t(img->GetPitch()) * h;
    for (size_t i = 0; i < n; ++i) p[i] = char(rng());
    return img;
}

// Tables of the YCrCb transform, filled once per test program.
inline void InitTables() {
    ASSERT_TRUE(DimgInitYCrCbTables());
}

}  // namespace rsfix
