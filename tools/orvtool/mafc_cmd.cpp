#include <algorithm>
#include <cstdio>

#include "tools/formats/mafc.h"
#include "tools/formats/text.h"
#include "tools/orvtool/commands.h"

namespace {

int Build(const std::string& folder, const std::string& out) {
    std::vector<FolderFile> files;
    if (!CollectFolder(folder, out, files)) return 1;
    std::vector<toolfmt::MafcEntry> entries;
    for (FolderFile& f : files) {
        toolfmt::MafcEntry e;
        if (!toolfmt::Utf8ToUtf16(f.name, e.name)) {
            std::fprintf(stderr, "orvtool: file name is not UTF-8: %s\n", f.name.c_str());
            return 1;
        }
        e.data = std::move(f.data);
        entries.push_back(std::move(e));
    }
    // Sorted by the stored UTF-16 names.
    std::sort(
        entries.begin(), entries.end(),
        [](const toolfmt::MafcEntry& a, const toolfmt::MafcEntry& b) { return a.name < b.name; });
    return WriteWholeFile(out, toolfmt::MafcWrite(entries)) ? 0 : 1;
}

bool Load(const std::string& path, std::vector<toolfmt::MafcEntry>& entries) {
    std::string file, error;
    if (!ReadWholeFile(path, file)) return false;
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
