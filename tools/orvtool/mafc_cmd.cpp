#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "tools/formats/mafc.h"
#include "tools/formats/text.h"
#include "tools/orvtool/commands.h"

namespace fs = std::filesystem;

namespace {

int Build(const std::string& folder, const std::string& out) {
    std::vector<toolfmt::MafcEntry> entries;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (!it->is_regular_file()) continue;
        std::string rel = fs::relative(it->path(), folder).generic_string();
        toolfmt::MafcEntry e;
        if (!toolfmt::Utf8ToUtf16(rel, e.name)) {
            std::fprintf(stderr, "orvtool: file name is not UTF-8: %s\n", rel.c_str());
            return 1;
        }
        if (!ReadWholeFile(it->path().string(), e.data)) {
            std::fprintf(stderr, "orvtool: cannot read %s\n", it->path().c_str());
            return 1;
        }
        entries.push_back(std::move(e));
    }
    if (ec) {
        std::fprintf(stderr, "orvtool: cannot walk %s: %s\n", folder.c_str(), ec.message().c_str());
        return 1;
    }
    std::sort(
        entries.begin(), entries.end(),
        [](const toolfmt::MafcEntry& a, const toolfmt::MafcEntry& b) { return a.name < b.name; });
    if (!WriteWholeFile(out, toolfmt::MafcWrite(entries))) {
        std::fprintf(stderr, "orvtool: cannot write %s\n", out.c_str());
        return 1;
    }
    return 0;
}

bool Load(const std::string& path, std::vector<toolfmt::MafcEntry>& entries) {
    std::string file, error;
    if (!ReadWholeFile(path, file)) {
        std::fprintf(stderr, "orvtool: cannot read %s\n", path.c_str());
        return false;
    }
    if (!toolfmt::MafcRead(file, entries, error)) {
        std::fprintf(stderr, "orvtool: %s: %s\n", path.c_str(), error.c_str());
        return false;
    }
    return true;
}

}  // namespace

int MafcCommand(const std::vector<std::string>& args) {
    if (args.size() == 3 && args[0] == "build") return Build(args[1], args[2]);
    std::vector<toolfmt::MafcEntry> entries;
    if (args.size() == 2 && args[0] == "list") {
        if (!Load(args[1], entries)) return 1;
        for (const auto& e : entries) {
            std::printf("%12zu  %s\n", e.data.size(), toolfmt::Utf16ToUtf8(e.name).c_str());
        }
        return 0;
    }
    if (args.size() == 4 && args[0] == "extract") {
        if (!Load(args[1], entries)) return 1;
        std::u16string name;
        toolfmt::Utf8ToUtf16(args[2], name);
        for (const auto& e : entries) {
            if (e.name == name) return WriteWholeFile(args[3], e.data) ? 0 : 1;
        }
        std::fprintf(stderr, "orvtool: no entry %s\n", args[2].c_str());
        return 1;
    }
    std::fputs(
        "usage: orvtool mafc build <folder> <out> | list <archive> | extract <archive> <name> <out>\n",
        stderr);
    return 2;
}
