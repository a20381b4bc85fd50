// Susie loading through the project's test plug-in (testfmt.spi, which hands
// back whatever bitmap the file carries): the host's offer at offset 0 and
// 128, the handles it gets back and the bitmap conversion. Input: a mode
// byte; bit 0 set: the rest is the file as it stands; clear: a "TFMT" file
// around a bitmap header shaped from the next bytes (bit 1 puts 128 bytes
// before it, bit 2 understates the bits block), the rest as table and bits.
#include "image/DSusie.h"

#include "tests/support/imgread_fixture.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#ifndef ORV_FUZZ_SPI_DIR
#error "ORV_FUZZ_SPI_DIR names the folder of the test plug-in"
#endif

namespace {

void Put32(std::string& s, uint32_t v) {
    for (int i = 0; i < 4; ++i) s.push_back(char((v >> (8 * i)) & 0xFF));
}

std::string Shape(const uint8_t* data, size_t size, uint8_t mode) {
    static const uint16_t kDepths[] = {1, 4, 8, 16, 24, 32, 2, 0};
    uint8_t p[8] = {};
    for (size_t i = 0; i < 8 && i < size; ++i) p[i] = data[i];
    const size_t used = size < 8 ? size : 8;
    std::string info;
    const uint32_t headerSize = (p[6] & 0x80) ? 124 : 40;
    Put32(info, headerSize);
    Put32(info, uint32_t(int32_t(p[0] % 64) - 4));
    Put32(info, uint32_t(int32_t(p[1] % 64) - 32));
    info += char(1);
    info += char(0);
    info += char(kDepths[p[2] % 8]);
    info += char(0);
    Put32(info, (p[2] / 8) % 5);
    Put32(info, 0);
    Put32(info, 0);
    Put32(info, 0);
    Put32(info, p[3] | (uint32_t(p[4] & 1) << 8));
    Put32(info, 0);
    info.resize(headerSize, 0);
    const std::string rest(reinterpret_cast<const char*>(data + used), size - used);
    const size_t table = std::min<size_t>(size_t(p[5]) * 4, rest.size());
    info += rest.substr(0, table);
    const std::string bits = rest.substr(table);
    std::string file = (mode & 2) ? std::string(128, 'J') : std::string();
    file += "TFMT";
    Put32(file, uint32_t(info.size()));
    Put32(file, uint32_t(bits.size()) + ((mode & 4) ? p[7] : 0));
    return file + info + bits;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool loaded =
        (_DSusieInit(ORV_FUZZ_SPI_DIR), dimg_detail::DSusieGetList().GetCount() == 1);
    if (!loaded) __builtin_trap();
    if (size < 1) return 0;
    const uint8_t mode = data[0];
    const std::string file = (mode & 1)
                                 ? std::string(reinterpret_cast<const char*>(data + 1), size - 1)
                                 : Shape(data + 1, size - 1, mode);
    vosk::DFile f;
    imgfix::OpenMemory(f, file);
    vosk::DImage image;
    if (_DSusieLoad(image, f)) {
        if (image.GetFormat() != BGR24 || image.GetWidth() > vosk::DImage::kMaxLoadSide ||
            image.GetHeight() > vosk::DImage::kMaxLoadSide)
            __builtin_trap();
        volatile uint8_t sink = 0;
        for (uint32_t y = 0; y < image.GetHeight(); ++y)
            sink = sink + uint8_t(image.GetAddress(0, int32_t(y))[image.GetPitch() - 1]);
    }
    return 0;
}
