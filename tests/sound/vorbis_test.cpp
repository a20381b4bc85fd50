#include "sound/DWave.h"
#include "tests/support/sound_test_util.h"
#include "tests/support/vorbis_encode.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using vosk::DFile;
using vosk::DWave;

std::string ReadRest(DWave& w, int32_t piece = 1000) {
    std::string out;
    std::string buf(size_t(piece), '\0');
    for (;;) {
        const int32_t r = w.Read(buf.data(), piece);
        if (r <= 0) break;
        out.append(buf.data(), size_t(r));
    }
    return out;
}

TEST(Vorbis, OpensReadsToTheEndAndRewinds) {
    struct Row {
        uint32_t channels;
        uint32_t rate;
        uint32_t frames;
    };
    const Row rows[] = {{1, 22050, 22050}, {2, 44100, 30000}};
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.channels << "ch " << r.rate);
        const std::string ogg = soundtest::EncodeVorbis(r.channels, r.rate, r.frames, 440);
        DFile file;
        ASSERT_TRUE(soundtest::OpenBytes(file, ogg, "bgm.ogg"));
        DWave w;
        ASSERT_TRUE(w.Open(file));
        file.Close();
        EXPECT_EQ(w.kind, DWave::kVorbis);
        EXPECT_EQ(w.outputFormat.wFormatTag, 1);
        EXPECT_EQ(w.outputFormat.nChannels, r.channels);
        EXPECT_EQ(w.outputFormat.nSamplesPerSec, r.rate);
        EXPECT_EQ(w.outputFormat.nBlockAlign, 2 * r.channels);
        EXPECT_EQ(w.outputFormat.nAvgBytesPerSec, r.rate * 2 * r.channels);
        EXPECT_EQ(w.outputFormat.wBitsPerSample, 16);
        EXPECT_EQ(w.outputFormat.cbSize, 18);
        EXPECT_EQ(w.outputLength, r.frames * 2 * r.channels);

        w.Rewind();
        ASSERT_TRUE(w.BeginDecode());
        const std::string all = ReadRest(w, 777);
        EXPECT_EQ(all.size(), w.outputLength);
        // Read to its end: 0 until Rewind.
        char b[16];
        EXPECT_EQ(w.Read(b, 16), 0);
        EXPECT_EQ(w.Read(b, 16), 0);
        w.Rewind();
        EXPECT_EQ(ReadRest(w, 4096), all);

        // The tone is really there: energy well above silence.
        double energy = 0;
        for (size_t i = 0; i + 1 < all.size(); i += 2) {
            const int16_t v = int16_t(uint8_t(all[i]) | uint8_t(all[i + 1]) << 8);
            energy += double(v) * v;
        }
        EXPECT_GT(energy / double(all.size() / 2), 1e6);

        // Seek from the current position, then from further on.
        w.Rewind();
        w.Seek(0.25f);
        const std::string after = ReadRest(w);
        const size_t skip = size_t(r.rate / 4) * w.outputFormat.nBlockAlign;
        ASSERT_EQ(after.size(), all.size() - skip);
        int worst = 0;
        for (size_t i = 0; i + 1 < after.size(); i += 2) {
            const int a = int16_t(uint8_t(after[i]) | uint8_t(after[i + 1]) << 8);
            const int c = int16_t(uint8_t(all[skip + i]) | uint8_t(all[skip + i + 1]) << 8);
            worst = std::max(worst, std::abs(a - c));
        }
        EXPECT_LE(worst, 2);
        EXPECT_TRUE(w.EndDecode());
        EXPECT_TRUE(w.Close());
    }
}

TEST(Vorbis, RefusesDamagedStreams) {
    const std::string ogg = soundtest::EncodeVorbis(1, 22050, 4000, 300);
    std::string badHeader = ogg;
    badHeader[40] ^= 0x55;  // inside the identification header
    struct Row {
        const char* what;
        std::string bytes;
    };
    const Row rows[] = {
        {"page magic only", std::string("OggS") + std::string(60, '\0')},
        {"damaged identification header", badHeader},
        {"first page only", ogg.substr(0, 58)},
        {"six channels", soundtest::EncodeVorbis(6, 22050, 2000, 300)},
    };
    for (const Row& r : rows) {
        DFile file;
        ASSERT_TRUE(soundtest::OpenBytes(file, r.bytes));
        DWave w;
        EXPECT_FALSE(w.Open(file)) << r.what;
    }
}

TEST(Vorbis, TruncatedStreamReadsWhatIsThere) {
    const std::string ogg = soundtest::EncodeVorbis(2, 22050, 44100, 440);
    for (size_t cut : {ogg.size() / 2, ogg.size() * 3 / 4, ogg.size() - 1}) {
        DFile file;
        ASSERT_TRUE(soundtest::OpenBytes(file, ogg.substr(0, cut)));
        DWave w;
        if (!w.Open(file)) continue;
        w.Rewind();
        ASSERT_TRUE(w.BeginDecode());
        const std::string all = ReadRest(w);
        EXPECT_LE(all.size(), w.outputLength);
        EXPECT_EQ(w.Read(nullptr, 10), 0);
    }
}

}  // namespace
