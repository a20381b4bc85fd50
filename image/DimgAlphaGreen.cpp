#include "image/DimgAlphaGreen.h"

void DimgAlphaRowsNone(char* dstRow, const vosk::DImage& destination, const char* srcRow,
                       const vosk::DImage& source, uint32_t /*width*/, uint32_t height) {
    for (uint32_t y = 1; y < height; ++y) {
        dstRow = destination.NextRow(dstRow);
        srcRow = source.NextRow(srcRow);
    }
}

void DimgAlphaNearestNone(char* dstRow, const vosk::DImage& destination, uint32_t dstW,
                          uint32_t dstH, const char* srcRow, const vosk::DImage& source,
                          uint32_t srcW, uint32_t srcH, uint8_t /*fillAlpha*/) {
    if (dstW == 0 || dstH == 0 || srcW == 0 || srcH == 0) return;
    DimgNearestStep step(dstH, srcH);
    for (uint32_t i = 0; i < dstH; ++i) {
        destination.AddRows(dstRow, int32_t(i));
        source.AddRows(srcRow, int32_t(step.Index()));
        step.Advance();
    }
}

namespace {

// Pairs with the same code share the member named after the first pair it
// serves: BGRA32 is served as RGBA32 and BGR24 as RGB24 (alpha sits in byte 3
// and green in byte 1 either way); destinations without alpha group by pixel
// size.
constexpr DImageFormat AlphaDestination(DImageFormat d) {
    switch (d) {
        case BGRA32: return RGBA32;
        case BGR24:
        case YCrCb24: return RGB24;
        default: return d;
    }
}

constexpr DImageFormat GreenSource(DImageFormat d, DImageFormat s) {
    const bool alpha = d == RGBA32 || d == BGRA32 || d == A1R5G5B5 || d == A4R4G4B4;
    switch (s) {
        case BGRA32: return RGBA32;
        case BGR24: return RGB24;
        case YCrCb24: return alpha ? YCrCb24 : RGB24;
        case A4R4G4B4:
        case R5G6B5: return alpha ? s : A1R5G5B5;
        default: return s;
    }
}

struct AlphaGreenFamily {
    template <DImageFormat D, DImageFormat S>
    static constexpr DimgCellFn kCell =
        &DimgCopyAlphaFromGreen<AlphaDestination(D), GreenSource(D, S)>;
};

constexpr DimgCellTable kCells = DimgMakeCellTable<AlphaGreenFamily>();

}  // namespace

void DimgCopyAlphaFromGreen(vosk::DImage& destination, vosk::DImage& source, uint32_t dstW,
                            uint32_t dstH, uint32_t srcW, uint32_t srcH, uint8_t fillAlpha,
                            uint8_t spare) {
    DimgBlitDispatch(kCells, destination, source, dstW, dstH, srcW, srcH, fillAlpha, spare);
}
