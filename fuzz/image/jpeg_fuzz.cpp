// The JPEG reader on raw files and on generated files with bytes changed.
// Input: a mode byte, then either the file (mode bit 0 clear) or the size,
// colour space, quality and samples of a generated JPEG followed by
// (offset, XOR) pairs; mode bit 1 cuts the generated file short. Declared
// sizes are not skipped: the reader's 8192 x 8192 limit bounds the memory.
#include "image/DimgJpeg.h"

#include "fuzz/image/image_fuzz.h"

#include <cstddef>
#include <cstdint>

namespace {

std::string Generate(const uint8_t* data, size_t size, uint8_t mode) {
    uint8_t p[4] = {};
    for (size_t i = 0; i < 4 && i < size; ++i) p[i] = data[i];
    const size_t used = size < 4 ? size : 4;
    const uint32_t w = 1 + p[0] % 40, h = 1 + p[1] % 40;
    static const J_COLOR_SPACE kSpaces[] = {JCS_RGB, JCS_GRAYSCALE, JCS_CMYK};
    const J_COLOR_SPACE space = kSpaces[p[2] % 3];
    const int comps = space == JCS_GRAYSCALE ? 1 : space == JCS_CMYK ? 4 : 3;
    std::vector<uint8_t> samples(size_t(w) * h * comps);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = used + i < size ? data[used + i] : uint8_t(i * 13);
    std::string jpeg = imgfix::WriteJpeg(w, h, space, samples, 10 + p[3] % 90);
    imgfuzz::ApplyChanges(jpeg, data, used + samples.size(), size);
    if (mode & 2) jpeg.resize(jpeg.size() * (1 + (mode >> 2) % 7) / 8);
    return jpeg;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return imgfuzz::Run(
        data, size, Generate,
        [](vosk::DFile& f, vosk::DImage& image) { return _DimgLoadJpeg(image, f); }, 2);
}
