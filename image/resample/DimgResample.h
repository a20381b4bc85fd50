#pragma once

#include "base/rcptr.h"
#include "image/DImage.h"
#include "image/DimgBlit.h"
#include "image/DimgConvert.h"
#include "image/DimgPixel.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

// Separable resampling through a temporary RGBA32 image (bytes R, G, B, A).
//
// A horizontal pass brings each source row to the new width, reading pixels
// by the source format's rule; a vertical pass brings each column of the
// temporary to the new height and writes by the destination format's rule.
// Each pass enlarges (output length >= input) by linear interpolation in
// 16.16 fixed point, or shrinks by an area average in 1/256 pixel. The four
// channels are filtered independently; colour is not weighted by alpha.
//
// The sampling position is a float that starts at 0 and grows by n / m per
// output pixel; all per-pixel work is integer.

namespace dimg_resample {

// Position stepping shared by both kernels: the integer part and the scaled
// fraction of an accumulated float position.
class Position {
public:
    Position(uint32_t n, uint32_t m) : step_(float(n) / float(m)) {}
    float Step() const { return step_; }
    // Integer part (truncated) and fraction scaled by `scale`, truncated.
    template <uint32_t Scale>
    void Split(uint32_t& whole, uint32_t& fraction) const {
        whole = uint32_t(pos_);
        fraction = uint32_t((pos_ - float(whole)) * float(Scale));
    }
    void Advance() { pos_ += step_; }

private:
    float step_;
    float pos_ = 0.0f;
};

// One channel of linear interpolation: L + floor((R - L) * f / 65536), done as
// an unsigned product so a falling edge rounds toward R.
inline uint8_t Lerp(uint32_t l, uint32_t r, uint32_t f) {
    return uint8_t(l + ((uint32_t(r - l) * f) >> 16));
}

inline DimgRgba LerpPixel(DimgRgba l, DimgRgba r, uint32_t f) {
    return {Lerp(l.r, r.r, f), Lerp(l.g, r.g, f), Lerp(l.b, r.b, f), Lerp(l.a, r.a, f)};
}

// Left and right sample indices and the 16-bit fraction of one enlarging
// output. The left index is kept inside the input as well: on long lines the
// accumulated position can drift past the last pixel.
inline void EnlargeTap(const Position& p, uint32_t n, uint32_t& left, uint32_t& right,
                       uint32_t& f) {
    p.Split<65536>(left, f);
    if (left > n - 1) {
        left = n - 1;
        f = 0;
    }
    right = left + 1 < n ? left + 1 : left;
}

// Index and weight tables of a shrinking pass: idx[k] is the input pixel in
// which output k starts, w[k] how far into it (1/256 pixel). The end entry is
// the last input pixel taken whole; the divisor is 256 * n / m truncated.
class ShrinkTables {
public:
    ShrinkTables(uint32_t n, uint32_t m) {
        idx_.Alloc(uint64_t(m) + 1);
        w_.Alloc(uint64_t(m) + 1);
        Position p(n, m);
        for (uint32_t k = 0; k < m; ++k) {
            uint32_t i;
            uint32_t f;
            p.Split<256>(i, f);
            if (i > n - 1) {
                i = n - 1;
                f = 0;
            }
            idx_[k] = i;
            w_[k] = f;
            p.Advance();
        }
        idx_[m] = n - 1;
        w_[m] = 256;
        divisor_ = uint32_t(256.0f * p.Step());
    }
    uint32_t Index(uint32_t k) const { return idx_[k]; }
    uint32_t Weight(uint32_t k) const { return w_[k]; }
    uint32_t Divisor() const { return divisor_; }

private:
    vosk::rcptr<unsigned int[]> idx_;
    vosk::rcptr<unsigned int[]> w_;
    uint32_t divisor_ = 256;
};

// The share of the first input pixel and of the pixel where the next output
// starts, each truncated to whole channel units.
inline uint32_t Head(uint32_t v, uint32_t w) {
    return (v * (256 - w)) >> 8;
}

inline uint32_t Tail(uint32_t v, uint32_t w) {
    return (v * w) >> 8;
}

// Unsigned division by a divisor fixed for many quotients: a multiply by
// floor(2^32 / d) gives the quotient or one less (for any 32-bit x), and one
// compare corrects it. The result is exactly x / d.
class Divider {
public:
    explicit Divider(uint32_t d) : d_(d), m_((uint64_t(1) << 32) / d) {}
    uint32_t operator()(uint32_t x) const {
        uint32_t q = uint32_t((uint64_t(x) * m_) >> 32);
        if (x - q * d_ >= d_) ++q;
        return q;
    }

private:
    uint32_t d_;
    uint64_t m_;
};

// 256 * sum / divisor, brought within 8 bits.
inline uint8_t Average(uint32_t sum, const Divider& divisor) {
    const uint32_t v = divisor(256 * sum);
    return uint8_t(v > 255 ? 255 : v);
}

using Rgba = DimgCodec<RGBA32>;

}  // namespace dimg_resample

// ---- horizontal passes ------------------------------------------------------

