#include "compat/acm/acm_codec.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace acm {

namespace {

uint16_t U16(const uint8_t* p) {
    return uint16_t(p[0] | (p[1] << 8));
}
int16_t S16(const uint8_t* p) {
    return int16_t(U16(p));
}

int16_t Clamp16(int32_t v) {
    return int16_t(std::clamp<int32_t>(v, -32768, 32767));
}

void Silence(int16_t* out, uint32_t samples) {
    std::memset(out, 0, size_t(samples) * sizeof(int16_t));
}

// ---- IMA ADPCM ----

constexpr int32_t kImaStep[89] = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,   21,    23,
    25,    28,    31,    34,    37,    41,    45,    50,    55,    60,    66,   73,    80,
    88,    97,    107,   118,   130,   143,   157,   173,   190,   209,   230,  253,   279,
    307,   337,   371,   408,   449,   494,   544,   598,   658,   724,   796,  876,   963,
    1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,  2272,  2499,  2749, 3024,  3327,
    3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,  9493, 10442, 11487,
    12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};
constexpr int32_t kImaIndex[8] = {-1, -1, -1, -1, 2, 4, 6, 8};

struct ImaState {
    int32_t predictor;
    int32_t index;
};

inline int16_t ImaNibble(ImaState& s, uint32_t nibble) {
    const int32_t step = kImaStep[s.index];
    int32_t diff = step >> 3;
    if (nibble & 4) diff += step;
    if (nibble & 2) diff += step >> 1;
    if (nibble & 1) diff += step >> 2;
    s.predictor = (nibble & 8) ? s.predictor - diff : s.predictor + diff;
    s.predictor = std::clamp<int32_t>(s.predictor, -32768, 32767);
    s.index = std::clamp<int32_t>(s.index + kImaIndex[nibble & 7], 0, 88);
    return int16_t(s.predictor);
}

// ---- MS ADPCM ----

constexpr int32_t kMsAdapt[16] = {230, 230, 230, 230, 307, 409, 512, 614,
                                  768, 614, 512, 409, 307, 230, 230, 230};
// Far above anything an encoder stores in the 16-bit header; keeps the
// adaptation product (at most 768 x delta) in 32 bits on damaged input.
constexpr int32_t kMsMaxDelta = 1 << 21;

struct MsState {
    int32_t c1, c2, delta, s1, s2;
};

inline int16_t MsNibble(MsState& s, uint32_t nibble) {
    const int32_t signedNibble = (nibble & 8) ? int32_t(nibble) - 16 : int32_t(nibble);
    int32_t predict = (s.s1 * s.c1 + s.s2 * s.c2) >> 8;
    const int16_t out = Clamp16(predict + signedNibble * s.delta);
    s.s2 = s.s1;
    s.s1 = out;
    s.delta = std::clamp<int32_t>((kMsAdapt[nibble] * s.delta) >> 8, 16, kMsMaxDelta);
    return out;
}

class ImaCodec : public Codec {
public:
    ImaCodec(uint32_t ch, uint32_t block, uint32_t frames) {
        channels_ = ch;
        blockBytes_ = block;
        blockFrames_ = frames;
    }
    uint32_t PartFrames(uint32_t n) const override {
        return std::min(ImaFramesIn(n, channels_), blockFrames_);
    }
    void DecodeBlocks(const uint8_t* src, uint32_t blocks, int16_t* out) const override {
        for (uint32_t b = 0; b < blocks; ++b)
            ImaDecodeBlock(src + size_t(b) * blockBytes_, blockBytes_, channels_, blockFrames_,
                           out + size_t(b) * blockFrames_ * channels_);
    }
    void DecodePart(const uint8_t* src, uint32_t n, int16_t* out) const override {
        ImaDecodeBlock(src, n, channels_, blockFrames_, out);
    }
};

