#include "compat/acm/acm.h"
#include "compat/acm/acm_codec.h"
#include "compat/win32/win32_report.h"
#include "tests/support/adpcm_encode.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using adpcmtest::Encoded;

// A format header with its codec data behind it, as a file stores it.
struct Format {
    std::vector<uint8_t> bytes;
    WAVEFORMATEX* get() { return reinterpret_cast<WAVEFORMATEX*>(bytes.data()); }
};

Format MakeFormat(uint16_t tag, uint16_t ch, uint32_t rate, uint16_t align, uint16_t bits,
                  const std::string& extra = "") {
    Format f;
    f.bytes.resize(sizeof(WAVEFORMATEX) + extra.size());
    WAVEFORMATEX w{tag, ch, rate, rate * align, align, bits, uint16_t(extra.size())};
    std::memcpy(f.bytes.data(), &w, sizeof w);
    std::memcpy(f.bytes.data() + sizeof w, extra.data(), extra.size());
    return f;
}

std::string ImaExtra(uint32_t frames) {
    return {char(frames & 0xFF), char(frames >> 8)};
}

std::vector<std::string>& Reports() {
    static std::vector<std::string> r;
    return r;
}

void Hook(int32_t, const char16_t* text) {
    std::string s;
    for (const char16_t* p = text; *p; ++p) s += char(*p < 0x80 ? *p : '?');
    Reports().push_back(s);
}

// Opens a stream to 16-bit PCM (or `dst`), converts all of `src` in one call.
MMRESULT Convert(WAVEFORMATEX* srcFormat, const std::string& src, std::vector<int16_t>& out,
                 const WAVEFORMATEX* dst = nullptr, uint32_t* sized = nullptr) {
    WAVEFORMATEX d{};
    if (dst) {
        d = *dst;
    } else {
        d.wFormatTag = WAVE_FORMAT_PCM;
        MMRESULT r =
            acmFormatSuggest(nullptr, srcFormat, &d, sizeof d, ACM_FORMATSUGGESTF_WFORMATTAG);
        if (r) return r;
    }
    HACMSTREAM h = nullptr;
    MMRESULT r = acmStreamOpen(&h, nullptr, srcFormat, &d, nullptr, 0, 0, 0);
    if (r) return r;
    uint32_t size = 0;
    EXPECT_EQ(acmStreamSize(h, uint32_t(src.size()), &size, ACM_STREAMSIZEF_SOURCE), 0u);
    if (sized) *sized = size;
    std::vector<uint8_t> in(src.begin(), src.end());
    std::vector<uint8_t> dstBytes(size + 64, 0xCD);
    ACMSTREAMHEADER hdr{};
    hdr.cbStruct = sizeof hdr;
    hdr.pbSrc = in.data();
    hdr.cbSrcLength = uint32_t(in.size());
    hdr.pbDst = dstBytes.data();
    hdr.cbDstLength = uint32_t(dstBytes.size());
    EXPECT_EQ(acmStreamPrepareHeader(h, &hdr, 0), 0u);
    r = acmStreamConvert(h, &hdr, 0);
    EXPECT_EQ(hdr.cbDstLengthUsed, size);
    EXPECT_EQ(acmStreamUnprepareHeader(h, &hdr, 0), 0u);
    EXPECT_EQ(acmStreamClose(h, 0), 0u);
    if (d.wBitsPerSample == 16) {
        out.resize(hdr.cbDstLengthUsed / 2);
        std::memcpy(out.data(), dstBytes.data(), out.size() * 2);
    } else {
        out.assign(dstBytes.begin(), dstBytes.begin() + hdr.cbDstLengthUsed);
    }
    return r;
}

// ---- G.711 ----

// The G.711 compressors, from the standard's segment tables.
uint8_t MulawEncode(int x) {
    const int bias = 0x84;
    int sign = x < 0 ? 0x80 : 0;
    int mag = std::min(std::abs(x), 32635) + bias;
    int exp = 7;
    for (int mask = 0x4000; !(mag & mask) && exp > 0; mask >>= 1) --exp;
    const int mant = (mag >> (exp + 3)) & 0x0F;
    return uint8_t(~(sign | (exp << 4) | mant));
}