// srcH rows of srcW pixels of format S into rows of dstW RGBA pixels (dstW >= srcW).
template <DImageFormat S>
void DimgResampleHorzEnlarge(char* tmpRow, const vosk::DImage& temporary, uint32_t dstW,
                             const char* srcRow, const vosk::DImage& source, uint32_t srcW,
                             uint32_t srcH) {
    using namespace dimg_resample;
    using Src = DimgCodec<S>;
    for (uint32_t y = 0; y < srcH; ++y) {
        Position p(srcW, dstW);
        char* d = tmpRow;
        for (uint32_t k = 0; k < dstW; ++k, d += 4) {
            uint32_t left;
            uint32_t right;
            uint32_t f;
            EnlargeTap(p, srcW, left, right, f);
            const DimgRgba l = Src::Read(srcRow + std::ptrdiff_t(left) * Src::kBytes);
            const DimgRgba r = Src::Read(srcRow + std::ptrdiff_t(right) * Src::kBytes);
            DimgRgba c = LerpPixel(l, r, f);
            if constexpr (!Src::kHasAlpha) c.a = 255;
            Rgba::Write(d, c);
            p.Advance();
        }
        if (y + 1 < srcH) {
            tmpRow = temporary.NextRow(tmpRow);
            srcRow = source.NextRow(srcRow);
        }
    }
}

// srcH rows of srcW pixels of format S into rows of dstW RGBA pixels (dstW < srcW).
template <DImageFormat S>
void DimgResampleHorzShrink(char* tmpRow, const vosk::DImage& temporary, uint32_t dstW,
                            const char* srcRow, const vosk::DImage& source, uint32_t srcW,
                            uint32_t srcH) {
    using namespace dimg_resample;
    using Src = DimgCodec<S>;
    const ShrinkTables t(srcW, dstW);
    const Divider divisor(t.Divisor());
    for (uint32_t y = 0; y < srcH; ++y) {
        char* d = tmpRow;
        for (uint32_t k = 0; k < dstW; ++k, d += 4) {
            const uint32_t i0 = t.Index(k);
            const uint32_t i1 = t.Index(k + 1);
            const uint32_t w0 = t.Weight(k);
            const uint32_t w1 = t.Weight(k + 1);
            const DimgRgba a = Src::Read(srcRow + std::ptrdiff_t(i0) * Src::kBytes);
            uint32_t r = Head(a.r, w0);
            uint32_t g = Head(a.g, w0);
            uint32_t b = Head(a.b, w0);
            uint32_t al = Head(a.a, w0);
            for (uint32_t i = i0 + 1; i < i1; ++i) {
                const DimgRgba c = Src::Read(srcRow + std::ptrdiff_t(i) * Src::kBytes);
                r += c.r;
                g += c.g;
                b += c.b;
                al += c.a;
            }
            const DimgRgba z = Src::Read(srcRow + std::ptrdiff_t(i1) * Src::kBytes);
            r += Tail(z.r, w1);
            g += Tail(z.g, w1);
            b += Tail(z.b, w1);
            al += Tail(z.a, w1);
            Rgba::Write(d, {Average(r, divisor), Average(g, divisor), Average(b, divisor),
                            Average(al, divisor)});
        }
        if (y + 1 < srcH) {
            tmpRow = temporary.NextRow(tmpRow);
            srcRow = source.NextRow(srcRow);
        }
    }
}

// ---- vertical passes --------------------------------------------------------

// dstW columns of srcH RGBA pixels into dstH rows of format D (dstH >= srcH).
// `fillAlpha` is not read.
template <DImageFormat D>
void DimgResampleVertEnlarge(char* dstRow, const vosk::DImage& destination, uint32_t dstH,
                             const char* tmpTop, const vosk::DImage& temporary, uint32_t srcH,
                             uint32_t dstW, uint8_t /*fillAlpha*/) {
    using namespace dimg_resample;
    using Dst = DimgCodec<D>;
    Position p(srcH, dstH);
    for (uint32_t j = 0; j < dstH; ++j) {
        uint32_t left;
        uint32_t right;
        uint32_t f;
        EnlargeTap(p, srcH, left, right, f);
        const char* l = temporary.GetOffset(tmpTop, 0, int32_t(left));
        const char* r = temporary.GetOffset(tmpTop, 0, int32_t(right));
        char* d = dstRow;
        for (uint32_t x = 0; x < dstW; ++x, d += Dst::kBytes, l += 4, r += 4)
            Dst::Write(d, LerpPixel(Rgba::Read(l), Rgba::Read(r), f));
        p.Advance();
        if (j + 1 < dstH) dstRow = destination.NextRow(dstRow);
    }
}

