// MPEG-1/2/2.5 audio decoder, layers I, II and III.
//
// A set of plain functions over one context record. The caller owns the context and the
// compressed bytes, hands over one frame at a time and receives exactly one frame of
// interleaved PCM. Nothing here allocates or does I/O. All arithmetic is single-precision float
// built with -ffp-contract=off and tables computed through dmath, so every machine produces the
// same samples.
#pragma once

#include <cstddef>
#include <cstdint>

namespace mpeg {

// Result codes left in Mp3Decoder::result.
enum : int {
    kMp3Ok = 0,
    kMp3NoSync = 3,
    kMp3BadHeader = 4,
    kMp3NeedData = 5,
};

struct Mp3Header {
    int version = 0;  // 1 MPEG-1, 2 MPEG-2, 3 MPEG 2.5
    int layer = 0;    // 1..3
    bool crc = false;
    int bitrateIndex = 0;
    int rateIndex = 0;
    int padding = 0;
    int privateBit = 0;
    int mode = 0;  // 0 stereo, 1 joint stereo, 2 dual channel, 3 single channel
    int modeExt = 0;
    int flagBits = 0;  // bits 3 and 2 of byte 3, not used further
    int emphasis = 0;
    // Derived.
    int channels = 0;
    int bitsPerSample = 0;
    int sampleRate = 0;
    int bitrate = 0;         // bits per second; 0 when a VBR header is present
    uint32_t vbrFrames = 0;  // from a "Xing" or "VBRI" header
    uint32_t vbrBytes = 0;
    int vbrKind = 0;  // 0 none, 1 "Xing", 2 "VBRI"
    int frameLength = 0;
    int baseFrameLength = 0;
    int maxFrameLength = 0;
    int pcmBytes = 0;
};

struct Mp3DecodeRequest {
    const uint8_t* input = nullptr;
    size_t available = 0;
    uint8_t* output = nullptr;
    int consumed = 0;  // out: frame length
    int written = 0;   // out: PCM bytes
};

// Layer III granule side information of one channel.
struct Mp3GranuleInfo {
    int part23Length, bigValues, globalGain, scalefacCompress;
    int windowSwitching, blockType, mixed;
    int tableSelect[3];
    int subblockGain[3];
    int region0Count, region1Count;
    int preflag, scalefacScale, count1Table;
};

struct Mp3Decoder;
using Mp3FrameFn = void (*)(Mp3Decoder& d, const Mp3Header& h, const uint8_t* frame, int length,
                            uint8_t* out);

struct Mp3Decoder {
    // Options.
    int shift = 0;        // down-sampling shift; only 0 (full rate) is implemented
    int outputFlags = 0;  // bits 0-1: 0 keep, 1 mix to mono, 2 left, 3 right; bit 3: 8-bit output
    int freqLimit = 0;    // Hz
    // Stream constants from the first frame.
    int streamRate = 0;
    int pcmBytes = 0;
    int frameLength = 0;
    int result = 0;
    Mp3Header first{};
    Mp3FrameFn frameFn = nullptr;
    int outChannels = 0;  // channels written per sample frame
    int streamChannels = 0;
    int sblimit = 0;       // subbands synthesised
    int sblimitTable = 0;  // layer II: subbands in the allocation table
    int l2Table = 0;       // layer II allocation table
    // Polyphase synthesis: the matrixed vectors of the last 16 blocks per channel.
    float ring[2][1024];
    int ringPos[2];
    // Layer I/II work area: [channel][group][subband].
    float sb12[2][36][32];
    // Layer III.
    uint8_t reservoir[8192 + 2048];
    int resFill = 0;
    int mainDataBegin = 0;
    int scfsi[2][4];
    Mp3GranuleInfo gr[2][2];
    int sfl[2][2][22];     // [granule][channel][long band]
    int sfs[2][2][13][3];  // [granule][channel][short band][window]
    int isMaxL[22];        // LSF intensity: the illegal position per band (right channel)
    int isMaxS[13];
    float xr[2][2][576];  // [slot][channel]: spectrum, then the overlap of the slot
    float overlap[2][32][18];
    int nonzero[2];
    int prevNonzero[2];
    int blockKind[2];  // 0 long, 1 mixed, 2 short
    int lsfSlot = 0;
    int linesDecoded = 576;
    int longLimit = 576;
    int shortLimit = 576;
    int mixedLongBands = 8;
    const int16_t* longBands = nullptr;   // 23 boundaries
    const int16_t* shortBands = nullptr;  // 14 boundaries
    bool ms = false, is = false;
};

void Mp3DecoderInit(Mp3Decoder& d);
bool Mp3ParseHeader(Mp3Header& h, const uint8_t* bytes, Mp3Decoder& d);
// `available` bounds the bytes looked at for a VBR header.
bool Mp3ParseFirstFrame(const uint8_t* bytes, size_t available, Mp3Header& h, Mp3Decoder& d,
                        int starting);
bool Mp3DecoderStart(const uint8_t* bytes, Mp3Decoder& d, size_t available);
bool Mp3DecodeFrame(Mp3Decoder& d, Mp3DecodeRequest& r);

// Layer set-ups and frame decoders (selected by Mp3DecoderStart).
bool Mp3SetupLayer1(const Mp3Header& h, Mp3Decoder& d);
bool Mp3SetupLayer2(const Mp3Header& h, Mp3Decoder& d);
bool Mp3SetupLayer3(const Mp3Header& h, Mp3Decoder& d);
void Mp3DecodeLayer1(Mp3Decoder& d, const Mp3Header& h, const uint8_t* frame, int length,
                     uint8_t* out);
void Mp3DecodeLayer2(Mp3Decoder& d, const Mp3Header& h, const uint8_t* frame, int length,
                     uint8_t* out);
void Mp3DecodeLayer3(Mp3Decoder& d, const Mp3Header& h, const uint8_t* frame, int length,
                     uint8_t* out);

// True once the standard's synthesis window and layer III Huffman tables are linked in; until
// then every frame decodes to silence of the right length.
bool Mp3StandardTablesPresent();

}  // namespace mpeg
