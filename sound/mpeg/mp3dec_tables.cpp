// Constant tables of the MPEG audio standards and the tables computed from their formulas.
#include "math/dmath.h"
#include "sound/mpeg/mp3dec_internal.h"

namespace mpeg {

const int16_t kBitrates[2][3][15] = {
    {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
     {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
     {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}},
    {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}},
};

const int32_t kSampleRates[3][3] = {
    {44100, 48000, 32000}, {22050, 24000, 16000}, {11025, 12000, 8000}};

// Slots: 44100, 48000, 32000, 22050, 24000, 16000, 11025, 12000, 8000 Hz.
const int16_t kLongBands[9][23] = {
    {0,  4,  8,   12,  16,  20,  24,  30,  36,  44,  52, 62,
     74, 90, 110, 134, 162, 196, 238, 288, 342, 418, 576},
    {0,  4,  8,   12,  16,  20,  24,  30,  36,  42,  50, 60,
     72, 88, 106, 128, 156, 190, 230, 276, 330, 384, 576},
    {0,  4,   8,   12,  16,  20,  24,  30,  36,  44,  54, 66,
     82, 102, 126, 156, 194, 240, 296, 364, 448, 550, 576},
    {0,   6,   12,  18,  24,  30,  36,  44,  54,  66,  80, 96,
     116, 140, 168, 200, 238, 284, 336, 396, 464, 522, 576},
    {0,   6,   12,  18,  24,  30,  36,  44,  54,  66,  80, 96,
     114, 136, 162, 194, 232, 278, 332, 394, 464, 540, 576},
    {0,   6,   12,  18,  24,  30,  36,  44,  54,  66,  80, 96,
     116, 140, 168, 200, 238, 284, 336, 396, 464, 522, 576},
    {0,   6,   12,  18,  24,  30,  36,  44,  54,  66,  80, 96,
     116, 140, 168, 200, 238, 284, 336, 396, 464, 522, 576},
    {0,   6,   12,  18,  24,  30,  36,  44,  54,  66,  80, 96,
     116, 140, 168, 200, 238, 284, 336, 396, 464, 522, 576},
    {0,   12,  24,  36,  48,  60,  72,  88,  108, 132, 160, 192,
     232, 280, 336, 400, 476, 566, 568, 570, 572, 574, 576},
};

const int16_t kShortBands[9][14] = {
    {0, 4, 8, 12, 16, 22, 30, 40, 52, 66, 84, 106, 136, 192},
    {0, 4, 8, 12, 16, 22, 28, 38, 50, 64, 80, 100, 126, 192},
    {0, 4, 8, 12, 16, 22, 30, 42, 58, 78, 104, 138, 180, 192},
    {0, 4, 8, 12, 18, 24, 32, 42, 56, 74, 100, 132, 174, 192},
    {0, 4, 8, 12, 18, 26, 36, 48, 62, 80, 104, 136, 180, 192},
    {0, 4, 8, 12, 18, 26, 36, 48, 62, 80, 104, 134, 174, 192},
    {0, 4, 8, 12, 18, 26, 36, 48, 62, 80, 104, 134, 174, 192},
    {0, 4, 8, 12, 18, 26, 36, 48, 62, 80, 104, 134, 174, 192},
    {0, 8, 16, 24, 36, 52, 72, 96, 124, 160, 162, 164, 166, 192},
};

const uint8_t kSlen[2][16] = {{0, 0, 0, 0, 3, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4},
                              {0, 1, 2, 3, 0, 1, 2, 3, 1, 2, 3, 1, 2, 3, 2, 3}};

const uint8_t kPretab[22] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 3, 3, 3, 2, 0};

// Scale-factor counts of the four partitions: [set][long, short, mixed][partition].
const uint8_t kLsfPartitions[6][3][4] = {
    {{6, 5, 5, 5}, {9, 9, 9, 9}, {6, 9, 9, 9}},
    {{6, 5, 7, 3}, {9, 9, 12, 6}, {6, 9, 12, 6}},
    {{11, 10, 0, 0}, {18, 18, 0, 0}, {15, 18, 0, 0}},
    {{7, 7, 7, 0}, {12, 12, 12, 0}, {6, 15, 12, 0}},
    {{6, 6, 6, 3}, {12, 9, 9, 6}, {6, 12, 9, 6}},
    {{8, 8, 5, 0}, {15, 12, 9, 0}, {6, 18, 9, 0}},
};

