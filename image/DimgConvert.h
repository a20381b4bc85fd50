#pragma once

#include "image/DImage.h"
#include "image/DimgBlit.h"
#include "image/DimgLanes.h"
#include "image/DimgPixel.h"
#include "image/DimgRows.h"

#include <cstdint>
#include <cstring>

// The plain conversion: the source rectangle (0, 0, srcW, srcH) into the
// destination rectangle (0, 0, dstW, dstH), both clipped to their images,
// every pixel converted by DimgPixel<D, S> and the size changed by nearest
// neighbour. `fillAlpha` and `spare` change nothing.
void DimgConvert(vosk::DImage& destination, vosk::DImage& source, uint32_t dstW, uint32_t dstH,
                 uint32_t srcW, uint32_t srcH, uint8_t fillAlpha, uint8_t spare);

namespace dimg_detail {

// Format classes used to pick a row routine.
constexpr bool IsWord32(DImageFormat f) {
    return f == RGBA32 || f == BGRA32;
}

constexpr bool IsBytes24(DImageFormat f) {
    return f == RGB24 || f == BGR24;
}

// Whether byte 0 of the format is red (else blue); only for the four byte
// formats.
constexpr bool RedFirst(DImageFormat f) {
    return f == RGBA32 || f == RGB24;
}

// Whether bytes 0 and 2 trade places between two byte formats.
constexpr bool Swaps(DImageFormat d, DImageFormat s) {
    return RedFirst(d) != RedFirst(s);
}

// A same-format pixel, through a temporary so that the two may coincide.
template <uint32_t Bytes>
inline void CopyPixel(const char* source, char* destination) {
    char t[Bytes];
    std::memcpy(t, source, Bytes);
    std::memcpy(destination, t, Bytes);
}

template <DImageFormat D, DImageFormat S>
struct ConvertOp {
    static constexpr uint32_t kDstBytes = DimgCodec<D>::kBytes;
    static constexpr uint32_t kSrcBytes = DimgCodec<S>::kBytes;

    static void Pixel(const char* s, char* d, uint8_t) {
        if constexpr (D == S && D != YCrCb24)
            CopyPixel<kDstBytes>(s, d);
        else
            DimgPixel<D, S>(s, d);
    }

    static void Row(char* d, const char* s, uint32_t n, uint8_t fillAlpha) {
        if constexpr (D == S && D != YCrCb24) {
            std::memmove(d, s, size_t(n) * kDstBytes);
        } else if constexpr (IsWord32(D) && IsWord32(S)) {
            const uint32_t done = ShuffleRow<D, S, LaneAlpha::Convert>(d, s, n, 0);
            Row32To32(d + 4 * done, s + 4 * done, n - done, WordCopy<Swaps(D, S)>{});
        } else if constexpr (IsLaneFormat(D) && IsLaneFormat(S)) {
            LaneRow<D, S, LaneAlpha::Convert>(d, s, n, 0);
        } else {
            for (uint32_t i = 0; i < n; ++i, d += kDstBytes, s += kSrcBytes) Pixel(s, d, fillAlpha);
        }
    }
};

}  // namespace dimg_detail

// Members of the pair <D, S> (destination format first).

template <DImageFormat D, DImageFormat S>
void DimgConvertRows(char* dstRow, const vosk::DImage& destination, const char* srcRow,
                     const vosk::DImage& source, uint32_t width, uint32_t height,
                     uint8_t fillAlpha) {
    DimgBlitRows<dimg_detail::ConvertOp<D, S>>(dstRow, destination, srcRow, source, width, height,
                                               fillAlpha);
}

template <DImageFormat D, DImageFormat S>
void DimgConvertSame(const vosk::DImage& destination, const vosk::DImage& source, char* dstTop,
                     int32_t dstX, int32_t dstY, const char* srcTop, int32_t srcX, int32_t srcY,
                     uint32_t width, uint32_t height, uint8_t fillAlpha) {
    DimgBlitSame<dimg_detail::ConvertOp<D, S>, &DimgConvertRows<D, S>>(
        destination, source, dstTop, dstX, dstY, srcTop, srcX, srcY, width, height, fillAlpha);
}

template <DImageFormat D, DImageFormat S>
void DimgConvertRowNearest(char* dstRow, const char* srcRow, uint32_t dstW, uint32_t srcW,
                           uint8_t fillAlpha) {
    DimgBlitRowNearest<dimg_detail::ConvertOp<D, S>>(dstRow, srcRow, dstW, srcW, fillAlpha);
}

template <DImageFormat D, DImageFormat S>
void DimgConvertNearest(char* dstRow, const vosk::DImage& destination, uint32_t dstW, uint32_t dstH,
                        const char* srcRow, const vosk::DImage& source, uint32_t srcW,
                        uint32_t srcH, uint8_t fillAlpha) {
    DimgBlitNearest<dimg_detail::ConvertOp<D, S>>(dstRow, destination, dstW, dstH, srcRow, source,
                                                  srcW, srcH, fillAlpha);
}

// The cell of the pair.
template <DImageFormat D, DImageFormat S>
void DimgConvert(char* dstTop, const vosk::DImage& destination, uint32_t dstW, uint32_t dstH,
                 const char* srcTop, const vosk::DImage& source, uint32_t srcW, uint32_t srcH,
                 uint8_t fillAlpha, uint8_t spare) {
    DimgBlitCell<DimgCodec<D>::kBytes, DimgCodec<S>::kBytes, &DimgConvertSame<D, S>,
                 &DimgConvertNearest<D, S>>(dstTop, destination, dstW, dstH, srcTop, source, srcW,
                                            srcH, fillAlpha, spare);
}
