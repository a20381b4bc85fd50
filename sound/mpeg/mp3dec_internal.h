// Shared pieces of the decoder: the bounded bit reader, the tables and the synthesis.
#pragma once

#include "sound/mpeg/mp3dec.h"

namespace mpeg {

// Most significant bit first. Reads past the end return zero bits and set `overrun`, so a
// damaged frame can never read outside its bytes.
struct BitReader {
    const uint8_t* data = nullptr;
    size_t pos = 0;    // bit position
    size_t end = 0;    // bit limit (may be lowered to a granule's end)
    size_t bytes = 0;  // bytes the buffer holds
    bool overrun = false;

    void Reset(const uint8_t* p, size_t n) {
        data = p;
        pos = 0;
        end = n * 8;
        bytes = n;
        overrun = false;
    }
    uint32_t Get(int n) {
        if (n <= 0) return 0;
        if (pos + static_cast<size_t>(n) > end) {
            overrun = true;
            pos = end;
            return 0;
        }
        const size_t at = pos >> 3;
        if (n <= 25 && at + 4 <= bytes) {
            uint32_t w = (uint32_t(data[at]) << 24) | (uint32_t(data[at + 1]) << 16) |
                         (uint32_t(data[at + 2]) << 8) | data[at + 3];
            w <<= (pos & 7);
            pos += static_cast<size_t>(n);
            return w >> (32 - n);
        }
        uint32_t v = 0;
        size_t p = pos;
        int left = n;
        while (left > 0) {
            int bit = static_cast<int>(p & 7);
            int take = 8 - bit < left ? 8 - bit : left;
            uint32_t byte = data[p >> 3];
            v = (v << take) | ((byte >> (8 - bit - take)) & ((1u << take) - 1));
            p += static_cast<size_t>(take);
            left -= take;
        }
        pos = p;
        return v;
    }
    bool Bit() { return Get(1) != 0; }
    size_t Left() const { return end - pos; }
};

// Standard tables (constants).
extern const int16_t kBitrates[2][3][15];  // [MPEG-1, MPEG-2/2.5][layer-1][index] kbit/s
extern const int32_t kSampleRates[3][3];   // [version-1][index]
extern const int16_t kLongBands[9][23];    // [rate slot]
extern const int16_t kShortBands[9][14];
extern const uint8_t kSlen[2][16];
extern const uint8_t kPretab[22];
extern const uint8_t kLsfPartitions[6][3][4];
extern const uint8_t kLinbits[32];
extern const uint8_t kHuffXlen[32];  // 0 for tables that do not exist

// Tables computed at start-up (deterministic: dmath only).
struct Mp3Tables {
    float scaleL12[64];     // 2^(1 - i/3); index 63 gives 0
    float dctFactor[32];    // 0.5 / cos((2k+1) pi / 4N) for N = 16, 8, 4, 2, 1 in turn
    float dct4x18[18][18];  // cos(pi / 72 (2n+1)(2k+1))
    float dct4x6[6][6];     // cos(pi / 24 (2n+1)(2k+1))
    float window[512];      // synthesis window D x 32768
    float gain[512];        // 2^((i - 256) / 4)
    float pow43[8207];      // i^(4/3)
    float win[4][36];       // block types 0..3 (2: the 12-point window in 0..11)
    float cs[8], ca[8];
    float isRatio[2][16][2];  // [ms][is_pos][left,right] MPEG-1
    float lsfRatio[2][32];    // 2^(-k/4 * (1 + (scalefac_compress & 1))) style ratios
};
const Mp3Tables& Tables();

// Layer III Huffman decoding: returns false on an invalid code.
bool HuffDecodePair(BitReader& br, int table, int& x, int& y);
bool HuffDecodeQuad(BitReader& br, int table, int& v, int& w, int& x, int& y);

// Standard data supplied separately.
extern const float kSynthesisWindow[512];  // ISO/IEC 11172-3 Table 3-B.3
extern const bool kSynthesisWindowPresent;
struct HuffCode {
    uint32_t code;
    uint8_t len;
    uint8_t x, y;
};
struct HuffSource {
    const HuffCode* codes;
    int count;
};
extern const HuffSource kHuffSources[34];  // 0..31 pairs, 32 table A, 33 table B
extern const bool kHuffPresent;

// X[j] = sum_k cos((2k+1) j pi / 64) in[k], j = 0..31 (the matrixing core), as butterflies.
void Dct32(const float* in, float* out);
// out[i] = sum_k x[k] cos(pi / 72 (2i + 19)(2k + 1)), i = 0..35, k = 0..17.
void Imdct36(const float* x, float* out);
// out[i] = sum_k x[k] cos(pi / 24 (2i + 7)(2k + 1)), i = 0..11, k = 0..5.
void Imdct12(const float* x, float* out);

// One block of 32 subband samples of channel ch into 32 PCM samples, written with the given
// stride (in samples) as 16-bit or 8-bit values.
void Synthesize(Mp3Decoder& d, int ch, const float* sb, uint8_t* out, int stride, bool eightBit);
// One block per output channel (mixing or selecting by the output flags) at block `slot`.
void OutputBlock(Mp3Decoder& d, const float* left, const float* right, uint8_t* out, int slot);
int SubbandLimit(const Mp3Decoder& d, int rate);

}  // namespace mpeg
