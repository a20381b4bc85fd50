// The vs_1_x parser and validator on arbitrary dwords (or assembly text when
// the input starts with 'v'); accepted programs are also translated and
// interpreted, and the tools' disassembler must print them in a form that
// assembles back to a stream that prints the same and parses again.
#include "tools/formats/vs_asm.h"
#include "compat/d3d9/d3d9_vs_glsl.h"
#include "compat/d3d9/d3d9_vs_interp.h"
#include "compat/d3d9/d3d9_vs_program.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1u << 16) return 0;
    std::vector<uint32_t> tokens;
    std::string error;
    if (size > 0 && data[0] == 'v') {
        // Assembly text: the assembler builds the stream.
        if (!toolfmt::VsAssemble(std::string(reinterpret_cast<const char*>(data), size), tokens,
                                 error))
            return 0;
    } else {
        // Raw dwords; an odd first byte supplies the version token so most inputs get past it.
        if (size > 0 && (data[0] & 1u)) tokens.push_back(kVsVersion11);
        for (size_t i = 1; i + 4 <= size; i += 4) {
            uint32_t t;
            std::memcpy(&t, data + i, 4);
            tokens.push_back(t);
        }
    }
    const uint32_t count = static_cast<uint32_t>(tokens.size());
    VsProgram program;
    (void)d3d9VsStreamLength(tokens.data(), count);
    if (!d3d9VsParse(tokens.data(), count, program, error)) return 0;
    (void)d3d9VsToGlsl(program, VsGlslOptions{});
    std::vector<VsVec4> constants(kVsConstCount, VsVec4{0.5f, -1.0f, 2.0f, 3.0f});
    std::vector<VsVec4> inputs(kVsInputCount, VsVec4{1.0f, 0.25f, -0.5f, 1.0f});
    VsOutputs out;
    d3d9VsInterpret(program, constants.data(), inputs.data(), out);
    std::string text;
    if (!toolfmt::VsDisassemble(tokens.data(), count, text, error)) __builtin_trap();
    std::vector<uint32_t> again;
    if (!toolfmt::VsAssemble(text, again, error)) __builtin_trap();
    // The reassembled stream prints the same and the parser takes it again.
    std::string back;
    if (!toolfmt::VsDisassemble(again.data(), again.size(), back, error) || back != text)
        __builtin_trap();
    VsProgram reread;
    if (!d3d9VsParse(again.data(), static_cast<uint32_t>(again.size()), reread, error))
        __builtin_trap();
    return 0;
}
