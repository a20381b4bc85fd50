// Output against libmpg123 on streams made at test time.
#include <gtest/gtest.h>

#include "tests/sound/mpeg/mp3_writer.h"

#ifdef ORV_HAVE_MPG123
#include <random>

#include "tests/support/mp3_reference.h"

using namespace mp3ref;

namespace {

struct Diff {
    double rms = 0;
    int maxAbs = 0;
};

Diff Compare(const Pcm& a, const Pcm& b) {
    Diff d;
    double sum = 0;
    size_t n = 0;
    for (size_t i = 0; i < a.samples.size() && i < b.samples.size(); ++i) {
        int x = a.samples[i], y = b.samples[i];
        if (x == 32767 || x == -32768 || y == 32767 || y == -32768) continue;  // clipped
        int e = x - y;
        sum += double(e) * e;
        ++n;
        if (std::abs(e) > d.maxAbs) d.maxAbs = std::abs(e);
    }
    d.rms = n ? std::sqrt(sum / double(n)) : 0;
    return d;
}

void ExpectMatches(const std::vector<uint8_t>& stream, const std::string& what) {
    Reference ref;
    ASSERT_TRUE(ref.ok());
    Pcm want = ref.Decode(stream);
    ASSERT_FALSE(want.samples.empty()) << what;
    auto d = std::make_unique<mpeg::Mp3Decoder>();
    Pcm got = DecodeOwn(stream, *d);
    // Length, rate and channels do not depend on the sample values.
    EXPECT_EQ(got.rate, want.rate) << what;
    EXPECT_EQ(got.channels, want.channels) << what;
    EXPECT_EQ(got.samples.size(), want.samples.size()) << what;
    if (!mpeg::Mp3StandardTablesPresent())
        GTEST_SKIP() << "the standard's synthesis window and Huffman tables are not linked in "
                        "(sound/mpeg/mp3dec_stdtables.cpp)";
    Diff diff = Compare(got, want);
    EXPECT_LT(diff.rms, 0.6) << what;
    EXPECT_LE(diff.maxAbs, 4) << what;
}

struct EncodeCase {
    const char* tool;
    const char* args;
    int rate;
    int channels;
};

class Mp3Reference : public testing::TestWithParam<EncodeCase> {};

TEST_P(Mp3Reference, MatchesLibmpg123) {
    const EncodeCase& c = GetParam();
    if (!HaveTool(c.tool)) GTEST_SKIP() << c.tool << " is not installed (scripts/install-deps.sh)";
    const std::string base = TempDir() + "/mp3ref";
    const std::string wav = base + ".wav", out = base + ".mp";
    WriteWav(wav, c.rate, c.channels, 3.0);
    auto file = Encode(c.tool, c.args, wav, out);
    ASSERT_FALSE(file.empty()) << c.tool << " " << c.args;
    ExpectMatches(Frames(file), std::string(c.tool) + " " + c.args);
}

const EncodeCase kCases[] = {
    {"lame", "-b 32 --resample 32", 32000, 2},
    {"lame", "-b 64", 44100, 2},
    {"lame", "-b 128", 44100, 2},
    {"lame", "-b 320", 44100, 2},
    {"lame", "-b 192 -m s", 48000, 2},
    {"lame", "-b 128 -m j", 44100, 2},
    {"lame", "-b 128 -m f", 44100, 2},  // MS in every frame
    {"lame", "-V 2", 44100, 2},
    {"lame", "-V 6 -m m", 44100, 1},
    {"lame", "-b 64 -m m", 48000, 1},
    {"lame", "-b 64", 22050, 2},
    {"lame", "-b 48", 24000, 2},
    {"lame", "-b 32 -m m", 16000, 1},
    {"lame", "-b 24", 11025, 2},
    {"lame", "-b 16 -m m", 8000, 1},
    {"lame", "-V 4", 22050, 2},
    {"lame", "-b 128 -p", 44100, 2},  // CRC in every frame
    {"lame", "-b 24 -p -m m", 12000, 1},
    {"twolame", "-b 192", 44100, 2},
    {"twolame", "-b 384", 48000, 2},
    {"twolame", "-b 64 -m m", 32000, 1},
    {"twolame", "-b 128 -m j", 44100, 2},
    {"twolame", "-b 96", 22050, 2},
};
INSTANTIATE_TEST_SUITE_P(Streams, Mp3Reference, testing::ValuesIn(kCases));

// Free-format streams (bitrate index 0) are refused at the first frame.
TEST(Mp3ReferenceFreeFormat, IsRefused) {
    if (!HaveTool("lame")) GTEST_SKIP() << "lame is not installed (scripts/install-deps.sh)";
    const std::string base = TempDir() + "/mp3free";
    WriteWav(base + ".wav", 44100, 2, 1.0);
    auto file = Encode("lame", "--freeformat -b 400", base + ".wav", base + ".mp3");
    ASSERT_FALSE(file.empty());
    auto s = Frames(file);
    ASSERT_GE(s.size(), 4u);
    ASSERT_EQ(s[2] >> 4, 0) << "not a free-format stream";
    auto d = std::make_unique<mpeg::Mp3Decoder>();
    mpeg::Mp3DecoderInit(*d);
    EXPECT_FALSE(mpeg::Mp3DecoderStart(s.data(), *d, s.size()));
    EXPECT_EQ(d->result, mpeg::kMp3BadHeader);
}

// Layer I has no Debian encoder: random frames from the test writer, every allocation width and
// joint-stereo bound.
TEST(Mp3ReferenceLayer1, RandomFramesMatchLibmpg123) {
    std::mt19937 rng(7);
    for (int mode : {0, 1, 3}) {
        std::vector<uint8_t> s;
        for (int n = 0; n < 60; ++n) {
            mp3test::Layer1Frame f;
            f.h.bitrateIndex = 14;
            f.h.mode = mode;
            f.h.modeExt = static_cast<int>(rng() % 4);
            for (int ch = 0; ch < 2; ++ch)
                for (int sb = 0; sb < 32; ++sb) {
                    f.alloc[ch][sb] = sb < 20 ? static_cast<int>(rng() % 15) : 0;
                    f.scale[ch][sb] = 10 + static_cast<int>(rng() % 40);
                    for (int g = 0; g < 12; ++g)
                        f.samples[ch][g][sb] =
                            static_cast<int>(rng() % ((1u << (f.alloc[ch][sb] + 1)) - 1));
                }
            auto fr = mp3test::WriteLayer1(f);
            s.insert(s.end(), fr.begin(), fr.end());
        }
        ExpectMatches(s, "layer I mode " + std::to_string(mode));
    }
}

}  // namespace

#else

TEST(Mp3Reference, Libmpg123Missing) {
    GTEST_SKIP() << "libmpg123-dev is not installed (scripts/install-deps.sh)";
}

#endif
