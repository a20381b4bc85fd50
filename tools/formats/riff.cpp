#include "tools/formats/riff.h"

namespace toolfmt {

void PutU16(std::string& s, uint16_t v) {
    s += char(v & 0xFF);
    s += char(v >> 8);
}

void PutU32(std::string& s, uint32_t v) {
    for (int i = 0; i < 4; ++i) s += char((v >> (8 * i)) & 0xFF);
}

std::string FormatBytes(const WaveFormat& f) {
    const uint16_t align = f.blockAlign ? f.blockAlign : uint16_t(f.channels * f.bits / 8);
    std::string s;
    PutU16(s, f.tag);
    PutU16(s, f.channels);
    PutU32(s, f.rate);
    PutU32(s, f.avgBytes ? f.avgBytes : f.rate * align);
    PutU16(s, align);
    PutU16(s, f.bits);
    if (f.headerBytes >= 18) {
        PutU16(s, uint16_t(f.cbSize >= 0 ? f.cbSize : int32_t(f.extra.size())));
        s += f.extra;
    }
    return s;
}

std::string Chunk(const char id[4], const std::string& contents, int64_t sizeOverride) {
    std::string s(id, 4);
    PutU32(s, uint32_t(sizeOverride >= 0 ? sizeOverride : int64_t(contents.size())));
    s += contents;
    if (contents.size() & 1) s += '\0';
    return s;
}

std::string List(const char type[4], const std::string& contents) {
    return Chunk("LIST", std::string(type, 4) + contents);
}

std::string Riff(const char type[4], const std::string& contents) {
    return Chunk("RIFF", std::string(type, 4) + contents);
}

std::string WaveFile(const WaveFormat& f, const std::string& data) {
    return Riff("WAVE", Chunk("fmt ", FormatBytes(f)) + Chunk("data", data));
}

std::string Pcm16Bytes(const std::vector<int16_t>& samples) {
    std::string s;
    s.reserve(samples.size() * 2);
    for (int16_t v : samples) PutU16(s, uint16_t(v));
    return s;
}

namespace {

std::string StreamHeader(const char type[4], const char handler[4], uint32_t scale, uint32_t rate,
                         uint32_t sampleSize) {
    std::string s(type, 4);
    s.append(handler, 4);
    PutU32(s, 0);  // flags
    PutU16(s, 0);  // priority
    PutU16(s, 0);  // language
    PutU32(s, 0);  // initial frames
    PutU32(s, scale);
    PutU32(s, rate);
    PutU32(s, 0);            // start
    PutU32(s, 0);            // length
    PutU32(s, 0);            // suggested buffer size
    PutU32(s, 0xFFFFFFFFu);  // quality
    PutU32(s, sampleSize);
    for (int i = 0; i < 4; ++i) PutU16(s, 0);  // frame rectangle
    return s;                                  // 56 bytes
}

std::string TwoDigits(uint32_t n) {
    return std::string(1, char('0' + n / 10 % 10)) + char('0' + n % 10);
}

}  // namespace

std::string AviFile(const WaveFormat& f, const std::vector<std::string>& audioChunks,
                    uint32_t audioStream) {
    std::string avih;
    for (int i = 0; i < 14; ++i) PutU32(avih, 0);
    std::string hdrl = Chunk("avih", avih);
    const bool video = audioStream > 0;
    if (video) {
        std::string bih;
        PutU32(bih, 40);
        for (int i = 0; i < 9; ++i) PutU32(bih, 0);
        for (uint32_t s = 0; s < audioStream; ++s)
            hdrl += List(
                "strl", Chunk("strh", StreamHeader("vids", "DIB ", 1, 30, 0)) + Chunk("strf", bih));
    }
    const uint16_t align = f.blockAlign ? f.blockAlign : uint16_t(f.channels * f.bits / 8);
    hdrl +=
        List("strl", Chunk("strh", StreamHeader("auds", "\0\0\0\0", align, f.rate * align, align)) +
                         Chunk("strf", FormatBytes(f)));
    std::string movi;
    const std::string audioId = TwoDigits(audioStream) + "wb";
    for (const std::string& a : audioChunks) {
        if (video) movi += Chunk("00dc", std::string(7, 'v'));
        movi += Chunk(audioId.c_str(), a);
    }
    return Riff("AVI ", List("hdrl", hdrl) + List("movi", movi) + Chunk("idx1", ""));
}

}  // namespace toolfmt