// dstW columns of srcH RGBA pixels into dstH rows of format D (dstH < srcH).
// The columns are summed a strip at a time, across rows, which gives the
// same sums as walking each column from top to bottom.
template <DImageFormat D>
void DimgResampleVertShrink(char* dstRow, const vosk::DImage& destination, uint32_t dstH,
                            const char* tmpTop, const vosk::DImage& temporary, uint32_t srcH,
                            uint32_t dstW, uint8_t /*fillAlpha*/) {
    using namespace dimg_resample;
    using Dst = DimgCodec<D>;
    const ShrinkTables t(srcH, dstH);
    const Divider divisor(t.Divisor());
    constexpr uint32_t kStrip = 64;
    uint32_t sum[kStrip * 4];
    for (uint32_t k = 0; k < dstH; ++k) {
        const uint32_t i0 = t.Index(k);
        const uint32_t i1 = t.Index(k + 1);
        const uint32_t w0 = t.Weight(k);
        const uint32_t w1 = t.Weight(k + 1);
        const uint8_t* first =
            reinterpret_cast<const uint8_t*>(temporary.GetOffset(tmpTop, 0, int32_t(i0)));
        const uint8_t* last =
            reinterpret_cast<const uint8_t*>(temporary.GetOffset(tmpTop, 0, int32_t(i1)));
        for (uint32_t x0 = 0; x0 < dstW; x0 += kStrip) {
            const uint32_t n = std::min(kStrip, dstW - x0) * 4;
            const uint8_t* a = first + std::ptrdiff_t(x0) * 4;
            for (uint32_t c = 0; c < n; ++c) sum[c] = Head(a[c], w0);
            const char* row = reinterpret_cast<const char*>(first);
            for (uint32_t i = i0 + 1; i < i1; ++i) {
                row = temporary.NextRow(row);
                const uint8_t* m = reinterpret_cast<const uint8_t*>(row) + std::ptrdiff_t(x0) * 4;
                for (uint32_t c = 0; c < n; ++c) sum[c] += m[c];
            }
            const uint8_t* z = last + std::ptrdiff_t(x0) * 4;
            for (uint32_t c = 0; c < n; ++c) sum[c] += Tail(z[c], w1);
            char* d = dstRow + std::ptrdiff_t(x0) * Dst::kBytes;
            for (uint32_t c = 0; c < n; c += 4, d += Dst::kBytes)
                Dst::Write(d, {Average(sum[c], divisor), Average(sum[c + 1], divisor),
                               Average(sum[c + 2], divisor), Average(sum[c + 3], divisor)});
        }
        if (k + 1 < dstH) dstRow = destination.NextRow(dstRow);
    }
}

// ---- two-pass routine and filtered resize -----------------------------------

// The rectangle of srcW x srcH pixels at `srcPixel` into the dstW x dstH one
// at `dstPixel`: horizontal pass by the source format into a temporary RGBA32
// image of dstW x srcH, then vertical pass by the destination format. Equal
// lengths take the enlarging pass, which then copies. Any zero length writes
// nothing. The images are used for row stepping only.
template <DImageFormat D, DImageFormat S>
void DimgResizeFilteredTwoPass(char* dstPixel, const vosk::DImage& destination, uint32_t dstW,
                               uint32_t dstH, const char* srcPixel, const vosk::DImage& source,
                               uint32_t srcW, uint32_t srcH, uint8_t fillAlpha) {
    if (dstW == 0 || dstH == 0 || srcW == 0 || srcH == 0) return;
    vosk::DImage temporary;
    if (!temporary.Create(dstW, srcH, 0, RGBA32)) return;
    char* tmpTop = temporary.GetTop();
    if (dstW < srcW)
        DimgResampleHorzShrink<S>(tmpTop, temporary, dstW, srcPixel, source, srcW, srcH);
    else
        DimgResampleHorzEnlarge<S>(tmpTop, temporary, dstW, srcPixel, source, srcW, srcH);
    if (dstH < srcH)
        DimgResampleVertShrink<D>(dstPixel, destination, dstH, tmpTop, temporary, srcH, dstW,
                                  fillAlpha);
    else
        DimgResampleVertEnlarge<D>(dstPixel, destination, dstH, tmpTop, temporary, srcH, dstW,
                                   fillAlpha);
}

// The cell of the pair <D, S>: the frame's clip, the plain conversion's
// equal-size loop for equal sizes, the two-pass routine otherwise.
template <DImageFormat D, DImageFormat S>
void DimgResizeFiltered(char* dstTop, const vosk::DImage& destination, uint32_t dstW, uint32_t dstH,
                        const char* srcTop, const vosk::DImage& source, uint32_t srcW,
                        uint32_t srcH, uint8_t fillAlpha, uint8_t spare) {
    DimgBlitCell<DimgCodec<D>::kBytes, DimgCodec<S>::kBytes, &DimgConvertSame<D, S>,
                 &DimgResizeFilteredTwoPass<D, S>>(dstTop, destination, dstW, dstH, srcTop, source,
                                                   srcW, srcH, fillAlpha, spare);
}

// The whole source (0, 0, srcW, srcH) into the whole destination (0, 0, dstW,
// dstH), both clipped to their images, in any two formats. Formats above 7 on
// either side return at once. `fillAlpha` and `spare` change nothing.
void DimgResizeFiltered(vosk::DImage& destination, vosk::DImage& source, uint32_t dstW,
                        uint32_t dstH, uint32_t srcW, uint32_t srcH, uint8_t fillAlpha,
                        uint8_t spare);