class MsCodec : public Codec {
public:
    MsCodec(uint32_t ch, uint32_t block, uint32_t frames, std::vector<MsCoef> coef)
        : coef_(std::move(coef)) {
        channels_ = ch;
        blockBytes_ = block;
        blockFrames_ = frames;
    }
    uint32_t PartFrames(uint32_t n) const override {
        return std::min(MsAdpcmFramesIn(n, channels_), blockFrames_);
    }
    void DecodeBlocks(const uint8_t* src, uint32_t blocks, int16_t* out) const override {
        for (uint32_t b = 0; b < blocks; ++b)
            MsAdpcmDecodeBlock(src + size_t(b) * blockBytes_, blockBytes_, channels_, blockFrames_,
                               coef_.data(), uint32_t(coef_.size()),
                               out + size_t(b) * blockFrames_ * channels_);
    }
    void DecodePart(const uint8_t* src, uint32_t n, int16_t* out) const override {
        MsAdpcmDecodeBlock(src, n, channels_, blockFrames_, coef_.data(), uint32_t(coef_.size()),
                           out);
    }

private:
    std::vector<MsCoef> coef_;
};

// One frame per block: PCM, mu-law and A-law.
class SampleCodec : public Codec {
public:
    enum Kind { kPcm8, kPcm16, kMulaw, kAlaw };
    SampleCodec(Kind kind, uint32_t ch) : kind_(kind) {
        channels_ = ch;
        blockBytes_ = ch * (kind == kPcm16 ? 2 : 1);
        blockFrames_ = 1;
    }
    uint32_t PartFrames(uint32_t) const override { return 0; }
    void DecodeBlocks(const uint8_t* src, uint32_t blocks, int16_t* out) const override {
        const size_t samples = size_t(blocks) * channels_;
        switch (kind_) {
            case kPcm8:
                for (size_t i = 0; i < samples; ++i)
                    out[i] = int16_t((int32_t(src[i]) - 128) * 256);
                break;
            case kPcm16:
                for (size_t i = 0; i < samples; ++i) out[i] = S16(src + 2 * i);
                break;
            case kMulaw:
                for (size_t i = 0; i < samples; ++i) out[i] = MulawToLinear(src[i]);
                break;
            case kAlaw:
                for (size_t i = 0; i < samples; ++i) out[i] = AlawToLinear(src[i]);
                break;
        }
    }
    void DecodePart(const uint8_t*, uint32_t, int16_t* out) const override {
        Silence(out, channels_);
    }

private:
    Kind kind_;
};

bool CommonChecks(const WAVEFORMATEX& f, std::string& why) {
    if (f.nChannels < 1 || f.nChannels > 2) {
        why = "channels " + std::to_string(f.nChannels) + " (1 or 2 supported)";
        return false;
    }
    if (f.nSamplesPerSec < kMinRate || f.nSamplesPerSec > kMaxRate) {
        why = "sample rate " + std::to_string(f.nSamplesPerSec);
        return false;
    }
    return true;
}

}  // namespace

const MsCoef kMsStandardCoef[7] = {{256, 0}, {512, -256}, {0, 0},     {192, 64},
                                   {240, 0}, {460, -208}, {392, -232}};

int16_t MulawToLinear(uint8_t u) {
    const uint32_t v = uint8_t(~u);
    const int32_t t = int32_t(((v & 0x0F) << 3) + 0x84) << ((v & 0x70) >> 4);
    return int16_t((v & 0x80) ? 0x84 - t : t - 0x84);
}

int16_t AlawToLinear(uint8_t a) {
    const uint32_t v = a ^ 0x55u;
    const uint32_t seg = (v & 0x70) >> 4;
    int32_t t = int32_t((v & 0x0F) << 4);
    if (seg == 0)
        t += 8;
    else
        t = (t + 0x108) << (seg - 1);
    return int16_t((v & 0x80) ? t : -t);
}

