#include "image/DimgKeepAlpha.h"

namespace {

struct KeepAlphaFamily {
    // RGBA32 from RGBA32 also serves BGRA32 from BGRA32 (bytes 0-2 in place).
    template <DImageFormat D, DImageFormat S>
    static constexpr DimgCellFn Pick() {
        if constexpr (!DimgCodec<D>::kHasAlpha)
            return &DimgConvert<D, S>;
        else if constexpr (D == BGRA32 && S == BGRA32)
            return &DimgConvertKeepAlpha<RGBA32, RGBA32>;
        else
            return &DimgConvertKeepAlpha<D, S>;
    }
    template <DImageFormat D, DImageFormat S>
    static constexpr DimgCellFn kCell = Pick<D, S>();
};

constexpr DimgCellTable kCells = DimgMakeCellTable<KeepAlphaFamily>();

}  // namespace

void DimgConvertKeepAlpha(vosk::DImage& destination, vosk::DImage& source, uint32_t dstW,
                          uint32_t dstH, uint32_t srcW, uint32_t srcH, uint8_t fillAlpha,
                          uint8_t spare) {
    DimgBlitDispatch(kCells, destination, source, dstW, dstH, srcW, srcH, fillAlpha, spare);
}
