// Test-only MPEG audio bitstream writer: headers, layer I/II frames from given allocations and
// samples, layer III frames with given side information, and "Xing"/"VBRI" first frames.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

namespace mp3test {

class BitWriter {
public:
    void Put(uint32_t v, int n) {
        for (int i = n - 1; i >= 0; --i) {
            if (bit_ == 0) bytes.push_back(0);
            if ((v >> i) & 1) bytes.back() |= static_cast<uint8_t>(0x80 >> bit_);
            bit_ = (bit_ + 1) & 7;
        }
    }
    size_t Bits() const { return bytes.size() * 8 - (bit_ ? 8 - bit_ : 0); }
    std::vector<uint8_t> bytes;

private:
    int bit_ = 0;
};

struct HeaderFields {
    int version = 1;  // 1, 2 or 3 (2.5)
    int layer = 3;
    bool crc = false;
    int bitrateIndex = 9;
    int rateIndex = 0;
    int padding = 0;
    int mode = 1;
    int modeExt = 0;
};

inline void PutHeader(BitWriter& w, const HeaderFields& h) {
    w.Put(0x7FF, 11);
    w.Put(h.version == 1 ? 3 : (h.version == 2 ? 2 : 0), 2);
    w.Put(4 - h.layer, 2);
    w.Put(h.crc ? 0 : 1, 1);
    w.Put(h.bitrateIndex, 4);
    w.Put(h.rateIndex, 2);
    w.Put(h.padding, 1);
    w.Put(0, 1);
    w.Put(h.mode, 2);
    w.Put(h.modeExt, 2);
    w.Put(0, 4);
    if (h.crc) w.Put(0xBEEF, 16);  // not checked by the decoder
}

inline std::vector<uint8_t> PadTo(BitWriter& w, size_t length) {
    std::vector<uint8_t> f = w.bytes;
    f.resize(length, 0);
    return f;
}

inline const int kRates[3][3] = {
    {44100, 48000, 32000}, {22050, 24000, 16000}, {11025, 12000, 8000}};
inline const int kL1Rates[2][15] = {
    {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256}};
inline const int kL2Rates[2][15] = {
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}};
inline const int kL3Rates[2][15] = {
    {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}};

inline int FrameBytes(const HeaderFields& h) {
    const int rate = kRates[h.version - 1][h.rateIndex];
    const int row = h.version == 1 ? 0 : 1;
    if (h.layer == 1) return (kL1Rates[row][h.bitrateIndex] * 12000 / rate + h.padding) * 4;
    if (h.layer == 2) return kL2Rates[row][h.bitrateIndex] * 144000 / rate + h.padding;
    const int k = kL3Rates[row][h.bitrateIndex];
    return (h.version == 1 ? k * 144000 / rate : k * 72000 / rate) + h.padding;
}

// Layer I: alloc[ch][sb] (0..14), scale[ch][sb] (0..62), samples[ch][group][sb].
struct Layer1Frame {
    HeaderFields h{1, 1, false, 4, 0, 0, 0, 0};
    int alloc[2][32] = {};
    int scale[2][32] = {};
    int samples[2][12][32] = {};
};

inline std::vector<uint8_t> WriteLayer1(const Layer1Frame& f) {
    BitWriter w;
    PutHeader(w, f.h);
    const int nch = f.h.mode == 3 ? 1 : 2;
    const int bound = f.h.mode == 1 ? (f.h.modeExt + 1) * 4 : 32;
    for (int sb = 0; sb < 32; ++sb)
        for (int ch = 0; ch < (sb < bound ? nch : 1); ++ch) w.Put(f.alloc[ch][sb], 4);
    for (int sb = 0; sb < 32; ++sb)
        for (int ch = 0; ch < nch; ++ch) {
            int a = sb < bound ? f.alloc[ch][sb] : f.alloc[0][sb];
            if (a) w.Put(f.scale[ch][sb], 6);
        }
    for (int g = 0; g < 12; ++g)
        for (int sb = 0; sb < 32; ++sb)
            for (int ch = 0; ch < (sb < bound ? nch : 1); ++ch)
                if (f.alloc[ch][sb]) w.Put(f.samples[ch][g][sb], f.alloc[ch][sb] + 1);
    return PadTo(w, static_cast<size_t>(FrameBytes(f.h)));
}

// Layer II with explicit allocation codes (the table's nbal widths are given per subband).
struct Layer2Frame {
    HeaderFields h{1, 2, false, 11, 0, 0, 0, 0};
    int nbal[32] = {};      // allocation code width per subband (0 ends the table)
    int alloc[2][32] = {};  // allocation codes
    int scfsi[2][32] = {};
    int scale[2][32][3] = {};
    int bitsPerCode[2][32] = {};  // code width for the allocated class
    bool grouped[2][32] = {};
    uint32_t codes[2][12][32][3] = {};  // [ch][granule][sb][sample]; grouped: only [0]
};