uint32_t ImaFramesIn(uint32_t n, uint32_t channels) {
    const uint32_t header = 4 * channels;
    if (channels == 0 || n < header) return 0;
    return 1 + 8 * ((n - header) / (4 * channels));
}

void ImaDecodeBlock(const uint8_t* src, uint32_t n, uint32_t channels, uint32_t frames,
                    int16_t* out) {
    const uint32_t have = std::min(ImaFramesIn(n, channels), frames);
    if (have == 0) {
        Silence(out, frames * channels);
        return;
    }
    for (uint32_t c = 0; c < channels; ++c) {
        const uint8_t* h = src + 4 * c;
        if (h[2] > 88) {
            // A damaged header: the whole block is silent.
            Silence(out, frames * channels);
            return;
        }
    }
    for (uint32_t c = 0; c < channels; ++c) {
        const uint8_t* h = src + 4 * c;
        ImaState s{S16(h), h[2]};
        out[c] = int16_t(s.predictor);
        // Groups of four bytes (eight samples) per channel, channels in turn.
        const uint8_t* data = src + 4 * channels + 4 * c;
        uint32_t frame = 1;
        for (; frame + 8 <= have; data += 4 * channels) {
            for (uint32_t i = 0; i < 4; ++i, frame += 2) {
                out[size_t(frame) * channels + c] = ImaNibble(s, data[i] & 0x0F);
                out[size_t(frame + 1) * channels + c] = ImaNibble(s, data[i] >> 4);
            }
        }
        // A block whose sample count ends inside a group.
        for (uint32_t i = 0; frame < have; ++i, ++frame) {
            const uint32_t byte = data[i / 2];
            out[size_t(frame) * channels + c] = ImaNibble(s, (i & 1) ? byte >> 4 : byte & 0x0F);
        }
    }
    Silence(out + size_t(have) * channels, (frames - have) * channels);
}

uint32_t MsAdpcmFramesIn(uint32_t n, uint32_t channels) {
    const uint32_t header = 7 * channels;
    if (channels == 0 || n < header) return 0;
    return 2 + (n - header) * 2 / channels;
}

void MsAdpcmDecodeBlock(const uint8_t* src, uint32_t n, uint32_t channels, uint32_t frames,
                        const MsCoef* coef, uint32_t numCoef, int16_t* out) {
    const uint32_t have = std::min(MsAdpcmFramesIn(n, channels), frames);
    if (have == 0 || channels > 2) {
        Silence(out, frames * channels);
        return;
    }
    MsState s[2];
    for (uint32_t c = 0; c < channels; ++c) {
        const uint32_t predictor = src[c];
        if (predictor >= numCoef) {
            Silence(out, frames * channels);
            return;
        }
        s[c].c1 = coef[predictor].c1;
        s[c].c2 = coef[predictor].c2;
        s[c].delta = S16(src + channels + 2 * c);
        s[c].s1 = S16(src + 3 * channels + 2 * c);
        s[c].s2 = S16(src + 5 * channels + 2 * c);
    }
    // The header's second sample comes out first.
    for (uint32_t c = 0; c < channels; ++c) {
        out[c] = int16_t(s[c].s2);
        if (have > 1) out[channels + c] = int16_t(s[c].s1);
    }
    // Nibbles high first; in stereo the high one is the left channel.
    const uint8_t* data = src + 7 * channels;
    const uint32_t samples = (have - std::min<uint32_t>(have, 2)) * channels;
    int16_t* o = out + 2 * channels;
    for (uint32_t i = 0; i < samples; ++i) {
        const uint32_t byte = data[i / 2];
        const uint32_t nibble = (i & 1) ? byte & 0x0F : byte >> 4;
        o[i] = MsNibble(s[channels == 2 ? (i & 1) : 0], nibble);
    }
    Silence(out + size_t(have) * channels, (frames - have) * channels);
}

