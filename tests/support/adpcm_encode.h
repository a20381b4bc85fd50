// Reference ADPCM encoders for the tests, written from the published block
// layouts. Each returns the encoded bytes and the samples a conforming decoder
// must reproduce from them.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace adpcmtest {

struct Encoded {
    std::string bytes;
    std::vector<int16_t> decoded;  // interleaved, what the decoder gives back
};

inline int16_t Clip(int32_t v) {
    return int16_t(std::min(32767, std::max(-32768, v)));
}

// A tone of `frames` frames; channel c at frequency f * (c + 1).
inline std::vector<int16_t> Tone(uint32_t frames, uint32_t channels, double f, double rate,
                                 double amplitude = 20000.0) {
    std::vector<int16_t> s(size_t(frames) * channels);
    for (uint32_t i = 0; i < frames; ++i)
        for (uint32_t c = 0; c < channels; ++c)
            s[size_t(i) * channels + c] =
                int16_t(std::lround(amplitude * std::sin(2 * M_PI * f * (c + 1) * i / rate)));
    return s;
}

// ---- IMA ADPCM ----

inline const int kStep[89] = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,   21,    23,
    25,    28,    31,    34,    37,    41,    45,    50,    55,    60,    66,   73,    80,
    88,    97,    107,   118,   130,   143,   157,   173,   190,   209,   230,  253,   279,
    307,   337,   371,   408,   449,   494,   544,   598,   658,   724,   796,  876,   963,
    1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,  2272,  2499,  2749, 3024,  3327,
    3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,  9493, 10442, 11487,
    12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};

struct ImaChannel {
    int predictor = 0;
    int index = 0;
    // Encodes one sample, returns the nibble; the predictor follows the decoder.
    int Put(int x) {
        const int step = kStep[index];
        int diff = x - predictor;
        int nibble = 0;
        if (diff < 0) {
            nibble = 8;
            diff = -diff;
        }
        int part = step;
        for (int bit = 4; bit; bit >>= 1, part >>= 1) {
            if (diff >= part) {
                nibble |= bit;
                diff -= part;
            }
        }
        int delta = step >> 3;
        if (nibble & 4) delta += step;
        if (nibble & 2) delta += step >> 1;
        if (nibble & 1) delta += step >> 2;
        predictor = Clip((nibble & 8) ? predictor - delta : predictor + delta);
        static const int kAdjust[8] = {-1, -1, -1, -1, 2, 4, 6, 8};
        index = std::min(88, std::max(0, index + kAdjust[nibble & 7]));
        return nibble;
    }
};

inline uint32_t ImaFramesPerBlock(uint32_t blockAlign, uint32_t channels) {
    return 1 + (blockAlign - 4 * channels) * 2 / channels;
}

// Whole blocks of `blockAlign` bytes; a last part block holds only the
// groups its samples need. The step index carries over from block to block.
inline Encoded ImaEncode(const std::vector<int16_t>& in, uint32_t channels, uint32_t blockAlign) {
    Encoded e;
    const uint32_t perBlock = ImaFramesPerBlock(blockAlign, channels);
    const uint32_t frames = uint32_t(in.size() / channels);
    std::vector<ImaChannel> ch(channels);
    for (uint32_t start = 0; start < frames; start += perBlock) {
        const uint32_t n = std::min(perBlock, frames - start);
        auto at = [&](uint32_t f, uint32_t c) -> int {
            return f < frames ? in[size_t(f) * channels + c] : 0;
        };
        for (uint32_t c = 0; c < channels; ++c) {
            ch[c].predictor = at(start, c);
            const uint16_t p = uint16_t(int16_t(ch[c].predictor));
            e.bytes += char(p & 0xFF);
            e.bytes += char(p >> 8);
            e.bytes += char(ch[c].index);
            e.bytes += '\0';
        }
        std::vector<std::vector<int16_t>> out(channels);
        for (uint32_t c = 0; c < channels; ++c) out[c].push_back(int16_t(ch[c].predictor));
        const uint32_t groups = (n - 1 + 7) / 8;
        for (uint32_t g = 0; g < groups; ++g) {
            for (uint32_t c = 0; c < channels; ++c) {
                for (uint32_t b = 0; b < 4; ++b) {
                    const uint32_t f = start + 1 + g * 8 + b * 2;
                    const int lo = ch[c].Put(at(f, c));
                    out[c].push_back(int16_t(ch[c].predictor));
                    const int hi = ch[c].Put(at(f + 1, c));
                    out[c].push_back(int16_t(ch[c].predictor));
                    e.bytes += char(lo | (hi << 4));
                }
            }
        }
        for (uint32_t f = 0; f < n; ++f)
            for (uint32_t c = 0; c < channels; ++c) e.decoded.push_back(out[c][f]);
    }
    return e;
}

