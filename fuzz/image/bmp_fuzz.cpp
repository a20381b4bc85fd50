// The BMP reader (through DimgLoad's first reader) on raw files and on
// files with a header shaped from a few input bytes. Declared sizes are not
// skipped: the reader's own 8192 x 8192 limit bounds the memory.
#include "image/DimgBmp.h"

#include "tests/support/imgread_fixture.h"

#include <cstddef>
#include <cstdint>

namespace {

// Mode bit 0 set: a header from the next 8 bytes, the rest as palette and
// pixels.
std::string Shape(const uint8_t* data, size_t size) {
    uint8_t p[8] = {};
    for (size_t i = 0; i < 8 && i < size; ++i) p[i] = data[i];
    const size_t used = size < 8 ? size : 8;
    static const uint16_t kDepths[] = {8, 24, 32, 16, 1, 4, 0, 64};
    static const uint32_t kHeaders[] = {40, 52, 56, 108, 124, 12, 39, 400};
    imgfix::BmpSpec s;
    s.width = int32_t(p[0] % 64) - 4;
    s.height = int32_t(p[1] % 64) - 32;
    s.depth = kDepths[p[2] % 8];
    s.compression = (p[2] / 8) % 5;
    s.headerSize = kHeaders[p[3] % 8];
    s.clrUsed = p[4] | (uint32_t(p[5] & 1) << 8);
    s.offBits = p[6] & 1 ? uint32_t(p[7]) * 4 : 0;
    s.masks = p[6] & 2;
    std::string out = imgfix::BuildBmp(s);
    out.append(reinterpret_cast<const char*>(data + used), size - used);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const std::string file = (data[0] & 1)
                                 ? Shape(data + 1, size - 1)
                                 : std::string(reinterpret_cast<const char*>(data + 1), size - 1);
    vosk::DFile f;
    imgfix::OpenMemory(f, file);
    vosk::DImage image;
    if (_DimgLoadBitmap(image, f)) {
        volatile uint8_t sink = 0;
        for (uint32_t y = 0; y < image.GetHeight(); ++y)
            sink = sink + uint8_t(image.GetAddress(int32_t(image.GetWidth() - 1), int32_t(y))[3]);
    }
    return 0;
}