inline std::vector<uint8_t> WriteLayer2(const Layer2Frame& f) {
    BitWriter w;
    PutHeader(w, f.h);
    const int nch = f.h.mode == 3 ? 1 : 2;
    int sblimit = 0;
    while (sblimit < 32 && f.nbal[sblimit]) ++sblimit;
    int bound = f.h.mode == 1 ? (f.h.modeExt + 1) * 4 : 32;
    if (bound > sblimit) bound = sblimit;
    for (int sb = 0; sb < sblimit; ++sb)
        for (int ch = 0; ch < (sb < bound ? nch : 1); ++ch) w.Put(f.alloc[ch][sb], f.nbal[sb]);
    auto allocOf = [&](int ch, int sb) { return sb < bound ? f.alloc[ch][sb] : f.alloc[0][sb]; };
    for (int sb = 0; sb < sblimit; ++sb)
        for (int ch = 0; ch < nch; ++ch)
            if (allocOf(ch, sb)) w.Put(f.scfsi[ch][sb], 2);
    for (int sb = 0; sb < sblimit; ++sb)
        for (int ch = 0; ch < nch; ++ch) {
            if (!allocOf(ch, sb)) continue;
            const int* s = f.scale[ch][sb];
            switch (f.scfsi[ch][sb]) {
                case 0: w.Put(s[0], 6), w.Put(s[1], 6), w.Put(s[2], 6); break;
                case 1: w.Put(s[0], 6), w.Put(s[2], 6); break;
                case 2: w.Put(s[0], 6); break;
                default: w.Put(s[0], 6), w.Put(s[1], 6); break;
            }
        }
    for (int g = 0; g < 12; ++g)
        for (int sb = 0; sb < sblimit; ++sb)
            for (int ch = 0; ch < (sb < bound ? nch : 1); ++ch) {
                if (!f.alloc[ch][sb]) continue;
                if (f.grouped[ch][sb])
                    w.Put(f.codes[ch][g][sb][0], f.bitsPerCode[ch][sb]);
                else
                    for (int i = 0; i < 3; ++i) w.Put(f.codes[ch][g][sb][i], f.bitsPerCode[ch][sb]);
            }
    return PadTo(w, static_cast<size_t>(FrameBytes(f.h)));
}

// Layer III granule fields written as side information.
struct L3Granule {
    int part23 = 0, bigValues = 0, globalGain = 210, sfc = 0;
    int windowSwitching = 0, blockType = 0, mixed = 0;
    int table[3] = {0, 0, 0};
    int sbg[3] = {0, 0, 0};
    int r0 = 0, r1 = 0, preflag = 0, sfScale = 0, count1 = 0;
};

struct Layer3Frame {
    HeaderFields h{1, 3, false, 9, 0, 0, 1, 0};
    int mainDataBegin = 0;
    int scfsi[2][4] = {};
    L3Granule gr[2][2];
    std::vector<uint8_t> mainData;  // placed after the side information
};

inline std::vector<uint8_t> WriteLayer3(const Layer3Frame& f) {
    BitWriter w;
    PutHeader(w, f.h);
    const int nch = f.h.mode == 3 ? 1 : 2;
    const bool lsf = f.h.version != 1;
    w.Put(f.mainDataBegin, lsf ? 8 : 9);
    w.Put(0, lsf ? (nch == 1 ? 1 : 2) : (nch == 1 ? 5 : 3));
    if (!lsf)
        for (int ch = 0; ch < nch; ++ch)
            for (int b = 0; b < 4; ++b) w.Put(f.scfsi[ch][b], 1);
    for (int gr = 0; gr < (lsf ? 1 : 2); ++gr)
        for (int ch = 0; ch < nch; ++ch) {
            const L3Granule& g = f.gr[gr][ch];
            w.Put(g.part23, 12);
            w.Put(g.bigValues, 9);
            w.Put(g.globalGain, 8);
            w.Put(g.sfc, lsf ? 9 : 4);
            w.Put(g.windowSwitching, 1);
            if (g.windowSwitching) {
                w.Put(g.blockType, 2);
                w.Put(g.mixed, 1);
                w.Put(g.table[0], 5), w.Put(g.table[1], 5);
                for (int i = 0; i < 3; ++i) w.Put(g.sbg[i], 3);
            } else {
                for (int i = 0; i < 3; ++i) w.Put(g.table[i], 5);
                w.Put(g.r0, 4), w.Put(g.r1, 3);
            }
            if (!lsf) w.Put(g.preflag, 1);
            w.Put(g.sfScale, 1);
            w.Put(g.count1, 1);
        }
    for (uint8_t b : f.mainData) w.Put(b, 8);
    return PadTo(w, static_cast<size_t>(FrameBytes(f.h)));
}

inline void PutBE32(std::vector<uint8_t>& v, size_t at, uint32_t x) {
    v[at] = static_cast<uint8_t>(x >> 24);
    v[at + 1] = static_cast<uint8_t>(x >> 16);
    v[at + 2] = static_cast<uint8_t>(x >> 8);
    v[at + 3] = static_cast<uint8_t>(x);
}

}  // namespace mp3test
