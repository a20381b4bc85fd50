// orvtool prp check: a sound-effect group as the engine reads it.
// orvtool wave tone: small WAVE files for the demo's sound effects.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "base/DCodePage.h"
#include "base/Dmb.h"
#include "sound/LSePrp.h"
#include "tools/formats/riff.h"
#include "tools/orvtool/commands.h"

namespace fs = std::filesystem;

namespace {

struct CheckContext {
    const char* file;
    uint32_t problems;
};

void Report(void* context, uint32_t line, const char* text) {
    CheckContext* c = static_cast<CheckContext*>(context);
    std::fprintf(stderr, "%s:%u: %s\n", c->file, line, text);
    ++c->problems;
}

std::string Shown(const char* narrow) {
    return vosk::DcpNarrowToUtf8(narrow, std::strlen(narrow));
}

std::string FlagWords(uint32_t flags) {
    std::string s;
    const char* words[] = {"3d", "voice", "slave", "stop"};
    for (uint32_t b = 0; b < 4; ++b) {
        if (!(flags & (1u << b))) continue;
        if (!s.empty()) s += ' ';
        s += words[b];
    }
    return s.empty() ? "-" : s;
}

// The group's pack path: the file relative to the root, without ".prp".
bool GroupPath(const std::string& file, const std::string& root, std::string& group) {
    std::error_code ec;
    const fs::path rel = fs::relative(fs::absolute(file, ec), fs::absolute(root, ec), ec);
    if (ec || rel.empty() || *rel.begin() == "..") return false;
    fs::path p = rel;
    if (p.extension() == ".prp") p.replace_extension();
    group = p.generic_string();
    return true;
}

int Check(const std::vector<std::string>& args) {
    std::string file, root;
    for (size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--root" && i + 1 < args.size())
            root = args[++i];
        else if (file.empty())
            file = args[i];
        else
            file.clear(), i = args.size();
    }
    if (file.empty()) {
        std::fputs("usage: orvtool prp check <group.prp> [--root <pack folder>]\n", stderr);
        return 2;
    }
    if (root.empty()) {
        const fs::path parent = fs::path(file).parent_path();
        root = parent.empty() ? std::string(".") : parent.string();
    }
    std::string group;
    if (!GroupPath(file, root, group)) {
        std::fprintf(stderr, "orvtool: %s is not inside %s\n", file.c_str(), root.c_str());
        return 2;
    }
    std::string text;
    if (!ReadWholeFile(file, text)) return 2;

    vosk::DmbSetCodePage932(true);  // the engine reads group files in this mode
    CheckContext context{file.c_str(), 0};
    const size_t nul = text.find('\0');
    if (nul != std::string::npos) {
        uint32_t line = 1;
        for (size_t i = 0; i < nul; ++i)
            if (text[i] == '\n' || (text[i] == '\r' && text[i + 1] != '\n')) ++line;
        Report(&context, line, "a NUL byte ends the text here");
    }
    LSePrpGroup g;
    LSeParseGroup(text.c_str(), g, &Report, &context);

    std::printf("group \"%s\": %u sounds; defaults count %u, flags %s, priority %d\n",
                Shown(group.c_str()).c_str(), g.soundCount, g.defaultCount,
                FlagWords(g.defaultFlags).c_str(), g.defaultPriority);
    for (uint32_t i = 0; i < g.soundCount; ++i) {
        const LSePrpSound& s = g.sounds[i];
        if (s.name[0] == 0 || s.count == 0) {
            std::printf("se%u: silent (%s)\n", i,
                        s.line ? (s.name[0] ? "count 0" : "no name") : "no line");
            continue;
        }
        char path[kLsePrpNameSize];
        LSeSoundPath(group.c_str(), s.name, path);
        std::string sys;
        const bool inside = path[0] != '/' && path[0] != '\\' && std::strncmp(path, "../", 3) != 0;
        const bool found =
            inside && vosk::DcpToSystemPath(path, sys) && fs::is_regular_file(fs::path(root) / sys);
        std::printf("se%u: line %u name \"%s\" count %u flags %s priority %d file %s%s\n", i,
                    s.line, Shown(s.name).c_str(), s.count, FlagWords(s.flags).c_str(), s.priority,
                    Shown(path).c_str(),
                    found    ? ""
                    : inside ? " (missing)"
                             : " (outside the pack)");
        if (!found) {
            std::fprintf(stderr, "%s:%u: se%u: sound file %s %s\n", file.c_str(), s.line, i,
                         Shown(path).c_str(), inside ? "is missing" : "lies outside the pack");
            ++context.problems;
        }
    }
    return context.problems ? 1 : 0;
}

}  // namespace

int PrpCommand(const std::vector<std::string>& args) {
    if (!args.empty() && args[0] == "check") return Check(args);
    std::fputs("usage: orvtool prp check <group.prp> [--root <pack folder>]\n", stderr);
    return 2;
}

// orvtool wave tone <out.wav> <shape> <hz> <ms>: 22050 Hz 16-bit mono, a sine,
// square or noise shape at half scale with a linear fade-out over its length.
int WaveCommand(const std::vector<std::string>& args) {
    if (args.size() != 5 || args[0] != "tone") {
        std::fputs("usage: orvtool wave tone <out.wav> sine|square|noise <hz> <ms>\n", stderr);
        return 2;
    }
    const std::string& shape = args[2];
    char* end = nullptr;
    const double hz = std::strtod(args[3].c_str(), &end);
    const bool hzOk = *end == 0 && hz > 0 && hz < 11025;
    const long ms = std::strtol(args[4].c_str(), &end, 10);
    if (!hzOk || *end != 0 || ms <= 0 || ms > 10000 ||
        (shape != "sine" && shape != "square" && shape != "noise")) {
        std::fputs("orvtool: wave tone: a frequency below 11025 Hz and 1..10000 ms\n", stderr);
        return 2;
    }
    const uint32_t rate = 22050;
    const uint32_t frames = uint32_t(uint64_t(rate) * uint64_t(ms) / 1000);
    std::vector<int16_t> samples(frames);
    uint32_t noise = 0x12345678u;
    for (uint32_t i = 0; i < frames; ++i) {
        const double t = double(i) / rate;
        const double phase = std::fmod(t * hz, 1.0);
        double v;
        if (shape == "sine") {
            v = std::sin(6.283185307179586 * phase);
        } else if (shape == "square") {
            v = phase < 0.5 ? 1.0 : -1.0;
        } else {
            noise = noise * 1664525u + 1013904223u;
            v = double(int32_t(noise >> 16) - 32768) / 32768.0;
        }
        const double fade = 1.0 - double(i) / frames;
        samples[i] = int16_t(std::lround(v * fade * 16384.0));
    }
    toolfmt::WaveFormat f;
    return WriteWholeFile(args[1], toolfmt::WaveFile(f, toolfmt::Pcm16Bytes(samples))) ? 0 : 1;
}