const uint8_t kLinbits[32] = {0, 0, 0, 0, 0, 0, 0,  0,  0, 0, 0, 0, 0, 0, 0,  0,
                              1, 2, 3, 4, 6, 8, 10, 13, 4, 5, 6, 7, 8, 9, 11, 13};
const uint8_t kHuffXlen[32] = {1,  2,  3,  3,  0,  4,  4,  6,  6,  6,  8,  8,  8,  16, 0,  16,
                               16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16};

namespace {

constexpr double kPi = 3.14159265358979323846;

Mp3Tables BuildTables() {
    Mp3Tables t{};
    for (int i = 0; i < 63; ++i)
        t.scaleL12[i] = dmath::powf(2.0f, 1.0f - static_cast<float>(i) / 3.0f);
    t.scaleL12[63] = 0.0f;
    {
        int at = 0;
        for (int n = 16; n >= 1; n /= 2)
            for (int k = 0; k < n; ++k)
                t.dctFactor[at++] = 0.5f / dmath::cos_to_float((2 * k + 1) * kPi / (4.0 * n));
    }
    for (int i = 0; i < 512; ++i) t.window[i] = kSynthesisWindow[i] * 32768.0f;
    for (int i = 0; i < 512; ++i)
        t.gain[i] = dmath::powf(2.0f, static_cast<float>(i - 256) * 0.25f);
    for (int i = 0; i < 8207; ++i) t.pow43[i] = dmath::powf(static_cast<float>(i), 4.0f / 3.0f);
    for (int n = 0; n < 18; ++n)
        for (int k = 0; k < 18; ++k)
            t.dct4x18[n][k] = dmath::cos_to_float(kPi / 72.0 * (2 * n + 1) * (2 * k + 1));
    for (int n = 0; n < 6; ++n)
        for (int k = 0; k < 6; ++k)
            t.dct4x6[n][k] = dmath::cos_to_float(kPi / 24.0 * (2 * n + 1) * (2 * k + 1));
    for (int i = 0; i < 36; ++i) {
        float l = dmath::sin_to_float(kPi / 36.0 * (i + 0.5));
        t.win[0][i] = l;
        // Start window.
        if (i < 18)
            t.win[1][i] = l;
        else if (i < 24)
            t.win[1][i] = 1.0f;
        else if (i < 30)
            t.win[1][i] = dmath::sin_to_float(kPi / 12.0 * (i - 18 + 0.5));
        else
            t.win[1][i] = 0.0f;
        // Stop window.
        if (i < 6)
            t.win[3][i] = 0.0f;
        else if (i < 12)
            t.win[3][i] = dmath::sin_to_float(kPi / 12.0 * (i - 6 + 0.5));
        else if (i < 18)
            t.win[3][i] = 1.0f;
        else
            t.win[3][i] = l;
        t.win[2][i] = i < 12 ? dmath::sin_to_float(kPi / 12.0 * (i + 0.5)) : 0.0f;
    }
    static const double c[8] = {-0.6, -0.535, -0.33, -0.185, -0.095, -0.041, -0.0142, -0.0037};
    for (int i = 0; i < 8; ++i) {
        float sq = dmath::sqrtf(static_cast<float>(1.0 + c[i] * c[i]));
        t.cs[i] = 1.0f / sq;
        t.ca[i] = static_cast<float>(c[i]) / sq;
    }
    // MPEG-1 intensity: is_pos 0..6; 7 and above mean no intensity for the band.
    for (int m = 0; m < 2; ++m) {
        for (int p = 0; p < 16; ++p) {
            float l = 1.0f, r = m ? 1.0f : 0.0f;
            if (p < 7) {
                float s = dmath::sin_to_float(p * kPi / 12.0);
                float co = dmath::cos_to_float(p * kPi / 12.0);
                l = s / (s + co);
                r = co / (s + co);
                if (m) {
                    l *= dmath::sqrtf(2.0f);
                    r *= dmath::sqrtf(2.0f);
                }
            }
            t.isRatio[m][p][0] = l;
            t.isRatio[m][p][1] = r;
        }
    }
    // LSF intensity: k = 2^(-is_pos / 4) for intensity_scale 0, 2^(-is_pos / 2) for 1.
    for (int s = 0; s < 2; ++s)
        for (int p = 0; p < 32; ++p)
            t.lsfRatio[s][p] = dmath::powf(2.0f, -static_cast<float>(p) * (s ? 0.5f : 0.25f));
    return t;
}

}  // namespace

const Mp3Tables& Tables() {
    static const Mp3Tables t = BuildTables();
    return t;
}

}  // namespace mpeg
