// orvtool sound info and decode on fixtures of every kind the engine reads.
#include "compat/acm/acm_codec.h"
#include "tests/support/adpcm_encode.h"
#include "tests/support/vorbis_encode.h"
#include "tools/formats/riff.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace {

std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void Put(const std::string& path, const std::string& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(data.data(), std::streamsize(data.size()));
}

std::string Dir() {
    const char* tmp = std::getenv("TMPDIR");
    return std::string(tmp && *tmp ? tmp : "/tmp") + "/";
}

// Runs orvtool; its standard output and exit status.
int RunTool(const std::string& args, std::string& out) {
    const char* bin = std::getenv("ORV_BINARY_DIR");
    const std::string cmd =
        std::string(bin ? bin : ".") + "/tools/orvtool/orvtool " + args + " 2>" + Dir() + "err.txt";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return -1;
    out.clear();
    char buf[512];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    const int status = pclose(p);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

toolfmt::WaveFormat Ima(uint16_t ch) {
    toolfmt::WaveFormat f;
    f.tag = WAVE_FORMAT_IMA_ADPCM;
    f.channels = ch;
    f.bits = 4;
    f.blockAlign = uint16_t(256 * ch);
    const uint32_t per = adpcmtest::ImaFramesPerBlock(256 * ch, ch);
    f.extra = std::string{char(per & 0xFF), char(per >> 8)};
    return f;
}

TEST(SoundTool, DecodesEveryKindTo16BitWave) {
    const auto tone = adpcmtest::Tone(5050, 2, 440, 22050);
    const auto ima = adpcmtest::ImaEncode(tone, 2, 512);
    toolfmt::WaveFormat pcm8;
    pcm8.channels = 1;
    pcm8.bits = 8;
    const std::string eight("\x00\x80\xff\x40", 4);
    struct Row {
        const char* name;
        std::string file;
        const char* kind;
        std::string want;  // expected PCM, or empty to check only the size
        uint32_t channels;
        uint32_t rate;
    };
    const Row rows[] = {
        {"ima.wav", toolfmt::WaveFile(Ima(2), ima.bytes), "WAVE, compressed",
         toolfmt::Pcm16Bytes(ima.decoded), 2, 22050},
        {"pcm8.avi", toolfmt::AviFile(pcm8, {eight.substr(0, 3), eight.substr(3)}, 1),
         "AVI audio PCM", toolfmt::Pcm16Bytes({-32768, 0, 32512, -16384}), 1, 22050},
        {"music.ogg", soundtest::EncodeVorbis(1, 22050, 11025, 440), "Ogg Vorbis", "", 1, 22050},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const std::string in = Dir() + r.name;
        const std::string out = in + ".out.wav";
        Put(in, r.file);
        std::string text;
        ASSERT_EQ(RunTool("sound info " + in, text), 0);
        EXPECT_NE(text.find(std::string("kind: ") + r.kind), std::string::npos) << text;
        if (r.file.compare(0, 4, "RIFF") == 0) {
            EXPECT_NE(text.find("chunks"), std::string::npos);
        }
        ASSERT_EQ(RunTool("sound decode " + in + " " + out, text), 0);
        const std::string wav = Slurp(out);
        ASSERT_GE(wav.size(), 44u);
        EXPECT_EQ(wav.substr(0, 4), "RIFF");
        EXPECT_EQ(uint8_t(wav[22]), r.channels);
        EXPECT_EQ(uint8_t(wav[34]), 16);  // bits
        const std::string data = wav.substr(44);
        if (!r.want.empty()) {
            ASSERT_GE(data.size(), r.want.size());
            EXPECT_EQ(data.substr(0, r.want.size()), r.want);
        } else {
            EXPECT_EQ(data.size(), 11025u * 2);
        }
        // The decoded file reads back as plain PCM.
        ASSERT_EQ(RunTool("sound info " + out, text), 0);
        EXPECT_NE(text.find("kind: WAVE PCM"), std::string::npos) << text;
    }
}

TEST(SoundTool, RefusesWhatIsNoSound) {
    const std::string in = Dir() + "noise.bin";
    Put(in, std::string(100, 'x'));
    std::string text;
    EXPECT_EQ(RunTool("sound info " + in, text), 1);
    EXPECT_EQ(RunTool("sound decode " + in + " " + Dir() + "x.wav", text), 1);
    EXPECT_NE(Slurp(Dir() + "err.txt").find("no sound"), std::string::npos);
    EXPECT_EQ(RunTool("sound info " + Dir() + "missing.wav", text), 1);
    EXPECT_EQ(RunTool("sound", text), 2);
}

}  // namespace
