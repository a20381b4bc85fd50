// The JPEG reader on raw files and on generated files with bytes changed.
// Input: a mode byte, then either the file (mode bit 0 clear) or the size,
// colour space, quality and samples of a generated JPEG followed by
// (offset, XOR) pairs; mode bit 1 cuts the generated file short.
#include "image/DimgJpeg.h"

#include "tests/image/imgread_fixture.h"

#include <cstddef>
#include <cstdint>

namespace {

constexpr uint64_t kMaxPixels = uint64_t(1) << 22;

// Any start-of-frame candidate declaring a large picture.
bool TooLarge(const std::string& f)
{
    for (size_t i = 0; i + 9 <= f.size(); ++i) {
        const uint8_t m = uint8_t(f[i + 1]);
        if (uint8_t(f[i]) == 0xFF && m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC) {
            const uint32_t h = (uint32_t(uint8_t(f[i + 5])) << 8) | uint8_t(f[i + 6]);
            const uint32_t w = (uint32_t(uint8_t(f[i + 7])) << 8) | uint8_t(f[i + 8]);
            if (uint64_t(w) * h > kMaxPixels)
                return true;
        }
    }
    return false;
}

std::string Generate(const uint8_t* data, size_t size, uint8_t mode)
{
    uint8_t p[4] = {};
    for (size_t i = 0; i < 4 && i < size; ++i)
        p[i] = data[i];
    const size_t used = size < 4 ? size : 4;
    const uint32_t w = 1 + p[0] % 40, h = 1 + p[1] % 40;
    static const J_COLOR_SPACE kSpaces[] = {JCS_RGB, JCS_GRAYSCALE, JCS_CMYK};
    const J_COLOR_SPACE space = kSpaces[p[2] % 3];
    const int comps = space == JCS_GRAYSCALE ? 1 : space == JCS_CMYK ? 4 : 3;
    std::vector<uint8_t> samples(size_t(w) * h * comps);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = used + i < size ? data[used + i] : uint8_t(i * 13);
    std::string jpeg = imgfix::WriteJpeg(w, h, space, samples, 10 + p[3] % 90);
    for (size_t at = used + samples.size(); at + 3 <= size; at += 3) {
        const size_t where = ((size_t(data[at]) << 8) | data[at + 1]) % jpeg.size();
        jpeg[where] = char(uint8_t(jpeg[where]) ^ data[at + 2]);
    }
    if (mode & 2)
        jpeg.resize(jpeg.size() * (1 + (mode >> 2) % 7) / 8);
    return jpeg;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const uint8_t mode = data[0];
    const std::string file = (mode & 1) ? Generate(data + 1, size - 1, mode)
                                        : std::string(reinterpret_cast<const char*>(data + 1), size - 1);
    if (TooLarge(file))
        return 0;
    vosk::DFile f;
    imgfix::OpenMemory(f, file);
    vosk::DImage image;
    if (_DimgLoadJpeg(image, f)) {
        volatile uint8_t sink = 0;
        for (uint32_t y = 0; y < image.GetHeight(); ++y)
            sink = sink + uint8_t(image.GetAddress(int32_t(image.GetWidth() - 1), int32_t(y))[2]);
    }
    return 0;
}
