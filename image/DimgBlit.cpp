#include "image/DimgBlit.h"

#include <cmath>
#include <limits>

namespace {

// Magnitude of a negative origin.
uint32_t Magnitude(int32_t origin) {
    return uint32_t(-int64_t(origin));
}

uint32_t CutBy(uint32_t extent, uint32_t n) {
    return extent > n ? extent - n : 0;
}

// Moves an origin on by k; saturates instead of overflowing.
void MoveOn(int32_t& origin, uint32_t k) {
    const int64_t v = int64_t(origin) + int64_t(k);
    origin =
        v > std::numeric_limits<int32_t>::max() ? std::numeric_limits<int32_t>::max() : int32_t(v);
}

// The room left in an image from an origin, 0 when none.
uint32_t Room(uint32_t imageSize, int32_t origin) {
    const int64_t v = int64_t(imageSize) - int64_t(origin);
    return v > 0 ? uint32_t(v) : 0;
}

bool Exceeds(int32_t origin, uint32_t extent, uint32_t imageSize) {
    return int64_t(origin) + int64_t(extent) > int64_t(imageSize);
}

// Nearest integer of a single-precision value, halves to even; NaN and
// negatives give 0, values beyond 32 bits the largest extent.
uint32_t Nearest(float x) {
    if (!(x > 0.0f)) return 0;
    if (x >= 4294967296.0f) return std::numeric_limits<uint32_t>::max();
    return uint32_t(std::nearbyint(x));
}

// One axis of the scaled clip's left or top edges.
void ClipLowScaled(int32_t& dstO, uint32_t& dstE, int32_t& srcO, uint32_t& srcE, float ratio,
                   bool destination) {
    if (destination) {
        if (dstO >= 0) return;
        const uint32_t n = Magnitude(dstO);
        dstE = CutBy(dstE, n);
        dstO = 0;
        const uint32_t k = Nearest(float(n) / ratio);
        srcE = CutBy(srcE, k);
        MoveOn(srcO, k);
    } else {
        if (srcO >= 0) return;
        const uint32_t n = Magnitude(srcO);
        srcE = CutBy(srcE, n);
        srcO = 0;
        const uint32_t k = Nearest(float(n) * ratio);
        dstE = CutBy(dstE, k);
        MoveOn(dstO, k);
    }
}

// One axis of the scaled clip's right or bottom edges.
void ClipHighScaled(int32_t dstO, uint32_t& dstE, uint32_t dstSize, int32_t srcO, uint32_t& srcE,
                    uint32_t srcSize, float ratio) {
    if (Exceeds(dstO, dstE, dstSize)) {
        dstE = Room(dstSize, dstO);
        const uint32_t k = Nearest(float(dstE) / ratio);
        if (srcE >= k)
            srcE = k;
        else
            dstE = Nearest(float(srcE) * ratio);
    }
    if (Exceeds(srcO, srcE, srcSize)) {
        srcE = Room(srcSize, srcO);
        const uint32_t k = Nearest(float(srcE) * ratio);
        if (dstE >= k)
            dstE = k;
        else
            srcE = Nearest(float(dstE) / ratio);
    }
}

// A negative origin cuts the common extent and moves the other origin on.
void ClipLow(int32_t& origin, uint32_t& extent, int32_t& other) {
    if (origin >= 0) return;
    const uint32_t n = Magnitude(origin);
    extent = CutBy(extent, n);
    MoveOn(other, n);
    origin = 0;
}

void ClipHigh(int32_t origin, uint32_t& extent, uint32_t imageSize) {
    if (Exceeds(origin, extent, imageSize)) extent = Room(imageSize, origin);
}

}  // namespace

void DimgClipRect(int32_t& dstX, int32_t& dstY, uint32_t& width, uint32_t& height,
                  uint32_t dstImageW, uint32_t dstImageH, int32_t& srcX, int32_t& srcY,
                  uint32_t srcImageW, uint32_t srcImageH) {
    ClipLow(dstX, width, srcX);
    ClipLow(srcX, width, dstX);
    ClipLow(dstY, height, srcY);
    ClipLow(srcY, height, dstY);
    ClipHigh(dstX, width, dstImageW);
    ClipHigh(dstY, height, dstImageH);
    ClipHigh(srcX, width, srcImageW);
    ClipHigh(srcY, height, srcImageH);
}

void DimgClipRectScaled(int32_t& dstX, int32_t& dstY, uint32_t& dstW, uint32_t& dstH,
                        uint32_t dstImageW, uint32_t dstImageH, int32_t& srcX, int32_t& srcY,
                        uint32_t& srcW, uint32_t& srcH, uint32_t srcImageW, uint32_t srcImageH) {
    if (srcW == 0 || srcH == 0) return;
    const float rx = float(dstW) / float(srcW);
    const float ry = float(dstH) / float(srcH);
    ClipLowScaled(dstX, dstW, srcX, srcW, rx, true);
    ClipLowScaled(dstX, dstW, srcX, srcW, rx, false);
    ClipLowScaled(dstY, dstH, srcY, srcH, ry, true);
    ClipLowScaled(dstY, dstH, srcY, srcH, ry, false);
    ClipHighScaled(dstX, dstW, dstImageW, srcX, srcW, srcImageW, rx);
    ClipHighScaled(dstY, dstH, dstImageH, srcY, srcH, srcImageH, ry);
}

void DimgBlitDispatch(const DimgCellTable& cells, vosk::DImage& destination, vosk::DImage& source,
                      uint32_t dstW, uint32_t dstH, uint32_t srcW, uint32_t srcH, uint8_t fillAlpha,
                      uint8_t spare) {
    const uint32_t dstFormat = destination.GetFormat();
    if (dstFormat >= kDImageFormatCount) return;
    const uint32_t srcFormat = source.GetFormat();
    if (srcFormat >= kDImageFormatCount) return;
    char* dstTop = destination.GetTop();
    const char* srcTop = source.GetTop();
    cells[dstFormat][srcFormat](dstTop, destination, dstW, dstH, srcTop, source, srcW, srcH,
                                fillAlpha, spare);
    source.Unlock();
    destination.Unlock();
}
