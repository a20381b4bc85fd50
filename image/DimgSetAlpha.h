#pragma once

#include "image/DimgConvert.h"

// The set-alpha conversion: the plain conversion's colour, with the alpha
// field of every written pixel set from `fillAlpha` by the destination's
// write rule (the byte itself, fillAlpha >> 7 or fillAlpha >> 4). The source's
// alpha is not read; destinations without alpha get the plain conversion
// itself. `spare` changes nothing.
void DimgConvertSetAlpha(vosk::DImage& destination, vosk::DImage& source, uint32_t dstW,
                         uint32_t dstH, uint32_t srcW, uint32_t srcH, uint8_t fillAlpha,
                         uint8_t spare);

namespace dimg_detail {

// For destinations with alpha; each destination pixel is stored whole and
// never read.
template <DImageFormat D, DImageFormat S>
struct SetAlphaOp {
    using DC = DimgCodec<D>;
    static_assert(DC::kHasAlpha);
    static constexpr uint32_t kDstBytes = DC::kBytes;
    static constexpr uint32_t kSrcBytes = DimgCodec<S>::kBytes;

    // The 16-bit colour bits of the plain conversion.
    static uint16_t Colour16(const char* s) {
        if constexpr (D == S)
            return uint16_t(Load16(s) & DC::kColorMask);
        else
            return DC::EncodeColor(DimgCodec<S>::Read(s));
    }

    static void Pixel(const char* s, char* d, uint8_t fillAlpha) {
        if constexpr (D == S && kDstBytes == 4) {
            char t[4];
            std::memcpy(t, s, 3);
            t[3] = char(fillAlpha);
            std::memcpy(d, t, 4);
        } else if constexpr (kDstBytes == 2 && S != YCrCb24) {
            Store16(d, uint16_t(Colour16(s) | DC::EncodeAlpha(fillAlpha)));
        } else {
            DimgPixelSetAlpha<D, S>(s, d, fillAlpha);
        }
    }

    static void Row(char* d, const char* s, uint32_t n, uint8_t fillAlpha) {
        if constexpr (IsWord32(D) && IsWord32(S)) {
            const uint32_t alpha = uint32_t(fillAlpha) << 24;
            const uint32_t done = ShuffleRow<D, S, LaneAlpha::Set>(d, s, n, alpha);
            Row32To32(d + 4 * done, s + 4 * done, n - done, WordSetAlpha<Swaps(D, S)>{alpha});
        } else if constexpr (IsLaneFormat(S) && kDstBytes == 4) {
            LaneRow<D, S, LaneAlpha::Set>(d, s, n, uint32_t(fillAlpha) << 24);
        } else if constexpr (IsLaneFormat(S)) {
            LaneRow<D, S, LaneAlpha::Set>(d, s, n, DC::EncodeAlpha(fillAlpha));
        } else {
            for (uint32_t i = 0; i < n; ++i, d += kDstBytes, s += kSrcBytes) Pixel(s, d, fillAlpha);
        }
    }
};

}  // namespace dimg_detail

// Members of the pair <D, S>, for destinations with alpha; the other pairs
// are the plain conversion's.

template <DImageFormat D, DImageFormat S>
void DimgConvertSetAlphaRows(char* dstRow, const vosk::DImage& destination, const char* srcRow,
                             const vosk::DImage& source, uint32_t width, uint32_t height,
                             uint8_t fillAlpha) {
    DimgBlitRows<dimg_detail::SetAlphaOp<D, S>>(dstRow, destination, srcRow, source, width, height,
                                                fillAlpha);
}

template <DImageFormat D, DImageFormat S>
void DimgConvertSetAlphaSame(const vosk::DImage& destination, const vosk::DImage& source,
                             char* dstTop, int32_t dstX, int32_t dstY, const char* srcTop,
                             int32_t srcX, int32_t srcY, uint32_t width, uint32_t height,
                             uint8_t fillAlpha) {
    DimgBlitSame<dimg_detail::SetAlphaOp<D, S>, &DimgConvertSetAlphaRows<D, S>>(
        destination, source, dstTop, dstX, dstY, srcTop, srcX, srcY, width, height, fillAlpha);
}

template <DImageFormat D, DImageFormat S>
void DimgConvertSetAlphaRowNearest(char* dstRow, const char* srcRow, uint32_t dstW, uint32_t srcW,
                                   uint8_t fillAlpha) {
    DimgBlitRowNearest<dimg_detail::SetAlphaOp<D, S>>(dstRow, srcRow, dstW, srcW, fillAlpha);
}

template <DImageFormat D, DImageFormat S>
void DimgConvertSetAlphaNearest(char* dstRow, const vosk::DImage& destination, uint32_t dstW,
                                uint32_t dstH, const char* srcRow, const vosk::DImage& source,
                                uint32_t srcW, uint32_t srcH, uint8_t fillAlpha) {
    DimgBlitNearest<dimg_detail::SetAlphaOp<D, S>>(dstRow, destination, dstW, dstH, srcRow, source,
                                                   srcW, srcH, fillAlpha);
}

template <DImageFormat D, DImageFormat S>
void DimgConvertSetAlpha(char* dstTop, const vosk::DImage& destination, uint32_t dstW,
                         uint32_t dstH, const char* srcTop, const vosk::DImage& source,
                         uint32_t srcW, uint32_t srcH, uint8_t fillAlpha, uint8_t spare) {
    DimgBlitCell<DimgCodec<D>::kBytes, DimgCodec<S>::kBytes, &DimgConvertSetAlphaSame<D, S>,
                 &DimgConvertSetAlphaNearest<D, S>>(dstTop, destination, dstW, dstH, srcTop, source,
                                                    srcW, srcH, fillAlpha, spare);
}
