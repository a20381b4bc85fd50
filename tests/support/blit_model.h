#pragma once

// A slow reference model of the conversion families, written from the format
// table and the family rules, for comparison with the templated code: pixels
// as channel lists, the destination's alpha as a byte mask, the frame as a
// clip on extents plus an index formula, images as plain byte arrays laid out
// top-down or bottom-up.

#include "image/DImage.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace blit_model {

enum Channel { kR, kG, kB, kA };
using Rgba = std::array<int, 4>;

enum class Family { kPlain, kKeepAlpha, kAlphaFromGreen, kSetAlpha };

inline const char* FamilyName(Family f) {
    switch (f) {
        case Family::kPlain: return "plain";
        case Family::kKeepAlpha: return "keep-alpha";
        case Family::kAlphaFromGreen: return "alpha-from-green";
        default: return "set-alpha";
    }
}

struct Field {
    int channel, shift, width;
};

struct FormatInfo {
    int bytes;
    const char* order;         // byte formats: the channel held by each byte
    std::vector<Field> words;  // 16-bit formats: fields of the little-endian word
};

inline const FormatInfo& Info(int f) {
    static const FormatInfo kInfo[8] = {
        {4, "RGBA", {}},
        {3, "RGB", {}},
        {4, "BGRA", {}},
        {3, "BGR", {}},
        {2, nullptr, {{kA, 15, 1}, {kR, 10, 5}, {kG, 5, 5}, {kB, 0, 5}}},
        {2, nullptr, {{kA, 12, 4}, {kR, 8, 4}, {kG, 4, 4}, {kB, 0, 4}}},
        {2, nullptr, {{kR, 11, 5}, {kG, 6, 5}, {kB, 0, 5}}},
        {3, nullptr, {}},  // YCrCb24
    };
    return kInfo[f];
}

inline int Bytes(int f) {
    return Info(f).bytes;
}

inline int ChannelOf(char c) {
    return c == 'R' ? kR : c == 'G' ? kG : c == 'B' ? kB : kA;
}

// YCrCb tables from the coefficients, each the single-precision product
// rounded half away from zero (the only halves are +-221.5).
struct Tables {
    int t[13][256];
    Tables() {
        static const float kCoef[13] = {38.272f,    75.136f,    14.592f,    64.0f, -53.59232f,
                                        -10.40768f, -21.59872f, -42.40128f, 64.0f, 1.402f,
                                        -91.40992f, -44.04992f, 1.772f};
        for (int k = 0; k < 13; ++k)
            for (int i = 0; i < 256; ++i) {
                const float p = kCoef[k] * float(k >= 9 ? i - 128 : i);
                t[k][i] = int(std::round(p));
            }
    }
};

inline const Tables& T() {
    static const Tables t;
    return t;
}

inline int FloorDiv128(int v) {
    return v >= 0 ? v / 128 : -((-v + 127) / 128);
}

inline int Clamp(int v) {
    return v < 0 ? 0 : v > 255 ? 255 : v;
}

inline Rgba Read(int f, const uint8_t* p) {
    const FormatInfo& m = Info(f);
    Rgba c{0, 0, 0, 255};
    if (m.order) {
        for (int i = 0; m.order[i]; ++i) c[ChannelOf(m.order[i])] = p[i];
    } else if (!m.words.empty()) {
        const int w = p[0] | (p[1] << 8);
        for (const Field& x : m.words) {
            const int v = (w >> x.shift) & ((1 << x.width) - 1);
            // A one-bit alpha reads as 0 or 255; other fields widen by a shift.
            c[x.channel] = x.width == 1 ? (v ? 255 : 0) : v << (8 - x.width);
        }
    } else {
        const auto& t = T().t;
        const int y = p[0], cr = p[1], cb = p[2];
        c[kR] = Clamp(y + t[9][cr]);
        c[kG] = Clamp(y + FloorDiv128(t[10][cr] + t[11][cb]));
        c[kB] = Clamp(y + t[12][cb]);
    }
    return c;
}

inline void Write(int f, const Rgba& c, uint8_t* p) {
    const FormatInfo& m = Info(f);
    if (m.order) {
        for (int i = 0; m.order[i]; ++i) p[i] = uint8_t(c[ChannelOf(m.order[i])]);
    } else if (!m.words.empty()) {
        int w = 0;
        for (const Field& x : m.words) w |= (c[x.channel] >> (8 - x.width)) << x.shift;
        p[0] = uint8_t(w);
        p[1] = uint8_t(w >> 8);
    } else {
        const auto& t = T().t;
        const int r = c[kR], g = c[kG], b = c[kB];
        p[0] = uint8_t(FloorDiv128(t[0][r] + t[1][g] + t[2][b]));
        p[1] = uint8_t(FloorDiv128(t[3][r] + t[4][g] + t[5][b]) + 128);
        p[2] = uint8_t(FloorDiv128(t[6][r] + t[7][g] + t[8][b]) + 128);
    }
}

