#pragma once

#include "image/DImage.h"
#include "image/DimgRows.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>

// The frame shared by every operation that reads one image and writes
// another: an 8 x 8 table of cells over (destination format, source format),
// each cell clipping and then running an equal-size loop or a scaled loop of
// its own pair. Rows are reached only through GetTop, AddRows and NextRow, so
// bottom-up images go through the same loops.
//
// A family supplies, per pair, an operation class Op with
//   static constexpr uint32_t kDstBytes, kSrcBytes;
//   static void Pixel(const char* source, char* destination, uint8_t fillAlpha);
//   static void Row(char* destination, const char* source, uint32_t count, uint8_t fillAlpha);
// Row converts `count` contiguous pixels; Pixel one. The generic loops below
// turn that into the equal-size loop, the scaled loop and the cell.

// One common extent for two images. Negative origins cut the extent and move
// the other image's origin on; the extent is then cut to both images.
void DimgClipRect(int32_t& dstX, int32_t& dstY, uint32_t& width, uint32_t& height,
                  uint32_t dstImageW, uint32_t dstImageH, int32_t& srcX, int32_t& srcY,
                  uint32_t srcImageW, uint32_t srcImageH);

// Two extents at a fixed scale (dstW / srcW, dstH / srcH in single
// precision): what is cut from one image's extent is cut from the other's in
// proportion, rounded to nearest with halves to even. A zero source extent
// changes nothing.
void DimgClipRectScaled(int32_t& dstX, int32_t& dstY, uint32_t& dstW, uint32_t& dstH,
                        uint32_t dstImageW, uint32_t dstImageH, int32_t& srcX, int32_t& srcY,
                        uint32_t& srcW, uint32_t& srcH, uint32_t srcImageW, uint32_t srcImageH);

// Signatures of the members of one pair.
using DimgRowsFn = void (*)(char* dstRow, const vosk::DImage& destination, const char* srcRow,
                            const vosk::DImage& source, uint32_t width, uint32_t height,
                            uint8_t fillAlpha);
using DimgSameFn = void (*)(const vosk::DImage& destination, const vosk::DImage& source,
                            char* dstTop, int32_t dstX, int32_t dstY, const char* srcTop,
                            int32_t srcX, int32_t srcY, uint32_t width, uint32_t height,
                            uint8_t fillAlpha);
using DimgScaledFn = void (*)(char* dstRow, const vosk::DImage& destination, uint32_t dstW,
                              uint32_t dstH, const char* srcRow, const vosk::DImage& source,
                              uint32_t srcW, uint32_t srcH, uint8_t fillAlpha);
using DimgCellFn = void (*)(char* dstTop, const vosk::DImage& destination, uint32_t dstW,
                            uint32_t dstH, const char* srcTop, const vosk::DImage& source,
                            uint32_t srcW, uint32_t srcH, uint8_t fillAlpha, uint8_t spare);

// Cells by [destination format][source format].
using DimgCellTable = std::array<std::array<DimgCellFn, kDImageFormatCount>, kDImageFormatCount>;

// The dispatcher of every family: formats above 7 return at once (nothing
// written, nothing unlocked); otherwise the pair's cell runs on both tops and
// the source, then the destination, is unlocked.
void DimgBlitDispatch(const DimgCellTable& cells, vosk::DImage& destination, vosk::DImage& source,
                      uint32_t dstW, uint32_t dstH, uint32_t srcW, uint32_t srcH, uint8_t fillAlpha,
                      uint8_t spare);

// Builds a cell table from a family class with a member variable template
// `template <DImageFormat D, DImageFormat S> static constexpr DimgCellFn kCell`.
template <class Family>
constexpr DimgCellTable DimgMakeCellTable() {
    DimgCellTable table{};
    [&]<size_t... I>(std::index_sequence<I...>) {
        ((table[I / kDImageFormatCount][I % kDImageFormatCount] =
              Family::template kCell<DImageFormat(I / kDImageFormatCount),
                                     DImageFormat(I % kDImageFormatCount)>),
         ...);
    }
    (std::make_index_sequence<kDImageFormatCount * kDImageFormatCount>{});
    return table;
}

// ---- generic loops ----------------------------------------------------------

// `height` rows of `width` pixels from the two row addresses, each image
// stepping with its own NextRow.
template <class Op>
void DimgBlitRows(char* dstRow, const vosk::DImage& destination, const char* srcRow,
                  const vosk::DImage& source, uint32_t width, uint32_t height, uint8_t fillAlpha) {
    const dimg_detail::StreamRowsScope stream(size_t(width) * height * Op::kDstBytes >=
                                              dimg_detail::kStreamRowsBytes);
    for (uint32_t y = 0; y < height; ++y) {
        Op::Row(dstRow, srcRow, width, fillAlpha);
        if (y + 1 < height) {
            dstRow = destination.NextRow(dstRow);
            srcRow = source.NextRow(srcRow);
        }
    }
}

// Address of pixel x of a row.
template <uint32_t Bytes>
inline char* DimgPixelAt(char* row, int32_t x) {
    return row + std::ptrdiff_t(x) * std::ptrdiff_t(Bytes);
}

