#include "base/DDebug.h"
#include "compat/acm/acm_codec.h"
#include "sound/DWave.h"
#include "tests/support/adpcm_encode.h"
#include "tests/support/sound_test_util.h"
#include "tools/formats/riff.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using toolfmt::Chunk;
using toolfmt::WaveFormat;
using vosk::DFile;
using vosk::DWave;

std::string g_log;
void CaptureLog(const char* text) {
    g_log += text;
}

struct LogCapture {
    LogCapture() {
        g_log.clear();
        vosk::DDebug::SetOutput(&CaptureLog);
    }
    ~LogCapture() { vosk::DDebug::SetOutput(nullptr); }
};

size_t Count(const std::string& s, const std::string& what) {
    size_t n = 0;
    for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
    return n;
}

std::string Bytes(const std::vector<int16_t>& v) {
    return toolfmt::Pcm16Bytes(v);
}

// A ramp of distinct 16-bit values.
std::vector<int16_t> Ramp(size_t n) {
    std::vector<int16_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = int16_t(i * 7 - 20000);
    return v;
}

WaveFormat Pcm(uint16_t ch, uint32_t rate, uint16_t bits = 16) {
    WaveFormat f;
    f.channels = ch;
    f.rate = rate;
    f.bits = bits;
    f.extra = "";
    return f;
}

// Opens `bytes` and reads every PCM byte; false when Open fails.
bool ReadAll(const std::string& bytes, std::string& out, DWave* keep = nullptr) {
    DFile file;
    EXPECT_TRUE(soundtest::OpenBytes(file, bytes, "t.wav"));
    DWave local;
    DWave& w = keep ? *keep : local;
    if (!w.Open(file)) return false;
    file.Close();  // the wave keeps its own view
    w.Rewind();
    EXPECT_TRUE(w.BeginDecode());
    out.clear();
    char buf[777];
    for (;;) {
        const int32_t r = w.Read(buf, sizeof buf);
        if (r <= 0) {
            EXPECT_EQ(r, 0);
            break;
        }
        out.append(buf, size_t(r));
    }
    EXPECT_TRUE(w.EndDecode());
    return true;
}

TEST(WavePcm, ReadsTheDataAndThenNothing) {
    const std::string data = Bytes(Ramp(1000));
    DFile file;
    ASSERT_TRUE(soundtest::OpenBytes(file, toolfmt::WaveFile(Pcm(2, 44100), data)));
    DWave w;
    ASSERT_TRUE(w.Open(file));
    EXPECT_FALSE(w.Open(file));
    EXPECT_EQ(w.kind, 0u);
    EXPECT_EQ(w.outputFormat.wFormatTag, 1);
    EXPECT_EQ(w.outputFormat.nChannels, 2);
    EXPECT_EQ(w.outputFormat.nSamplesPerSec, 44100u);
    EXPECT_EQ(w.outputFormat.nAvgBytesPerSec, 176400u);
    EXPECT_EQ(w.outputFormat.nBlockAlign, 4);
    EXPECT_EQ(w.outputFormat.cbSize, 0);
    EXPECT_EQ(w.outputLength, 2000u);
    w.Rewind();
    ASSERT_TRUE(w.BeginDecode());
    EXPECT_FALSE(w.BeginDecode());
    std::string got(3000, '\0');
    EXPECT_EQ(w.Read(got.data(), 0), 0);
    EXPECT_EQ(w.Read(got.data(), 1500), 1500);
    EXPECT_EQ(w.Read(got.data() + 1500, 1500), 500);
    EXPECT_EQ(w.Read(got.data(), 10), 0);
    got.resize(2000);
    EXPECT_EQ(got, data);
    // Rewind starts over.
    w.Rewind();
    std::string again(8, '\0');
    EXPECT_EQ(w.Read(again.data(), 8), 8);
    EXPECT_EQ(again, data.substr(0, 8));
    EXPECT_TRUE(w.EndDecode());
    EXPECT_FALSE(w.EndDecode());
    EXPECT_TRUE(w.Close());
    EXPECT_FALSE(w.Close());
    EXPECT_EQ(w.Read(again.data(), 8), -1);
}

TEST(WavePcm, ReadBeforeBeginDecodeLogsEachCall) {
    DFile file;
    ASSERT_TRUE(
        soundtest::OpenBytes(file, toolfmt::WaveFile(Pcm(1, 22050), Bytes(Ramp(10))), "snd/a.wav"));
    DWave w;
    ASSERT_TRUE(w.Open(file));
    LogCapture log;
    char b[4];
    EXPECT_EQ(w.Read(b, 4), -1);
    EXPECT_EQ(w.Read(b, 4), -1);
    EXPECT_EQ(Count(g_log, "[DWave] Run BeginDecode before Read 'snd/a.wav'\r\n"), 2u) << g_log;
}

