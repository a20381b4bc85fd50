// orvtool: authoring and inspection of the engine's file formats.
#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "tools/formats/file_io.h"
#include "tools/orvtool/commands.h"

namespace fs = std::filesystem;

bool ReadWholeFile(const std::string& path, std::string& out) {
    std::string error;
    if (toolfmt::ReadFile(path, out, error)) return true;
    std::fprintf(stderr, "orvtool: %s\n", error.c_str());
    return false;
}

bool WriteWholeFile(const std::string& path, const std::string& data) {
    std::string error;
    if (toolfmt::WriteFile(path, data, error)) return true;
    std::fprintf(stderr, "orvtool: %s\n", error.c_str());
    return false;
}

namespace {

// True when `inner` is `outer` or lies below it (both canonical).
bool Inside(const fs::path& inner, const fs::path& outer) {
    auto o = outer.begin();
    auto i = inner.begin();
    for (; o != outer.end(); ++o, ++i) {
        if (i == inner.end() || *i != *o) return false;
    }
    return true;
}

}  // namespace

bool CollectFolder(const std::string& folder, const std::string& output,
                   std::vector<FolderFile>& files) {
    files.clear();
    std::error_code ec;
    const fs::path root = fs::canonical(folder, ec);
    if (ec || !fs::is_directory(root, ec)) {
        std::fprintf(stderr, "orvtool: %s is not a folder\n", folder.c_str());
        return false;
    }
    const fs::path base(folder);
    for (auto it = fs::recursive_directory_iterator(base, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const fs::path& p = it->path();
        const std::string shown = p.string();
        std::error_code e2;
        if (it->is_symlink(e2)) {
            const fs::path target = fs::canonical(p, e2);
            if (e2) {
                std::fprintf(stderr, "orvtool: cannot follow the link %s: %s\n", shown.c_str(),
                             e2.message().c_str());
                return false;
            }
            if (!Inside(target, root)) {
                std::fprintf(stderr, "orvtool: the link %s leads outside %s\n", shown.c_str(),
                             folder.c_str());
                return false;
            }
        }
        if (!it->is_regular_file(e2)) continue;
        // The archive being rebuilt inside its own folder is not a member.
        if (fs::equivalent(p, output, e2)) continue;
        FolderFile f;
        f.name = p.lexically_relative(base).generic_string();
        if (!ReadWholeFile(shown, f.data)) return false;
        files.push_back(std::move(f));
    }
    if (ec) {
        std::fprintf(stderr, "orvtool: cannot walk %s: %s\n", folder.c_str(), ec.message().c_str());
        return false;
    }
    std::sort(files.begin(), files.end(),
              [](const FolderFile& a, const FolderFile& b) { return a.name < b.name; });
    return true;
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
        "  kzt build <in.png> <out.kzt>       a texture container (DXT levels and inverted raw)\n"
        "  kzt list <in.kzt>\n"
        "  kzt extract <in.kzt> <member> <out>\n"
        "  kzt view <in.kzt> <out.png>        level 0 as a PNG\n"
        "  kzo build <recipe.txt> <out.kzo>    a model from a text recipe\n"
        "  kzo dump <in.kzo>                  the model as the engine's reader sees it\n"
        "  kzo gen fighter|stage|bullet <out.kzo>  a demo model\n"
        "  kzo gen battle-stage|battle-fighter|battle-fighter2|battle-bullet|battle-bullet2 <out.kzo>\n"
        "                                     the demo battle's stage, fighters and bullets\n"
        "  kzo gen shadow|shadow-mask|floor <out.png>  the demo stage's shadow blob (its colour\n"
        "                                     and its \"_a\" alpha image) and floor\n"
        "  kzo view <in.kzo> <out.png> [frame]  the model drawn headless at an animation frame\n"
        "  csa build <folder> <out.csa>       pack assembled shaders (<name>.vso) as a shader archive\n"
        "  csa list <archive.csa>\n"
        "  csa expand <tpl.vsh> <skin.vsi> <bones> <out.vsh>  one bone-count variant of a template\n"
        "  scramble <in> <out> [offset]         XOR each byte with the low byte of its position\n"
        "  sound info <file>                    format, length and chunks of a sound\n"
        "  sound decode <file> <out.wav>        decode a sound to 16-bit PCM WAVE\n"
        "  prp check <group.prp> [--root <dir>] list a sound-effect group as the engine reads it\n"
        "  wave tone <out.wav> sine|square|noise <hz> <ms>  a short 22050 Hz mono tone\n"
        "  ogg build <recipe.txt> <out.ogg>    music from a note recipe, Ogg Vorbis\n"
        "  replay dump <file>                   header, conditions and tracks of a replay\n"
        "  efsd build <recipe> <out.dat> | dump <file.dat>   effect definition files\n"
        "  efdt build <recipe> <out.dat> | dump <file.dat>   effect data files\n"
        "  efdt view <data.dat> <out.png> [frame]            an effect drawn headless\n"
        "  lobby host|join ADDRESS [--game P] [--port N] [--end-after S] [-- ARGS]\n"
        "                                       start the game as the lobby would\n",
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
    if (cmd == "kzt") return KztCommand(args);
    if (cmd == "kzo") return KzoCommand(args);
    if (cmd == "csa") return CsaCommand(args);
    if (cmd == "scramble") return ScrambleCommand(args);
    if (cmd == "sound") return SoundCommand(args);
    if (cmd == "prp") return PrpCommand(args);
    if (cmd == "wave") return WaveCommand(args);
    if (cmd == "ogg") return OggCommand(args);
    if (cmd == "replay") return ReplayCommand(args);
    if (cmd == "efsd") return EfsdCommand(args);
    if (cmd == "efdt") return EfdtCommand(args);
    if (cmd == "lobby") return LobbyCommand(args);
    Usage();
    return 2;
}
