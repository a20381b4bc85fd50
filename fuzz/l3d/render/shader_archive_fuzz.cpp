// The renderer's shader archive over arbitrary bytes: the container, every
// member the renderer opens, read as the device reads a shader file and
// validated by the layer's token-stream parser.

#include "base/DExcept.h"
#include "base/lfmMessage.h"
#include "base/lfmRead.h"
#include "compat/d3d9/d3d9_vs_program.h"
#include "l3d/render/L3DRenderer.h"
#include "tests/support/pack_fixtures.h"

#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    lfmMessageMode = 0;
    vosk::DFile file;
    if (!packfix::OpenMemory(file, std::string(reinterpret_cast<const char*>(data), size),
                             "fuzz.csa"))
        return 0;
    try {
        l3dReadShaderArchive(file, [](uint32_t, uint32_t, vosk::DFile& member) {
            if (!member.Seek(0, vosk::DFile::kSeekBegin)) return;
            const int32_t n = member.GetSize();
            if (n <= 0 || n > (1 << 20)) return;
            std::vector<uint32_t> tokens((uint32_t(n) + 3) / 4);
            lfmReadData(tokens.data(), uint32_t(n), member);
            VsProgram program;
            std::string error;
            d3d9VsParse(tokens.data(), uint32_t(tokens.size()), program, error);
        });
    } catch (const LExceptGame&) {
    } catch (const vosk::DExceptFile&) {}
    return 0;
}
