#pragma once

#include "image/DImage.h"
#include "image/DimgYCrCb.h"

#include <cstdint>
#include <cstring>

// Per-pixel codecs of the eight image formats, for the row loops of the
// conversion and resampling families, which are templates over a pair
// <D, S> (destination format first).
//
// Channels are 8-bit, alpha 255 opaque. Formats without alpha read as 255 and
// drop alpha when written. Narrower fields widen by a plain left shift (5-bit
// 31 reads as 248) and narrow by truncation. R5G6B5 green keeps five bits, in
// bits 6-10; bit 5 is ignored when read and written as 0. YCrCb24 goes through
// the table transform of DimgYCrCb.h, so its tables must be filled first.
//
// Pixel addresses are raw bytes of the image; 16-bit words are little-endian
// whatever the host, and no address needs any alignment.

struct DimgRgba {
    uint8_t r;
    uint8_t g;
    uint8_t b;
    uint8_t a;

    friend bool operator==(const DimgRgba&, const DimgRgba&) = default;
};

namespace dimg_detail {

inline uint8_t Byte(const char* p, int i) {
    return uint8_t(p[i]);
}

inline uint16_t Load16(const char* p) {
    return uint16_t(uint16_t(uint8_t(p[0])) | uint16_t(uint16_t(uint8_t(p[1])) << 8));
}

inline void Store16(char* p, uint16_t v) {
    p[0] = char(v & 0xFF);
    p[1] = char(v >> 8);
}

}  // namespace dimg_detail

// DimgCodec<F>: kFormat, kBytes, kHasAlpha; Read(p) and Write(p, c) by the
// format's rules. Formats with alpha add WriteColor (colour bits only, alpha
// untouched) and WriteAlpha (alpha field only, colour untouched); the 16-bit
// formats add Decode/Encode of the word and their alpha mask.
template <DImageFormat F>
struct DimgCodec;

template <>
struct DimgCodec<RGBA32> {
    static constexpr DImageFormat kFormat = RGBA32;
    static constexpr uint32_t kBytes = 4;
    static constexpr bool kHasAlpha = true;

    static DimgRgba Read(const char* p) {
        using dimg_detail::Byte;
        return {Byte(p, 0), Byte(p, 1), Byte(p, 2), Byte(p, 3)};
    }
    static void WriteColor(char* p, DimgRgba c) {
        p[0] = char(c.r);
        p[1] = char(c.g);
        p[2] = char(c.b);
    }
    static void WriteAlpha(char* p, uint8_t a) { p[3] = char(a); }
    static void Write(char* p, DimgRgba c) {
        WriteColor(p, c);
        WriteAlpha(p, c.a);
    }
};

template <>
struct DimgCodec<RGB24> {
    static constexpr DImageFormat kFormat = RGB24;
    static constexpr uint32_t kBytes = 3;
    static constexpr bool kHasAlpha = false;

    static DimgRgba Read(const char* p) {
        using dimg_detail::Byte;
        return {Byte(p, 0), Byte(p, 1), Byte(p, 2), 255};
    }
    static void Write(char* p, DimgRgba c) {
        p[0] = char(c.r);
        p[1] = char(c.g);
        p[2] = char(c.b);
    }
};

template <>
struct DimgCodec<BGRA32> {
    static constexpr DImageFormat kFormat = BGRA32;
    static constexpr uint32_t kBytes = 4;
    static constexpr bool kHasAlpha = true;

    static DimgRgba Read(const char* p) {
        using dimg_detail::Byte;
        return {Byte(p, 2), Byte(p, 1), Byte(p, 0), Byte(p, 3)};
    }
    static void WriteColor(char* p, DimgRgba c) {
        p[0] = char(c.b);
        p[1] = char(c.g);
        p[2] = char(c.r);
    }
    static void WriteAlpha(char* p, uint8_t a) { p[3] = char(a); }
    static void Write(char* p, DimgRgba c) {
        WriteColor(p, c);
        WriteAlpha(p, c.a);
    }
};

