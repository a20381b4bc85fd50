// vsasm: assembles vs_1_1 text into a little-endian token stream, or with -d
// disassembles a token stream back to text.
//   vsasm [-d] INPUT OUTPUT
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tools/formats/file_io.h"
#include "tools/formats/vs_asm.h"

namespace {

int usage() {
    std::fprintf(stderr, "usage: vsasm [-d] INPUT OUTPUT\n");
    return 2;
}

int fail(const std::string& message) {
    std::fprintf(stderr, "vsasm: %s\n", message.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    bool disassemble = false;
    int first = 1;
    if (argc > 1 && std::strcmp(argv[1], "-d") == 0) {
        disassemble = true;
        first = 2;
    }
    if (argc - first != 2) return usage();
    const std::string inPath = argv[first];
    const std::string outPath = argv[first + 1];
    std::string input, output, error;
    if (!toolfmt::ReadFile(inPath, input, error)) return fail(error);
    if (disassemble) {
        std::vector<uint32_t> tokens;
        if (input.empty() || !toolfmt::VsTokensFromBytes(input, tokens))
            return fail(inPath + " is not a whole number of dwords");
        if (!toolfmt::VsDisassemble(tokens.data(), tokens.size(), output, error))
            return fail(inPath + ": " + error);
    } else {
        std::vector<uint32_t> tokens;
        if (!toolfmt::VsAssemble(input, tokens, error)) return fail(inPath + ": " + error);
        output = toolfmt::VsTokensToBytes(tokens);
    }
    if (!toolfmt::WriteFile(outPath, output, error)) return fail(error);
    return 0;
}