uint8_t AlawEncode(int x) {
    int sign = x >= 0 ? 0x80 : 0;
    int mag = std::min(x >= 0 ? x : -x - 1, 32767) >> 3;  // 13-bit magnitude
    int seg = 0;
    for (int v = mag >> 5; v; v >>= 1) ++seg;
    const int mant = seg == 0 ? (mag >> 1) & 0x0F : (mag >> seg) & 0x0F;
    return uint8_t((sign | (seg << 4) | mant) ^ 0x55);
}

TEST(G711, KnownCodes) {
    struct Row {
        uint8_t code;
        int16_t mu;
        int16_t a;
    };
    const Row rows[] = {
        {0x00, -32124, -5504}, {0x80, 32124, 5504}, {0xFF, 0, 848},      {0x7F, 0, -848},
        {0xD5, 716, 8},        {0x55, -716, -8},    {0xAA, 5372, 32256}, {0x2A, -5372, -32256},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(acm::MulawToLinear(r.code), r.mu) << int(r.code);
        EXPECT_EQ(acm::AlawToLinear(r.code), r.a) << int(r.code);
    }
}

TEST(G711, EveryCodeRoundTripsThroughTheCompressor) {
    for (int c = 0; c < 256; ++c) {
        const int16_t mu = acm::MulawToLinear(uint8_t(c));
        // Both zero codes of mu-law expand to 0, which compresses to 0xFF.
        EXPECT_EQ(MulawEncode(mu), c == 0x7F ? 0xFF : c) << c;
        EXPECT_EQ(AlawEncode(acm::AlawToLinear(uint8_t(c))), c) << c;
    }
}

TEST(G711, StreamsDecodeEverySample) {
    std::string codes;
    for (int c = 0; c < 256; ++c) codes += char(c);
    for (uint16_t tag : {WAVE_FORMAT_MULAW, WAVE_FORMAT_ALAW}) {
        Format f = MakeFormat(tag, 2, 8000, 2, 8);
        std::vector<int16_t> out;
        ASSERT_EQ(Convert(f.get(), codes, out), 0u);
        ASSERT_EQ(out.size(), 256u);
        for (int c = 0; c < 256; ++c)
            EXPECT_EQ(out[c], tag == WAVE_FORMAT_MULAW ? acm::MulawToLinear(uint8_t(c))
                                                       : acm::AlawToLinear(uint8_t(c)));
    }
}

// ---- IMA ADPCM ----

TEST(ImaAdpcm, HandComputedBlock) {
    // Predictor 0, step index 0; nibbles 7, 7, then 8 (minus, smallest).
    const uint8_t block[8] = {0, 0, 0, 0, 0x77, 0x08, 0x00, 0x00};
    int16_t out[9];
    acm::ImaDecodeBlock(block, 8, 1, 9, out);
    // step 7: 0 + 7 + 3 + 1 = 11; step 16 (index 8): 2 + 16 + 8 + 4 = 30;
    // then index 16, step 34: -(34 >> 3) = -4; index 15, step 31: +3 ...
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[1], 11);
    EXPECT_EQ(out[2], 41);
    EXPECT_EQ(out[3], 37);
    EXPECT_EQ(out[4], 40);
}