TEST(WavePcm, LayoutsAndFormats) {
    const std::string data = Bytes(Ramp(64));  // 128 bytes
    const WaveFormat mono = Pcm(1, 22050);
    const std::string fmt16 = toolfmt::FormatBytes(mono).substr(0, 16);
    auto riff = [](const std::string& body) { return toolfmt::Riff("WAVE", body); };
    auto with = [&](auto change) {
        WaveFormat f = mono;
        change(f);
        return riff(Chunk("fmt ", toolfmt::FormatBytes(f)) + Chunk("data", data));
    };
    struct Row {
        const char* what;
        std::string file;
        bool opens;
        uint32_t length = 0;
        uint32_t avg = 0;
    };
    const Row rows[] = {
        {"16-byte fmt, LIST after data",
         riff(Chunk("fmt ", fmt16) + Chunk("data", data) + toolfmt::List("INFO", "abcd")), true,
         128, 44100},
        {"14-byte fmt", riff(Chunk("fmt ", fmt16.substr(0, 14)) + Chunk("data", data)), false},
        {"odd chunk before data",
         riff(Chunk("fmt ", fmt16) + Chunk("junk", "xyz") + Chunk("data", data)), true, 128, 44100},
        {"data size beyond the file, cut to whole frames",
         riff(Chunk("fmt ", fmt16)) + std::string("data\xff\xff\xff\x7f", 8) + data + "z", true,
         128, 44100},
        {"fmt size beyond the file",
         riff(std::string("fmt \x00\x00\x00\x7f", 8) + fmt16 + Chunk("data", data)), false},
        {"chunk running past the end before data",
         riff(Chunk("fmt ", fmt16) + std::string("junk\x00\x10\x00\x00", 8) + Chunk("data", data)),
         false},
        {"no data", riff(Chunk("fmt ", fmt16)), false},
        {"no fmt", riff(Chunk("data", data)), false},
        {"three channels", with([](WaveFormat& f) { f.channels = 3; }), false},
        {"no channels", with([](WaveFormat& f) { f.channels = 0; }), false},
        {"12 bits", with([](WaveFormat& f) { f.bits = 12; }), false},
        {"block alignment 0", with([](WaveFormat& f) { f.blockAlign = 0xFFFF; }), false},
        {"block alignment 3", with([](WaveFormat& f) { f.blockAlign = 3; }), false},
        {"rate 0", with([](WaveFormat& f) { f.rate = 0; }), false},
        {"rate 1 MHz", with([](WaveFormat& f) { f.rate = 1000000; }), false},
        {"byte rate wrong: recomputed", with([](WaveFormat& f) { f.avgBytes = 7; }), true, 128,
         44100},
        {"8-bit", with([](WaveFormat& f) { f.bits = 8; }), true, 128, 22050},
        {"short header", std::string("RIFF\x10\0\0\0WAV", 11), false},
        {"not RIFF", std::string(64, 'x'), false},
    };
    for (const Row& r : rows) {
        DFile file;
        ASSERT_TRUE(soundtest::OpenBytes(file, r.file));
        DWave w;
        EXPECT_EQ(w.Open(file), r.opens) << r.what;
        if (!r.opens) {
            EXPECT_FALSE(w.opened);
            continue;
        }
        EXPECT_EQ(w.outputLength, r.length) << r.what;
        EXPECT_EQ(w.outputFormat.nAvgBytesPerSec, r.avg) << r.what;
        std::string out;
        ASSERT_TRUE(ReadAll(r.file, out)) << r.what;
        EXPECT_EQ(out, data.substr(0, r.length)) << r.what;
    }
}

TEST(WavePcm, SeekSkipsWholeBlocks) {
    const std::vector<int16_t> samples = Ramp(44100 * 2);  // one second, stereo
    const std::string data = Bytes(samples);
    struct Row {
        float seconds;
        uint32_t skipped;
    };
    const Row rows[] = {{0.5f, 88200}, {0.12345f, 21776}, {-1.0f, 0}, {5.0f, 176400}};
    for (const Row& r : rows) {
        DFile file;
        ASSERT_TRUE(soundtest::OpenBytes(file, toolfmt::WaveFile(Pcm(2, 44100), data)));
        DWave w;
        ASSERT_TRUE(w.Open(file));
        w.Rewind();
        ASSERT_TRUE(w.BeginDecode());
        w.Seek(r.seconds);
        char b[4] = {};
        const int32_t got = w.Read(b, 4);
        if (r.skipped == data.size()) {
            EXPECT_EQ(got, 0);
            continue;
        }
        ASSERT_EQ(got, 4) << r.seconds;
        EXPECT_EQ(std::string(b, 4), data.substr(r.skipped, 4)) << r.seconds;
    }
}

