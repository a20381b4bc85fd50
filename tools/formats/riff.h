// A writer of RIFF files: WAVE files and AVI files with an audio stream, for
// tools and test fixtures. Written apart from the engine's reader.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace toolfmt {

struct WaveFormat {
    uint16_t tag = 1;
    uint16_t channels = 1;
    uint32_t rate = 22050;
    uint32_t avgBytes = 0;    // 0: rate x block alignment
    uint16_t blockAlign = 0;  // 0: channels x bits / 8
    uint16_t bits = 16;
    // Codec data after the 18-byte header; the size field is written as
    // `cbSize` when it is set, else as the data's size.
    std::string extra;
    int32_t cbSize = -1;
    // 16: the 16-byte form without the size field (extra is then not written).
    uint32_t headerBytes = 18;
};

// The bytes of a "fmt "/"strf" chunk's contents.
std::string FormatBytes(const WaveFormat& f);

// One chunk: identifier, little-endian size (`sizeOverride` when not -1),
// contents and the pad byte for an odd size.
std::string Chunk(const char id[4], const std::string& contents, int64_t sizeOverride = -1);
// A "LIST" chunk of the given type.
std::string List(const char type[4], const std::string& contents);
// A "RIFF" file of the given type.
std::string Riff(const char type[4], const std::string& contents);

void PutU16(std::string& s, uint16_t v);
void PutU32(std::string& s, uint32_t v);

// A WAVE file: "fmt " then "data".
std::string WaveFile(const WaveFormat& f, const std::string& data);
// 16-bit PCM samples, interleaved by channel.
std::string Pcm16Bytes(const std::vector<int16_t>& samples);

// An AVI file whose audio is stream `audioStream` (a video stream with
// "00dc" frames is stream 0 when audioStream is 1). Each audio chunk is
// written as one "NNwb" chunk of "movi", a video chunk before each when
// there is a video stream.
std::string AviFile(const WaveFormat& f, const std::vector<std::string>& audioChunks,
                    uint32_t audioStream);

}  // namespace toolfmt
