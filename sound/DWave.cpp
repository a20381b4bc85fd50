#include "sound/DWave.h"

#include "base/DDebug.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace vosk {

namespace {

constexpr uint32_t kRiff = MakeFourCC('R', 'I', 'F', 'F');
constexpr uint32_t kWave = MakeFourCC('W', 'A', 'V', 'E');
constexpr uint32_t kAviType = MakeFourCC('A', 'V', 'I', ' ');
constexpr uint32_t kFmt = MakeFourCC('f', 'm', 't', ' ');
constexpr uint32_t kData = MakeFourCC('d', 'a', 't', 'a');
constexpr uint32_t kList = MakeFourCC('L', 'I', 'S', 'T');
constexpr uint32_t kHdrl = MakeFourCC('h', 'd', 'r', 'l');
constexpr uint32_t kStrl = MakeFourCC('s', 't', 'r', 'l');
constexpr uint32_t kStrh = MakeFourCC('s', 't', 'r', 'h');
constexpr uint32_t kStrf = MakeFourCC('s', 't', 'r', 'f');
constexpr uint32_t kAuds = MakeFourCC('a', 'u', 'd', 's');
constexpr uint32_t kMovi = MakeFourCC('m', 'o', 'v', 'i');
constexpr uint32_t kOggS = MakeFourCC('O', 'g', 'g', 'S');

// Sources of more blocks than this are converted a block group at a time.
constexpr uint32_t kBlocksPerRead = 1024;

constexpr uint32_t kMinRate = 100;
constexpr uint32_t kMaxRate = 200000;

uint32_t U32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

WAVEFORMATEX FormatAt(const char* block) {
    WAVEFORMATEX f;
    std::memcpy(&f, block, sizeof f);
    return f;
}

}  // namespace

DWave::DWave() = default;

DWave::~DWave() {
    Close();
}

void DWave::_Log(const char* text) const {
    DDebug::Write(text);
    DDebug::Write(file_.GetName());
    DDebug::Write("'\r\n");
}

bool DWave::FindChunk(DFile& file, uint32_t id, uint32_t n, uint32_t* foundId,
                      uint32_t* foundSize) {
    const int64_t size = file.GetSize();
    for (;;) {
        uint8_t header[8];
        if (file.Read(header, 8) != 8) return false;
        const uint32_t cid = U32(header);
        const uint32_t csize = U32(header + 4);
        const int64_t at = file.Tell();
        if (at < 0) return false;
        const int64_t left = size < 0 ? int64_t(csize) : std::max<int64_t>(size - at, 0);
        if (cid == id) {
            if (n == 0) {
                if (foundId) *foundId = cid;
                if (foundSize) *foundSize = uint32_t(std::min<int64_t>(csize, left));
                return true;
            }
            --n;
        }
        // A chunk that runs past the end of the file is the last on this level.
        const int64_t next = at + int64_t(csize) + (csize & 1);
        if (size >= 0 && next >= size) return false;
        if (next > INT32_MAX || !file.Seek(int32_t(next), DFile::kSeekBegin)) return false;
    }
}

bool DWave::_ReadFormat(uint32_t size) {
    if (size < 16) return false;
    formatBlock_.Alloc(std::max<uint32_t>(size, sizeof(WAVEFORMATEX)));
    std::memset(formatBlock_.get(), 0, sizeof(WAVEFORMATEX));
    if (file_.Read(formatBlock_.get(), size) != int32_t(size)) return false;
    formatSize_ = size;
    sourceFormat_ = reinterpret_cast<const WAVEFORMATEX*>(formatBlock_.get());
    return true;
}

bool DWave::_CheckPcmFormat(WAVEFORMATEX& f) const {
    if (f.wFormatTag != WAVE_FORMAT_PCM || f.nChannels < 1 || f.nChannels > 2 ||
        (f.wBitsPerSample != 8 && f.wBitsPerSample != 16) ||
        f.nBlockAlign != f.nChannels * f.wBitsPerSample / 8 || f.nSamplesPerSec < kMinRate ||
        f.nSamplesPerSec > kMaxRate)
        return false;
    f.nAvgBytesPerSec = f.nSamplesPerSec * f.nBlockAlign;
    return true;
}

