#include "image/DimgSetAlpha.h"

namespace {

struct SetAlphaFamily {
    // The RGBA32 members from RGBA32 and from RGB24 also serve the BGRA32
    // pairs of the same byte order.
    template <DImageFormat D, DImageFormat S>
    static constexpr DimgCellFn Pick() {
        if constexpr (!DimgCodec<D>::kHasAlpha)
            return &DimgConvert<D, S>;
        else if constexpr (D == BGRA32 && S == BGRA32)
            return &DimgConvertSetAlpha<RGBA32, RGBA32>;
        else if constexpr (D == BGRA32 && S == BGR24)
            return &DimgConvertSetAlpha<RGBA32, RGB24>;
        else
            return &DimgConvertSetAlpha<D, S>;
    }
    template <DImageFormat D, DImageFormat S>
    static constexpr DimgCellFn kCell = Pick<D, S>();
};

constexpr DimgCellTable kCells = DimgMakeCellTable<SetAlphaFamily>();

}  // namespace

void DimgConvertSetAlpha(vosk::DImage& destination, vosk::DImage& source, uint32_t dstW,
                         uint32_t dstH, uint32_t srcW, uint32_t srcH, uint8_t fillAlpha,
                         uint8_t spare) {
    DimgBlitDispatch(kCells, destination, source, dstW, dstH, srcW, srcH, fillAlpha, spare);
}