template <>
struct DimgCodec<BGR24> {
    static constexpr DImageFormat kFormat = BGR24;
    static constexpr uint32_t kBytes = 3;
    static constexpr bool kHasAlpha = false;

    static DimgRgba Read(const char* p) {
        using dimg_detail::Byte;
        return {Byte(p, 2), Byte(p, 1), Byte(p, 0), 255};
    }
    static void Write(char* p, DimgRgba c) {
        p[0] = char(c.b);
        p[1] = char(c.g);
        p[2] = char(c.r);
    }
};

// Shared shape of the three word formats.
template <DImageFormat F, uint16_t AlphaMask>
struct DimgCodec16 {
    static constexpr DImageFormat kFormat = F;
    static constexpr uint32_t kBytes = 2;
    static constexpr bool kHasAlpha = AlphaMask != 0;
    static constexpr uint16_t kAlphaMask = AlphaMask;
    static constexpr uint16_t kColorMask = uint16_t(~AlphaMask);

    static DimgRgba Read(const char* p) { return DimgCodec<F>::Decode(dimg_detail::Load16(p)); }
    static void Write(char* p, DimgRgba c) { dimg_detail::Store16(p, DimgCodec<F>::Encode(c)); }
    static void WriteColor(char* p, DimgRgba c) {
        static_assert(kHasAlpha);
        const uint16_t old = dimg_detail::Load16(p);
        dimg_detail::Store16(p, uint16_t((old & kAlphaMask) | DimgCodec<F>::EncodeColor(c)));
    }
    static void WriteAlpha(char* p, uint8_t a) {
        static_assert(kHasAlpha);
        const uint16_t old = dimg_detail::Load16(p);
        dimg_detail::Store16(p, uint16_t((old & kColorMask) | DimgCodec<F>::EncodeAlpha(a)));
    }
};

template <>
struct DimgCodec<A1R5G5B5> : DimgCodec16<A1R5G5B5, 0x8000> {
    static DimgRgba Decode(uint16_t v) {
        return {uint8_t(((v >> 10) & 0x1F) << 3), uint8_t(((v >> 5) & 0x1F) << 3),
                uint8_t((v & 0x1F) << 3), uint8_t((v & 0x8000) ? 255 : 0)};
    }
    static uint16_t EncodeColor(DimgRgba c) {
        return uint16_t(((c.r >> 3) << 10) | ((c.g >> 3) << 5) | (c.b >> 3));
    }
    static uint16_t EncodeAlpha(uint8_t a) { return uint16_t((a >> 7) << 15); }
    static uint16_t Encode(DimgRgba c) { return uint16_t(EncodeColor(c) | EncodeAlpha(c.a)); }
};

template <>
struct DimgCodec<A4R4G4B4> : DimgCodec16<A4R4G4B4, 0xF000> {
    static DimgRgba Decode(uint16_t v) {
        return {uint8_t(((v >> 8) & 0xF) << 4), uint8_t(((v >> 4) & 0xF) << 4),
                uint8_t((v & 0xF) << 4), uint8_t(((v >> 12) & 0xF) << 4)};
    }
    static uint16_t EncodeColor(DimgRgba c) {
        return uint16_t(((c.r >> 4) << 8) | ((c.g >> 4) << 4) | (c.b >> 4));
    }
    static uint16_t EncodeAlpha(uint8_t a) { return uint16_t((a >> 4) << 12); }
    static uint16_t Encode(DimgRgba c) { return uint16_t(EncodeColor(c) | EncodeAlpha(c.a)); }
};

template <>
struct DimgCodec<R5G6B5> : DimgCodec16<R5G6B5, 0> {
    static DimgRgba Decode(uint16_t v) {
        return {uint8_t(((v >> 11) & 0x1F) << 3), uint8_t(((v >> 6) & 0x1F) << 3),
                uint8_t((v & 0x1F) << 3), 255};
    }
    static uint16_t EncodeColor(DimgRgba c) {
        return uint16_t(((c.r >> 3) << 11) | ((c.g >> 3) << 6) | (c.b >> 3));
    }
    static uint16_t Encode(DimgRgba c) { return EncodeColor(c); }
};

