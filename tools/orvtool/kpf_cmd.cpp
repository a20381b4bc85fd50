#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "tools/formats/kpf.h"
#include "tools/formats/mafc.h"
#include "tools/orvtool/commands.h"

namespace {

int Build(const std::string& folder, const std::string& out) {
    std::vector<FolderFile> files;
    if (!CollectFolder(folder, out, files)) return 1;
    std::vector<toolfmt::KpfMember> members;
    for (FolderFile& f : files) {
        if (f.name.size() > 263) {
            std::fprintf(stderr, "orvtool: member name longer than 263 bytes: %s\n",
                         f.name.c_str());
            return 1;
        }
        members.push_back({std::move(f.name), std::move(f.data)});
    }
    return WriteWholeFile(out, toolfmt::KpfWrite(members)) ? 0 : 1;
}

// The container's bytes and its directory; members are read in place.
bool Load(const std::string& path, std::string& file, std::vector<toolfmt::KpfRecord>& records) {
    std::string error;
    if (!ReadWholeFile(path, file)) return false;
    if (!toolfmt::KpfReadDirectory(file, records, error)) {
        std::fprintf(stderr, "orvtool: %s: %s\n", path.c_str(), error.c_str());
        return false;
    }
    return true;
}

}  // namespace

int KpfCommand(const std::vector<std::string>& args) {
    if (args.size() == 3 && args[0] == "build") return Build(args[1], args[2]);
    std::string file;
    std::vector<toolfmt::KpfRecord> records;
    if (args.size() == 2 && args[0] == "list") {
        if (!Load(args[1], file, records)) return 1;
        for (const auto& r : records) std::printf("%12u  %s\n", r.size, r.name.c_str());
        return 0;
    }
    if (args.size() == 4 && args[0] == "extract") {
        if (!Load(args[1], file, records)) return 1;
        for (const auto& r : records) {
            if (r.name == args[2])
                return WriteWholeFile(args[3], std::string(toolfmt::KpfMemberBytes(file, r))) ? 0
                                                                                              : 1;
        }
        std::fprintf(stderr, "orvtool: no member %s\n", args[2].c_str());
        return 1;
    }
    std::fputs(
        "usage: orvtool kpf build <folder> <out> | list <container> | extract <container> <name> <out>\n",
        stderr);
    return 2;
}

int ScrambleCommand(const std::vector<std::string>& args) {
    if (args.size() != 2 && args.size() != 3) {
        std::fputs("usage: orvtool scramble <in> <out> [offset]\n", stderr);
        return 2;
    }
    uint64_t offset = 0;
    if (args.size() == 3) {
        // A whole unsigned number (decimal, 0x hex or 0 octal) or nothing.
        const std::string& text = args[2];
        char* end = nullptr;
        errno = 0;
        const unsigned long long v = std::strtoull(text.c_str(), &end, 0);
        if (text.empty() || text[0] < '0' || text[0] > '9' || *end != 0 || errno == ERANGE) {
            std::fprintf(stderr, "orvtool: bad offset '%s' (a number is expected)\n", text.c_str());
            return 2;
        }
        offset = v;
    }
    std::string data;
    if (!ReadWholeFile(args[0], data)) return 1;
    toolfmt::Scramble(data, offset);
    return WriteWholeFile(args[1], data) ? 0 : 1;
}
