// Frame header, first-frame analysis, the frame loop, layers I and II and the polyphase synthesis.
#include <cstring>

#include "sound/mpeg/mp3dec_internal.h"

namespace mpeg {

namespace {

uint32_t BigEndian32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

int RowOf(int version) {
    return version == 1 ? 0 : 1;
}

}  // namespace

// Subbands below the frequency limit, rounded, at most 31 at full rate (the top subband is
// never synthesised).
int SubbandLimit(const Mp3Decoder& d, int rate) {
    int limit = d.freqLimit > 0 ? d.freqLimit : 24000;
    int n = static_cast<int>((static_cast<int64_t>(limit) * 64 + rate / 2) / rate);
    int cap = 32 >> d.shift;
    if (cap > 8) --cap;
    if (n > cap) n = cap;
    if (n < 0) n = 0;
    return n;
}

namespace {

int FrameLength(const Mp3Header& h, int rate) {
    int k = kBitrates[RowOf(h.version)][h.layer - 1][h.bitrateIndex];
    if (h.layer == 1) return (k * 12000 / rate + h.padding) * 4;
    if (h.layer == 2 || h.version == 1) return k * 144000 / rate + h.padding;
    return k * 144000 / rate / 2 + h.padding;
}

}  // namespace

void Mp3DecoderInit(Mp3Decoder& d) {
    (void)Tables();
    d.shift = 0;
    d.outputFlags = 0;
    d.freqLimit = 24000;
    d.result = 0;
}

bool Mp3ParseHeader(Mp3Header& h, const uint8_t* b, Mp3Decoder& d) {
    if (b[0] != 0xFF || (b[1] < 0xF0 && (b[1] & 0xF0) != 0xE0)) {
        d.result = kMp3NoSync;
        return false;
    }
    h = Mp3Header{};
    h.version = b[1] < 0xF0 ? 3 : ((b[1] & 8) ? 1 : 2);
    int layerBits = (b[1] >> 1) & 3;
    h.crc = (b[1] & 1) == 0;
    h.bitrateIndex = b[2] >> 4;
    h.rateIndex = (b[2] >> 2) & 3;
    h.padding = (b[2] >> 1) & 1;
    h.privateBit = b[2] & 1;
    h.mode = b[3] >> 6;
    h.modeExt = (b[3] >> 4) & 3;
    h.flagBits = (b[3] >> 2) & 3;
    h.emphasis = b[3] & 3;
    // 0xE? with the ID bit set is not a valid MPEG 2.5 header.
    if (h.version == 3 && (b[1] & 8)) {
        d.result = kMp3BadHeader;
        return false;
    }
    if (h.rateIndex >= 3 || h.bitrateIndex < 1 || h.bitrateIndex > 14 || layerBits == 0) {
        d.result = kMp3BadHeader;
        return false;
    }
    h.layer = 4 - layerBits;
    h.sampleRate = kSampleRates[h.version - 1][h.rateIndex];
    h.bitrate = kBitrates[RowOf(h.version)][h.layer - 1][h.bitrateIndex] * 1000;
    return true;
}

bool Mp3ParseFirstFrame(const uint8_t* bytes, size_t available, Mp3Header& h, Mp3Decoder& d,
                        int starting) {
    if (available < 4 || !Mp3ParseHeader(h, bytes, d)) return false;
    size_t pos = 4 + (h.crc ? 2 : 0);
    bool mono = h.mode == 3;
    if (h.layer == 3) pos += h.version == 1 ? (mono ? 17 : 32) : (mono ? 9 : 17);
    const int rate = h.sampleRate;
    const int row = RowOf(h.version);
    h.vbrKind = 0;
    if (pos + 16 <= available && std::memcmp(bytes + pos, "Xing", 4) == 0) {
        uint32_t flags = BigEndian32(bytes + pos + 4);
        if ((flags & 3) == 0) {
            d.result = kMp3BadHeader;
            return false;
        }
        // The fields are present only when their flag is set: with only the byte count, it
        // follows the flags directly.
        size_t at = pos + 8;
        if (flags & 1) {
            h.vbrFrames = BigEndian32(bytes + at);
            at += 4;
        }
        if ((flags & 2) && at + 4 <= available) h.vbrBytes = BigEndian32(bytes + at);
        h.vbrKind = 1;
    } else {
        // The VBRI header sits 32 bytes after the 4 header bytes whatever the mode (its public
        // layout); the side-information position is accepted as well.
        const size_t spots[2] = {36, pos};
        for (size_t at : spots) {
            if (at + 18 <= available && std::memcmp(bytes + at, "VBRI", 4) == 0) {
                h.vbrBytes = BigEndian32(bytes + at + 10);
                h.vbrFrames = BigEndian32(bytes + at + 14);
                h.vbrKind = 2;
                break;
            }
        }
    }
    const int g = (h.layer == 3 && h.version != 1) ? 2 : 1;
    int64_t br = h.bitrate;
    int64_t minBr = kBitrates[row][h.layer - 1][1] * 1000;
    int64_t maxBr = kBitrates[row][h.layer - 1][14] * 1000;
    int samples = 0;
    if (h.layer == 1) {
        samples = 384 >> d.shift;
        if (h.vbrKind) {
            h.frameLength = static_cast<int>((12 * br / rate + h.padding) * 4);
            h.baseFrameLength = static_cast<int>(4 * (12 * minBr / rate));
            h.maxFrameLength = static_cast<int>(4 * (12 * maxBr / rate) + 4);
        } else {
            h.frameLength = 0;
            h.baseFrameLength = static_cast<int>(4 * (12 * br / rate));
            h.maxFrameLength = h.baseFrameLength + 4;
        }
    } else {
        samples = (1152 >> d.shift) / g;
        if (h.vbrKind) {
            h.frameLength = static_cast<int>(144 * br / rate / g + h.padding);
            h.baseFrameLength = static_cast<int>(144 * minBr / rate / g);
            h.maxFrameLength = static_cast<int>(144 * maxBr / rate / g + 1);
        } else {
            h.frameLength = 0;
            h.baseFrameLength = static_cast<int>(144 * br / rate / g);
            h.maxFrameLength = h.baseFrameLength + 1;
        }
    }
    h.channels = (mono || (d.outputFlags & 3) != 0) ? 1 : 2;
    h.bitsPerSample = (d.outputFlags & 8) ? 8 : 16;
    h.pcmBytes = samples * h.channels * (h.bitsPerSample / 8);
    if (starting == 1) {
        d.streamRate = rate;
        d.pcmBytes = h.pcmBytes;
    }
    h.sampleRate = rate >> d.shift;
    if (h.vbrKind) h.bitrate = 0;
    return true;
}

bool Mp3DecoderStart(const uint8_t* bytes, Mp3Decoder& d, size_t available) {
    if (available < 156) {
        d.result = kMp3NeedData;
        return false;
    }
    Mp3Header h;
    // Only full-rate output is implemented; other shifts are treated as 0.
    d.shift = 0;
    if (!Mp3ParseFirstFrame(bytes, available, h, d, 1)) return false;
    std::memset(d.ring, 0, sizeof d.ring);
    d.ringPos[0] = d.ringPos[1] = 0;
    d.first = h;
    d.streamChannels = h.mode == 3 ? 1 : 2;
    d.outChannels = h.channels;
    switch (h.layer) {
        case 1: d.frameFn = Mp3DecodeLayer1; return Mp3SetupLayer1(h, d);
        case 2: d.frameFn = Mp3DecodeLayer2; return Mp3SetupLayer2(h, d);
        default: d.frameFn = Mp3DecodeLayer3; return Mp3SetupLayer3(h, d);
    }
}

bool Mp3DecodeFrame(Mp3Decoder& d, Mp3DecodeRequest& r) {
    r.consumed = 0;
    r.written = 0;
    if (r.available <= 4) {
        d.result = kMp3NeedData;
        return false;
    }
    Mp3Header h;
    if (!Mp3ParseHeader(h, r.input, d)) return false;
    if (!d.frameFn || h.layer != d.first.layer || h.version != d.first.version ||
        h.sampleRate != d.streamRate || (h.mode == 3) != (d.first.mode == 3)) {
        // The layer, version, rate and channel count of the first frame hold for the whole
        // stream; a frame that differs is damaged.
        d.result = kMp3BadHeader;
        return false;
    }
    int length = FrameLength(h, d.streamRate);
    if (r.available < static_cast<size_t>(length)) {
        d.result = kMp3NeedData;
        return false;
    }
    d.frameLength = length;
    d.frameFn(d, h, r.input, length, r.output);
    r.consumed = length;
    r.written = d.pcmBytes;
    d.result = kMp3Ok;
    return true;
}

// ---------------------------------------------------------------------------------------------
// Polyphase synthesis (ISO/IEC 11172-3 2.4.3.2.2): matrixing into V, windowing with D.

void Synthesize(Mp3Decoder& d, int ch, const float* sb, uint8_t* out, int stride, bool eightBit) {
    const Mp3Tables& t = Tables();
    float* v = d.ring[ch];
    int pos = (d.ringPos[ch] - 64) & 1023;
    d.ringPos[ch] = pos;
    // X[j] = sum_k cos((2k+1) j pi / 64) S[k]; V[i] follows from X by symmetry.
    float x[32];
    float in[32];
    const int n = d.sblimit;
    for (int k = 0; k < 32; ++k) in[k] = k < n ? sb[k] : 0.0f;
    Dct32(in, x);
    float* vv = v + pos;
    for (int i = 0; i < 16; ++i) vv[i] = x[16 + i];
    vv[16] = 0.0f;
    for (int i = 17; i <= 48; ++i) vv[i] = -x[48 - i];
    for (int i = 49; i < 64; ++i) vv[i] = -x[i - 48];
    // Window: U[64i + j] = V[128i + j], U[64i + 32 + j] = V[128i + 96 + j].
    // pos is a multiple of 64, so each run of 32 values is contiguous in the ring.
    float acc[32] = {};
    for (int i = 0; i < 8; ++i) {
        const float* va = v + ((pos + 128 * i) & 1023);
        const float* vb = v + ((pos + 128 * i + 96) & 1023);
        const float* wa = t.window + 64 * i;
        const float* wb = wa + 32;
        for (int j = 0; j < 32; ++j) acc[j] += wa[j] * va[j];
        for (int j = 0; j < 32; ++j) acc[j] += wb[j] * vb[j];
    }
    for (int j = 0; j < 32; ++j) {
        const float sum = acc[j];
        int s;
        if (!(sum == sum))
            s = 0;
        else if (sum >= 32767.0f)
            s = 32767;
        else if (sum <= -32768.0f)
            s = -32768;
        else
            s = static_cast<int>(sum);  // toward zero
        if (eightBit) {
            out[j * stride] = static_cast<uint8_t>(((s >> 8) & 0xFF) ^ 0x80);
        } else {
            int16_t v16 = static_cast<int16_t>(s);
            std::memcpy(out + j * stride * 2, &v16, 2);
        }
    }
}

// Writes one block of subband samples per output channel at sample frame `slot` (32 frames).
void OutputBlock(Mp3Decoder& d, const float* left, const float* right, uint8_t* out, int slot) {
    const bool eight = (d.outputFlags & 8) != 0;
    const int bytes = eight ? 1 : 2;
    const int ch = d.outChannels;
    uint8_t* base = out + static_cast<size_t>(slot) * 32 * ch * bytes;
    if (ch == 2) {
        Synthesize(d, 0, left, base, 2, eight);
        Synthesize(d, 1, right, base + bytes, 2, eight);
        return;
    }
    if (!right || (d.outputFlags & 3) == 2 || (d.outputFlags & 3) == 0) {
        Synthesize(d, 0, left, base, 1, eight);
        return;
    }
    if ((d.outputFlags & 3) == 3) {
        Synthesize(d, 0, right, base, 1, eight);
        return;
    }
    float mix[32];
    for (int k = 0; k < 32; ++k) mix[k] = 0.5f * (left[k] + right[k]);
    Synthesize(d, 0, mix, base, 1, eight);
}

namespace {

// ---------------------------------------------------------------------------------------------
// Layer II allocation tables (ISO/IEC 11172-3 Tables 3-B.2a to d, ISO/IEC 13818-3 Table B.1).

struct QuantClass {
    int steps;
    int bits;  // bits per code (one code per sample, or per group of three)
    bool grouped;
    float factor;  // 2 / steps
};
const QuantClass kClasses[17] = {
    {3, 5, true, 2.0f / 3},           {5, 7, true, 2.0f / 5},
    {7, 3, false, 2.0f / 7},          {9, 10, true, 2.0f / 9},
    {15, 4, false, 2.0f / 15},        {31, 5, false, 2.0f / 31},
    {63, 6, false, 2.0f / 63},        {127, 7, false, 2.0f / 127},
    {255, 8, false, 2.0f / 255},      {511, 9, false, 2.0f / 511},
    {1023, 10, false, 2.0f / 1023},   {2047, 11, false, 2.0f / 2047},
    {4095, 12, false, 2.0f / 4095},   {8191, 13, false, 2.0f / 8191},
    {16383, 14, false, 2.0f / 16383}, {32767, 15, false, 2.0f / 32767},
    {65535, 16, false, 2.0f / 65535},
};

// Class index per allocation value (entry 0 is "no allocation").
const int8_t kRowA[16] = {-1, 0, 2, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
const int8_t kRowB[16] = {-1, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 16};
const int8_t kRowC[8] = {-1, 0, 1, 2, 3, 4, 5, 16};
const int8_t kRowD[4] = {-1, 0, 1, 16};
const int8_t kRowE[16] = {-1, 0, 1, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
const int8_t kRowF[8] = {-1, 0, 1, 3, 4, 5, 6, 7};
const int8_t kRowG[16] = {-1, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14};
const int8_t kRowI[4] = {-1, 0, 1, 3};

struct L2Row {
    int nbal;
    const int8_t* classes;
};

// Table: 0 = a (27 subbands), 1 = b (30), 2 = c (8), 3 = d (12), 4 = low sampling frequencies.
L2Row L2RowFor(int table, int sb) {
    switch (table) {
        case 0:
        case 1:
            if (sb < 3) return {4, kRowA};
            if (sb < 11) return {4, kRowB};
            if (sb < 23) return {3, kRowC};
            return {2, kRowD};
        case 2:
        case 3:
            if (sb < 2) return {4, kRowE};
            return {3, kRowF};
        default:
            if (sb < 4) return {4, kRowG};
            if (sb < 11) return {3, kRowF};
            return {2, kRowI};
    }
}
const int kL2Sblimit[5] = {27, 30, 8, 12, 30};

// The allocation table of a frame, from its own bitrate (per channel), rate and mode; -1 for a
// combination the standard does not allow.
int L2TableFor(const Mp3Header& h) {
    if (h.version != 1) return 4;
    int kbps = kBitrates[0][1][h.bitrateIndex];
    bool mono = h.mode == 3;
    if (mono && kbps >= 224) return -1;
    if (!mono && (kbps == 32 || kbps == 48 || kbps == 56 || kbps == 80)) return -1;
    int perChannel = mono ? kbps : kbps / 2;
    if (perChannel <= 48) return h.rateIndex == 2 ? 3 : 2;
    if (perChannel <= 80) return 0;
    return h.rateIndex == 1 ? 0 : 1;
}

int L2TableLenient(const Mp3Header& h) {
    int t = L2TableFor(h);
    if (t >= 0) return t;
    int kbps = kBitrates[0][1][h.bitrateIndex];
    int perChannel = h.mode == 3 ? kbps : kbps / 2;
    if (perChannel <= 48) return h.rateIndex == 2 ? 3 : 2;
    if (perChannel <= 80) return 0;
    return h.rateIndex == 1 ? 0 : 1;
}

int JointBound(const Mp3Header& h) {
    return h.mode == 1 ? (h.modeExt + 1) * 4 : 32;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Layer I.

bool Mp3SetupLayer1(const Mp3Header& h, Mp3Decoder& d) {
    d.sblimit = SubbandLimit(d, h.sampleRate);
    std::memset(d.sb12, 0, sizeof d.sb12);
    return true;
}

void Mp3DecodeLayer1(Mp3Decoder& d, const Mp3Header& h, const uint8_t* frame, int length,
                     uint8_t* out) {
    const Mp3Tables& t = Tables();
    BitReader br;
    br.Reset(frame, static_cast<size_t>(length));
    br.Get(32);
    if (h.crc) br.Get(16);
    const int nch = h.mode == 3 ? 1 : 2;
    const int bound = JointBound(h) < 32 ? JointBound(h) : 32;
    int alloc[2][32] = {};
    int scale[2][32] = {};
    for (int sb = 0; sb < 32; ++sb)
        for (int ch = 0; ch < (sb < bound ? nch : 1); ++ch)
            alloc[ch][sb] = static_cast<int>(br.Get(4));
    for (int sb = bound; sb < 32; ++sb) alloc[1][sb] = alloc[0][sb];
    bool bad = false;
    for (int sb = 0; sb < 32; ++sb)
        for (int ch = 0; ch < nch; ++ch) {
            if (alloc[ch][sb] == 15) bad = true;
            if (alloc[ch][sb]) scale[ch][sb] = static_cast<int>(br.Get(6));
        }
    std::memset(d.sb12, 0, sizeof d.sb12);
    if (!bad) {
        for (int g = 0; g < 12; ++g) {
            for (int sb = 0; sb < 32; ++sb) {
                int chans = sb < bound ? nch : 1;
                for (int ch = 0; ch < chans; ++ch) {
                    int a = alloc[ch][sb];
                    if (!a) continue;
                    int nb = a + 1;
                    int s = static_cast<int>(br.Get(nb));
                    float v = static_cast<float>(s - ((1 << (nb - 1)) - 1)) * 2.0f /
                              static_cast<float>((1 << nb) - 1);
                    if (sb >= d.sblimit) continue;
                    if (sb < bound) {
                        d.sb12[ch][g][sb] = v * t.scaleL12[scale[ch][sb]];
                    } else {
                        for (int c = 0; c < nch; ++c)
                            d.sb12[c][g][sb] = v * t.scaleL12[scale[c][sb]];
                    }
                }
            }
        }
    }
    // A frame whose allocation asks for more bits than it holds is damaged: silence.
    if (bad || br.overrun) std::memset(d.sb12, 0, sizeof d.sb12);
    for (int g = 0; g < 12; ++g)
        OutputBlock(d, d.sb12[0][g], nch == 2 ? d.sb12[1][g] : nullptr, out, g);
}

// ---------------------------------------------------------------------------------------------
// Layer II.

bool Mp3SetupLayer2(const Mp3Header& h, Mp3Decoder& d) {
    int table = L2TableFor(h);
    if (table < 0) return false;
    d.l2Table = table;
    d.sblimitTable = kL2Sblimit[table];
    int n = SubbandLimit(d, h.sampleRate);
    d.sblimit = n < d.sblimitTable ? n : d.sblimitTable;
    std::memset(d.sb12, 0, sizeof d.sb12);
    return true;
}

void Mp3DecodeLayer2(Mp3Decoder& d, const Mp3Header& h, const uint8_t* frame, int length,
                     uint8_t* out) {
    const Mp3Tables& t = Tables();
    BitReader br;
    br.Reset(frame, static_cast<size_t>(length));
    br.Get(32);
    if (h.crc) br.Get(16);
    const int nch = h.mode == 3 ? 1 : 2;
    // The allocation table follows each frame's own bitrate, as the standard defines it, so a
    // stream that switches bitrate keeps decoding correctly.
    const int table = L2TableLenient(h);
    const int sblimit = kL2Sblimit[table];
    int synthLimit = SubbandLimit(d, h.sampleRate);
    if (synthLimit > sblimit) synthLimit = sblimit;
    int bound = JointBound(h);
    if (bound > sblimit) bound = sblimit;
    int cls[2][32];
    for (int sb = 0; sb < 32; ++sb) cls[0][sb] = cls[1][sb] = -1;
    for (int sb = 0; sb < sblimit; ++sb) {
        L2Row row = L2RowFor(table, sb);
        for (int ch = 0; ch < (sb < bound ? nch : 1); ++ch)
            cls[ch][sb] = row.classes[br.Get(row.nbal)];
        if (sb >= bound) cls[1][sb] = cls[0][sb];
    }
    int scfsi[2][32] = {};
    for (int sb = 0; sb < sblimit; ++sb)
        for (int ch = 0; ch < nch; ++ch)
            if (cls[ch][sb] >= 0) scfsi[ch][sb] = static_cast<int>(br.Get(2));
    int scale[2][32][3] = {};
    for (int sb = 0; sb < sblimit; ++sb)
        for (int ch = 0; ch < nch; ++ch) {
            if (cls[ch][sb] < 0) continue;
            int* s = scale[ch][sb];
            switch (scfsi[ch][sb]) {
                case 0:
                    s[0] = static_cast<int>(br.Get(6));
                    s[1] = static_cast<int>(br.Get(6));
                    s[2] = static_cast<int>(br.Get(6));
                    break;
                case 1:
                    s[0] = s[1] = static_cast<int>(br.Get(6));
                    s[2] = static_cast<int>(br.Get(6));
                    break;
                case 2: s[0] = s[1] = s[2] = static_cast<int>(br.Get(6)); break;
                default:
                    s[0] = static_cast<int>(br.Get(6));
                    s[1] = s[2] = static_cast<int>(br.Get(6));
                    break;
            }
        }
    std::memset(d.sb12, 0, sizeof d.sb12);
    for (int g = 0; g < 12; ++g) {
        const int part = g >> 2;
        for (int sb = 0; sb < sblimit; ++sb) {
            int chans = sb < bound ? nch : 1;
            for (int ch = 0; ch < chans; ++ch) {
                int c = cls[ch][sb];
                if (c < 0) continue;
                const QuantClass& q = kClasses[c];
                int code[3];
                if (q.grouped) {
                    uint32_t v = br.Get(q.bits);
                    for (int i = 0; i < 3; ++i) {
                        code[i] = static_cast<int>(v % static_cast<uint32_t>(q.steps));
                        v /= static_cast<uint32_t>(q.steps);
                    }
                } else {
                    for (int i = 0; i < 3; ++i) code[i] = static_cast<int>(br.Get(q.bits));
                }
                if (sb >= synthLimit) continue;
                for (int i = 0; i < 3; ++i) {
                    const float v = static_cast<float>(code[i] - (q.steps - 1) / 2) * q.factor;
                    if (sb < bound) {
                        d.sb12[ch][g * 3 + i][sb] = v * t.scaleL12[scale[ch][sb][part]];
                    } else {
                        for (int cc = 0; cc < nch; ++cc)
                            d.sb12[cc][g * 3 + i][sb] = v * t.scaleL12[scale[cc][sb][part]];
                    }
                }
            }
        }
    }
    if (br.overrun) std::memset(d.sb12, 0, sizeof d.sb12);
    const int saved = d.sblimit;
    d.sblimit = synthLimit;
    for (int g = 0; g < 36; ++g)
        OutputBlock(d, d.sb12[0][g], nch == 2 ? d.sb12[1][g] : nullptr, out, g);
    d.sblimit = saved;
}

}  // namespace mpeg