bool DWave::_CheckAcmFormat() const {
    // The codec data must lie inside the chunk; a 16-byte chunk has none.
    const WAVEFORMATEX f = FormatAt(formatBlock_.get());
    if (formatSize_ < sizeof(WAVEFORMATEX)) return f.cbSize == 0;
    return sizeof(WAVEFORMATEX) + f.cbSize <= formatSize_ && f.nBlockAlign > 0;
}

bool DWave::_SuggestAndOpen(HACMSTREAM* stream) {
    outputFormat = WAVEFORMATEX{};
    outputFormat.wFormatTag = WAVE_FORMAT_PCM;
    outputLength = 0;
    if (acmFormatSuggest(nullptr, sourceFormat_, &outputFormat, sizeof(WAVEFORMATEX),
                         ACM_FORMATSUGGESTF_WFORMATTAG) != MMSYSERR_NOERROR ||
        !_CheckPcmFormat(outputFormat))
        return false;
    return acmStreamOpen(stream, nullptr, sourceFormat_, &outputFormat, nullptr, 0, 0, 0) ==
           MMSYSERR_NOERROR;
}

bool DWave::_CheckAcm() {
    HACMSTREAM h = nullptr;
    uint32_t length = 0;
    if (!_CheckAcmFormat() || !_SuggestAndOpen(&h) ||
        acmStreamSize(h, sourceLength_, &length, ACM_STREAMSIZEF_SOURCE) != MMSYSERR_NOERROR) {
        _Log("[DWave] Can't init ACM to '");
        if (h) acmStreamClose(h, 0);
        return false;
    }
    outputLength = length;
    acmStreamClose(h, 0);
    Rewind();
    return true;
}

bool DWave::_OpenWave() {
    const int32_t p = 12;
    uint32_t size = 0;
    if (!FindChunk(file_, kFmt, 0, nullptr, &size) || !_ReadFormat(size)) return false;
    const WAVEFORMATEX f = FormatAt(formatBlock_.get());
    if (!file_.Seek(p, DFile::kSeekBegin) || !FindChunk(file_, kData, 0, nullptr, &size))
        return false;
    dataStart_ = uint32_t(file_.Tell());
    if (f.wFormatTag == WAVE_FORMAT_PCM) {
        kind = 0;
        outputFormat = f;
        outputFormat.cbSize = 0;
        if (!_CheckPcmFormat(outputFormat)) return false;
        // Whole frames only.
        outputLength = size - size % outputFormat.nBlockAlign;
        Rewind();
        return true;
    }
    kind = kAcm;
    sourceLength_ = size;
    return _CheckAcm();
}

