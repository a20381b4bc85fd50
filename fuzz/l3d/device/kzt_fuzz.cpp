// The "kzt" texture container reader over arbitrary bytes: the container and
// its spec, then the payload the device would read, in both forms: the DXT
// levels from "compress" and the image of "raw" with its alpha turned back.
//
// Input: a flag byte (bit 0: the device uses compressed textures, bit 1: mip
// levels), then the container's bytes.

#include "base/DExcept.h"
#include "image/DimgLoad.h"
#include "image/resample/DimgInvertAlpha.h"
#include "l3d/device/L3DDevice.h"
#include "tests/support/pack_fixtures.h"

#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const bool compressed = data[0] & 1;
    const bool mip = data[0] & 2;
    lfmMessageMode = 0;
    vosk::DFile file;
    if (!packfix::OpenMemory(file, std::string(reinterpret_cast<const char*>(data + 1), size - 1),
                             "fuzz.kzt"))
        return 0;
    try {
        vosk::DFile member;
        uint32_t side = 0;
        bool alpha = false;
        if (!l3dGetTextureData(file, member, &side, &alpha, compressed)) return 0;
        if (compressed) {
            // The device refuses edges beyond its largest texture before reading.
            if (side == 0 || side > 4096) return 0;
            std::vector<uint8_t> level(l3dDxtLevelBytes(side, alpha));
            const uint32_t count = l3dDxtLevelCount(side, mip);
            for (uint32_t i = 0, s = side; i < count; ++i, s /= 2) {
                const uint32_t n = l3dDxtLevelBytes(s, alpha);
                if (n > level.size()) std::abort();
                if (n > 0 && member.Read(level.data(), n) != int32_t(n)) break;
            }
        } else {
            vosk::DImage image;
            if (DimgLoad(member, image)) DimgInvertAlphaImage(image);
        }
    } catch (const LExceptGame&) {
    } catch (const vosk::DExcept&) {}
    return 0;
}
