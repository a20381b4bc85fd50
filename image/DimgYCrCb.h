#pragma once

#include <cstdint>

// Full-range BT.601 conversion between R, G, B and Y, Cr, Cb in integers. The
// forward tables hold coefficient * 128 * i; RFromCr and BFromCb hold
// coefficient * (i - 128) unscaled, GFromCr and GFromCb coefficient * 128 *
// (i - 128). Each entry is the single-precision product rounded to nearest.
struct DimgYCrCbTableSet {
    int32_t YFromR[256];
    int32_t YFromG[256];
    int32_t YFromB[256];
    int32_t CrFromR[256];
    int32_t CrFromG[256];
    int32_t CrFromB[256];
    int32_t CbFromR[256];
    int32_t CbFromG[256];
    int32_t CbFromB[256];
    int32_t RFromCr[256];
    int32_t GFromCr[256];
    int32_t GFromCb[256];
    int32_t BFromCb[256];
};

// All zero until DimgInitYCrCbTables has run; read-only afterwards.
extern DimgYCrCbTableSet DimgYCrCbTables;

// Fills the tables. Safe to call more than once and from several threads: the
// first call fills, later calls wait for it and change nothing. Always true.
bool DimgInitYCrCbTables();

namespace dimg_detail {

inline uint8_t Clamp255(int32_t v) {
    return uint8_t(v < 0 ? 0 : (v > 255 ? 255 : v));
}

// Floor division by 128 (an arithmetic shift, defined for negatives in C++20).
inline int32_t Shift7(int32_t v) {
    return v >> 7;
}

}  // namespace dimg_detail

inline uint8_t DimgRgbToY(uint8_t r, uint8_t g, uint8_t b) {
    const DimgYCrCbTableSet& t = DimgYCrCbTables;
    return dimg_detail::Clamp255(dimg_detail::Shift7(t.YFromR[r] + t.YFromG[g] + t.YFromB[b]));
}

inline uint8_t DimgRgbToCr(uint8_t r, uint8_t g, uint8_t b) {
    const DimgYCrCbTableSet& t = DimgYCrCbTables;
    return dimg_detail::Clamp255(dimg_detail::Shift7(t.CrFromR[r] + t.CrFromG[g] + t.CrFromB[b]) +
                                 128);
}

inline uint8_t DimgRgbToCb(uint8_t r, uint8_t g, uint8_t b) {
    const DimgYCrCbTableSet& t = DimgYCrCbTables;
    return dimg_detail::Clamp255(dimg_detail::Shift7(t.CbFromR[r] + t.CbFromG[g] + t.CbFromB[b]) +
                                 128);
}

inline uint8_t DimgYCrCbToG(uint8_t y, uint8_t cr, uint8_t cb) {
    const DimgYCrCbTableSet& t = DimgYCrCbTables;
    return dimg_detail::Clamp255(int32_t(y) + dimg_detail::Shift7(t.GFromCr[cr] + t.GFromCb[cb]));
}

// R (or B) of the YCrCb24 pixel at `pixel` (bytes Y, Cr, Cb).
inline uint8_t DimgYCrCbToR(const char* pixel) {
    const uint8_t y = uint8_t(pixel[0]);
    const uint8_t cr = uint8_t(pixel[1]);
    return dimg_detail::Clamp255(int32_t(y) + DimgYCrCbTables.RFromCr[cr]);
}

inline uint8_t DimgYCrCbToB(const char* pixel) {
    const uint8_t y = uint8_t(pixel[0]);
    const uint8_t cb = uint8_t(pixel[2]);
    return dimg_detail::Clamp255(int32_t(y) + DimgYCrCbTables.BFromCb[cb]);
}