TEST(ImaAdpcm, MatchesTheReferenceEncoder) {
    struct Row {
        uint16_t channels;
        uint16_t align;
        uint32_t frames;
    };
    const Row rows[] = {
        {1, 256, 505 * 3}, {1, 1024, 2041 * 2 + 300}, {2, 512, 505 * 4 + 17}, {2, 2048, 2041}};
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.channels << "ch align " << r.align);
        const auto tone = adpcmtest::Tone(r.frames, r.channels, 440, 22050);
        const Encoded e = adpcmtest::ImaEncode(tone, r.channels, r.align);
        const uint32_t perBlock = adpcmtest::ImaFramesPerBlock(r.align, r.channels);
        Format f =
            MakeFormat(WAVE_FORMAT_IMA_ADPCM, r.channels, 22050, r.align, 4, ImaExtra(perBlock));
        std::vector<int16_t> out;
        ASSERT_EQ(Convert(f.get(), e.bytes, out), 0u);
        ASSERT_GE(out.size(), e.decoded.size());
        // A part block ends with whole groups: at most 7 coded frames past the input.
        EXPECT_LT(out.size(), e.decoded.size() + 8 * r.channels);
        EXPECT_TRUE(std::equal(e.decoded.begin(), e.decoded.end(), out.begin()));
        // And the decoded tone is close to the input.
        double err = 0;
        for (size_t i = 0; i < tone.size(); ++i) err += std::abs(out[i] - tone[i]);
        EXPECT_LT(err / double(tone.size()), 400.0);
    }
}

// ---- MS ADPCM ----

TEST(MsAdpcm, MatchesTheReferenceEncoder) {
    struct Row {
        uint16_t channels;
        uint16_t align;
        uint32_t frames;
        int delta0;
    };
    const Row rows[] = {{1, 256, 500 * 7, 16},
                        {1, 512, 1012 * 2 + 100, 200},
                        {2, 512, 500 * 8 + 31, 64},
                        {2, 1024, 1012 * 3, 1000}};
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.channels << "ch align " << r.align);
        const auto tone = adpcmtest::Tone(r.frames, r.channels, 300, 22050);
        const Encoded e = adpcmtest::MsEncode(tone, r.channels, r.align, r.delta0);
        const uint32_t perBlock = adpcmtest::MsFramesPerBlock(r.align, r.channels);
        Format f = MakeFormat(WAVE_FORMAT_ADPCM, r.channels, 22050, r.align, 4,
                              adpcmtest::MsExtra(perBlock));
        std::vector<int16_t> out;
        ASSERT_EQ(Convert(f.get(), e.bytes, out), 0u);
        ASSERT_GE(out.size(), e.decoded.size());
        EXPECT_LE(out.size(), e.decoded.size() + r.channels);
        EXPECT_TRUE(std::equal(e.decoded.begin(), e.decoded.end(), out.begin()));
        double err = 0;
        for (size_t i = 0; i < tone.size(); ++i) err += std::abs(out[i] - tone[i]);
        EXPECT_LT(err / double(tone.size()), 600.0);
    }
}

// ---- Damaged and truncated blocks ----

TEST(DamagedBlocks, DecodeToSilence) {
    std::vector<int16_t> out(2041 * 2, 0x5555);
    std::vector<uint8_t> ima(1024, 0x37);
    ima[2] = 89;  // step index beyond the table
    acm::ImaDecodeBlock(ima.data(), 1024, 1, 2041, out.data());
    EXPECT_TRUE(std::all_of(out.begin(), out.begin() + 2041, [](int16_t v) { return v == 0; }));

    std::fill(out.begin(), out.end(), 0x5555);
    std::vector<uint8_t> ms(512, 0x37);
    ms[1] = 7;  // right channel's predictor past the seven coefficients
    acm::MsAdpcmDecodeBlock(ms.data(), 512, 2, 500, acm::kMsStandardCoef, 7, out.data());
    EXPECT_TRUE(std::all_of(out.begin(), out.begin() + 1000, [](int16_t v) { return v == 0; }));

    // Nibbles that keep raising the step saturate instead of overflowing.
    std::vector<uint8_t> loud(256, 0x88);
    loud[0] = 1;
    loud[1] = 0xFF;
    loud[2] = 0x7F;
    acm::MsAdpcmDecodeBlock(loud.data(), 256, 1, 500, acm::kMsStandardCoef, 7, out.data());
    EXPECT_TRUE(
        std::all_of(out.begin() + 2, out.begin() + 500, [](int16_t v) { return v == -32768; }));

    // A block shorter than its header gives silence too.
    std::fill(out.begin(), out.end(), 0x5555);
    acm::ImaDecodeBlock(ima.data(), 3, 1, 2041, out.data());
    EXPECT_TRUE(std::all_of(out.begin(), out.begin() + 2041, [](int16_t v) { return v == 0; }));
}

