#pragma once

#include "base/DFile.h"
#include "base/DObject.h"
#include "base/rcptr.h"
#include "compat/acm/acm.h"
#include "sound/DgameVorbis.h"

#include <cstdint>

namespace vosk {

// One sound file turned into PCM: a RIFF WAVE file (PCM, or a format the
// compression manager converts), the audio stream of a RIFF AVI file, or an
// Ogg Vorbis stream. The kind is recognised by content.
//
// File-supplied formats are checked before anything is sized from them:
// PCM output is 1 or 2 channels of 8 or 16 bits at 100..200000 Hz with a
// matching block alignment (the average byte rate is recomputed from them),
// chunk sizes are cut to the bytes the file holds, and codec data must lie
// inside its chunk.
class DWave : public DObject {
public:
    // Kind bits.
    static constexpr uint32_t kAcm = 1;
    static constexpr uint32_t kAvi = 2;
    static constexpr uint32_t kMpeg = 4;
    static constexpr uint32_t kVorbis = 8;

    DWave();
    ~DWave() override;
    DWave(const DWave&) = delete;
    DWave& operator=(const DWave&) = delete;

    // Recognises and prepares the source; keeps its own view of the file, so
    // the caller's file may be closed afterwards. False when already opened or
    // nothing is recognised.
    bool Open(const DFile& file);
    bool Close();
    void Rewind();
    bool BeginDecode();
    bool EndDecode();
    // Up to n PCM bytes (a null buffer skips them). -1 when not opened, not
    // decoding or on a read error; 0 for n = 0 and when nothing is left.
    int32_t Read(void* buffer, int32_t n);
    // Skips forward by the given time, in whole blocks.
    void Seek(float seconds);

    // From the file's current position, looks for the (n+1)-th chunk with
    // identifier `id` on this level. True with the file at its contents and
    // its identifier and size (cut to the bytes left in the file) stored.
    static bool FindChunk(DFile& file, uint32_t id, uint32_t n, uint32_t* foundId,
                          uint32_t* foundSize);

    // Read directly by the users.
    bool opened = false;
    bool decoding = false;
    uint32_t kind = 0;
    WAVEFORMATEX outputFormat{};
    uint32_t outputLength = 0;

    // Where the stored data starts, its length, and its format (ACM kinds).
    uint32_t DataStart() const { return dataStart_; }
    uint32_t SourceLength() const { return sourceLength_; }
    const WAVEFORMATEX* SourceFormat() const { return sourceFormat_; }

private:
    bool _ReadFormat(uint32_t size);
    bool _CheckPcmFormat(WAVEFORMATEX& f) const;
    bool _CheckAcmFormat() const;
    bool _CheckAcm();
    bool _OpenWave();
    bool _OpenAvi();
    bool _OpenMp3(const DFile& file);
    bool _OpenVorbis();
    bool _SuggestAndOpen(HACMSTREAM* stream);
    int32_t _ReadRaw(void* buffer, uint32_t n);
    int32_t _ReadDecoded(void* buffer, uint32_t n);
    void _Log(const char* text) const;

    DFile file_;
    int32_t fileSize_ = 0;
    rcptr<char[]> formatBlock_;
    uint32_t formatSize_ = 0;
    uint32_t dataStart_ = 0;
    uint32_t outputRemaining_ = 0;
    const WAVEFORMATEX* sourceFormat_ = nullptr;
    uint32_t sourceLength_ = 0;
    uint32_t sourceRemaining_ = 0;

    HACMSTREAM stream_ = nullptr;
    ACMSTREAMHEADER header_{};
    rcptr<char[]> sourceBlock_;
    uint32_t sourceBlockSize_ = 0;
    rcptr<char[]> decodedBlock_;
    uint32_t decodedBlockSize_ = 0;
    uint32_t decodedAvailable_ = 0;
    uint32_t decodedPos_ = 0;

    uint32_t aviChunkId_ = 0;
    uint32_t aviNextChunk_ = 0;
    uint32_t aviChunkLeft_ = 0;

    DgameVorbis vorbis_;
};

// A FOURCC from its four characters.
constexpr uint32_t MakeFourCC(char a, char b, char c, char d) {
    return uint32_t(uint8_t(a)) | uint32_t(uint8_t(b)) << 8 | uint32_t(uint8_t(c)) << 16 |
           uint32_t(uint8_t(d)) << 24;
}

}  // namespace vosk
