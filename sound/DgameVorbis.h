#pragma once

#include "base/DFile.h"
#include "base/DObject.h"
#include "base/rcptr.h"

#include <cstdint>

namespace vosk {

struct DgameVorbisState;

// An Ogg Vorbis stream decoded through libvorbisfile to 16-bit little-endian
// PCM, read over its own view of a file.
class DgameVorbis : public DObject {
public:
    static constexpr uint32_t kBlockSize = 4096;

    DgameVorbis();
    ~DgameVorbis() override;
    DgameVorbis(const DgameVorbis&) = delete;
    DgameVorbis& operator=(const DgameVorbis&) = delete;

    // Opens the stream over a view of the whole file. False when already open,
    // when the file is no readable Ogg Vorbis stream, or when it has more than
    // two channels, a rate outside 100..200000 Hz or a length beyond 32 bits.
    bool Open(const DFile& file);
    // Up to n bytes of PCM; 0 at the end (and from then on until Rewind), -1
    // when not open. A null buffer skips.
    int32_t Read(void* buffer, int32_t n);
    void Rewind();
    // Forward by the given time from the current decoding position.
    void Seek(float seconds);
    bool Close();
    bool IsOpen() const;

    // Output format: tag 1, 16 bits, extra size 18.
    uint16_t channels = 0;
    uint32_t samplesPerSec = 0;
    uint32_t avgBytesPerSec = 0;
    uint16_t blockAlign = 0;
    uint32_t outputLength = 0;

private:
    friend struct DgameVorbisCallbacks;

    DFile file_;
    rcptr<DgameVorbisState> vorbis_;
    char block_[kBlockSize];
    uint32_t blockPos_ = 0;
    uint32_t blockLeft_ = 0;
    bool end_ = false;
};

}  // namespace vosk
