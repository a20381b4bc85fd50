// Test and benchmark helpers: test signals, encoding with Debian's lame/twolame, decoding with
// libmpg123 (the reference) and with the engine's decoder.
#pragma once

#include <mpg123.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "sound/mpeg/mp3dec.h"

namespace mp3ref {

inline bool HaveTool(const char* name) {
    std::string cmd = std::string("command -v ") + name + " >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

inline std::string TempDir() {
    const char* t = std::getenv("TMPDIR");
    return t && *t ? t : "/tmp";
}

// A stereo test signal: two swept tones, a pulse train and noise from a fixed generator.
inline void WriteWav(const std::string& path, int rate, int channels, double seconds) {
    const uint32_t frames = static_cast<uint32_t>(rate * seconds);
    std::vector<int16_t> pcm(static_cast<size_t>(frames) * channels);
    uint32_t seed = 12345;
    double p0 = 0, p1 = 0;
    for (uint32_t i = 0; i < frames; ++i) {
        double t = static_cast<double>(i) / rate;
        p0 += 2 * M_PI * (100 + 0.45 * rate * t / seconds) / rate;
        p1 += 2 * M_PI * (440 + 200 * std::sin(t * 3)) / rate;
        seed = seed * 1664525u + 1013904223u;
        double noise = (static_cast<int>(seed >> 16) - 32768) / 32768.0;
        double pulse = (i % (rate / 4)) < 40 ? 0.5 : 0.0;
        double l = 0.35 * std::sin(p0) + 0.2 * std::sin(p1) + 0.08 * noise + pulse;
        double r = 0.3 * std::sin(p1 * 1.5) + 0.25 * std::sin(p0) - 0.08 * noise + pulse * 0.5;
        pcm[static_cast<size_t>(i) * channels] = static_cast<int16_t>(l * 20000);
        if (channels == 2) pcm[static_cast<size_t>(i) * 2 + 1] = static_cast<int16_t>(r * 20000);
    }
    std::ofstream f(path, std::ios::binary);
    auto u32 = [&](uint32_t v) { f.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](uint16_t v) { f.write(reinterpret_cast<const char*>(&v), 2); };
    const uint32_t bytes = static_cast<uint32_t>(pcm.size() * 2);
    f.write("RIFF", 4), u32(36 + bytes), f.write("WAVEfmt ", 8), u32(16), u16(1);
    u16(static_cast<uint16_t>(channels)), u32(static_cast<uint32_t>(rate));
    u32(static_cast<uint32_t>(rate * channels * 2)), u16(static_cast<uint16_t>(channels * 2));
    u16(16), f.write("data", 4), u32(bytes);
    f.write(reinterpret_cast<const char*>(pcm.data()), bytes);
}

inline std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

// Runs `tool args in out` quietly; returns the encoded bytes or empty on failure.
inline std::vector<uint8_t> Encode(const std::string& tool, const std::string& args,
                                   const std::string& wav, const std::string& out) {
    std::string cmd = tool + " --quiet " + args + " '" + wav + "' '" + out + "' >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) return {};
    return ReadFile(out);
}

// From the first frame sync to the end, less a trailing 128-byte tag and an ID3v2 head.
inline std::vector<uint8_t> Frames(const std::vector<uint8_t>& file) {
    size_t start = 0;
    if (file.size() > 10 && std::memcmp(file.data(), "ID3", 3) == 0)
        start = 10 + ((file[6] & 127u) << 21 | (file[7] & 127u) << 14 | (file[8] & 127u) << 7 |
                      (file[9] & 127u));
    size_t end = file.size();
    if (end >= 128 && std::memcmp(file.data() + end - 128, "TAG", 3) == 0) end -= 128;
    while (start + 1 < end && !(file[start] == 0xFF && (file[start + 1] & 0xE0) == 0xE0)) ++start;
    if (start >= end) return {};
    return std::vector<uint8_t>(file.begin() + static_cast<long>(start),
                                file.begin() + static_cast<long>(end));
}

struct Pcm {
    int rate = 0, channels = 0;
    std::vector<int16_t> samples;
};

// libmpg123's generic decoder, 16-bit output, no gapless trimming, the Xing/Info frame decoded
// as an ordinary frame, and the top subband silenced as the engine does.
class Reference {
public:
    Reference() {
        mpg123_init();
        int err = 0;
        mh_ = mpg123_new("generic", &err);
        if (!mh_) return;
        mpg123_param(mh_, MPG123_REMOVE_FLAGS, MPG123_GAPLESS, 0);
        mpg123_param(mh_, MPG123_ADD_FLAGS,
                     MPG123_IGNORE_INFOFRAME | MPG123_NO_RESYNC | MPG123_QUIET, 0);
        mpg123_param(mh_, MPG123_REMOVE_FLAGS, MPG123_AUTO_RESAMPLE, 0);
        mpg123_format_none(mh_);
        static const long rates[] = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000};
        for (long r : rates)
            mpg123_format(mh_, r, MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16);
        mpg123_eq(mh_, MPG123_LR, 31, 0.0);
    }
    ~Reference() {
        if (mh_) mpg123_delete(mh_);
    }
    bool ok() const { return mh_ != nullptr; }

    Pcm Decode(const std::vector<uint8_t>& data) {
        Pcm p;
        if (mpg123_open_feed(mh_) != MPG123_OK) return p;
        std::vector<unsigned char> buf(1 << 16);
        size_t done = 0;
        int rc = mpg123_decode(mh_, data.data(), data.size(), buf.data(), buf.size(), &done);
        for (;;) {
            if (rc == MPG123_NEW_FORMAT) {
                long rate;
                int ch, enc;
                mpg123_getformat(mh_, &rate, &ch, &enc);
                p.rate = static_cast<int>(rate);
                p.channels = ch;
            }
            const int16_t* s = reinterpret_cast<const int16_t*>(buf.data());
            p.samples.insert(p.samples.end(), s, s + done / 2);
            if (rc != MPG123_OK && rc != MPG123_NEW_FORMAT) break;
            rc = mpg123_decode(mh_, nullptr, 0, buf.data(), buf.size(), &done);
        }
        mpg123_close(mh_);
        return p;
    }

    mpg123_handle* handle() { return mh_; }

private:
    mpg123_handle* mh_ = nullptr;
};

// The engine's decoder over a whole stream of frames.
inline Pcm DecodeOwn(const std::vector<uint8_t>& s, mpeg::Mp3Decoder& d) {
    Pcm p;
    mpeg::Mp3DecoderInit(d);
    if (s.empty()) return p;
    mpeg::Mp3Header h;
    if (!mpeg::Mp3ParseFirstFrame(s.data(), s.size(), h, d, 0)) return p;
    d.freqLimit = h.sampleRate;
    if (!mpeg::Mp3DecoderStart(s.data(), d, s.size())) return p;
    p.rate = d.streamRate;
    p.channels = d.outChannels;
    std::vector<uint8_t> out(static_cast<size_t>(d.pcmBytes));
    size_t at = 0;
    while (at < s.size()) {
        mpeg::Mp3DecodeRequest q{s.data() + at, s.size() - at, out.data()};
        if (!mpeg::Mp3DecodeFrame(d, q)) break;
        at += static_cast<size_t>(q.consumed);
        const int16_t* v = reinterpret_cast<const int16_t*>(out.data());
        p.samples.insert(p.samples.end(), v, v + q.written / 2);
    }
    return p;
}

}  // namespace mp3ref
