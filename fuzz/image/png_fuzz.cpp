// The PNG reader on raw files and on generated files with bytes changed.
// Input: a mode byte, then either the file (mode bit 0 clear) or the
// parameters and samples of a generated PNG followed by (offset, XOR) pairs
// applied to it. Mode bits 1-2 choose plain, stored or scrambled wrapping of
// generated files. Declared sizes are not skipped: the reader's 8192 x 8192
// limit bounds the memory.
#include "image/DimgPng.h"

#include "fuzz/image/image_fuzz.h"

#include <cstddef>
#include <cstdint>

namespace {

std::string Generate(const uint8_t* data, size_t size, uint8_t mode) {
    static const int kTypes[] = {PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_RGB, PNG_COLOR_TYPE_PALETTE,
                                 PNG_COLOR_TYPE_GRAY_ALPHA, PNG_COLOR_TYPE_RGB_ALPHA};
    static const int kDepths[5][5] = {
        {1, 2, 4, 8, 16}, {8, 16, 8, 16, 8}, {1, 2, 4, 8, 8}, {8, 16, 8, 16, 8}, {8, 16, 8, 16, 8}};
    uint8_t p[5] = {};
    for (size_t i = 0; i < 5 && i < size; ++i) p[i] = data[i];
    const size_t used = size < 5 ? size : 5;
    imgfix::PngSpec s;
    s.width = 1 + p[0] % 24;
    s.height = 1 + p[1] % 24;
    const int t = p[2] % 5;
    s.colorType = kTypes[t];
    s.bitDepth = kDepths[t][(p[2] / 5) % 5];
    s.interlace = p[3] & 1;
    const uint32_t limit =
        s.colorType == PNG_COLOR_TYPE_PALETTE ? std::min(1u << s.bitDepth, 4u) : 1u << s.bitDepth;
    const size_t n = size_t(s.width) * s.height * imgfix::Channels(s.colorType);
    for (size_t i = 0; i < n; ++i)
        s.samples.push_back(uint16_t((used + i < size ? data[used + i] * 257u : i * 31u) % limit));
    if (s.colorType == PNG_COLOR_TYPE_PALETTE) s.palette.assign(limit, png_color{1, 2, 3});
    if (p[3] & 2) {
        if (s.colorType == PNG_COLOR_TYPE_PALETTE)
            s.trns = {0, 200};
        else if (s.colorType == PNG_COLOR_TYPE_GRAY)
            s.trns = {uint16_t(0 % limit)};
        else if (s.colorType == PNG_COLOR_TYPE_RGB)
            s.trns = {0, 0, 0};
    }
    std::string png = imgfix::WritePng(s);
    if ((mode >> 1) % 3 == 1)
        png = imgfix::WrapStored(png);
    else if ((mode >> 1) % 3 == 2)
        png = imgfix::WrapScrambled(png);
    // Changes: (offset hi, offset lo, xor) triples after the samples.
    imgfuzz::ApplyChanges(png, data, used + n, size);
    return png;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return imgfuzz::Run(
        data, size, Generate,
        [](vosk::DFile& f, vosk::DImage& image) { return _DimgLoadPng(f, image); }, 0);
}
