#pragma once

#include "image/DimgConvert.h"

#include <type_traits>

// Alpha from green: the green of each source pixel (by the source's read
// rule) into the alpha field of the destination pixel (by the destination's
// write rule: the byte itself, G >> 7 or G >> 4); the destination's colour
// stays. Destinations without alpha are left unchanged. Pixels are matched as
// in the plain conversion. `fillAlpha` and `spare` change nothing.
void DimgCopyAlphaFromGreen(vosk::DImage& destination, vosk::DImage& source, uint32_t dstW,
                            uint32_t dstH, uint32_t srcW, uint32_t srcH, uint8_t fillAlpha,
                            uint8_t spare);

// The row loop of the alpha operations for destinations without alpha: steps
// both row addresses through `height` rows and touches no pixel.
void DimgAlphaRowsNone(char* dstRow, const vosk::DImage& destination, const char* srcRow,
                       const vosk::DImage& source, uint32_t width, uint32_t height);

// The scaled loop of the alpha operations for destinations without alpha:
// steps through the rows as the nearest-neighbour loop does and touches no
// pixel.
void DimgAlphaNearestNone(char* dstRow, const vosk::DImage& destination, uint32_t dstW,
                          uint32_t dstH, const char* srcRow, const vosk::DImage& source,
                          uint32_t srcW, uint32_t srcH, uint8_t fillAlpha);

namespace dimg_detail {

// G of a source pixel by its format's read rule.
template <DImageFormat S>
inline uint8_t GreenOf(const char* s) {
    if constexpr (S == A1R5G5B5)
        return uint8_t(((Load16(s) >> 5) & 0x1F) << 3);
    else if constexpr (S == A4R4G4B4)
        return uint8_t(((Load16(s) >> 4) & 0xF) << 4);
    else if constexpr (S == R5G6B5)
        return uint8_t(((Load16(s) >> 6) & 0x1F) << 3);
    else if constexpr (S == YCrCb24)
        return DimgYCrCbToG(uint8_t(s[0]), uint8_t(s[1]), uint8_t(s[2]));
    else
        return uint8_t(s[1]);
}

// For destinations with alpha.
template <DImageFormat D, DImageFormat S>
struct AlphaGreenOp {
    using DC = DimgCodec<D>;
    static_assert(DC::kHasAlpha);
    static constexpr uint32_t kDstBytes = DC::kBytes;
    static constexpr uint32_t kSrcBytes = DimgCodec<S>::kBytes;

    static void Pixel(const char* s, char* d, uint8_t) { DC::WriteAlpha(d, GreenOf<S>(s)); }

    static void Row(char* d, const char* s, uint32_t n, uint8_t fillAlpha) {
        if constexpr (IsWord32(D) && IsWord32(S)) {
            Row32To32(d, s, n, WordAlphaFromGreen{});
        } else if constexpr (IsWord32(D) && IsBytes24(S)) {
            Row24To32<false>(d, s, n, WordAlphaFromGreen{});
        } else {
            for (uint32_t i = 0; i < n; ++i, d += kDstBytes, s += kSrcBytes) Pixel(s, d, fillAlpha);
        }
    }
};

// Pixel sizes only, for the members that touch nothing.
template <DImageFormat D, DImageFormat S>
struct AlphaNoneOp {
    static constexpr uint32_t kDstBytes = DimgCodec<D>::kBytes;
    static constexpr uint32_t kSrcBytes = DimgCodec<S>::kBytes;
};

template <DImageFormat D, DImageFormat S>
using AlphaGreenOpOf =
    std::conditional_t<DimgCodec<D>::kHasAlpha, AlphaGreenOp<D, S>, AlphaNoneOp<D, S>>;

inline void AlphaRowsNone(char* dstRow, const vosk::DImage& destination, const char* srcRow,
                          const vosk::DImage& source, uint32_t width, uint32_t height, uint8_t) {
    DimgAlphaRowsNone(dstRow, destination, srcRow, source, width, height);
}

}  // namespace dimg_detail

// Members of the pair <D, S>. For destinations without alpha the equal-size
// loop runs DimgAlphaRowsNone and the cell DimgAlphaNearestNone.

template <DImageFormat D, DImageFormat S>
void DimgCopyAlphaFromGreenRows(char* dstRow, const vosk::DImage& destination, const char* srcRow,
                                const vosk::DImage& source, uint32_t width, uint32_t height,
                                uint8_t fillAlpha) {
    if constexpr (DimgCodec<D>::kHasAlpha)
        DimgBlitRows<dimg_detail::AlphaGreenOp<D, S>>(dstRow, destination, srcRow, source, width,
                                                      height, fillAlpha);
    else
        DimgAlphaRowsNone(dstRow, destination, srcRow, source, width, height);
}

template <DImageFormat D, DImageFormat S>
void DimgCopyAlphaFromGreenSame(const vosk::DImage& destination, const vosk::DImage& source,
                                char* dstTop, int32_t dstX, int32_t dstY, const char* srcTop,
                                int32_t srcX, int32_t srcY, uint32_t width, uint32_t height,
                                uint8_t fillAlpha) {
    DimgBlitSame<dimg_detail::AlphaGreenOpOf<D, S>, &DimgCopyAlphaFromGreenRows<D, S>>(
        destination, source, dstTop, dstX, dstY, srcTop, srcX, srcY, width, height, fillAlpha);
}

template <DImageFormat D, DImageFormat S>
void DimgCopyAlphaFromGreenRowNearest(char* dstRow, const char* srcRow, uint32_t dstW,
                                      uint32_t srcW, uint8_t fillAlpha) {
    if constexpr (DimgCodec<D>::kHasAlpha)
        DimgBlitRowNearest<dimg_detail::AlphaGreenOp<D, S>>(dstRow, srcRow, dstW, srcW, fillAlpha);
}

template <DImageFormat D, DImageFormat S>
void DimgCopyAlphaFromGreenNearest(char* dstRow, const vosk::DImage& destination, uint32_t dstW,
                                   uint32_t dstH, const char* srcRow, const vosk::DImage& source,
                                   uint32_t srcW, uint32_t srcH, uint8_t fillAlpha) {
    if constexpr (DimgCodec<D>::kHasAlpha)
        DimgBlitNearest<dimg_detail::AlphaGreenOp<D, S>>(dstRow, destination, dstW, dstH, srcRow,
                                                         source, srcW, srcH, fillAlpha);
    else
        DimgAlphaNearestNone(dstRow, destination, dstW, dstH, srcRow, source, srcW, srcH,
                             fillAlpha);
}

template <DImageFormat D, DImageFormat S>
void DimgCopyAlphaFromGreen(char* dstTop, const vosk::DImage& destination, uint32_t dstW,
                            uint32_t dstH, const char* srcTop, const vosk::DImage& source,
                            uint32_t srcW, uint32_t srcH, uint8_t fillAlpha, uint8_t spare) {
    DimgBlitCell<DimgCodec<D>::kBytes, DimgCodec<S>::kBytes, &DimgCopyAlphaFromGreenSame<D, S>,
                 &DimgCopyAlphaFromGreenNearest<D, S>>(dstTop, destination, dstW, dstH, srcTop,
                                                       source, srcW, srcH, fillAlpha, spare);
}