bool DWave::_OpenAvi() {
    uint8_t head[12];
    if (!file_.Seek(0, DFile::kSeekBegin) || file_.Read(head, 12) != 12 || U32(head) != kRiff ||
        U32(head + 8) != kAviType)
        return false;
    const int32_t p = 12;
    uint32_t size = 0;
    uint8_t type[4];

    // The lists of one level, each taken in turn: a list's type, and the
    // position of its contents, or false when none is left.
    auto nextList = [&](int32_t& from, uint32_t& listType, int32_t& contents) {
        if (!file_.Seek(from, DFile::kSeekBegin) || !FindChunk(file_, kList, 0, nullptr, &size))
            return false;
        const int64_t at = file_.Tell();
        if (size < 4 || file_.Read(type, 4) != 4) return false;
        listType = U32(type);
        contents = int32_t(at + 4);
        const int64_t next = at + size + (size & 1);
        from = next > INT32_MAX ? INT32_MAX : int32_t(next);
        return true;
    };

    int32_t from = p;
    uint32_t listType = 0;
    int32_t h = 0;
    do {
        if (!nextList(from, listType, h)) return false;
    } while (listType != kHdrl);

    // The first "strl" list whose header says "auds" and that has a format.
    from = h;
    int32_t s = -1;
    for (uint32_t index = 0;; ++index) {
        int32_t contents = 0;
        if (index > 99 || !nextList(from, listType, contents)) return false;
        if (listType != kStrl) continue;
        uint8_t strh[56];
        if (!file_.Seek(contents, DFile::kSeekBegin) ||
            !FindChunk(file_, kStrh, 0, nullptr, &size) || size <= 55 ||
            file_.Read(strh, 56) != 56 || U32(strh) != kAuds)
            continue;
        if (!file_.Seek(contents, DFile::kSeekBegin) ||
            !FindChunk(file_, kStrf, 0, nullptr, &size) || size < 16 || !_ReadFormat(size))
            continue;
        s = int32_t(index);
        break;
    }

    from = p;
    int32_t movi = 0;
    do {
        if (!nextList(from, listType, movi)) return false;
    } while (listType != kMovi);
    dataStart_ = uint32_t(movi);

    aviChunkId_ = MakeFourCC(char('0' + s / 10), char('0' + s % 10), 'w', 'b');
    uint64_t total = 0;
    if (!file_.Seek(movi, DFile::kSeekBegin)) return false;
    while (FindChunk(file_, aviChunkId_, 0, nullptr, &size)) {
        total += size;
        const int64_t next = int64_t(file_.Tell()) + size + (size & 1);
        if (next > INT32_MAX || !file_.Seek(int32_t(next), DFile::kSeekBegin)) break;
    }
    sourceLength_ = uint32_t(std::min<uint64_t>(total, UINT32_MAX));

    const WAVEFORMATEX f = FormatAt(formatBlock_.get());
    if (f.wFormatTag == WAVE_FORMAT_PCM) {
        kind = kAvi;
        outputFormat = f;
        if (formatSize_ < sizeof(WAVEFORMATEX)) outputFormat.cbSize = 0;
        if (!_CheckPcmFormat(outputFormat)) return false;
        outputLength = sourceLength_ - sourceLength_ % outputFormat.nBlockAlign;
        Rewind();
        return true;
    }
    kind = kAvi | kAcm;
    return _CheckAcm();
}

bool DWave::_OpenMp3(const DFile&) {
    // MPEG audio is decoded by the engine's MPEG decoder, which this build
    // does not have yet.
    return false;
}

bool DWave::_OpenVorbis() {
    if (!vorbis_.Open(file_)) return false;
    outputFormat = WAVEFORMATEX{};
    outputFormat.wFormatTag = WAVE_FORMAT_PCM;
    outputFormat.nChannels = vorbis_.channels;
    outputFormat.nSamplesPerSec = vorbis_.samplesPerSec;
    outputFormat.nAvgBytesPerSec = vorbis_.avgBytesPerSec;
    outputFormat.nBlockAlign = vorbis_.blockAlign;
    outputFormat.wBitsPerSample = 16;
    outputFormat.cbSize = 18;
    outputLength = vorbis_.outputLength;
    kind = kVorbis;
    Rewind();
    return true;
}

bool DWave::Open(const DFile& file) {
    if (opened) return false;
    file_.Close();
    decoding = false;
    bool ok = file_.OpenPart(file, 0, DFile::kUnbounded) && file_.Seek(0, DFile::kSeekBegin);
    fileSize_ = ok ? file_.GetSize() : -1;
    uint8_t head[12];
    ok = ok && fileSize_ >= 0 && file_.Read(head, 12) == 12;
    if (ok) {
        if (U32(head) == kRiff && U32(head + 8) == kWave) {
            ok = _OpenWave();
        } else if (U32(head) == kOggS) {
            // An Ogg page is never taken for MPEG frames.
            ok = _OpenVorbis();
        } else {
            ok = _OpenAvi() || _OpenMp3(file) || _OpenVorbis();
        }
    }
    if (!ok) {
        opened = true;
        Close();
        kind = 0;
        outputFormat = WAVEFORMATEX{};
        outputLength = 0;
        return false;
    }
    opened = true;
    return true;
}