// The bits of a pixel that hold alpha, byte by byte (all 0 without alpha).
inline void AlphaMask(int f, uint8_t* mask) {
    uint8_t full[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    uint8_t none[4] = {0, 0, 0, 0};
    Write(f, {0, 0, 0, 255}, full);
    Write(f, {0, 0, 0, 0}, none);
    // YCrCb24 writes no alpha; both encodings of black agree there.
    for (int i = 0; i < Bytes(f); ++i) mask[i] = uint8_t(full[i] ^ none[i]);
}

// The pixel the plain conversion writes.
inline void Plain(int d, int s, const uint8_t* src, uint8_t* out) {
    if (d == s && d != YCrCb24) {
        std::memcpy(out, src, size_t(Bytes(d)));
        return;
    }
    Rgba c = Read(s, src);
    if (d == A4R4G4B4 && s == A1R5G5B5)
        c[kA] = (src[1] & 0x80) ? 0x80 : 0;  // the alpha bit lands in bit 15 only
    Write(d, c, out);
}

// One destination pixel of a family: `dst` holds the old pixel and receives
// the new one.
inline void Pixel(Family family, int d, int s, const uint8_t* src, uint8_t* dst,
                  uint8_t fillAlpha) {
    uint8_t mask[4] = {};
    AlphaMask(d, mask);
    uint8_t plain[4] = {};
    uint8_t alpha[4] = {};
    const int n = Bytes(d);
    switch (family) {
        case Family::kPlain: Plain(d, s, src, dst); return;
        case Family::kKeepAlpha:
            Plain(d, s, src, plain);
            for (int i = 0; i < n; ++i)
                dst[i] = uint8_t((plain[i] & ~mask[i]) | (dst[i] & mask[i]));
            return;
        case Family::kSetAlpha:
            Plain(d, s, src, plain);
            Write(d, {0, 0, 0, fillAlpha}, alpha);
            for (int i = 0; i < n; ++i)
                dst[i] = uint8_t((plain[i] & ~mask[i]) | (alpha[i] & mask[i]));
            return;
        case Family::kAlphaFromGreen:
            Write(d, {0, 0, 0, Read(s, src)[kG]}, alpha);
            for (int i = 0; i < n; ++i)
                dst[i] = uint8_t((dst[i] & ~mask[i]) | (alpha[i] & mask[i]));
            return;
    }
}

// ---- the frame --------------------------------------------------------------

struct Extents {
    uint32_t dstW, dstH, srcW, srcH;
};

inline uint32_t Round(float x) {
    return uint32_t(std::nearbyint(x));
}

// One axis of the clip of a cell (both origins 0): an extent beyond its image
// is cut to it, and the other extent follows at the call's scale.
inline void ClipAxis(uint32_t& d, uint32_t& s, uint32_t dImage, uint32_t sImage, float ratio) {
    if (d > dImage) {
        d = dImage;
        const uint32_t k = Round(float(d) / ratio);
        if (s >= k)
            s = k;
        else
            d = Round(float(s) * ratio);
    }
    if (s > sImage) {
        s = sImage;
        const uint32_t k = Round(float(s) * ratio);
        if (d >= k)
            d = k;
        else
            s = Round(float(d) / ratio);
    }
}

inline Extents Clip(Extents e, uint32_t dImageW, uint32_t dImageH, uint32_t sImageW,
                    uint32_t sImageH) {
    if (e.srcW == 0 || e.srcH == 0) return e;
    const float rx = float(e.dstW) / float(e.srcW);
    const float ry = float(e.dstH) / float(e.srcH);
    ClipAxis(e.dstW, e.srcW, dImageW, sImageW, rx);
    ClipAxis(e.dstH, e.srcH, dImageH, sImageH, ry);
    return e;
}

// Source index of output index i: i * in / out rounded to nearest with halves
// down, at most in - 1.
inline uint32_t NearestIndex(uint32_t i, uint32_t out, uint32_t in) {
    // round-half-down(x) = ceil(x - 1/2) = ceil((2 i in - out) / (2 out))
    const int64_t num = 2 * int64_t(i) * in - out;
    const int64_t den = 2 * int64_t(out);
    int64_t q = num >= 0 ? (num + den - 1) / den : -((-num) / den);
    if (q > int64_t(in) - 1) q = int64_t(in) - 1;
    return uint32_t(q);
}

// An image as the model sees it: bytes with row 0 at the top of memory, or
// at the bottom.
struct Layout {
    uint8_t* base;  // first byte of the lowest row in memory
    uint32_t width, height, pitch;
    int format;
    bool bottomUp;

    uint8_t* At(uint32_t x, uint32_t y) const {
        const uint32_t row = bottomUp ? height - 1 - y : y;
        return base + size_t(row) * pitch + size_t(x) * uint32_t(Bytes(format));
    }
};

// What a family call does to the destination bytes.
inline void Run(Family family, const Layout& dst, const Layout& src, Extents e, uint8_t fillAlpha) {
    const Extents c = Clip(e, dst.width, dst.height, src.width, src.height);
    const bool same = c.dstW == c.srcW && c.dstH == c.srcH;
    if (c.dstW == 0 || c.dstH == 0 || c.srcW == 0 || c.srcH == 0) return;
    for (uint32_t y = 0; y < c.dstH; ++y) {
        const uint32_t sy = same ? y : NearestIndex(y, c.dstH, c.srcH);
        for (uint32_t x = 0; x < c.dstW; ++x) {
            const uint32_t sx = same ? x : NearestIndex(x, c.dstW, c.srcW);
            Pixel(family, dst.format, src.format, src.At(sx, sy), dst.At(x, y), fillAlpha);
        }
    }
}

}  // namespace blit_model
