#include "sound/DgameVorbis.h"

#include <vorbis/vorbisfile.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace vosk {

struct DgameVorbisState {
    OggVorbis_File vf{};
    bool open = false;
    ~DgameVorbisState() {
        if (open) ov_clear(&vf);
    }
};

namespace {

// Consecutive decode errors after which a damaged stream counts as ended.
constexpr int kMaxDecodeErrors = 64;

constexpr uint32_t kMinRate = 100;
constexpr uint32_t kMaxRate = 200000;

}  // namespace

struct DgameVorbisCallbacks {
    static size_t Read(void* ptr, size_t size, size_t count, void* source) {
        auto* self = static_cast<DgameVorbis*>(source);
        if (size == 0 || count == 0) return 0;
        const size_t want =
            count > size_t(INT32_MAX) / size ? size_t(INT32_MAX) / size * size : size * count;
        const int32_t got = self->file_.Read(ptr, uint32_t(want));
        return got < 0 ? 0 : size_t(got) / size;
    }
    // Fails for an offset beyond 32 bits or a seek the view refuses.
    static int Seek(void* source, ogg_int64_t offset, int whence) {
        auto* self = static_cast<DgameVorbis*>(source);
        if (offset < INT32_MIN || offset > INT32_MAX) return -1;
        const int32_t from = whence == SEEK_SET   ? DFile::kSeekBegin
                             : whence == SEEK_CUR ? DFile::kSeekCurrent
                                                  : DFile::kSeekEnd;
        return self->file_.Seek(int32_t(offset), from) ? 0 : -1;
    }
    static int Close(void*) { return 0; }
    static long Tell(void* source) { return static_cast<DgameVorbis*>(source)->file_.Tell(); }
};

DgameVorbis::DgameVorbis() = default;

DgameVorbis::~DgameVorbis() {
    Close();
}

bool DgameVorbis::IsOpen() const {
    return bool(vorbis_);
}

bool DgameVorbis::Open(const DFile& file) {
    if (vorbis_) return false;
    file_.Close();
    if (!file_.OpenPart(file, 0, DFile::kUnbounded) || !file_.Seek(0, DFile::kSeekBegin)) {
        file_.Close();
        return false;
    }
    auto state = rcptr<DgameVorbisState>::Make();
    const ov_callbacks callbacks = {&DgameVorbisCallbacks::Read, &DgameVorbisCallbacks::Seek,
                                    &DgameVorbisCallbacks::Close, &DgameVorbisCallbacks::Tell};
    if (ov_open_callbacks(this, &state->vf, nullptr, 0, callbacks) != 0) {
        file_.Close();
        return false;
    }
    state->open = true;
    const vorbis_info* info = ov_info(&state->vf, -1);
    const ogg_int64_t total = ov_pcm_total(&state->vf, -1);
    if (!info || total < 0 || info->channels < 1 || info->channels > 2 || info->rate < kMinRate ||
        info->rate > kMaxRate) {
        state.Reset();
        file_.Close();
        return false;
    }
    const uint64_t align = uint64_t(info->channels) * 2;
    if (uint64_t(total) * align > std::numeric_limits<uint32_t>::max()) {
        state.Reset();
        file_.Close();
        return false;
    }
    vorbis_ = state;
    channels = uint16_t(info->channels);
    samplesPerSec = uint32_t(info->rate);
    blockAlign = uint16_t(align);
    avgBytesPerSec = samplesPerSec * blockAlign;
    outputLength = uint32_t(uint64_t(total) * align);
    Rewind();
    return true;
}

int32_t DgameVorbis::Read(void* buffer, int32_t n) {
    if (!vorbis_) return -1;
    if (end_ || n <= 0) return 0;
    char* out = static_cast<char*>(buffer);
    int32_t done = 0;
    int errors = 0;
    for (;;) {
        if (blockLeft_ == 0) {
            int bitstream = 0;
            const long r = ov_read(&vorbis_->vf, block_, int(kBlockSize), 0, 2, 1, &bitstream);
            if (r < 0) {
                // A hole or damaged data: passed over, unless nothing else follows.
                if (++errors < kMaxDecodeErrors) continue;
                break;
            }
            if (r == 0) break;
            errors = 0;
            blockPos_ = 0;
            blockLeft_ = uint32_t(r);
        }
        const uint32_t k = std::min<uint32_t>(blockLeft_, uint32_t(n - done));
        if (out) std::memcpy(out + done, block_ + blockPos_, k);
        blockPos_ += k;
        blockLeft_ -= k;
        done += int32_t(k);
        if (done == n) return n;
    }
    end_ = true;
    return done;
}

void DgameVorbis::Rewind() {
    if (!vorbis_) return;
    blockLeft_ = 0;
    blockPos_ = 0;
    end_ = false;
    ov_pcm_seek(&vorbis_->vf, 0);
}

void DgameVorbis::Seek(float seconds) {
    if (!vorbis_) return;
    const ogg_int64_t current = ov_pcm_tell(&vorbis_->vf);
    const float step = seconds * float(samplesPerSec);
    // NaN and values beyond any stream length go nowhere useful; the seek fails.
    if (!(std::fabs(step) < 9.0e15f)) return;
    const ogg_int64_t target = current + ogg_int64_t(std::nearbyint(step));
    ov_pcm_seek(&vorbis_->vf, target);
}

bool DgameVorbis::Close() {
    if (!vorbis_) return false;
    vorbis_.Reset();
    file_.Close();
    blockLeft_ = 0;
    end_ = false;
    return true;
}

}  // namespace vosk