bool DWave::Close() {
    if (decoding) EndDecode();
    formatBlock_.Reset();
    formatSize_ = 0;
    sourceFormat_ = nullptr;
    decodedBlock_.Reset();
    decodedBlockSize_ = 0;
    sourceBlock_.Reset();
    sourceBlockSize_ = 0;
    vorbis_.Close();
    file_.Close();
    if (!opened) return false;
    opened = false;
    return true;
}

void DWave::Rewind() {
    if (kind & kVorbis) {
        vorbis_.Rewind();
        return;
    }
    outputRemaining_ = outputLength;
    file_.Seek(int32_t(dataStart_), DFile::kSeekBegin);
    sourceRemaining_ = sourceLength_;
    decodedAvailable_ = 0;
    decodedPos_ = 0;
    if (kind & kAvi) {
        uint32_t size = 0;
        if (FindChunk(file_, aviChunkId_, 0, nullptr, &size)) {
            aviNextChunk_ = uint32_t(file_.Tell()) + size + (size & 1);
            aviChunkLeft_ = size;
        } else {
            aviNextChunk_ = dataStart_;
            aviChunkLeft_ = 0;
        }
    }
}

bool DWave::BeginDecode() {
    if (decoding) return false;
    if (!(kind & kAcm)) {
        decoding = true;
        return true;
    }
    bool ok = _SuggestAndOpen(&stream_) &&
              acmStreamSize(stream_, sourceLength_, &outputLength, ACM_STREAMSIZEF_SOURCE) ==
                  MMSYSERR_NOERROR;
    if (ok) {
        // A block group, but never more blocks than the source holds.
        const uint32_t align = sourceFormat_->nBlockAlign;
        const uint32_t blocks =
            std::clamp<uint32_t>((sourceLength_ + align - 1) / align, 1, kBlocksPerRead);
        sourceBlockSize_ = align * blocks;
        ok = acmStreamSize(stream_, sourceBlockSize_, &decodedBlockSize_, ACM_STREAMSIZEF_SOURCE) ==
                 MMSYSERR_NOERROR &&
             decodedBlockSize_ > 0;
    }
    if (ok) {
        sourceBlock_.Alloc(sourceBlockSize_);
        decodedBlock_.Alloc(decodedBlockSize_);
        header_ = ACMSTREAMHEADER{};
        header_.cbStruct = sizeof(ACMSTREAMHEADER);
        header_.pbSrc = reinterpret_cast<uint8_t*>(sourceBlock_.get());
        header_.cbSrcLength = sourceBlockSize_;
        header_.pbDst = reinterpret_cast<uint8_t*>(decodedBlock_.get());
        header_.cbDstLength = decodedBlockSize_;
        ok = acmStreamPrepareHeader(stream_, &header_, 0) == MMSYSERR_NOERROR;
    }
    if (!ok) {
        _Log("[DWave] Can't init ACM to '");
        if (stream_) acmStreamClose(stream_, 0);
        stream_ = nullptr;
        return false;
    }
    decoding = true;
    return true;
}

bool DWave::EndDecode() {
    if (!decoding) return false;
    decoding = false;
    if (stream_) {
        acmStreamUnprepareHeader(stream_, &header_, 0);
        acmStreamClose(stream_, 0);
        stream_ = nullptr;
    }
    return true;
}

int32_t DWave::Read(void* buffer, int32_t n) {
    if (!opened) return -1;
    if (!decoding) {
        _Log("[DWave] Run BeginDecode before Read '");
        return -1;
    }
    if (n < 0) return -1;
    if (n == 0) return 0;
    if (kind & kVorbis) return vorbis_.Read(buffer, n);
    const uint32_t want = std::min<uint32_t>(uint32_t(n), outputRemaining_);
    if (want == 0) return 0;
    const int32_t r = (kind & (kAcm | kMpeg)) ? _ReadDecoded(buffer, want) : _ReadRaw(buffer, want);
    if (r > 0) outputRemaining_ -= uint32_t(r);
    return r;
}

