// What the image-reader fuzz targets share: the input layout (a mode byte,
// then a raw file or the recipe of a generated one) and the (offset, XOR)
// changes applied to generated files.
#pragma once

#include "base/DFile.h"
#include "image/DImage.h"
#include "tests/support/imgread_fixture.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace imgfuzz {

// Applies the (offset hi, offset lo, xor) triples in data[from, size) to file.
inline void ApplyChanges(std::string& file, const uint8_t* data, size_t from, size_t size) {
    if (file.empty()) return;
    for (size_t at = from; at + 3 <= size; at += 3) {
        const size_t where = ((size_t(data[at]) << 8) | data[at + 1]) % file.size();
        file[where] = char(uint8_t(file[where]) ^ data[at + 2]);
    }
}

// Mode bit 0 set: the file is generate(recipe, size, mode); clear: the bytes
// themselves. A decoded image is read to its last column so the sanitizers
// see every row.
template <class Generate, class Load>
int Run(const uint8_t* data, size_t size, Generate generate, Load load, uint32_t channel) {
    if (size < 1) return 0;
    const uint8_t mode = data[0];
    const std::string file = (mode & 1)
                                 ? generate(data + 1, size - 1, mode)
                                 : std::string(reinterpret_cast<const char*>(data + 1), size - 1);
    vosk::DFile f;
    imgfix::OpenMemory(f, file);
    vosk::DImage image;
    if (load(f, image)) {
        volatile uint8_t sink = 0;
        for (uint32_t y = 0; y < image.GetHeight(); ++y)
            sink = sink +
                   uint8_t(image.GetAddress(int32_t(image.GetWidth() - 1), int32_t(y))[channel]);
    }
    return 0;
}

}  // namespace imgfuzz
