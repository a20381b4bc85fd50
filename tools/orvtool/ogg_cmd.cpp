// orvtool ogg: music synthesized from a small text recipe and encoded as Ogg
// Vorbis with libvorbisenc.
//
// Recipe lines ('#' starts a comment):
//   rate <hz>                 sample rate (8000-48000, default 22050)
//   tempo <beats per minute>  (20-400, default 120)
//   volume <0-1>              level of every following note (default 0.3)
//   <notes> <beats>           notes sounding together, joined by '+', each a
//                             letter A-G, an optional '#' or 'b' and an octave
//                             0-8 ("C4+E4+G4 2"); "-" is a rest
// The output is stereo; each note is a sine with a soft second harmonic and a
// short attack and release, so parts joined end to end do not click.
#include "tools/orvtool/commands.h"

#include <vorbis/vorbisenc.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kMaxSeconds = 600;

struct Note {
    std::vector<double> hz;  // empty: a rest
    double beats;
    double volume;
};

struct Recipe {
    uint32_t rate = 22050;
    double tempo = 120;
    std::vector<Note> notes;
};

bool ParsePitch(const std::string& text, double& hz) {
    static const int kSemitone[7] = {9, 11, 0, 2, 4, 5, 7};  // A B C D E F G from C
    if (text.size() < 2 || text[0] < 'A' || text[0] > 'G') return false;
    int semitone = kSemitone[text[0] - 'A'];
    size_t at = 1;
    if (text[at] == '#') {
        ++semitone;
        ++at;
    } else if (text[at] == 'b') {
        --semitone;
        ++at;
    }
    if (at + 1 != text.size() || text[at] < '0' || text[at] > '8') return false;
    const int octave = text[at] - '0';
    const int midi = 12 * (octave + 1) + semitone;
    hz = 440.0 * std::pow(2.0, (midi - 69) / 12.0);
    return true;
}

bool ParseNumber(const std::string& text, double low, double high, double& out) {
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    if (text.empty() || *end != 0 || !(v >= low && v <= high)) return false;
    out = v;
    return true;
}

bool ParseRecipe(const std::string& text, const std::string& path, Recipe& recipe) {
    std::istringstream in(text);
    std::string line;
    double volume = 0.3;
    double seconds = 0;
    for (int number = 1; std::getline(in, line); ++number) {
        if (const size_t hash = line.find('#'); hash != std::string::npos) line.resize(hash);
        std::istringstream words(line);
        std::string first, second, rest;
        if (!(words >> first)) continue;
        auto fail = [&](const char* what) {
            std::fprintf(stderr, "orvtool: %s:%d: %s\n", path.c_str(), number, what);
            return false;
        };
        if (!(words >> second) || (words >> rest)) return fail("expected two words");
        double v = 0;
        if (first == "rate") {
            if (!ParseNumber(second, 8000, 48000, v)) return fail("rate outside 8000-48000");
            recipe.rate = uint32_t(v);
        } else if (first == "tempo") {
            if (!ParseNumber(second, 20, 400, v)) return fail("tempo outside 20-400");
            recipe.tempo = v;
        } else if (first == "volume") {
            if (!ParseNumber(second, 0, 1, v)) return fail("volume outside 0-1");
            volume = v;
        } else {
            Note note;
            note.volume = volume;
            if (!ParseNumber(second, 0.0625, 64, note.beats)) return fail("beats outside 1/16-64");
            if (first != "-") {
                // Every part between the '+' signs is a note; an empty one is not.
                for (size_t from = 0;;) {
                    const size_t plus = first.find('+', from);
                    double hz = 0;
                    if (!ParsePitch(first.substr(from, plus - from), hz))
                        return fail("bad note (C4, F#3, Bb5 or -)");
                    note.hz.push_back(hz);
                    if (plus == std::string::npos) break;
                    from = plus + 1;
                }
                if (note.hz.empty() || note.hz.size() > 8) return fail("1 to 8 notes at once");
            }
            seconds += note.beats * 60.0 / recipe.tempo;
            if (seconds > kMaxSeconds) return fail("longer than ten minutes");
            recipe.notes.push_back(note);
        }
    }
    if (recipe.notes.empty()) {
        std::fprintf(stderr, "orvtool: %s: no notes\n", path.c_str());
        return false;
    }
    return true;
}