void DWave::Seek(float seconds) {
    if (!opened) return;
    if (!decoding) {
        _Log("[DWave] Run BeginDecode before Read '");
        return;
    }
    if (kind & kVorbis) {
        vorbis_.Seek(seconds);
        return;
    }
    const float bytes = seconds * float(outputFormat.nAvgBytesPerSec);
    uint32_t b = 0;
    if (bytes >= 4294967040.0f)
        b = UINT32_MAX;
    else if (bytes > 0)
        b = uint32_t(std::nearbyint(bytes));
    const uint32_t align = std::max<uint32_t>(outputFormat.nBlockAlign, 1);
    b = std::min(align * (b / align), outputRemaining_);
    if (b == 0) return;
    const int32_t r = (kind & (kAcm | kMpeg)) ? _ReadDecoded(nullptr, b) : _ReadRaw(nullptr, b);
    if (r > 0) outputRemaining_ -= uint32_t(r);
}

int32_t DWave::_ReadRaw(void* buffer, uint32_t n) {
    char* out = static_cast<char*>(buffer);
    if (!(kind & kAvi)) {
        if (out) return file_.Read(out, n);
        return file_.Seek(int32_t(n), DFile::kSeekCurrent) ? int32_t(n) : -1;
    }
    uint32_t total = 0;
    while (total < n) {
        if (aviChunkLeft_ > 0) {
            const uint32_t k = std::min(aviChunkLeft_, n - total);
            int32_t got;
            if (out)
                got = std::max(file_.Read(out + total, k), 0);
            else
                got = file_.Seek(int32_t(k), DFile::kSeekCurrent) ? int32_t(k) : 0;
            aviChunkLeft_ -= uint32_t(got);
            total += uint32_t(got);
            if (uint32_t(got) < k) break;
            continue;
        }
        uint32_t size = 0;
        if (aviNextChunk_ > uint32_t(INT32_MAX) ||
            !file_.Seek(int32_t(aviNextChunk_), DFile::kSeekBegin) ||
            !FindChunk(file_, aviChunkId_, 0, nullptr, &size)) {
            aviChunkLeft_ = 0;
            break;
        }
        aviChunkLeft_ = size;
        aviNextChunk_ = uint32_t(file_.Tell()) + size + (size & 1);
    }
    return int32_t(total);
}

int32_t DWave::_ReadDecoded(void* buffer, uint32_t n) {
    char* out = static_cast<char*>(buffer);
    uint32_t total = 0;
    while (total < n) {
        if (decodedPos_ < decodedAvailable_) {
            const uint32_t k = std::min(n - total, decodedAvailable_ - decodedPos_);
            if (out) std::memcpy(out + total, decodedBlock_.get() + decodedPos_, k);
            decodedPos_ += k;
            total += k;
            continue;
        }
        // Refill: the next source block, a short last one zero-padded.
        const uint32_t c = std::min(sourceRemaining_, sourceBlockSize_);
        if (c == 0 || !stream_) break;
        if (_ReadRaw(sourceBlock_.get(), c) != int32_t(c)) return -1;
        sourceRemaining_ -= c;
        std::memset(sourceBlock_.get() + c, 0, sourceBlockSize_ - c);
        header_.cbSrcLength = sourceBlockSize_;
        header_.cbDstLength = decodedBlockSize_;
        if (acmStreamConvert(stream_, &header_, 0) != MMSYSERR_NOERROR) break;
        decodedAvailable_ = header_.cbDstLengthUsed;
        decodedPos_ = 0;
        if (decodedAvailable_ == 0) break;
    }
    return int32_t(total);
}

}  // namespace vosk
