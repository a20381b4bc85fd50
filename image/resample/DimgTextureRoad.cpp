#include "image/resample/DimgTextureRoad.h"

#include "image/DimgBmp.h"
#include "image/DimgLoad.h"
#include "image/resample/DimgInvertAlpha.h"
#include "image/resample/DimgResample.h"
#include "image/resample/DimgResizeHalf.h"

#include <cstring>

bool DimgReadTextureSpec(vosk::KPFile& container, DimgTextureSpec& spec) {
    vosk::DFile member;
    if (!container.OpenData(member, "spec")) return false;
    uint8_t bytes[8];
    if (member.Read(bytes, 8) != 8) return false;
    if (std::memcmp(bytes, "KXRC", 4) == 0)
        spec.alpha = false;
    else if (std::memcmp(bytes, "KXRA", 4) == 0)
        spec.alpha = true;
    else
        return false;
    spec.size = uint32_t(bytes[4]) | uint32_t(bytes[5]) << 8 | uint32_t(bytes[6]) << 16 |
                uint32_t(bytes[7]) << 24;
    return true;
}

bool DimgLoadTextureRaw(vosk::KPFile& container, vosk::DImage& image) {
    vosk::DFile member;
    if (!container.OpenData(member, "raw")) return false;
    if (!DimgLoad(member, image)) return false;
    DimgInvertAlphaImage(image);
    return true;
}

uint32_t DimgMipLevelCount(uint32_t width, uint32_t height) {
    if (width == 0 || height == 0) return 0;
    uint32_t levels = 1;
    while (width > 1 || height > 1) {
        width = width > 1 ? width >> 1 : 1;
        height = height > 1 ? height >> 1 : 1;
        ++levels;
    }
    return levels;
}

void DimgFillMipChain(vosk::DImage* const* levels, uint32_t count, vosk::DImage& image) {
    if (count == 0) return;
    DimgResizeFiltered(*levels[0], image, levels[0]->GetWidth(), levels[0]->GetHeight(),
                       image.GetWidth(), image.GetHeight(), 0, 0);
    for (uint32_t i = 1; i < count; ++i)
        DimgResizeHalf(*levels[i], *levels[i - 1], levels[i]->GetWidth(), levels[i]->GetHeight(),
                       levels[i - 1]->GetWidth(), levels[i - 1]->GetHeight(), 0, 0);
}

bool DimgCaptureFormat(uint32_t surfaceFormat, DImageFormat& format) {
    switch (surfaceFormat) {
        case kDimgSurfaceR8G8B8: format = BGR24; return true;
        case kDimgSurfaceA8R8G8B8:
        case kDimgSurfaceX8R8G8B8: format = BGRA32; return true;
        case kDimgSurfaceR5G6B5: format = R5G6B5; return true;
        case kDimgSurfaceX1R5G5B5:
        case kDimgSurfaceA1R5G5B5: format = A1R5G5B5; return true;
        case kDimgSurfaceA4R4G4B4: format = A4R4G4B4; return true;
        case kDimgSurfaceA8B8G8R8:
        case kDimgSurfaceX8B8G8R8: format = RGBA32; return true;
        default: return false;
    }
}

bool DimgWriteCapture(vosk::DFile& file, void* bits, uint32_t pitch, uint32_t surfaceFormat,
                      uint32_t width, uint32_t height) {
    DImageFormat format;
    if (!DimgCaptureFormat(surfaceFormat, format)) return false;
    vosk::DImageHolder holder;
    if (!holder.AttachBits(bits, pitch, format, width, height)) return false;
    return DimgWriteBitmap(file, holder);
}
