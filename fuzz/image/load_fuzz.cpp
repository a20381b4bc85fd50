// The whole load chain (BMP, PNG, JPEG, then the test plug-in) on raw files
// and on small generated files of each kind with bytes changed. Input: a mode
// byte; bit 0 clear: the rest is the file; set: bits 1-2 pick the kind
// (BMP, PNG, JPEG, "TFMT" bitmap), the next bytes its size and samples, and
// (offset hi, offset lo, XOR) triples after them change the file.
#include "image/DSusie.h"
#include "image/DimgLoad.h"

#include "fuzz/image/image_fuzz.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#ifndef ORV_FUZZ_SPI_DIR
#error "ORV_FUZZ_SPI_DIR names the folder of the test plug-in"
#endif

namespace {

std::string Generate(const uint8_t* data, size_t size, uint8_t mode) {
    uint8_t p[3] = {};
    for (size_t i = 0; i < 3 && i < size; ++i) p[i] = data[i];
    const size_t used = size < 3 ? size : 3;
    const uint32_t w = 1 + p[0] % 24, h = 1 + p[1] % 24;
    auto sample = [&](size_t i) { return used + i < size ? data[used + i] : uint8_t(i * 29); };
    std::string file;
    size_t samples = 0;
    switch ((mode >> 1) & 3) {
        case 0: {
            imgfix::BmpSpec s;
            s.width = int32_t(w);
            s.height = (p[2] & 1) ? -int32_t(h) : int32_t(h);
            s.depth = (p[2] & 2) ? 32 : 24;
            for (uint32_t y = 0; y < h; ++y) {
                std::string row;
                for (uint32_t x = 0; x < w * s.depth / 8; ++x) row += char(sample(samples++));
                s.rows.push_back(row);
            }
            file = imgfix::BuildBmp(s);
            break;
        }
        case 1: {
            imgfix::PngSpec s;
            s.width = w;
            s.height = h;
            s.colorType = (p[2] & 1) ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB;
            s.bitDepth = 8;
            s.interlace = (p[2] & 2) != 0;
            samples = size_t(w) * h * imgfix::Channels(s.colorType);
            for (size_t i = 0; i < samples; ++i) s.samples.push_back(sample(i));
            file = imgfix::WritePng(s);
            break;
        }
        case 2: {
            std::vector<uint8_t> rgb(size_t(w) * h * 3);
            for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = sample(i);
            samples = rgb.size();
            file = imgfix::WriteJpeg(w, h, JCS_RGB, rgb, 20 + p[2] % 80);
            break;
        }
        default: {
            // A 24-bit bottom-up bitmap for the plug-in.
            std::string info;
            packfix::PutU32(info, 40);
            packfix::PutU32(info, w);
            packfix::PutU32(info, h);
            info += std::string("\x01\x00\x18\x00", 4);
            info.resize(40, 0);
            const size_t stride = (3 * size_t(w) + 3) / 4 * 4;
            std::string bits;
            for (size_t i = 0; i < stride * h; ++i) bits += char(sample(i));
            samples = bits.size();
            file = "TFMT";
            packfix::PutU32(file, uint32_t(info.size()));
            packfix::PutU32(file, uint32_t(bits.size()));
            file += info + bits;
            break;
        }
    }
    imgfuzz::ApplyChanges(file, data, used + samples, size);
    return file;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool loaded =
        (_DSusieInit(ORV_FUZZ_SPI_DIR), dimg_detail::DSusieGetList().GetCount() == 1);
    if (!loaded) __builtin_trap();
    return imgfuzz::Run(
        data, size, Generate,
        [](vosk::DFile& f, vosk::DImage& image) { return DimgLoad(f, image); }, 0);
}