TEST(Avi, ReadsOnlyTheAudioStreamsChunks) {
    const std::vector<int16_t> samples = Ramp(300);
    const std::string all = Bytes(samples);
    const std::vector<std::string> parts = {all.substr(0, 101), all.substr(101, 200),
                                            all.substr(301)};
    for (uint32_t stream : {0u, 1u, 3u}) {
        const std::string avi = toolfmt::AviFile(Pcm(1, 22050, 8), parts, stream);
        DWave w;
        std::string out;
        ASSERT_TRUE(ReadAll(avi, out, &w)) << stream;
        EXPECT_EQ(w.kind, DWave::kAvi);
        EXPECT_EQ(w.outputFormat.nChannels, 1);
        EXPECT_EQ(w.outputFormat.wBitsPerSample, 8);
        EXPECT_EQ(out, all) << stream;
        // Seek lands across chunk borders.
        w.Rewind();
        ASSERT_TRUE(w.BeginDecode());
        w.Seek(250.0f / 22050.0f);
        char b[3];
        ASSERT_EQ(w.Read(b, 3), 3);
        EXPECT_EQ(std::string(b, 3), all.substr(250, 3));
        w.EndDecode();
    }
}

TEST(Avi, RefusesAviWithoutAudio) {
    std::string avi = toolfmt::AviFile(Pcm(1, 22050), {"abcd"}, 1);
    // Turn the audio stream header into a video one.
    const size_t at = avi.find("auds");
    ASSERT_NE(at, std::string::npos);
    avi.replace(at, 4, "vids");
    DFile file;
    ASSERT_TRUE(soundtest::OpenBytes(file, avi));
    DWave w;
    EXPECT_FALSE(w.Open(file));
}

// ---- Compressed formats through the compression manager ----

struct AcmCase {
    const char* what;
    WaveFormat format;
    std::string data;
    std::vector<int16_t> want;
};

std::vector<AcmCase> AcmCases(uint32_t frames) {
    std::vector<AcmCase> cases;
    for (uint16_t ch : {1, 2}) {
        const auto tone = adpcmtest::Tone(frames, ch, 500, 22050);
        {
            const uint16_t align = uint16_t(256 * ch);
            auto e = adpcmtest::ImaEncode(tone, ch, align);
            WaveFormat f;
            f.tag = WAVE_FORMAT_IMA_ADPCM;
            f.channels = ch;
            f.bits = 4;
            f.blockAlign = align;
            const uint32_t per = adpcmtest::ImaFramesPerBlock(align, ch);
            f.extra = std::string{char(per & 0xFF), char(per >> 8)};
            cases.push_back({ch == 1 ? "IMA mono" : "IMA stereo", f, e.bytes, e.decoded});
        }
        {
            const uint16_t align = uint16_t(256 * ch);
            auto e = adpcmtest::MsEncode(tone, ch, align);
            WaveFormat f;
            f.tag = WAVE_FORMAT_ADPCM;
            f.channels = ch;
            f.bits = 4;
            f.blockAlign = align;
            f.extra = adpcmtest::MsExtra(adpcmtest::MsFramesPerBlock(align, ch));
            cases.push_back({ch == 1 ? "MS mono" : "MS stereo", f, e.bytes, e.decoded});
        }
    }
    for (uint16_t tag : {WAVE_FORMAT_MULAW, WAVE_FORMAT_ALAW}) {
        WaveFormat f;
        f.tag = tag;
        f.channels = 1;
        f.bits = 8;
        f.rate = 8000;
        std::string codes;
        std::vector<int16_t> want;
        for (uint32_t i = 0; i < frames; ++i) {
            const uint8_t c = uint8_t(i * 37);
            codes += char(c);
            want.push_back(tag == WAVE_FORMAT_MULAW ? acm::MulawToLinear(c) : acm::AlawToLinear(c));
        }
        cases.push_back({tag == WAVE_FORMAT_MULAW ? "mu-law" : "A-law", f, codes, want});
    }
    return cases;
}

