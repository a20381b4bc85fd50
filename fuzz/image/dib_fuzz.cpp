// The DIB to BGR24 conversion on bitmaps a plug-in could return. The input
// is split into an info block and bits; the first bytes also choose a
// plausible header shape, so the fuzzer reaches every depth quickly. Sizes
// are not skipped: the conversion's 8192 x 8192 limit bounds the memory.
#include "image/DImage.h"
#include "image/DimgDib.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const uint8_t mode = data[0];
    const size_t split = data[1];
    data += 2;
    size -= 2;

    std::vector<uint8_t> info;
    const uint8_t* bits;
    size_t bitsSize;
    if (mode & 1) {
        // Raw: the first `split` * 4 bytes are the info block.
        const size_t n = split * 4 < size ? split * 4 : size;
        info.assign(data, data + n);
        bits = data + n;
        bitsSize = size - n;
    } else {
        // Shaped: a valid header from a few input bytes, then table and bits.
        static const uint16_t kDepths[] = {1, 4, 8, 16, 24, 32, 2, 0};
        uint8_t head[12] = {};
        std::memcpy(head, data, size < 12 ? size : 12);
        const size_t used = size < 12 ? size : 12;
        const int32_t width = int32_t((head[0] | (head[1] << 8)) % 256) - 16;
        const int32_t height = int32_t((head[2] | (head[3] << 8)) % 256) - 128;
        const uint32_t compression = head[4] % 5;
        const uint32_t clrUsed = head[5] | (head[6] << 8);
        const uint32_t headerSize = (head[7] & 0x80) ? 124 : 40;
        auto put32 = [&info](size_t at, uint32_t v) {
            for (int i = 0; i < 4; ++i) info[at + i] = uint8_t(v >> (8 * i));
        };
        info.assign(headerSize, 0);
        put32(0, headerSize);
        put32(4, uint32_t(width));
        put32(8, uint32_t(height));
        info[12] = 1;
        info[14] = uint8_t(kDepths[(mode >> 1) & 7]);
        put32(16, compression);
        put32(32, clrUsed);
        const uint8_t* rest = data + used;
        const size_t restSize = size - used;
        const size_t table = split * 4 < restSize ? split * 4 : restSize;
        if (headerSize > 40 && table >= 12) std::memcpy(info.data() + 40, rest, 12);
        info.insert(info.end(), rest, rest + table);
        bits = rest + table;
        bitsSize = restSize - table;
    }

    vosk::DImage image;
    if (DimgDibToBgr24(image, info.data(), info.size(), bitsSize ? bits : nullptr, bitsSize)) {
        // Touch every output row so a short image shows up.
        volatile uint8_t sink = 0;
        for (uint32_t y = 0; y < image.GetHeight(); ++y)
            sink = sink + uint8_t(image.GetAddress(0, int32_t(y))[image.GetPitch() - 1]);
    }
    return 0;
}
