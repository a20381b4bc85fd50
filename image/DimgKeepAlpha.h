#pragma once

#include "image/DimgConvert.h"

// The keep-alpha conversion: the plain conversion's colour into the
// destination's colour bits, the destination's alpha field left as it was.
// Destinations without alpha get the plain conversion itself. The source's
// alpha, `fillAlpha` and `spare` change nothing.
void DimgConvertKeepAlpha(vosk::DImage& destination, vosk::DImage& source, uint32_t dstW,
                          uint32_t dstH, uint32_t srcW, uint32_t srcH, uint8_t fillAlpha,
                          uint8_t spare);

namespace dimg_detail {

// For destinations with alpha. A 32-bit destination's byte 3 and a 16-bit
// destination's alpha bits keep their values.
template <DImageFormat D, DImageFormat S>
struct KeepAlphaOp {
    using DC = DimgCodec<D>;
    static_assert(DC::kHasAlpha);
    static constexpr uint32_t kDstBytes = DC::kBytes;
    static constexpr uint32_t kSrcBytes = DimgCodec<S>::kBytes;

    static void Pixel(const char* s, char* d, uint8_t) {
        if constexpr (D == S && kDstBytes == 4) {
            CopyPixel<3>(s, d);
        } else if constexpr (D == S) {
            const uint16_t v = Load16(s);
            const uint16_t old = Load16(d);
            Store16(d, uint16_t((old & DC::kAlphaMask) | (v & DC::kColorMask)));
        } else if constexpr (S == YCrCb24 && kDstBytes == 4) {
            DimgPixel<RedFirst(D) ? RGB24 : BGR24, YCrCb24>(s, d);
        } else {
            DimgPixelKeepAlpha<D, S>(s, d);
        }
    }

    static void Row(char* d, const char* s, uint32_t n, uint8_t fillAlpha) {
        if constexpr (IsWord32(D) && IsWord32(S)) {
            const uint32_t done = ShuffleRow<D, S, LaneAlpha::Keep>(d, s, n, 0);
            Row32To32(d + 4 * done, s + 4 * done, n - done, WordKeepAlpha<Swaps(D, S)>{});
        } else if constexpr (IsLaneFormat(S)) {
            LaneRow<D, S, LaneAlpha::Keep>(d, s, n, 0);
        } else {
            for (uint32_t i = 0; i < n; ++i, d += kDstBytes, s += kSrcBytes) Pixel(s, d, fillAlpha);
        }
    }
};

}  // namespace dimg_detail

// Members of the pair <D, S>, for destinations with alpha; the other pairs
// are the plain conversion's.

template <DImageFormat D, DImageFormat S>
void DimgConvertKeepAlphaRows(char* dstRow, const vosk::DImage& destination, const char* srcRow,
                              const vosk::DImage& source, uint32_t width, uint32_t height,
                              uint8_t fillAlpha) {
    DimgBlitRows<dimg_detail::KeepAlphaOp<D, S>>(dstRow, destination, srcRow, source, width, height,
                                                 fillAlpha);
}

template <DImageFormat D, DImageFormat S>
void DimgConvertKeepAlphaSame(const vosk::DImage& destination, const vosk::DImage& source,
                              char* dstTop, int32_t dstX, int32_t dstY, const char* srcTop,
                              int32_t srcX, int32_t srcY, uint32_t width, uint32_t height,
                              uint8_t fillAlpha) {
    DimgBlitSame<dimg_detail::KeepAlphaOp<D, S>, &DimgConvertKeepAlphaRows<D, S>>(
        destination, source, dstTop, dstX, dstY, srcTop, srcX, srcY, width, height, fillAlpha);
}

template <DImageFormat D, DImageFormat S>
void DimgConvertKeepAlphaRowNearest(char* dstRow, const char* srcRow, uint32_t dstW, uint32_t srcW,
                                    uint8_t fillAlpha) {
    DimgBlitRowNearest<dimg_detail::KeepAlphaOp<D, S>>(dstRow, srcRow, dstW, srcW, fillAlpha);
}

template <DImageFormat D, DImageFormat S>
void DimgConvertKeepAlphaNearest(char* dstRow, const vosk::DImage& destination, uint32_t dstW,
                                 uint32_t dstH, const char* srcRow, const vosk::DImage& source,
                                 uint32_t srcW, uint32_t srcH, uint8_t fillAlpha) {
    DimgBlitNearest<dimg_detail::KeepAlphaOp<D, S>>(dstRow, destination, dstW, dstH, srcRow, source,
                                                    srcW, srcH, fillAlpha);
}

template <DImageFormat D, DImageFormat S>
void DimgConvertKeepAlpha(char* dstTop, const vosk::DImage& destination, uint32_t dstW,
                          uint32_t dstH, const char* srcTop, const vosk::DImage& source,
                          uint32_t srcW, uint32_t srcH, uint8_t fillAlpha, uint8_t spare) {
    DimgBlitCell<DimgCodec<D>::kBytes, DimgCodec<S>::kBytes, &DimgConvertKeepAlphaSame<D, S>,
                 &DimgConvertKeepAlphaNearest<D, S>>(dstTop, destination, dstW, dstH, srcTop,
                                                     source, srcW, srcH, fillAlpha, spare);
}
