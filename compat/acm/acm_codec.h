// The decoders behind the stream functions. Each decodes whole source blocks
// to interleaved 16-bit samples, statelessly, so any block can be decoded on
// its own. A part block yields the samples whose bytes it holds whole; the
// rest of its frames come out as silence, as does a block whose header is
// damaged.
#pragma once

#include "compat/acm/acm.h"

#include <cstdint>
#include <memory>
#include <string>

namespace acm {

// Frames of 16-bit silence or decoded samples, interleaved by channel.
class Codec {
public:
    virtual ~Codec() = default;

    uint32_t Channels() const { return channels_; }
    // Stored bytes of one block, and the frames one whole block decodes to.
    uint32_t BlockBytes() const { return blockBytes_; }
    uint32_t BlockFrames() const { return blockFrames_; }

    // Frames that a part block of n < BlockBytes() bytes holds whole.
    virtual uint32_t PartFrames(uint32_t n) const = 0;
    // Decodes `blocks` whole blocks into blocks x BlockFrames() frames.
    virtual void DecodeBlocks(const uint8_t* src, uint32_t blocks, int16_t* out) const = 0;
    // Decodes a part block of n bytes into BlockFrames() frames, the frames
    // beyond PartFrames(n) silent.
    virtual void DecodePart(const uint8_t* src, uint32_t n, int16_t* out) const = 0;

protected:
    uint32_t channels_ = 0;
    uint32_t blockBytes_ = 0;
    uint32_t blockFrames_ = 0;
};

// Checks a source format and its codec data (`extra`, `extraSize` bytes
// that the caller holds) and makes its decoder. Null with the reason in `why`
// for a format this layer does not decode or that is inconsistent.
std::unique_ptr<Codec> MakeCodec(const WAVEFORMATEX& src, const uint8_t* extra, uint32_t extraSize,
                                 std::string& why);

// Rates every format must have, in samples per second.
constexpr uint32_t kMinRate = 100;
constexpr uint32_t kMaxRate = 200000;

// The single codecs, for direct use.
int16_t MulawToLinear(uint8_t u);
int16_t AlawToLinear(uint8_t a);

// IMA ADPCM: one block of `n` bytes (at most blockAlign) with `channels`
// channels decoded into `frames` frames.
void ImaDecodeBlock(const uint8_t* src, uint32_t n, uint32_t channels, uint32_t frames,
                    int16_t* out);
// Frames one IMA ADPCM block of n bytes holds whole.
uint32_t ImaFramesIn(uint32_t n, uint32_t channels);

// MS ADPCM with a coefficient table of `numCoef` pairs.
struct MsCoef {
    int32_t c1;
    int32_t c2;
};
void MsAdpcmDecodeBlock(const uint8_t* src, uint32_t n, uint32_t channels, uint32_t frames,
                        const MsCoef* coef, uint32_t numCoef, int16_t* out);
uint32_t MsAdpcmFramesIn(uint32_t n, uint32_t channels);

// The seven coefficient pairs every MS ADPCM format starts with.
extern const MsCoef kMsStandardCoef[7];

}  // namespace acm