std::unique_ptr<Codec> MakeCodec(const WAVEFORMATEX& src, const uint8_t* extra, uint32_t extraSize,
                                 std::string& why) {
    const uint32_t ch = src.nChannels;
    switch (src.wFormatTag) {
        case WAVE_FORMAT_PCM:
            if (!CommonChecks(src, why)) return nullptr;
            if ((src.wBitsPerSample != 8 && src.wBitsPerSample != 16) ||
                src.nBlockAlign != ch * src.wBitsPerSample / 8) {
                why = "PCM with " + std::to_string(src.wBitsPerSample) + " bits, block alignment " +
                      std::to_string(src.nBlockAlign);
                return nullptr;
            }
            return std::make_unique<SampleCodec>(
                src.wBitsPerSample == 8 ? SampleCodec::kPcm8 : SampleCodec::kPcm16, ch);
        case WAVE_FORMAT_MULAW:
        case WAVE_FORMAT_ALAW:
            if (!CommonChecks(src, why)) return nullptr;
            if (src.wBitsPerSample != 8 || src.nBlockAlign != ch) {
                why = "G.711 with " + std::to_string(src.wBitsPerSample) +
                      " bits, block alignment " + std::to_string(src.nBlockAlign);
                return nullptr;
            }
            return std::make_unique<SampleCodec>(
                src.wFormatTag == WAVE_FORMAT_MULAW ? SampleCodec::kMulaw : SampleCodec::kAlaw, ch);
        case WAVE_FORMAT_IMA_ADPCM: {
            if (!CommonChecks(src, why)) return nullptr;
            const uint32_t header = 4 * ch;
            if (src.wBitsPerSample != 4 || src.nBlockAlign <= header ||
                (src.nBlockAlign - header) % header != 0) {
                why = "IMA ADPCM with " + std::to_string(src.wBitsPerSample) +
                      " bits, block alignment " + std::to_string(src.nBlockAlign);
                return nullptr;
            }
            uint32_t frames = ImaFramesIn(src.nBlockAlign, ch);
            if (extraSize >= 2) {
                const uint32_t stored = U16(extra);
                if (stored >= 1 && stored < frames) frames = stored;
            }
            return std::make_unique<ImaCodec>(ch, src.nBlockAlign, frames);
        }
        case WAVE_FORMAT_ADPCM: {
            if (!CommonChecks(src, why)) return nullptr;
            if (src.wBitsPerSample != 4 || src.nBlockAlign < 7 * ch + 1 || extraSize < 4) {
                why = "MS ADPCM with " + std::to_string(src.wBitsPerSample) +
                      " bits, block alignment " + std::to_string(src.nBlockAlign) +
                      ", codec data " + std::to_string(extraSize) + " bytes";
                return nullptr;
            }
            const uint32_t numCoef = U16(extra + 2);
            if (numCoef < 1 || extraSize < 4 + 4 * numCoef) {
                why = "MS ADPCM with " + std::to_string(numCoef) + " coefficients in " +
                      std::to_string(extraSize) + " bytes";
                return nullptr;
            }
            std::vector<MsCoef> coef(std::min<uint32_t>(numCoef, 256));
            for (uint32_t i = 0; i < coef.size(); ++i)
                coef[i] = {S16(extra + 4 + 4 * i), S16(extra + 6 + 4 * i)};
            uint32_t frames = MsAdpcmFramesIn(src.nBlockAlign, ch);
            const uint32_t stored = U16(extra);
            if (stored >= 2 && stored < frames) frames = stored;
            return std::make_unique<MsCodec>(ch, src.nBlockAlign, frames, std::move(coef));
        }
        case WAVE_FORMAT_MPEGLAYER3:
            why = "MPEG layer III needs the MPEG audio decoder, which this build does not have yet";
            return nullptr;
        default:
            why = "format tag " + std::to_string(src.wFormatTag) + " has no decoder";
            return nullptr;
    }
}

}  // namespace acm
