#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "tools/formats/kpf.h"
#include "tools/formats/mafc.h"
#include "tools/orvtool/commands.h"

namespace fs = std::filesystem;

namespace {

int Build(const std::string& folder, const std::string& out) {
    std::vector<toolfmt::KpfMember> members;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (!it->is_regular_file()) continue;
        toolfmt::KpfMember m;
        m.name = fs::relative(it->path(), folder).generic_string();
        if (m.name.size() > 263) {
            std::fprintf(stderr, "orvtool: member name longer than 263 bytes: %s\n",
                         m.name.c_str());
            return 1;
        }
        if (!ReadWholeFile(it->path().string(), m.data)) {
            std::fprintf(stderr, "orvtool: cannot read %s\n", it->path().c_str());
            return 1;
        }
        members.push_back(std::move(m));
    }
    if (ec) {
        std::fprintf(stderr, "orvtool: cannot walk %s: %s\n", folder.c_str(), ec.message().c_str());
        return 1;
    }
    std::sort(
        members.begin(), members.end(),
        [](const toolfmt::KpfMember& a, const toolfmt::KpfMember& b) { return a.name < b.name; });
    if (!WriteWholeFile(out, toolfmt::KpfWrite(members))) {
        std::fprintf(stderr, "orvtool: cannot write %s\n", out.c_str());
        return 1;
    }
    return 0;
}

bool Load(const std::string& path, std::vector<toolfmt::KpfMember>& members) {
    std::string file, error;
    if (!ReadWholeFile(path, file)) {
        std::fprintf(stderr, "orvtool: cannot read %s\n", path.c_str());
        return false;
    }
    if (!toolfmt::KpfRead(file, members, error)) {
        std::fprintf(stderr, "orvtool: %s: %s\n", path.c_str(), error.c_str());
        return false;
    }
    return true;
}

}  // namespace

int KpfCommand(const std::vector<std::string>& args) {
    if (args.size() == 3 && args[0] == "build") return Build(args[1], args[2]);
    std::vector<toolfmt::KpfMember> members;
    if (args.size() == 2 && args[0] == "list") {
        if (!Load(args[1], members)) return 1;
        for (const auto& m : members) std::printf("%12zu  %s\n", m.data.size(), m.name.c_str());
        return 0;
    }
    if (args.size() == 4 && args[0] == "extract") {
        if (!Load(args[1], members)) return 1;
        for (const auto& m : members) {
            if (m.name == args[2]) return WriteWholeFile(args[3], m.data) ? 0 : 1;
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
    std::string data;
    if (!ReadWholeFile(args[0], data)) {
        std::fprintf(stderr, "orvtool: cannot read %s\n", args[0].c_str());
        return 1;
    }
    uint64_t offset = args.size() == 3 ? std::strtoull(args[2].c_str(), nullptr, 0) : 0;
    toolfmt::Scramble(data, offset);
    return WriteWholeFile(args[1], data) ? 0 : 1;
}
