// orvtool: authoring and inspection of the engine's file formats.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>

#include "tools/orvtool/commands.h"

bool ReadWholeFile(const std::string& path, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream ss;
    ss << in.rdbuf();
    out = ss.str();
    return !in.bad();
}

bool WriteWholeFile(const std::string& path, const std::string& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    out.close();
    return !out.fail();
}

namespace {

void Usage() {
    std::fputs(
        "usage: orvtool <command> ...\n"
        "  mafc build <folder> <archive.dat>   pack a folder (sorted by name)\n"
        "  mafc list <archive.dat>             list entries and sizes\n"
        "  mafc extract <archive.dat> <name> <out>\n"
        "  kpf build <folder> <container.kpf>  pack a folder's files (sorted by name)\n"
        "  kpf list <container.kpf>\n"
        "  kpf extract <container.kpf> <name> <out>\n"
        "  kzi stored|scrambled <in.png> <out.kzi>  wrap a PNG as a stored or scrambled QVI file\n"
        "  kzi unwrap <in.kzi> <out.png>\n"
        "  scramble <in> <out> [offset]         XOR each byte with the low byte of its position\n",
        stderr);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        Usage();
        return 2;
    }
    std::string cmd = argv[1];
    std::vector<std::string> args(argv + 2, argv + argc);
    if (cmd == "mafc") return MafcCommand(args);
    if (cmd == "kpf") return KpfCommand(args);
    if (cmd == "kzi") return KziCommand(args);
    if (cmd == "scramble") return ScrambleCommand(args);
    Usage();
    return 2;
}