TEST(DamagedBlocks, PartBlockFillsItsFramesAndNoMore) {
    // The frames a part block does not hold come out as silence, never as
    // what the buffer held before.
    const auto tone = adpcmtest::Tone(505, 1, 1000, 22050);
    const Encoded e = adpcmtest::ImaEncode(tone, 1, 256);
    std::vector<int16_t> out(505, 0x5555);
    acm::ImaDecodeBlock(reinterpret_cast<const uint8_t*>(e.bytes.data()), 100, 1, 505, out.data());
    const uint32_t have = acm::ImaFramesIn(100, 1);
    EXPECT_EQ(have, 1u + 8 * 24);
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + have, e.decoded.begin()));
    EXPECT_TRUE(std::all_of(out.begin() + have, out.end(), [](int16_t v) { return v == 0; }));
}

TEST(StreamSize, CountsWholeSamplesOfAPartBlock) {
    Format ima = MakeFormat(WAVE_FORMAT_IMA_ADPCM, 1, 22050, 256, 4, ImaExtra(505));
    Format ms = MakeFormat(WAVE_FORMAT_ADPCM, 2, 22050, 512, 4, adpcmtest::MsExtra(500));
    Format mu = MakeFormat(WAVE_FORMAT_MULAW, 1, 8000, 1, 8);
    struct Row {
        WAVEFORMATEX* f;
        uint32_t in;
        uint32_t source;       // output bytes of `in` source bytes
        uint32_t destination;  // source bytes for `in` output bytes
    };
    const Row rows[] = {
        {ima.get(), 256 * 3, 505 * 2 * 3, 256},
        {ima.get(), 256 + 3, 505 * 2, 256},            // part block below its header
        {ima.get(), 256 + 8, (505 + 1 + 8) * 2, 256},  // one group
        {ms.get(), 512, 500 * 4, 512},
        {ms.get(), 512 + 14 + 1, (500 + 3) * 4, 512},
        {mu.get(), 1001, 2002, 501},
    };
    for (const Row& r : rows) {
        WAVEFORMATEX d{};
        d.wFormatTag = WAVE_FORMAT_PCM;
        ASSERT_EQ(acmFormatSuggest(nullptr, r.f, &d, sizeof d, ACM_FORMATSUGGESTF_WFORMATTAG), 0u);
        EXPECT_EQ(d.wBitsPerSample, 16);
        EXPECT_EQ(d.nChannels, r.f->nChannels);
        EXPECT_EQ(d.nSamplesPerSec, r.f->nSamplesPerSec);
        HACMSTREAM h = nullptr;
        ASSERT_EQ(acmStreamOpen(&h, nullptr, r.f, &d, nullptr, 0, 0, 0), 0u);
        uint32_t out = 0;
        EXPECT_EQ(acmStreamSize(h, r.in, &out, ACM_STREAMSIZEF_SOURCE), 0u);
        EXPECT_EQ(out, r.source) << r.f->wFormatTag << " " << r.in;
        EXPECT_EQ(acmStreamSize(h, r.in, &out, ACM_STREAMSIZEF_DESTINATION), 0u);
        EXPECT_EQ(out, r.destination) << r.f->wFormatTag << " " << r.in;
        EXPECT_EQ(acmStreamClose(h, 0), 0u);
    }
}

// ---- PCM conversions ----