TEST(WaveAcm, DecodesEachCodec) {
    // Far more than one block group, so refills run.
    for (const AcmCase& c : AcmCases(600000)) {
        for (bool avi : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.what << (avi ? " in AVI" : ""));
            const std::string bytes =
                avi ? toolfmt::AviFile(c.format, {c.data.substr(0, 1001), c.data.substr(1001)}, 1)
                    : toolfmt::WaveFile(c.format, c.data);
            DWave w;
            std::string out;
            ASSERT_TRUE(ReadAll(bytes, out, &w));
            EXPECT_EQ(w.kind, avi ? DWave::kAvi | DWave::kAcm : DWave::kAcm);
            EXPECT_EQ(w.outputFormat.wBitsPerSample, 16);
            EXPECT_EQ(w.outputFormat.nChannels, c.format.channels);
            EXPECT_EQ(out.size(), w.outputLength);
            ASSERT_GE(out.size(), c.want.size() * 2);
            EXPECT_EQ(out.substr(0, c.want.size() * 2), Bytes(c.want));
        }
    }
}

TEST(WaveAcm, ShortLastBlockStopsAtTheOutputLength) {
    // 505 frames per mono block; 1.5 blocks of input.
    for (const AcmCase& c : AcmCases(757)) {
        SCOPED_TRACE(c.what);
        DWave w;
        std::string out;
        ASSERT_TRUE(ReadAll(toolfmt::WaveFile(c.format, c.data), out, &w));
        EXPECT_EQ(out.size(), w.outputLength);
        // The last block's coded frames only: at most a group past the input.
        EXPECT_GE(out.size(), c.want.size() * 2);
        EXPECT_LT(out.size(), c.want.size() * 2 + 16 * c.format.channels);
        EXPECT_EQ(out.substr(0, c.want.size() * 2), Bytes(c.want));
    }
}

TEST(WaveAcm, SeekSkipsDecodedBytes) {
    for (const AcmCase& c : AcmCases(30000)) {
        SCOPED_TRACE(c.what);
        DFile file;
        ASSERT_TRUE(soundtest::OpenBytes(file, toolfmt::WaveFile(c.format, c.data)));
        DWave w;
        ASSERT_TRUE(w.Open(file));
        w.Rewind();
        ASSERT_TRUE(w.BeginDecode());
        w.Seek(0.5f);
        const size_t frame = size_t(c.format.rate / 2);
        int16_t b[2];
        ASSERT_EQ(w.Read(b, 4), 4);
        EXPECT_EQ(b[0], c.want[frame * c.format.channels]);
    }
}

TEST(WaveAcm, RefusedFormatsLogTheirFile) {
    auto ima = [](auto change) {
        WaveFormat f;
        f.tag = WAVE_FORMAT_IMA_ADPCM;
        f.bits = 4;
        f.blockAlign = 256;
        f.extra = std::string("\xf9\x01", 2);
        change(f);
        return toolfmt::WaveFile(f, std::string(512, '\x11'));
    };
    struct Row {
        const char* what;
        std::string file;
        bool logged;
    };
    const Row rows[] = {
        {"codec data beyond the chunk", ima([](WaveFormat& f) { f.cbSize = 40; }), true},
        {"block alignment 0", ima([](WaveFormat& f) { f.blockAlign = 0xFFFF; }), true},
        {"three channels", ima([](WaveFormat& f) { f.channels = 3; }), true},
        {"MPEG layer III", ima([](WaveFormat& f) {
             f.tag = WAVE_FORMAT_MPEGLAYER3;
             f.bits = 0;
             f.blockAlign = 1;
             f.extra = std::string(12, '\0');
         }),
         true},
    };
    for (const Row& r : rows) {
        LogCapture log;
        DFile file;
        ASSERT_TRUE(soundtest::OpenBytes(file, r.file, "se/x.wav"));
        DWave w;
        EXPECT_FALSE(w.Open(file)) << r.what;
        EXPECT_EQ(Count(g_log, "[DWave] Can't init ACM to 'se/x.wav'\r\n"), r.logged ? 1u : 0u)
            << r.what << ": " << g_log;
    }
}

TEST(Truncation, EveryCutIsRefusedOrReadSafely) {
    // Each source cut at many lengths: Open fails, or reading ends cleanly
    // within what the cut file can give.
    std::vector<std::string> files;
    files.push_back(toolfmt::WaveFile(Pcm(2, 22050), Bytes(Ramp(400))));
    for (const AcmCase& c : AcmCases(1200)) {
        files.push_back(toolfmt::WaveFile(c.format, c.data));
        files.push_back(toolfmt::AviFile(c.format, {c.data.substr(0, 300), c.data.substr(300)}, 1));
    }
    for (const std::string& whole : files) {
        for (size_t cut = 0; cut < whole.size(); cut += 1 + cut / 16) {
            const std::string part = whole.substr(0, cut);
            DWave w;
            std::string out;
            if (!ReadAll(part, out, &w)) continue;
            EXPECT_EQ(out.size(), w.outputLength) << cut;
        }
    }
}

}  // namespace
