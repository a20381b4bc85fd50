// orvtool sound: inspects and decodes sound files through the engine's own
// sound sources.
#include "base/DFile.h"
#include "sound/DWave.h"
#include "tools/formats/riff.h"
#include "tools/orvtool/commands.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

const char* KindName(uint32_t kind) {
    switch (kind) {
        case 0: return "WAVE PCM";
        case vosk::DWave::kAcm: return "WAVE, compressed";
        case vosk::DWave::kAvi: return "AVI audio PCM";
        case vosk::DWave::kAvi | vosk::DWave::kAcm: return "AVI audio, compressed";
        case vosk::DWave::kMpeg: return "MPEG audio";
        case vosk::DWave::kVorbis: return "Ogg Vorbis";
        default: return "unknown";
    }
}

std::string FourCC(const std::string& data, size_t at) {
    std::string s;
    for (size_t i = at; i < at + 4; ++i) {
        const unsigned char c = static_cast<unsigned char>(data[i]);
        s += (c >= 0x20 && c < 0x7F) ? char(c) : '?';
    }
    return s;
}

uint32_t U32(const std::string& d, size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(d[at + i]);
    return v;
}

// Lists the chunks of a RIFF file, entering "LIST" chunks; every size is
// checked against its parent.
void ListChunks(const std::string& d, size_t begin, size_t end, int depth) {
    for (size_t at = begin; at + 8 <= end && depth < 8;) {
        const uint32_t size = U32(d, at + 4);
        const size_t body = at + 8;
        const bool past = size > end - body;
        std::printf("%*s%s %u%s\n", 2 * depth + 2, "", FourCC(d, at).c_str(), size,
                    past ? " (runs past its end)" : "");
        const size_t stop = past ? end : body + size;
        if (FourCC(d, at) == "LIST" && stop - body >= 4) {
            std::printf("%*s  type %s\n", 2 * depth + 2, "", FourCC(d, body).c_str());
            ListChunks(d, body + 4, stop, depth + 1);
        }
        at = stop + (size & 1);
    }
}

bool OpenSource(const std::string& path, vosk::DFile& file, vosk::DWave& wave) {
    if (!file.Open(path.c_str(), vosk::DFile::kOpenRead)) {
        std::fprintf(stderr, "orvtool: cannot open %s\n", path.c_str());
        return false;
    }
    file.SetName(path.c_str());
    if (!wave.Open(file)) {
        std::fprintf(stderr, "orvtool: %s is no sound this engine reads\n", path.c_str());
        return false;
    }
    return true;
}

int Info(const std::string& path) {
    vosk::DFile file;
    vosk::DWave wave;
    if (!OpenSource(path, file, wave)) return 1;
    const WAVEFORMATEX& f = wave.outputFormat;
    std::printf("kind: %s\n", KindName(wave.kind));
    if (const WAVEFORMATEX* s = wave.SourceFormat(); s && (wave.kind & vosk::DWave::kAcm))
        std::printf("stored: tag %u, %u channels, %u Hz, block %u, %u bits\n", s->wFormatTag,
                    s->nChannels, s->nSamplesPerSec, s->nBlockAlign, s->wBitsPerSample);
    std::printf("output: PCM, %u channels, %u Hz, %u bits, block %u, %u bytes/s\n", f.nChannels,
                f.nSamplesPerSec, f.wBitsPerSample, f.nBlockAlign, f.nAvgBytesPerSec);
    std::printf("length: %u bytes, %.3f s\n", wave.outputLength,
                f.nAvgBytesPerSec ? double(wave.outputLength) / f.nAvgBytesPerSec : 0.0);
    std::string data;
    if (!ReadWholeFile(path, data)) return 1;
    if (data.size() >= 12 && data.compare(0, 4, "RIFF") == 0) {
        std::printf("chunks (RIFF %s):\n", FourCC(data, 8).c_str());
        ListChunks(data, 12, data.size(), 0);
    }
    return 0;
}

int Decode(const std::string& path, const std::string& out) {
    vosk::DFile file;
    vosk::DWave wave;
    if (!OpenSource(path, file, wave)) return 1;
    wave.Rewind();
    if (!wave.BeginDecode()) {
        std::fprintf(stderr, "orvtool: cannot decode %s\n", path.c_str());
        return 1;
    }
    std::string pcm;
    std::vector<char> buf(1 << 16);
    for (;;) {
        const int32_t r = wave.Read(buf.data(), int32_t(buf.size()));
        if (r < 0) {
            std::fprintf(stderr, "orvtool: read error in %s\n", path.c_str());
            return 1;
        }
        if (r == 0) break;
        pcm.append(buf.data(), size_t(r));
    }
    wave.EndDecode();
    const WAVEFORMATEX& f = wave.outputFormat;
    if (f.wBitsPerSample == 8) {
        std::string wide;
        wide.reserve(pcm.size() * 2);
        for (char c : pcm) {
            const int v = (static_cast<unsigned char>(c) - 128) * 256;
            toolfmt::PutU16(wide, uint16_t(v));
        }
        pcm.swap(wide);
    }
    toolfmt::WaveFormat w;
    w.channels = f.nChannels;
    w.rate = f.nSamplesPerSec;
    w.bits = 16;
    w.headerBytes = 16;
    if (!WriteWholeFile(out, toolfmt::WaveFile(w, pcm))) return 1;
    std::printf("%s: %zu bytes of 16-bit PCM, %u channels, %u Hz\n", out.c_str(), pcm.size(),
                w.channels, w.rate);
    return 0;
}

}  // namespace

int SoundCommand(const std::vector<std::string>& args) {
    if (args.size() == 2 && args[0] == "info") return Info(args[1]);
    if (args.size() == 3 && args[0] == "decode") return Decode(args[1], args[2]);
    std::fputs(
        "usage: orvtool sound info <file>\n"
        "       orvtool sound decode <file> <out.wav>\n",
        stderr);
    return 2;
}
