#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>

#include "sound/mpeg/mp3dec.h"
#include "tests/sound/mpeg/mp3_writer.h"

using namespace mpeg;
using namespace mp3test;

namespace {

std::unique_ptr<Mp3Decoder> NewDecoder() {
    auto d = std::make_unique<Mp3Decoder>();
    Mp3DecoderInit(*d);
    return d;
}

// Decodes a whole stream frame by frame; returns the frames decoded and the PCM bytes.
struct StreamRun {
    int frames = 0;
    size_t consumed = 0;
    std::vector<uint8_t> pcm;
    int result = 0;
};

StreamRun DecodeAll(const std::vector<uint8_t>& s, Mp3Decoder& d) {
    StreamRun r;
    if (!Mp3DecoderStart(s.data(), d, s.size())) {
        r.result = d.result;
        return r;
    }
    std::vector<uint8_t> out(static_cast<size_t>(d.pcmBytes));
    while (r.consumed < s.size()) {
        Mp3DecodeRequest q;
        q.input = s.data() + r.consumed;
        q.available = s.size() - r.consumed;
        q.output = out.data();
        if (!Mp3DecodeFrame(d, q)) break;
        ++r.frames;
        r.consumed += static_cast<size_t>(q.consumed);
        r.pcm.insert(r.pcm.end(), out.begin(), out.begin() + q.written);
    }
    r.result = d.result;
    return r;
}

std::vector<uint8_t> Concat(const std::vector<std::vector<uint8_t>>& frames) {
    std::vector<uint8_t> s;
    for (auto& f : frames) s.insert(s.end(), f.begin(), f.end());
    return s;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Headers and first-frame sizes.

struct HeaderCase {
    uint8_t b[4];
    bool ok;
    int result;
    int version, layer, rate, bitrate, base;
};

TEST(Mp3Header, FieldsAndRefusals) {
    const HeaderCase cases[] = {
        {{0xFF, 0xFB, 0x90, 0x64}, true, 0, 1, 3, 44100, 128000, 417},
        {{0xFF, 0xFB, 0x92, 0x64}, true, 0, 1, 3, 44100, 128000, 417},  // padded: 418
        {{0xFF, 0xF3, 0x80, 0xC4}, true, 0, 2, 3, 22050, 64000, 208},
        {{0xFF, 0xE3, 0x44, 0xC4}, true, 0, 3, 3, 12000, 32000, 192},
        {{0xFF, 0xFD, 0x90, 0x04}, true, 0, 1, 2, 44100, 160000, 522},
        {{0xFF, 0xFF, 0x40, 0x04}, true, 0, 1, 1, 44100, 128000, 136},
        {{0xFF, 0xFB, 0x00, 0x64}, false, kMp3BadHeader, 0, 0, 0, 0, 0},  // free format
        {{0xFF, 0xFB, 0xF0, 0x64}, false, kMp3BadHeader, 0, 0, 0, 0, 0},  // bitrate index 15
        {{0xFF, 0xFB, 0x9C, 0x64}, false, kMp3BadHeader, 0, 0, 0, 0, 0},  // rate index 3
        {{0xFF, 0xF9, 0x90, 0x64}, false, kMp3BadHeader, 0, 0, 0, 0, 0},  // layer bits 0
        {{0xFE, 0xFB, 0x90, 0x64}, false, kMp3NoSync, 0, 0, 0, 0, 0},
        {{0xFF, 0xDB, 0x90, 0x64}, false, kMp3NoSync, 0, 0, 0, 0, 0},
    };
    for (const HeaderCase& c : cases) {
        auto d = NewDecoder();
        std::vector<uint8_t> f(1200, 0);
        std::memcpy(f.data(), c.b, 4);
        Mp3Header h;
        bool ok = Mp3ParseFirstFrame(f.data(), f.size(), h, *d, 1);
        SCOPED_TRACE(testing::Message() << std::hex << int(c.b[1]) << " " << int(c.b[2]));
        ASSERT_EQ(ok, c.ok);
        if (!ok) {
            EXPECT_EQ(d->result, c.result);
            continue;
        }
        EXPECT_EQ(h.version, c.version);
        EXPECT_EQ(h.layer, c.layer);
        EXPECT_EQ(h.sampleRate, c.rate);
        EXPECT_EQ(h.bitrate, c.bitrate);
        EXPECT_EQ(h.baseFrameLength, c.base);
        EXPECT_EQ(h.maxFrameLength, c.base + (c.layer == 1 ? 4 : 1));
    }
}

TEST(Mp3Header, FrameLengthWithPaddingIsConsumed) {
    Layer3Frame f;
    f.h.padding = 1;
    f.h.bitrateIndex = 9;
    auto frame = WriteLayer3(f);
    ASSERT_EQ(frame.size(), 418u);
    std::vector<uint8_t> s = Concat({frame, frame});
    auto d = NewDecoder();
    StreamRun r = DecodeAll(s, *d);
    EXPECT_EQ(r.frames, 2);
    EXPECT_EQ(r.consumed, 836u);
}

TEST(Mp3Header, PcmBytesPerFrameByLayerAndVersion) {
    struct C {
        HeaderFields h;
        int bytes;
    } cases[] = {
        {{1, 3, false, 9, 0, 0, 1, 0}, 4608},  {{1, 3, false, 9, 0, 0, 3, 0}, 2304},
        {{2, 3, false, 8, 0, 0, 3, 0}, 1152},  {{3, 3, false, 8, 2, 0, 0, 0}, 2304},
        {{1, 2, false, 11, 0, 0, 0, 0}, 4608}, {{1, 1, false, 4, 0, 0, 3, 0}, 768},
    };
    for (auto& c : cases) {
        auto d = NewDecoder();
        std::vector<uint8_t> f(1500, 0);
        BitWriter w;
        PutHeader(w, c.h);
        std::memcpy(f.data(), w.bytes.data(), 4);
        Mp3Header h;
        ASSERT_TRUE(Mp3ParseFirstFrame(f.data(), f.size(), h, *d, 1));
        EXPECT_EQ(h.pcmBytes, c.bytes);
        EXPECT_EQ(d->pcmBytes, c.bytes);
    }
}

// ---------------------------------------------------------------------------------------------
// VBR headers.

TEST(Mp3Vbr, XingCountsFlagsAndRefusal) {
    struct C {
        uint32_t flags;
        bool ok;
        uint32_t frames, bytes;
    } cases[] = {
        {3, true, 1000, 555555}, {1, true, 1000, 0},
        {2, true, 0, 1000},  // byte count only: it follows the flags
        {0, false, 0, 0},        {8, false, 0, 0},
    };
    for (auto& c : cases) {
        Layer3Frame f;
        auto frame = WriteLayer3(f);
        const size_t at = 4 + 32;
        std::memcpy(frame.data() + at, "Xing", 4);
        PutBE32(frame, at + 4, c.flags);
        PutBE32(frame, at + 8, 1000);
        PutBE32(frame, at + 12, 555555);
        auto d = NewDecoder();
        Mp3Header h;
        bool ok = Mp3ParseFirstFrame(frame.data(), frame.size(), h, *d, 1);
        SCOPED_TRACE(c.flags);
        ASSERT_EQ(ok, c.ok);
        if (!ok) {
            EXPECT_EQ(d->result, kMp3BadHeader);
            continue;
        }
        EXPECT_EQ(h.vbrKind, 1);
        EXPECT_EQ(h.vbrFrames, c.frames);
        EXPECT_EQ(h.vbrBytes, c.bytes);
        EXPECT_EQ(h.bitrate, 0);
        EXPECT_EQ(h.baseFrameLength, 104);  // at 32 kbit/s
        EXPECT_EQ(h.maxFrameLength, 1045);  // at 320 kbit/s, plus padding
    }
}

TEST(Mp3Vbr, VbriFoundAt36WhateverTheMode) {
    for (int mode : {1, 3}) {
        Layer3Frame f;
        f.h.mode = mode;
        auto frame = WriteLayer3(f);
        std::memcpy(frame.data() + 36, "VBRI", 4);
        PutBE32(frame, 36 + 10, 123456);
        PutBE32(frame, 36 + 14, 777);
        auto d = NewDecoder();
        Mp3Header h;
        ASSERT_TRUE(Mp3ParseFirstFrame(frame.data(), frame.size(), h, *d, 1));
        EXPECT_EQ(h.vbrKind, 2) << mode;
        EXPECT_EQ(h.vbrBytes, 123456u);
        EXPECT_EQ(h.vbrFrames, 777u);
    }
}

// ---------------------------------------------------------------------------------------------
// Start and the frame loop.

TEST(Mp3Frames, StartNeeds156BytesAndWholeFrames) {
    Layer3Frame f;
    auto frame = WriteLayer3(f);
    ASSERT_EQ(frame.size(), 417u);
    auto d = NewDecoder();
    EXPECT_FALSE(Mp3DecoderStart(frame.data(), *d, 155));
    EXPECT_EQ(d->result, kMp3NeedData);
    ASSERT_TRUE(Mp3DecoderStart(frame.data(), *d, 417));
    std::vector<uint8_t> out(static_cast<size_t>(d->pcmBytes));
    Mp3DecodeRequest q{frame.data(), 416, out.data()};
    EXPECT_FALSE(Mp3DecodeFrame(*d, q));
    EXPECT_EQ(d->result, kMp3NeedData);
    EXPECT_EQ(q.consumed, 0);
    q.available = 4;
    EXPECT_FALSE(Mp3DecodeFrame(*d, q));
    EXPECT_EQ(d->result, kMp3NeedData);
    q.available = 417;
    EXPECT_TRUE(Mp3DecodeFrame(*d, q));
    EXPECT_EQ(q.consumed, 417);
    EXPECT_EQ(q.written, 4608);
}

TEST(Mp3Frames, DamagedHeaderEndsTheStream) {
    Layer1Frame f;
    auto frame = WriteLayer1(f);
    auto bad = frame;
    bad[2] = 0xF0;  // bitrate index 15
    auto noise = frame;
    noise[0] = 0x12;
    for (auto& tail : {bad, noise}) {
        auto s = Concat({frame, frame, tail, frame});
        auto d = NewDecoder();
        StreamRun r = DecodeAll(s, *d);
        EXPECT_EQ(r.frames, 2);
        EXPECT_EQ(r.pcm.size(), 2u * 384 * 2 * 2);
    }
}

// The layer, rate and channel count of the first frame hold for the whole stream.
TEST(Mp3Frames, LayerRateOrChannelChangeIsRefused) {
    Layer3Frame a;
    Layer3Frame mono = a;
    mono.h.mode = 3;
    Layer3Frame rate = a;
    rate.h.rateIndex = 1;
    Layer2Frame layer2;
    layer2.nbal[0] = 4;
    for (auto& other : {WriteLayer3(mono), WriteLayer3(rate), WriteLayer2(layer2)}) {
        auto s = Concat({WriteLayer3(a), other, WriteLayer3(a)});
        auto d = NewDecoder();
        StreamRun r = DecodeAll(s, *d);
        EXPECT_EQ(r.frames, 1);
        EXPECT_EQ(r.result, kMp3BadHeader);
    }
}

TEST(Mp3Frames, TruncatedStreamStopsAtTheLastWholeFrame) {
    Layer3Frame f;
    auto frame = WriteLayer3(f);
    auto s = Concat({frame, frame, frame});
    for (size_t cut : {s.size() - 1, s.size() - 300, size_t{417 * 2 + 5}}) {
        std::vector<uint8_t> t(s.begin(), s.begin() + static_cast<long>(cut));
        auto d = NewDecoder();
        StreamRun r = DecodeAll(t, *d);
        EXPECT_EQ(r.frames, 2) << cut;
        EXPECT_EQ(r.result, kMp3NeedData);
    }
}

TEST(Mp3Frames, CrcFramesDecodeTheSameSubbandValues) {
    for (bool crc : {false, true}) {
        Layer1Frame f;
        f.h.crc = crc;
        f.h.mode = 3;
        f.alloc[0][2] = 3;
        f.scale[0][2] = 3;
        for (int g = 0; g < 12; ++g) f.samples[0][g][2] = 12;
        auto frame = WriteLayer1(f);
        std::vector<uint8_t> s = Concat({frame, frame});
        auto d = NewDecoder();
        StreamRun r = DecodeAll(s, *d);
        ASSERT_EQ(r.frames, 2);
        EXPECT_FLOAT_EQ(d->sb12[0][5][2], (12.0f - 7.0f) * 2.0f / 15.0f) << crc;
    }
}

// ---------------------------------------------------------------------------------------------
// Layer I and II dequantisation (the subband samples handed to the synthesis).

TEST(Mp3Layer1, DequantisationAndJointStereo) {
    Layer1Frame f;
    f.h.mode = 1;
    f.h.modeExt = 0;     // bound 4
    f.alloc[0][1] = 1;   // 2 bits
    f.scale[0][1] = 0;   // 2.0
    f.alloc[1][1] = 14;  // 15 bits
    f.scale[1][1] = 6;   // 0.5
    f.alloc[0][10] = 4;  // shared above the bound, 5 bits
    f.scale[0][10] = 3;  // 1.0
    f.scale[1][10] = 9;  // 0.25
    for (int g = 0; g < 12; ++g) {
        f.samples[0][g][1] = g % 3;
        f.samples[1][g][1] = 32767 - g;
        f.samples[0][g][10] = 30;
    }
    auto s = Concat({WriteLayer1(f), WriteLayer1(f)});
    auto d = NewDecoder();
    StreamRun r = DecodeAll(s, *d);
    ASSERT_EQ(r.frames, 2);
    for (int g = 0; g < 12; ++g) {
        EXPECT_NEAR(d->sb12[0][g][1], (g % 3 - 1) * 2.0f / 3.0f * 2.0f, 1e-6);
        EXPECT_NEAR(d->sb12[1][g][1], (32767.0f - g - 16383.0f) * 2.0f / 32767.0f * 0.5f, 1e-6);
        EXPECT_NEAR(d->sb12[0][g][10], (30.0f - 15.0f) * 2.0f / 31.0f, 1e-6);
        EXPECT_NEAR(d->sb12[1][g][10], (30.0f - 15.0f) * 2.0f / 31.0f * 0.25f, 1e-6);
    }
}

TEST(Mp3Layer1, InvalidAllocationIsSilent) {
    Layer1Frame f;
    f.h.mode = 3;
    f.alloc[0][0] = 15;
    auto frame = WriteLayer1(f);
    auto d = NewDecoder();
    StreamRun r = DecodeAll(Concat({frame, frame, frame, frame, frame, frame}), *d);
    ASSERT_EQ(r.frames, 6);
    for (uint8_t b : r.pcm) ASSERT_EQ(b, 0);
    EXPECT_EQ(d->sb12[0][0][0], 0.0f);
}

TEST(Mp3Layer1, TopSubbandIsNeverSynthesised) {
    Layer1Frame f;
    f.h.mode = 3;
    f.alloc[0][31] = 3;
    f.scale[0][31] = 0;
    for (int g = 0; g < 12; ++g) f.samples[0][g][31] = 14;
    auto frame = WriteLayer1(f);
    auto d = NewDecoder();
    StreamRun r = DecodeAll(Concat({frame, frame, frame, frame, frame, frame}), *d);
    ASSERT_EQ(r.frames, 6);
    EXPECT_EQ(d->sblimit, 31);
    EXPECT_EQ(d->sb12[0][0][31], 0.0f);
}

// Layer II with table b (44.1 kHz stereo at 192 kbit/s): subband 0 uses 4-bit allocations whose
// code 1 is the grouped 3-level class and code 2 the 7-level class.
TEST(Mp3Layer2, GroupedAndPlainCodesAndScfsi) {
    Layer2Frame f;
    f.h.bitrateIndex = 10;  // 192 kbit/s stereo
    f.h.mode = 0;
    const int nbal[30] = {4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 3, 3, 3, 3,
                          3, 3, 3, 3, 3, 3, 3, 3, 2, 2, 2, 2, 2, 2, 2};
    std::memcpy(f.nbal, nbal, sizeof nbal);
    f.alloc[0][0] = 1;  // 3 levels, grouped in 5 bits
    f.grouped[0][0] = true;
    f.bitsPerCode[0][0] = 5;
    f.scfsi[0][0] = 1;  // parts 0 and 1 share
    f.scale[0][0][0] = 0, f.scale[0][0][2] = 3;
    f.alloc[1][0] = 2;  // 7 levels, 3 bits each
    f.bitsPerCode[1][0] = 3;
    f.scfsi[1][0] = 2;
    f.scale[1][0][0] = 6;
    for (int g = 0; g < 12; ++g) {
        f.codes[0][g][0][0] = 5;  // 2, 1, 0
        f.codes[1][g][0][0] = 0, f.codes[1][g][0][1] = 3, f.codes[1][g][0][2] = 6;
    }
    auto frame = WriteLayer2(f);
    auto d = NewDecoder();
    StreamRun r = DecodeAll(Concat({frame, frame}), *d);
    ASSERT_EQ(r.frames, 2);
    for (int g = 0; g < 12; ++g) {
        const float sc = g < 8 ? 2.0f : 1.0f;
        EXPECT_NEAR(d->sb12[0][3 * g][0], 2.0f / 3.0f * sc, 1e-6) << g;
        EXPECT_NEAR(d->sb12[0][3 * g + 1][0], 0.0f, 1e-6);
        EXPECT_NEAR(d->sb12[0][3 * g + 2][0], -2.0f / 3.0f * sc, 1e-6);
        EXPECT_NEAR(d->sb12[1][3 * g][0], -6.0f / 7.0f * 0.5f, 1e-6);
        EXPECT_NEAR(d->sb12[1][3 * g + 1][0], 0.0f, 1e-6);
        EXPECT_NEAR(d->sb12[1][3 * g + 2][0], 6.0f / 7.0f * 0.5f, 1e-6);
    }
}

TEST(Mp3Layer2, ForbiddenBitrateModeIsRefusedAtStart) {
    Layer2Frame f;
    f.h.bitrateIndex = 1;  // 32 kbit/s
    f.h.mode = 0;          // stereo
    f.nbal[0] = 4;
    auto frame = WriteLayer2(f);
    std::vector<uint8_t> s = Concat({frame, frame, frame, frame, frame, frame, frame});
    auto d = NewDecoder();
    EXPECT_FALSE(Mp3DecoderStart(s.data(), *d, s.size()));
}

// Switching between 192 kbit/s (table b, 30 subbands) and 64 kbit/s stereo (table c, 8
// subbands): each frame is read with its own table, so subband 1 keeps its value.
TEST(Mp3Layer2, BitrateSwitchUsesEachFramesTable) {
    auto make = [](int bitrateIndex, const int* nbal, int n) {
        Layer2Frame f;
        f.h.bitrateIndex = bitrateIndex;
        f.h.mode = 0;
        std::memcpy(f.nbal, nbal, sizeof(int) * static_cast<size_t>(n));
        for (int ch = 0; ch < 2; ++ch) {
            f.alloc[ch][1] = 1;  // 3 levels grouped in both tables
            f.grouped[ch][1] = true;
            f.bitsPerCode[ch][1] = 5;
            f.scfsi[ch][1] = 2;
            f.scale[ch][1][0] = 3;
            for (int g = 0; g < 12; ++g) f.codes[ch][g][1][0] = 2;  // 2, 0, 0
        }
        return WriteLayer2(f);
    };
    const int b[30] = {4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 3, 3, 3, 3,
                       3, 3, 3, 3, 3, 3, 3, 3, 2, 2, 2, 2, 2, 2, 2};
    const int c[8] = {4, 4, 3, 3, 3, 3, 3, 3};
    auto hi = make(10, b, 30);
    auto lo = make(5, c, 8);
    auto s = Concat({hi, lo, hi, lo});
    auto d = NewDecoder();
    ASSERT_TRUE(Mp3DecoderStart(s.data(), *d, s.size()));
    std::vector<uint8_t> out(static_cast<size_t>(d->pcmBytes));
    size_t at = 0;
    for (int i = 0; i < 4; ++i) {
        Mp3DecodeRequest q{s.data() + at, s.size() - at, out.data()};
        ASSERT_TRUE(Mp3DecodeFrame(*d, q)) << i;
        at += static_cast<size_t>(q.consumed);
        EXPECT_NEAR(d->sb12[1][0][1], 2.0f / 3.0f, 1e-6) << i;
        EXPECT_NEAR(d->sb12[1][1][1], -2.0f / 3.0f, 1e-6) << i;
    }
    EXPECT_EQ(at, s.size());
}

// ---------------------------------------------------------------------------------------------
// Layer III frames built from side information.

TEST(Mp3Layer3, MainDataBeforeTheStreamGivesSilenceThenDecodes) {
    Layer3Frame first;
    first.mainDataBegin = 100;
    first.gr[0][0].part23 = 200;
    Layer3Frame next;
    auto s = Concat({WriteLayer3(first), WriteLayer3(next), WriteLayer3(next)});
    auto d = NewDecoder();
    ASSERT_TRUE(Mp3DecoderStart(s.data(), *d, s.size()));
    std::vector<uint8_t> out(static_cast<size_t>(d->pcmBytes), 0xAB);
    Mp3DecodeRequest q{s.data(), s.size(), out.data()};
    ASSERT_TRUE(Mp3DecodeFrame(*d, q));
    for (uint8_t b : out) ASSERT_EQ(b, 0);  // never the area's previous contents
    q = {s.data() + 417, s.size() - 417, out.data()};
    EXPECT_TRUE(Mp3DecodeFrame(*d, q));
    EXPECT_EQ(q.consumed, 417);
}

TEST(Mp3Layer3, Part23LengthZeroIsSilentAndConsumesNothing) {
    for (int version : {1, 2, 3}) {
        Layer3Frame f;
        f.h.version = version;
        f.h.bitrateIndex = version == 1 ? 9 : 8;
        f.gr[0][0].globalGain = 255;
        f.gr[0][0].bigValues = 288;
        f.gr[0][0].table[0] = 24;
        f.mainData.assign(64, 0xFF);
        auto frame = WriteLayer3(f);
        auto d = NewDecoder();
        StreamRun r = DecodeAll(Concat({frame, frame, frame}), *d);
        ASSERT_EQ(r.frames, 3) << version;
        for (uint8_t b : r.pcm) ASSERT_EQ(b, 0);
    }
}

TEST(Mp3Layer3, LineLimitsByRate) {
    struct C {
        HeaderFields h;
        int lines, longLimit, shortLimit;
    } cases[] = {
        {{1, 3, false, 9, 0, 0, 1, 0}, 558, 558, 558},  // 31 subbands at full bandwidth
        {{2, 3, false, 8, 0, 0, 1, 0}, 530, 522, 522},  // 22050 Hz: band 21 starts at 522
        {{2, 3, false, 8, 1, 0, 1, 0}, 548, 540, 540},
        {{3, 3, false, 8, 2, 0, 1, 0}, 558, 558, 498},  // 8000 Hz: band 21 at 574
    };
    for (auto& c : cases) {
        Layer3Frame f;
        f.h = c.h;
        auto frame = WriteLayer3(f);
        frame.resize(400, 0);
        auto d = NewDecoder();
        d->freqLimit = 0;
        ASSERT_TRUE(Mp3DecoderStart(frame.data(), *d, frame.size()));
        EXPECT_EQ(d->linesDecoded, c.lines) << c.h.rateIndex;
        EXPECT_EQ(d->longLimit, c.longLimit);
        EXPECT_EQ(d->shortLimit, c.shortLimit);
    }
}

// Random side information and main data: every frame decodes inside its buffers (the sanitizer
// build checks the reads) and the output keeps its length.
TEST(Mp3Damage, RandomSideInformationStaysInBounds) {
    std::mt19937 rng(1234);
    for (int version : {1, 2}) {
        for (int trial = 0; trial < 40; ++trial) {
            std::vector<std::vector<uint8_t>> frames;
            const int mode = trial % 4;
            for (int i = 0; i < 6; ++i) {
                Layer3Frame f;
                f.h.version = version;
                f.h.bitrateIndex = 14;
                f.h.mode = mode;
                f.h.modeExt = static_cast<int>(rng() % 4);
                f.mainDataBegin = static_cast<int>(rng() % 512) & (version == 1 ? 511 : 255);
                for (auto& gg : f.gr)
                    for (auto& g : gg) {
                        g.part23 = static_cast<int>(rng() % 4096);
                        g.bigValues = static_cast<int>(rng() % 512);
                        g.globalGain = static_cast<int>(rng() % 256);
                        g.sfc = static_cast<int>(rng() % (version == 1 ? 16 : 512));
                        g.windowSwitching = static_cast<int>(rng() % 2);
                        g.blockType = static_cast<int>(rng() % 4);
                        g.mixed = static_cast<int>(rng() % 2);
                        for (int k = 0; k < 3; ++k) {
                            g.table[k] = static_cast<int>(rng() % 32);
                            g.sbg[k] = static_cast<int>(rng() % 8);
                        }
                        g.r0 = static_cast<int>(rng() % 16);
                        g.r1 = static_cast<int>(rng() % 8);
                        g.preflag = static_cast<int>(rng() % 2);
                    }
                for (int k = 0; k < 300; ++k) f.mainData.push_back(static_cast<uint8_t>(rng()));
                frames.push_back(WriteLayer3(f));
            }
            auto s = Concat(frames);
            auto d = NewDecoder();
            StreamRun r = DecodeAll(s, *d);
            EXPECT_EQ(r.frames, 6);
            EXPECT_EQ(r.pcm.size(),
                      static_cast<size_t>(r.frames) * static_cast<size_t>(d->pcmBytes));
        }
    }
}

TEST(Mp3Damage, RandomLayer12BytesStayInBounds) {
    std::mt19937 rng(99);
    for (int layer : {1, 2}) {
        for (int trial = 0; trial < 200; ++trial) {
            HeaderFields h{1,
                           layer,
                           (rng() & 1) != 0,
                           layer == 2 ? 11 : 1 + static_cast<int>(rng() % 14),
                           static_cast<int>(rng() % 3),
                           0,
                           static_cast<int>(rng() % 4),
                           static_cast<int>(rng() % 4)};
            if (layer == 2 && h.mode == 3) h.bitrateIndex = 5;
            BitWriter w;
            PutHeader(w, h);
            auto f = PadTo(w, static_cast<size_t>(FrameBytes(h)));
            for (size_t i = w.bytes.size(); i < f.size(); ++i) f[i] = static_cast<uint8_t>(rng());
            auto d = NewDecoder();
            StreamRun r = DecodeAll(Concat({f, f, f, f, f, f, f, f}), *d);
            EXPECT_EQ(r.frames, 8);
        }
    }
}
