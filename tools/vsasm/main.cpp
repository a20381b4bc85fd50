// vsasm: assembles vs_1_1 text into a little-endian token stream, or with -d
// disassembles a token stream back to text.
//   vsasm [-d] INPUT OUTPUT
#include "compat/d3d9/d3d9_vs_asm.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

bool readAll(const char* path, std::string& data) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

bool writeAll(const char* path, const std::string& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    return static_cast<bool>(out);
}

int usage() {
    std::fprintf(stderr, "usage: vsasm [-d] INPUT OUTPUT\n");
    return 2;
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
    const char* inPath = argv[first];
    const char* outPath = argv[first + 1];
    std::string input;
    if (!readAll(inPath, input)) {
        std::fprintf(stderr, "vsasm: cannot read %s\n", inPath);
        return 1;
    }
    std::string output;
    std::string error;
    if (disassemble) {
        if (input.size() % 4 != 0 || input.empty() || input.size() / 4 > 0xFFFFFFFFu) {
            std::fprintf(stderr, "vsasm: %s is not a whole number of dwords\n", inPath);
            return 1;
        }
        std::vector<uint32_t> tokens(input.size() / 4);
        for (size_t i = 0; i < tokens.size(); ++i) {
            const auto* b = reinterpret_cast<const unsigned char*>(input.data() + 4 * i);
            tokens[i] = static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
                        static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24;
        }
        if (!d3d9VsDisassemble(tokens.data(), static_cast<uint32_t>(tokens.size()), output,
                               error)) {
            std::fprintf(stderr, "vsasm: %s: %s\n", inPath, error.c_str());
            return 1;
        }
    } else {
        std::vector<uint32_t> tokens;
        if (!d3d9VsAssemble(input, tokens, error)) {
            std::fprintf(stderr, "vsasm: %s: %s\n", inPath, error.c_str());
            return 1;
        }
        for (uint32_t t : tokens) {
            for (uint32_t k = 0; k < 4; ++k)
                output.push_back(static_cast<char>((t >> (8 * k)) & 0xFFu));
        }
    }
    if (!writeAll(outPath, output)) {
        std::fprintf(stderr, "vsasm: cannot write %s\n", outPath);
        return 1;
    }
    return 0;
}
