// The tools' vs_1_1 disassembler on arbitrary dwords, and the assembler on
// arbitrary text (input starting with 'v'). Whatever the assembler writes the
// disassembler prints, and whatever the disassembler prints assembles back to
// the tokens it read (when no comment was dropped) and prints the same again.
#include "tools/formats/vs_asm.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace {

// Disassembles and checks the round trip; false when the stream is refused.
bool RoundTrip(const std::vector<uint32_t>& tokens) {
    std::string text, error;
    if (!toolfmt::VsDisassemble(tokens.data(), tokens.size(), text, error)) {
        if (error.rfind("dword ", 0) != 0) __builtin_trap();
        return false;
    }
    std::vector<uint32_t> again;
    if (!toolfmt::VsAssemble(text, again, error)) __builtin_trap();
    if (again.size() > tokens.size()) __builtin_trap();
    bool comments = false;
    for (uint32_t t : tokens) comments = comments || (t & 0xFFFFu) == 0xFFFEu;
    if (!comments && !std::equal(again.begin(), again.end(), tokens.begin())) __builtin_trap();
    std::string back;
    if (!toolfmt::VsDisassemble(again.data(), again.size(), back, error) || back != text)
        __builtin_trap();
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1u << 16) return 0;
    if (size > 0 && data[0] == 'v') {
        std::vector<uint32_t> tokens;
        std::string error;
        if (toolfmt::VsAssemble(std::string(reinterpret_cast<const char*>(data), size), tokens,
                                error) &&
            !RoundTrip(tokens))
            __builtin_trap();
        return 0;
    }
    // An odd first byte supplies the version token so most inputs get past it.
    std::string bytes(reinterpret_cast<const char*>(data), size - size % 4);
    std::vector<uint32_t> tokens;
    if (!toolfmt::VsTokensFromBytes(bytes, tokens)) __builtin_trap();
    if (size > 0 && (data[0] & 1) && !tokens.empty()) tokens[0] = 0xFFFE0101u;
    RoundTrip(tokens);
    return 0;
}