// The recipe as stereo samples in [-1, 1], left and right interleaved.
std::vector<float> Synthesize(const Recipe& r) {
    std::vector<float> out;
    const double fade = 0.01 * r.rate;  // 10 ms attack and release
    for (const Note& n : r.notes) {
        const size_t frames = size_t(n.beats * 60.0 / r.tempo * r.rate);
        const size_t at = out.size();
        out.resize(at + frames * 2, 0.0f);
        if (n.hz.empty()) continue;
        const double level = n.volume / double(n.hz.size());
        for (size_t i = 0; i < frames; ++i) {
            const double envelope = std::min({1.0, double(i) / fade, double(frames - i) / fade}) *
                                    (0.6 + 0.4 * std::exp(-3.0 * double(i) / double(r.rate)));
            double v = 0;
            for (double hz : n.hz) {
                const double phase = 2 * kPi * hz * double(i) / r.rate;
                v += std::sin(phase) + 0.25 * std::sin(2 * phase);
            }
            const float s = float(level * envelope * v / 1.25);
            out[at + 2 * i] = s;
            out[at + 2 * i + 1] = s;
        }
    }
    return out;
}

bool Encode(const std::vector<float>& samples, uint32_t rate, std::string& out) {
    vorbis_info vi;
    vorbis_info_init(&vi);
    if (vorbis_encode_init_vbr(&vi, 2, long(rate), 0.4f) != 0) {
        vorbis_info_clear(&vi);
        std::fprintf(stderr, "orvtool: the encoder refused %u Hz\n", rate);
        return false;
    }
    vorbis_comment vc;
    vorbis_comment_init(&vc);
    vorbis_comment_add_tag(&vc, "ENCODER", "orvtool ogg build");
    vorbis_dsp_state vd;
    vorbis_analysis_init(&vd, &vi);
    vorbis_block vb;
    vorbis_block_init(&vd, &vb);
    ogg_stream_state os;
    ogg_stream_init(&os, 0x4f52);
    ogg_page og;
    ogg_packet op;
    auto pages = [&](bool flush) {
        while (flush ? ogg_stream_flush(&os, &og) : ogg_stream_pageout(&os, &og)) {
            out.append(reinterpret_cast<const char*>(og.header), size_t(og.header_len));
            out.append(reinterpret_cast<const char*>(og.body), size_t(og.body_len));
        }
    };
    ogg_packet header, comments, code;
    vorbis_analysis_headerout(&vd, &vc, &header, &comments, &code);
    ogg_stream_packetin(&os, &header);
    ogg_stream_packetin(&os, &comments);
    ogg_stream_packetin(&os, &code);
    pages(true);
    const size_t frames = samples.size() / 2;
    const size_t chunk = 1024;
    for (size_t done = 0;;) {
        const size_t n = std::min(chunk, frames - done);
        if (n == 0) {
            vorbis_analysis_wrote(&vd, 0);
        } else {
            float** buffer = vorbis_analysis_buffer(&vd, int(n));
            for (size_t i = 0; i < n; ++i) {
                buffer[0][i] = samples[2 * (done + i)];
                buffer[1][i] = samples[2 * (done + i) + 1];
            }
            vorbis_analysis_wrote(&vd, int(n));
            done += n;
        }
        while (vorbis_analysis_blockout(&vd, &vb) == 1) {
            vorbis_analysis(&vb, nullptr);
            vorbis_bitrate_addblock(&vb);
            while (vorbis_bitrate_flushpacket(&vd, &op)) {
                ogg_stream_packetin(&os, &op);
                pages(false);
            }
        }
        if (n == 0) break;
    }
    pages(true);
    ogg_stream_clear(&os);
    vorbis_block_clear(&vb);
    vorbis_dsp_clear(&vd);
    vorbis_comment_clear(&vc);
    vorbis_info_clear(&vi);
    return true;
}

}  // namespace

int OggCommand(const std::vector<std::string>& args) {
    if (args.size() != 3 || args[0] != "build") {
        std::fputs("usage: orvtool ogg build <recipe.txt> <out.ogg>\n", stderr);
        return 2;
    }
    std::string text;
    if (!ReadWholeFile(args[1], text)) return 1;
    Recipe recipe;
    if (!ParseRecipe(text, args[1], recipe)) return 1;
    std::string ogg;
    if (!Encode(Synthesize(recipe), recipe.rate, ogg)) return 1;
    return WriteWholeFile(args[2], ogg) ? 0 : 1;
}
