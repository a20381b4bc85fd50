// orvtool csa: the renderer's shader archive.
#include <cstdio>
#include <cstdlib>

#include "tools/formats/csa.h"
#include "tools/formats/vs_asm.h"
#include "tools/orvtool/commands.h"

namespace {

// Every "<name>.vso" file of the folder (an assembled token stream) becomes
// the member <name>.
int Build(const std::string& folder, const std::string& out) {
    std::vector<FolderFile> files;
    if (!CollectFolder(folder, out, files)) return 1;
    std::vector<toolfmt::KpfMember> members;
    for (FolderFile& f : files) {
        const std::string ext = ".vso";
        if (f.name.size() <= ext.size() || f.name.compare(f.name.size() - 4, 4, ext) != 0) continue;
        std::string name = f.name.substr(0, f.name.size() - 4);
        std::vector<uint32_t> tokens;
        if (name.size() > 263 || name.find('/') != std::string::npos ||
            !toolfmt::VsTokensFromBytes(f.data, tokens) || tokens.empty()) {
            std::fprintf(stderr, "orvtool: %s is no shader member\n", f.name.c_str());
            return 1;
        }
        members.push_back({std::move(name), std::move(f.data)});
    }
    if (members.empty()) {
        std::fprintf(stderr, "orvtool: no .vso files in %s\n", folder.c_str());
        return 1;
    }
    return WriteWholeFile(out, toolfmt::CsaWrite(members)) ? 0 : 1;
}

int List(const std::string& path) {
    std::string file, error;
    if (!ReadWholeFile(path, file)) return 1;
    std::vector<toolfmt::KpfMember> members;
    if (!toolfmt::CsaRead(file, members, error)) {
        std::fprintf(stderr, "orvtool: %s: %s\n", path.c_str(), error.c_str());
        return 1;
    }
    for (const auto& m : members) {
        std::vector<uint32_t> tokens;
        std::string text;
        const bool ok = toolfmt::VsTokensFromBytes(m.data, tokens) &&
                        toolfmt::VsDisassemble(tokens.data(), tokens.size(), text, error);
        std::printf("%8zu  %-20s %s\n", m.data.size(), m.name.c_str(), ok ? "vs_1_1" : "damaged");
    }
    return 0;
}

int Expand(const std::string& tpl, const std::string& skinPath, const std::string& bonesText,
           const std::string& out) {
    std::string text, skin, error, result;
    if (!ReadWholeFile(tpl, text) || !ReadWholeFile(skinPath, skin)) return 1;
    char* end = nullptr;
    const long bones = std::strtol(bonesText.c_str(), &end, 10);
    if (bonesText.empty() || *end != 0 || bones < 0 || bones > 4) {
        std::fprintf(stderr, "orvtool: bone count 0-4 expected, not '%s'\n", bonesText.c_str());
        return 2;
    }
    if (!toolfmt::CsaExpandTemplate(text, skin, uint32_t(bones), result, error)) {
        std::fprintf(stderr, "orvtool: %s: %s\n", tpl.c_str(), error.c_str());
        return 1;
    }
    return WriteWholeFile(out, result) ? 0 : 1;
}

}  // namespace

int CsaCommand(const std::vector<std::string>& args) {
    if (args.size() == 3 && args[0] == "build") return Build(args[1], args[2]);
    if (args.size() == 2 && args[0] == "list") return List(args[1]);
    if (args.size() == 5 && args[0] == "expand") return Expand(args[1], args[2], args[3], args[4]);
    std::fputs(
        "usage: orvtool csa build <folder of .vso> <out.csa> | list <archive.csa>\n"
        "       orvtool csa expand <template.vsh> <skin.vsi> <bones> <out.vsh>\n",
        stderr);
    return 2;
}