template <>
struct DimgCodec<YCrCb24> {
    static constexpr DImageFormat kFormat = YCrCb24;
    static constexpr uint32_t kBytes = 3;
    static constexpr bool kHasAlpha = false;

    static DimgRgba Read(const char* p) {
        using dimg_detail::Byte;
        return {DimgYCrCbToR(p), DimgYCrCbToG(Byte(p, 0), Byte(p, 1), Byte(p, 2)), DimgYCrCbToB(p),
                255};
    }
    static void Write(char* p, DimgRgba c) {
        p[0] = char(DimgRgbToY(c.r, c.g, c.b));
        p[1] = char(DimgRgbToCr(c.r, c.g, c.b));
        p[2] = char(DimgRgbToCb(c.r, c.g, c.b));
    }
};

// One pixel of a one-to-one conversion from S to D: read by the rule of S,
// written by the rule of D, except that a same-format pixel (formats 0-6) is
// copied unchanged, YCrCb24 to YCrCb24 goes through R, G, B and back, and an
// A1R5G5B5 alpha bit carries into A4R4G4B4 as bit 15 (alpha nibble 8).
template <DImageFormat D, DImageFormat S>
inline void DimgPixel(const char* source, char* destination) {
    if constexpr (D == S && D != YCrCb24) {
        std::memcpy(destination, source, DimgCodec<D>::kBytes);
    } else if constexpr (D == A4R4G4B4 && S == A1R5G5B5) {
        const uint16_t v = dimg_detail::Load16(source);
        const DimgRgba c = DimgCodec<S>::Decode(v);
        dimg_detail::Store16(destination, uint16_t(DimgCodec<D>::EncodeColor(c) | (v & 0x8000)));
    } else {
        DimgCodec<D>::Write(destination, DimgCodec<S>::Read(source));
    }
}

// The colour of DimgPixel<D, S> into a destination with alpha, whose alpha
// field keeps its value; a destination without alpha gets DimgPixel<D, S>.
template <DImageFormat D, DImageFormat S>
inline void DimgPixelKeepAlpha(const char* source, char* destination) {
    using DC = DimgCodec<D>;
    if constexpr (!DC::kHasAlpha) {
        DimgPixel<D, S>(source, destination);
    } else if constexpr (D == S && DC::kBytes == 4) {
        std::memcpy(destination, source, 3);
    } else if constexpr (D == S) {
        const uint16_t old = dimg_detail::Load16(destination);
        const uint16_t v = dimg_detail::Load16(source);
        dimg_detail::Store16(destination, uint16_t((old & DC::kAlphaMask) | (v & DC::kColorMask)));
    } else {
        DC::WriteColor(destination, DimgCodec<S>::Read(source));
    }
}

// The colour of DimgPixel<D, S> with the alpha field set from `alpha` by the
// write rule of D; the source's alpha is not read. The destination pixel is
// written whole. A destination without alpha gets DimgPixel<D, S>.
template <DImageFormat D, DImageFormat S>
inline void DimgPixelSetAlpha(const char* source, char* destination, uint8_t alpha) {
    using DC = DimgCodec<D>;
    if constexpr (!DC::kHasAlpha) {
        DimgPixel<D, S>(source, destination);
    } else if constexpr (D == S && DC::kBytes == 4) {
        std::memcpy(destination, source, 3);
        destination[3] = char(alpha);
    } else if constexpr (D == S) {
        const uint16_t v = dimg_detail::Load16(source);
        dimg_detail::Store16(destination, uint16_t((v & DC::kColorMask) | DC::EncodeAlpha(alpha)));
    } else {
        DimgRgba c = DimgCodec<S>::Read(source);
        c.a = alpha;
        DC::Write(destination, c);
    }
}