TEST(Pcm, ConvertsBitsAndChannels) {
    // 8-bit stereo source: frames (0x80,0xFF), (0x00,0x40).
    Format src8 = MakeFormat(WAVE_FORMAT_PCM, 2, 11025, 2, 8);
    const std::string in8 = {char(0x80), char(0xFF), char(0x00), char(0x40)};
    struct Row {
        uint16_t ch;
        uint16_t bits;
        std::vector<int16_t> want;  // 16-bit output values, or 8-bit bytes
    };
    const Row rows[] = {
        {2, 16, {0, 127 * 256, -128 * 256, -64 * 256}},
        {1, 16, {(127 * 256) >> 1, (-192 * 256) >> 1}},
        {1, 8, {0x80 + 63, 0x80 - 96}},
        {2, 8, {0x80, 0xFF, 0x00, 0x40}},
    };
    for (const Row& r : rows) {
        WAVEFORMATEX d{WAVE_FORMAT_PCM, r.ch, 11025, 0, uint16_t(r.ch * r.bits / 8), r.bits, 0};
        d.nAvgBytesPerSec = 11025 * d.nBlockAlign;
        std::vector<int16_t> out;
        ASSERT_EQ(Convert(src8.get(), in8, out, &d), 0u);
        EXPECT_EQ(out, r.want) << r.ch << " " << r.bits;
    }
    // Mono 16-bit to stereo duplicates the channel.
    Format src16 = MakeFormat(WAVE_FORMAT_PCM, 1, 11025, 2, 16);
    WAVEFORMATEX st{WAVE_FORMAT_PCM, 2, 11025, 44100, 4, 16, 0};
    std::vector<int16_t> out;
    ASSERT_EQ(Convert(src16.get(), std::string("\x34\x12\x00\x80", 4), out, &st), 0u);
    EXPECT_EQ(out, (std::vector<int16_t>{0x1234, 0x1234, -32768, -32768}));
}

// ---- Refusals ----

TEST(Refusals, BadFormatsAreNotOpened) {
    win32SetReportHook(&Hook);
    struct Row {
        const char* what;
        Format f;
    };
    const Row rows[] = {
        {"IMA 3 bits", MakeFormat(WAVE_FORMAT_IMA_ADPCM, 1, 22050, 256, 3, ImaExtra(505))},
        {"IMA block not whole groups", MakeFormat(WAVE_FORMAT_IMA_ADPCM, 2, 22050, 250, 4)},
        {"IMA block of header only", MakeFormat(WAVE_FORMAT_IMA_ADPCM, 1, 22050, 4, 4)},
        {"IMA 3 channels", MakeFormat(WAVE_FORMAT_IMA_ADPCM, 3, 22050, 12 * 20, 4)},
        {"IMA rate 50", MakeFormat(WAVE_FORMAT_IMA_ADPCM, 1, 50, 256, 4)},
        {"MS no codec data", MakeFormat(WAVE_FORMAT_ADPCM, 1, 22050, 256, 4)},
        {"MS coefficients beyond codec data",
         MakeFormat(WAVE_FORMAT_ADPCM, 1, 22050, 256, 4, adpcmtest::MsExtra(500).substr(0, 20))},
        {"MS block below header",
         MakeFormat(WAVE_FORMAT_ADPCM, 2, 22050, 14, 4, adpcmtest::MsExtra(2))},
        {"mu-law 16 bits", MakeFormat(WAVE_FORMAT_MULAW, 1, 8000, 2, 16)},
        {"A-law no channels", MakeFormat(WAVE_FORMAT_ALAW, 0, 8000, 0, 8)},
        {"PCM 24 bits", MakeFormat(WAVE_FORMAT_PCM, 1, 8000, 3, 24)},
        {"unknown tag", MakeFormat(0x1234, 1, 8000, 1, 8)},
    };
    for (const Row& r : rows) {
        Format f = r.f;
        WAVEFORMATEX d{};
        d.wFormatTag = WAVE_FORMAT_PCM;
        EXPECT_EQ(acmFormatSuggest(nullptr, f.get(), &d, sizeof d, ACM_FORMATSUGGESTF_WFORMATTAG),
                  ACMERR_NOTPOSSIBLE)
            << r.what;
        WAVEFORMATEX pcm{WAVE_FORMAT_PCM, 1, f.get()->nSamplesPerSec, 0, 2, 16, 0};
        HACMSTREAM h = reinterpret_cast<HACMSTREAM>(1);
        EXPECT_EQ(acmStreamOpen(&h, nullptr, f.get(), &pcm, nullptr, 0, 0, 0), ACMERR_NOTPOSSIBLE)
            << r.what;
        EXPECT_EQ(h, nullptr);
    }
    win32SetReportHook(nullptr);
}