template <uint32_t Bytes>
inline const char* DimgPixelAt(const char* row, int32_t x) {
    return row + std::ptrdiff_t(x) * std::ptrdiff_t(Bytes);
}

// The equal-size loop: one clipped extent, then the rows.
template <class Op, DimgRowsFn Rows = &DimgBlitRows<Op>>
void DimgBlitSame(const vosk::DImage& destination, const vosk::DImage& source, char* dstTop,
                  int32_t dstX, int32_t dstY, const char* srcTop, int32_t srcX, int32_t srcY,
                  uint32_t width, uint32_t height, uint8_t fillAlpha) {
    DimgClipRect(dstX, dstY, width, height, destination.GetWidth(), destination.GetHeight(), srcX,
                 srcY, source.GetWidth(), source.GetHeight());
    if (width == 0 || height == 0) return;
    char* dstRow = DimgPixelAt<Op::kDstBytes>(destination.AddRows(dstTop, dstY), dstX);
    const char* srcRow = DimgPixelAt<Op::kSrcBytes>(source.AddRows(srcTop, srcY), srcX);
    Rows(dstRow, destination, srcRow, source, width, height, fillAlpha);
}

// Nearest-neighbour stepping with an integer error term: output index i takes
// input index i * in / out rounded to nearest (halves down), capped at in - 1.
// The term is kept in 64 bits so no extent can overflow it.
class DimgNearestStep {
public:
    DimgNearestStep(uint32_t out, uint32_t in)
        : error_(2 * int64_t(in) - int64_t(out)),
          out2_(2 * int64_t(out)),
          in2_(2 * int64_t(in)),
          last_(in - 1) {}
    uint32_t Index() const { return index_; }
    void Advance() {
        while (error_ > 0) {
            if (index_ < last_) ++index_;
            error_ -= out2_;
        }
        error_ += in2_;
    }

private:
    int64_t error_;
    int64_t out2_;
    int64_t in2_;
    uint32_t last_;
    uint32_t index_ = 0;
};

// One scaled row; the column steps are worked out anew for every row.
template <class Op>
void DimgBlitRowNearest(char* dstRow, const char* srcRow, uint32_t dstW, uint32_t srcW,
                        uint8_t fillAlpha) {
    DimgNearestStep step(dstW, srcW);
    char* d = dstRow;
    for (uint32_t i = 0; i < dstW; ++i, d += Op::kDstBytes) {
        Op::Pixel(srcRow + std::ptrdiff_t(step.Index()) * Op::kSrcBytes, d, fillAlpha);
        step.Advance();
    }
}

// The scaled loop over rows whose first pixels the addresses already point at.
template <class Op>
void DimgBlitNearest(char* dstRow, const vosk::DImage& destination, uint32_t dstW, uint32_t dstH,
                     const char* srcRow, const vosk::DImage& source, uint32_t srcW, uint32_t srcH,
                     uint8_t fillAlpha) {
    if (dstW == 0 || dstH == 0 || srcW == 0 || srcH == 0) return;
    DimgNearestStep step(dstH, srcH);
    for (uint32_t i = 0; i < dstH; ++i) {
        DimgBlitRowNearest<Op>(destination.AddRows(dstRow, int32_t(i)),
                               source.AddRows(srcRow, int32_t(step.Index())), dstW, srcW,
                               fillAlpha);
        step.Advance();
    }
}

// The cell of one pair: clip from origin (0, 0), then the equal-size loop when
// the clipped extents agree, else the scaled routine on the rectangles' first
// pixels. `spare` is not read.
template <uint32_t DstBytes, uint32_t SrcBytes, DimgSameFn Same, DimgScaledFn Scaled>
void DimgBlitCell(char* dstTop, const vosk::DImage& destination, uint32_t dstW, uint32_t dstH,
                  const char* srcTop, const vosk::DImage& source, uint32_t srcW, uint32_t srcH,
                  uint8_t fillAlpha, uint8_t /*spare*/) {
    int32_t dstX = 0;
    int32_t dstY = 0;
    int32_t srcX = 0;
    int32_t srcY = 0;
    DimgClipRectScaled(dstX, dstY, dstW, dstH, destination.GetWidth(), destination.GetHeight(),
                       srcX, srcY, srcW, srcH, source.GetWidth(), source.GetHeight());
    if (dstW == srcW && dstH == srcH) {
        Same(destination, source, dstTop, dstX, dstY, srcTop, srcX, srcY, dstW, dstH, fillAlpha);
        return;
    }
    if (dstW == 0 || dstH == 0 || srcW == 0 || srcH == 0) return;
    char* dstRow = DimgPixelAt<DstBytes>(destination.AddRows(dstTop, dstY), dstX);
    const char* srcRow = DimgPixelAt<SrcBytes>(source.AddRows(srcTop, srcY), srcX);
    Scaled(dstRow, destination, dstW, dstH, srcRow, source, srcW, srcH, fillAlpha);
}
