#pragma once

#include "image/resample/DimgResample.h"

// The next mip level: a destination half the source's size (rounded down) is
// made by averaging 2x2 blocks, or 1x2 / 2x1 pairs once one side is a single
// pixel. Sources with alpha average colour weighted by alpha (a transparent
// pixel adds no colour) and give alpha = sum >> k; sources without alpha take
// plain truncating averages and alpha 255. Every average is written by the
// destination format's own rule. Equal sizes are the plain conversion; any
// other ratio goes to the filtered two-pass routine of the same pair.

namespace dimg_half {

// Running sums of one block.
struct Sum {
    uint32_t r = 0;
    uint32_t g = 0;
    uint32_t b = 0;
    uint32_t a = 0;
};

template <bool Weighted>
inline void Add(Sum& s, DimgRgba c) {
    if constexpr (Weighted) {
        s.r += uint32_t(c.r) * c.a;
        s.g += uint32_t(c.g) * c.a;
        s.b += uint32_t(c.b) * c.a;
        s.a += c.a;
    } else {
        s.r += c.r;
        s.g += c.g;
        s.b += c.b;
    }
}

// floor(2^32 / d) for every alpha sum d of up to four pixels.
constexpr uint32_t kMaxAlphaSum = 4 * 255;

struct ReciprocalTable {
    uint64_t m[kMaxAlphaSum + 1];
};

constexpr ReciprocalTable MakeReciprocals() {
    ReciprocalTable t{};
    for (uint32_t d = 1; d <= kMaxAlphaSum; ++d) t.m[d] = (uint64_t(1) << 32) / d;
    return t;
}

inline constexpr ReciprocalTable kReciprocals = MakeReciprocals();

// x / d exactly for 1 <= d <= kMaxAlphaSum: the table's multiply gives the
// quotient or one less, one compare corrects it.
inline uint32_t DivideBySum(uint32_t x, uint32_t d) {
    uint32_t q = uint32_t((uint64_t(x) * kReciprocals.m[d]) >> 32);
    if (x - q * d >= d) ++q;
    return q;
}

// The average of 2 << (Shift - 1) pixels (Shift 1 for two, 2 for four).
template <bool Weighted, uint32_t Shift>
inline DimgRgba Result(const Sum& s) {
    if constexpr (Weighted) {
        if (s.a == 0) return {0, 0, 0, 0};
        return {uint8_t(DivideBySum(s.r, s.a)), uint8_t(DivideBySum(s.g, s.a)),
                uint8_t(DivideBySum(s.b, s.a)), uint8_t(s.a >> Shift)};
    } else {
        return {uint8_t(s.r >> Shift), uint8_t(s.g >> Shift), uint8_t(s.b >> Shift), 255};
    }
}

}  // namespace dimg_half

// The averaging routine of the pair <D, S> on rectangles whose first pixels
// the addresses point at. Cases in order: one column halving in height, one
// row halving in width, both sides halving; anything else is the two-pass
// filter. An odd last source row or column is not read.
template <DImageFormat D, DImageFormat S>
void DimgResizeHalfBox(char* dstPixel, const vosk::DImage& destination, uint32_t dstW,
                       uint32_t dstH, const char* srcPixel, const vosk::DImage& source,
                       uint32_t srcW, uint32_t srcH, uint8_t fillAlpha) {
    using namespace dimg_half;
    using Dst = DimgCodec<D>;
    using Src = DimgCodec<S>;
    constexpr bool kWeighted = Src::kHasAlpha;
    constexpr std::ptrdiff_t kSb = Src::kBytes;
    constexpr std::ptrdiff_t kDb = Dst::kBytes;

    if (dstW == 1 && srcW == 1) {
        if (dstH != (srcH >> 1)) {
            DimgResizeFilteredTwoPass<D, S>(dstPixel, destination, dstW, dstH, srcPixel, source,
                                            srcW, srcH, fillAlpha);
            return;
        }
        for (uint32_t y = 0; y < dstH; ++y) {
            Sum s;
            Add<kWeighted>(s, Src::Read(srcPixel));
            srcPixel = source.NextRow(srcPixel);
            Add<kWeighted>(s, Src::Read(srcPixel));
            Dst::Write(dstPixel, Result<kWeighted, 1>(s));
            if (y + 1 < dstH) {
                srcPixel = source.NextRow(srcPixel);
                dstPixel = destination.NextRow(dstPixel);
            }
        }
        return;
    }
    if (dstH == 1 && srcH == 1) {
        if (dstW != (srcW >> 1)) {
            DimgResizeFilteredTwoPass<D, S>(dstPixel, destination, dstW, dstH, srcPixel, source,
                                            srcW, srcH, fillAlpha);
            return;
        }
        const char* s0 = srcPixel;
        char* d = dstPixel;
        for (uint32_t x = 0; x < dstW; ++x, s0 += 2 * kSb, d += kDb) {
            Sum s;
            Add<kWeighted>(s, Src::Read(s0));
            Add<kWeighted>(s, Src::Read(s0 + kSb));
            Dst::Write(d, Result<kWeighted, 1>(s));
        }
        return;
    }
    if (dstH != (srcH >> 1) || dstW != (srcW >> 1)) {
        DimgResizeFilteredTwoPass<D, S>(dstPixel, destination, dstW, dstH, srcPixel, source, srcW,
                                        srcH, fillAlpha);
        return;
    }
    const char* row0 = srcPixel;
    for (uint32_t y = 0; y < dstH; ++y) {
        const char* row1 = source.NextRow(row0);
        const char* s0 = row0;
        const char* s1 = row1;
        char* d = dstPixel;
        for (uint32_t x = 0; x < dstW; ++x, s0 += 2 * kSb, s1 += 2 * kSb, d += kDb) {
            Sum s;
            Add<kWeighted>(s, Src::Read(s0));
            Add<kWeighted>(s, Src::Read(s0 + kSb));
            Add<kWeighted>(s, Src::Read(s1));
            Add<kWeighted>(s, Src::Read(s1 + kSb));
            Dst::Write(d, Result<kWeighted, 2>(s));
        }
        if (y + 1 < dstH) {
            row0 = source.NextRow(row1);
            dstPixel = destination.NextRow(dstPixel);
        }
    }
}

// The cell of the pair <D, S>.
template <DImageFormat D, DImageFormat S>
void DimgResizeHalf(char* dstTop, const vosk::DImage& destination, uint32_t dstW, uint32_t dstH,
                    const char* srcTop, const vosk::DImage& source, uint32_t srcW, uint32_t srcH,
                    uint8_t fillAlpha, uint8_t spare) {
    DimgBlitCell<DimgCodec<D>::kBytes, DimgCodec<S>::kBytes, &DimgConvertSame<D, S>,
                 &DimgResizeHalfBox<D, S>>(dstTop, destination, dstW, dstH, srcTop, source, srcW,
                                           srcH, fillAlpha, spare);
}

// The whole source into the whole destination (both clipped to their
// images), averaging when the destination is the next mip level. Formats
// above 7 on either side return at once. `fillAlpha` and `spare` change nothing.
void DimgResizeHalf(vosk::DImage& destination, vosk::DImage& source, uint32_t dstW, uint32_t dstH,
                    uint32_t srcW, uint32_t srcH, uint8_t fillAlpha, uint8_t spare);