TEST(Refusals, MpegLayer3IsReportedAsMissingItsDecoder) {
    Reports().clear();
    win32SetReportHook(&Hook);
    Format f = MakeFormat(WAVE_FORMAT_MPEGLAYER3, 2, 44100, 1, 0, std::string(12, '\0'));
    WAVEFORMATEX d{};
    d.wFormatTag = WAVE_FORMAT_PCM;
    EXPECT_EQ(acmFormatSuggest(nullptr, f.get(), &d, sizeof d, ACM_FORMATSUGGESTF_WFORMATTAG),
              ACMERR_NOTPOSSIBLE);
    win32SetReportHook(nullptr);
    ASSERT_EQ(Reports().size(), 1u);
    EXPECT_NE(Reports()[0].find("MPEG layer III"), std::string::npos) << Reports()[0];
}

TEST(Refusals, BadCallsAndHandles) {
    Format f = MakeFormat(WAVE_FORMAT_MULAW, 1, 8000, 1, 8);
    WAVEFORMATEX d{WAVE_FORMAT_PCM, 1, 8000, 16000, 2, 16, 0};
    WAVEFORMATEX rate{WAVE_FORMAT_PCM, 1, 11025, 22050, 2, 16, 0};
    HACMSTREAM h = nullptr;
    EXPECT_EQ(acmStreamOpen(&h, nullptr, f.get(), &rate, nullptr, 0, 0, 0), ACMERR_NOTPOSSIBLE);
    EXPECT_EQ(acmStreamOpen(&h, nullptr, f.get(), &d, nullptr, 0, 0, ACM_STREAMOPENF_ASYNC),
              MMSYSERR_INVALFLAG);
    EXPECT_EQ(acmStreamOpen(nullptr, nullptr, f.get(), &d, nullptr, 0, 0, ACM_STREAMOPENF_QUERY),
              0u);
    ASSERT_EQ(acmStreamOpen(&h, nullptr, f.get(), &d, nullptr, 0, 0, 0), 0u);
    uint8_t src[4] = {}, dst[8];
    ACMSTREAMHEADER hdr{};
    hdr.cbStruct = sizeof hdr;
    hdr.pbSrc = src;
    hdr.cbSrcLength = 4;
    hdr.pbDst = dst;
    hdr.cbDstLength = 8;
    EXPECT_EQ(acmStreamConvert(h, &hdr, 0), ACMERR_UNPREPARED);
    ACMSTREAMHEADER small = hdr;
    small.cbStruct = 40;
    EXPECT_EQ(acmStreamPrepareHeader(h, &small, 0), MMSYSERR_INVALPARAM);
    ASSERT_EQ(acmStreamPrepareHeader(h, &hdr, 0), 0u);
    // A destination too small for everything converts what fits.
    hdr.cbDstLength = 5;
    EXPECT_EQ(acmStreamConvert(h, &hdr, 0), 0u);
    EXPECT_EQ(hdr.cbSrcLengthUsed, 2u);
    EXPECT_EQ(hdr.cbDstLengthUsed, 4u);
    EXPECT_EQ(acmStreamUnprepareHeader(h, &hdr, 0), 0u);
    EXPECT_EQ(acmStreamClose(h, 0), 0u);
    EXPECT_EQ(acmStreamClose(h, 0), MMSYSERR_INVALHANDLE);
    uint32_t out = 0;
    EXPECT_EQ(acmStreamSize(h, 4, &out, 0), MMSYSERR_INVALHANDLE);
}

}  // namespace
