#include "image/resample/DimgInvertAlpha.h"

void DimgInvertAlphaImage(vosk::DImage& image) {
    char* top = image.GetTop();
    const uint32_t w = image.GetWidth();
    const uint32_t h = image.GetHeight();
    switch (image.GetFormat()) {
        case RGBA32:
        case BGRA32: DimgInvertAlpha<RGBA32>(image, image, top, top, w, h, 0); break;
        case RGB24:
        case BGR24:
        case YCrCb24: DimgInvertAlpha<RGB24>(image, image, top, top, w, h, 0); break;
        case A1R5G5B5: DimgInvertAlpha<A1R5G5B5>(image, image, top, top, w, h, 0); break;
        case A4R4G4B4: DimgInvertAlpha<A4R4G4B4>(image, image, top, top, w, h, 0); break;
        case R5G6B5: DimgInvertAlpha<R5G6B5>(image, image, top, top, w, h, 0); break;
    }
}