// ---- MS ADPCM ----

inline const int kCoef[7][2] = {{256, 0}, {512, -256}, {0, 0},     {192, 64},
                                {240, 0}, {460, -208}, {392, -232}};
inline const int kAdapt[16] = {230, 230, 230, 230, 307, 409, 512, 614,
                               768, 614, 512, 409, 307, 230, 230, 230};

inline uint32_t MsFramesPerBlock(uint32_t blockAlign, uint32_t channels) {
    return 2 + (blockAlign - 7 * channels) * 2 / channels;
}

// The codec data of a standard MS ADPCM format (cbSize 32).
inline std::string MsExtra(uint32_t framesPerBlock) {
    std::string s;
    auto put16 = [&](int v) {
        s += char(v & 0xFF);
        s += char((v >> 8) & 0xFF);
    };
    put16(int(framesPerBlock));
    put16(7);
    for (auto& c : kCoef) {
        put16(c[0]);
        put16(c[1]);
    }
    return s;
}

// Block b uses predictor b % 7 and starting step `delta0`.
inline Encoded MsEncode(const std::vector<int16_t>& in, uint32_t channels, uint32_t blockAlign,
                        int delta0 = 64) {
    Encoded e;
    const uint32_t perBlock = MsFramesPerBlock(blockAlign, channels);
    const uint32_t frames = uint32_t(in.size() / channels);
    auto at = [&](uint32_t f, uint32_t c) -> int {
        return f < frames ? in[size_t(f) * channels + c] : 0;
    };
    auto put16 = [&](int v) {
        e.bytes += char(v & 0xFF);
        e.bytes += char((v >> 8) & 0xFF);
    };
    uint32_t block = 0;
    for (uint32_t start = 0; start < frames; start += perBlock, ++block) {
        const uint32_t n = std::min(perBlock, frames - start);
        const int p = int(block % 7);
        int s1[2], s2[2], delta[2];
        for (uint32_t c = 0; c < channels; ++c) e.bytes += char(p);
        for (uint32_t c = 0; c < channels; ++c) put16(delta[c] = delta0);
        for (uint32_t c = 0; c < channels; ++c) put16(s1[c] = at(start + 1, c));
        for (uint32_t c = 0; c < channels; ++c) put16(s2[c] = at(start, c));
        for (uint32_t c = 0; c < channels; ++c) e.decoded.push_back(int16_t(s2[c]));
        if (n > 1)
            for (uint32_t c = 0; c < channels; ++c) e.decoded.push_back(int16_t(s1[c]));
        int pending = -1;
        for (uint32_t f = start + 2; f < start + n; ++f) {
            for (uint32_t c = 0; c < channels; ++c) {
                const int predict = (s1[c] * kCoef[p][0] + s2[c] * kCoef[p][1]) >> 8;
                const int err = at(f, c) - predict;
                int q = err >= 0 ? (err + delta[c] / 2) / delta[c]
                                 : -((-err + delta[c] / 2) / delta[c]);
                q = std::min(7, std::max(-8, q));
                const int16_t out = Clip(predict + q * delta[c]);
                s2[c] = s1[c];
                s1[c] = out;
                delta[c] = std::max(16, (kAdapt[q & 15] * delta[c]) >> 8);
                e.decoded.push_back(out);
                if (pending < 0) {
                    pending = q & 15;
                } else {
                    e.bytes += char((pending << 4) | (q & 15));
                    pending = -1;
                }
            }
        }
        if (pending >= 0) e.bytes += char(pending << 4);
    }
    return e;
}

}  // namespace adpcmtest
