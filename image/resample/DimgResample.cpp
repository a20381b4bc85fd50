#include "image/resample/DimgResample.h"

namespace {

struct FilteredFamily {
    template <DImageFormat D, DImageFormat S>
    static constexpr DimgCellFn kCell = &DimgResizeFiltered<D, S>;
};

constexpr DimgCellTable kCells = DimgMakeCellTable<FilteredFamily>();

}  // namespace

void DimgResizeFiltered(vosk::DImage& destination, vosk::DImage& source, uint32_t dstW,
                        uint32_t dstH, uint32_t srcW, uint32_t srcH, uint8_t fillAlpha,
                        uint8_t spare) {
    DimgBlitDispatch(kCells, destination, source, dstW, dstH, srcW, srcH, fillAlpha, spare);
}
